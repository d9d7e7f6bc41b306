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

constexpr PlaylistContentType kSections[] {
    PlaylistContentType::all, PlaylistContentType::live, PlaylistContentType::movies, PlaylistContentType::series};

// The view of a screen, as a route's content: named by its module, because the screens of the
// rail lead to one another.
struct ScreenView {
    Route::Screen screen;
    QLatin1StringView type;
    QLatin1StringView module;
};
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
    const QString name = u"route "_s + view->type;
    if (auto *made = engine->findChild<QQmlComponent *>(name, Qt::FindDirectChildrenOnly))
        return made;
    auto *component = new QQmlComponent(engine, engine);
    component->setData(u"import %1\n%2 {}\n"_s.arg(view->module, view->type).toUtf8(),
        QUrl(u"qrc:/zentavo/routes/%1.qml"_s.arg(view->type)));
    if (component->isError()) {
        zentavo::debugLog(u"Could not open %1: "_s.arg(view->type) + component->errorString());
        delete component;
        return nullptr;
    }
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

QString sectionLabel(PlaylistContentType section)
{
    switch (section) {
    case PlaylistContentType::live:
        return u"Live TV"_s;
    case PlaylistContentType::movies:
        return u"Movies"_s;
    case PlaylistContentType::series:
        return u"Series"_s;
    case PlaylistContentType::all:
        break;
    }
    return u"Playlists"_s;
}

std::optional<PlaylistContentType> sectionOf(const QString &label)
{
    for (const PlaylistContentType section : kSections)
        if (sectionLabel(section) == label)
            return section;
    return std::nullopt;
}

Route railRoute(RailScreen from, const QString &currentSection, const QString &label)
{
    using enum Route::Step;
    if (label == currentSection)
        return {};
    if (from == RailScreen::home)
        return homeRoute(label);
    if (label == "Home"_L1)
        return {backToFirst};
    if (label == "Settings"_L1)
        return {push, Route::Screen::device};
    const std::optional<PlaylistContentType> section = sectionOf(label);
    if (!section)
        return {};
    if (from == RailScreen::playlists)
        return {replace, Route::Screen::playlists, *section};
    // From a channels screen the playlists of everything open over it; a section replaces it.
    if (*section == PlaylistContentType::all)
        return {push, Route::Screen::playlists, *section};
    return {replace, Route::Screen::channels, *section};
}

Route homeRoute(const QString &label)
{
    if (label == "Settings"_L1 || label == "Device"_L1)
        return {Route::Step::push, Route::Screen::device};
    return {Route::Step::push, Route::Screen::playlists, sectionOf(label).value_or(PlaylistContentType::all)};
}

bool follow(const Route &route, const QObject *from)
{
    switch (route.step) {
    case Route::Step::nothing:
        return false;
    case Route::Step::backToFirst:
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
