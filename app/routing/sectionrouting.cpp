/*
 * Turns a choice on the rail or the home screen into a plain Route value, and carries such a value
 * out on the navigation stack. Deciding is kept apart from doing: railRoute and homeRoute touch
 * neither engine nor navigator, while follow and openChannels end in open, which gets a component
 * for the view and pushes it or puts it in place of the current screen. A channels screen needs
 * more than a Route holds, so it is opened through openChannels. The mapping between sections and
 * rail entries lives in sectionEntry alone; sectionOf searches it backwards.
 */
#include "sectionrouting.h"

#include "core/debuglog.h"
#include "core/navigator.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace sectionrouting {

namespace {

// sectionOf walks this list, so a section left out of it could not be found from its rail entry.
constexpr PlaylistContentType kSections[] {
    PlaylistContentType::all, PlaylistContentType::live, PlaylistContentType::movies, PlaylistContentType::series};

// The view of a screen, as a route's content: named by its module, because the screens of the
// rail lead to one another.
struct ScreenView {
    Route::Screen screen;
    QLatin1StringView type;
    QLatin1StringView module;
};
// A screen without a row here, such as none, gets a null component and cannot be opened.
constexpr ScreenView kViews[] {
    {Route::Screen::playlists, "PlaylistsView"_L1, "Zentavo.Ui"_L1},
    {Route::Screen::channels, "ChannelsView"_L1, "Zentavo.Channels"_L1},
    {Route::Screen::device, "DeviceScreen"_L1, "Zentavo.Device"_L1},
};

// The route content of screen in the engine of `from`, made once per engine; null (and a line
// in the debug log) when it cannot be built.
QQmlComponent *viewComponent(const QObject *from, Route::Screen screen)
{
    QQmlEngine *engine = from ? qmlEngine(from) : nullptr;
    const auto view = std::ranges::find(kViews, screen, &ScreenView::screen);
    if (!engine || view == std::end(kViews))
        return nullptr;
    // The object name is the cache key. The component is a child of the engine, so the next call
    // for the same view finds it there, and it is destroyed with the engine.
    const QString name = u"route "_s + view->type;
    if (auto *made = engine->findChild<QQmlComponent *>(name, Qt::FindDirectChildrenOnly))
        return made;
    auto *component = new QQmlComponent(engine, engine);
    // Two lines of QML are compiled from memory, for example "import Zentavo.Device" and
    // "DeviceScreen {}". The URL gives them a base address and a name for error messages.
    component->setData(u"import %1\n%2 {}\n"_s.arg(view->module, view->type).toUtf8(),
        QUrl(u"qrc:/zentavo/routes/%1.qml"_s.arg(view->type)));
    if (component->isError()) {
        zentavo::debugLog(u"Could not open %1: "_s.arg(view->type) + component->errorString());
        delete component;
        return nullptr;
    }
    // Named only after the error check, so a failed build is never found as a made component and
    // the next call tries again.
    component->setObjectName(name);
    return component;
}

bool open(const QObject *from, Route::Step step, Route::Screen screen, const QVariantMap &properties)
{
    QQmlComponent *component = viewComponent(from, screen);
    if (!component)
        return false;
    Navigator *navigator = Navigator::instance();
    if (step == Route::Step::replace)
        return navigator->replace(component, properties) != nullptr;
    return navigator->push(component, properties) != nullptr;
}

} // namespace

QString railLabel(RailEntry entry)
{
    switch (entry) {
    case RailEntry::Home:
        return u"Home"_s;
    case RailEntry::LiveTv:
        return u"Live TV"_s;
    case RailEntry::Movies:
        return u"Movies"_s;
    case RailEntry::Series:
        return u"Series"_s;
    case RailEntry::Playlists:
        return u"Playlists"_s;
    case RailEntry::Settings:
        return u"Settings"_s;
    }
    return {};
}

RailEntry sectionEntry(PlaylistContentType section)
{
    switch (section) {
    case PlaylistContentType::live:
        return RailEntry::LiveTv;
    case PlaylistContentType::movies:
        return RailEntry::Movies;
    case PlaylistContentType::series:
        return RailEntry::Series;
    case PlaylistContentType::all:
        break;
    }
    // Reached by all, and by a value outside the enum.
    return RailEntry::Playlists;
}

QString sectionLabel(PlaylistContentType section)
{
    return railLabel(sectionEntry(section));
}

std::optional<PlaylistContentType> sectionOf(RailEntry entry)
{
    // Asks sectionEntry about one section after another, so the two directions cannot disagree.
    // Movies is found at the third step; Home and Settings match no section.
    for (const PlaylistContentType section : kSections)
        if (sectionEntry(section) == entry)
            return section;
    return std::nullopt;
}

Route railRoute(RailScreen from, RailEntry current, RailEntry chosen)
{
    using enum Route::Step;
    // Tested before the kind of screen is looked at, so a screen's own entry does nothing wherever
    // the rail is shown.
    if (chosen == current)
        return {};
    if (from == RailScreen::home)
        return homeRoute(chosen);
    if (chosen == RailEntry::Home)
        return {backToFirst};
    if (chosen == RailEntry::Settings)
        return {push, Route::Screen::device};
    // Home and Settings are dealt with above, so only a value that names no entry is without a
    // section here.
    const std::optional<PlaylistContentType> section = sectionOf(chosen);
    if (!section)
        return {};
    // Going from Movies to Series swaps one playlists screen for another, so the stack does not
    // grow and Back still leads to what lay below.
    if (from == RailScreen::playlists)
        return {replace, Route::Screen::playlists, *section};
    // From a channels screen the playlists of everything open over it; a section replaces it.
    if (*section == PlaylistContentType::all)
        return {push, Route::Screen::playlists, *section};
    return {replace, Route::Screen::channels, *section};
}

Route homeRoute(RailEntry entry)
{
    if (entry == RailEntry::Settings)
        return {Route::Step::push, Route::Screen::device};
    // Playlists maps to all by itself; Home and unknown values have no section and reach all
    // through the fallback.
    return {Route::Step::push, Route::Screen::playlists, sectionOf(entry).value_or(PlaylistContentType::all)};
}

bool follow(const Route &route, const QObject *from)
{
    switch (route.step) {
    case Route::Step::nothing:
        return false;
    case Route::Step::backToFirst:
        // With a single screen there is nothing to close, and the answer has to say that nothing
        // changed.
        if (Navigator::instance()->depth() < 2)
            return false;
        Navigator::instance()->popToFirst();
        return true;
    case Route::Step::push:
    case Route::Step::replace:
        break;
    }
    switch (route.screen) {
    case Route::Screen::playlists:
        return open(from, route.step, route.screen, {{u"contentType"_s, int(route.section)}});
    case Route::Screen::device:
        return open(from, route.step, route.screen, {{u"firstRun"_s, false}});
    case Route::Screen::channels: // opened with its parameters, by openChannels
    case Route::Screen::none:
        break;
    }
    return false;
}

bool openChannels(const QObject *from, Route::Step step, const ChannelsScreenParameters &parameters)
{
    // An absent optional is handed over as a null QString, so the view receives text for each of
    // these properties and cannot tell absent from empty.
    return open(from, step, Route::Screen::channels,
        {
            {u"playlistName"_s, parameters.playlistName},
            {u"playlistUrl"_s, parameters.playlistUrl},
            {u"contentType"_s, int(parameters.contentType)},
            {u"channelUrl"_s, parameters.channelUrl.value_or(QString())},
            {u"channelName"_s, parameters.channelName.value_or(QString())},
            {u"tvgId"_s, parameters.tvgId.value_or(QString())},
            {u"openRequestedChannel"_s, parameters.openRequestedChannel},
        });
}

} // namespace sectionrouting
