/*
 * Loads the saved device, the last activity and the library side by side and turns them into the
 * values the view binds to. Each load puts a fresh Pending in place per source; on arrival a
 * handler drops the result if a later load has replaced it, and otherwise signals the view.
 * Screens are opened through sectionrouting with this screen's page route, while legal pages go to
 * the system. The startup resume runs beside this: it begins at componentComplete, is guarded by a
 * flag shared by the whole process, and waits for the last activity of the load it found in place.
 */
#include "homescreen.h"

#include "routing/sectionrouting.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/jsontext.h"
#include "device/serviceaddress.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;
using zentavo::jsonTextForm;
using zentavo::StillCurrent;

namespace {

// Shared by the process and not a member, so a second home screen finds it set. It is not stored,
// so a new process starts from false.
bool s_startupResumeTried = false;

std::optional<QString> memberText(const LibraryEntry &entry, QLatin1StringView member)
{
    return jsonTextForm(entry.value(member));
}

// A movie or an episode: "contentType" is the text "movies" or "series". Anything else is
// presented as live.
bool isVod(const LibraryEntry &entry)
{
    // Compared as JSON values, so only a string of exactly this text counts. A missing member is
    // undefined and equals neither.
    const QJsonValue type = entry.value(librarymember::contentType);
    return type == QJsonValue(u"movies"_s) || type == QJsonValue(u"series"_s);
}

PlaylistContentType sectionOf(const LibraryEntry &entry)
{
    // A missing type becomes empty text, matches no branch and ends as all, just like an unknown
    // word.
    const QString type = memberText(entry, librarymember::contentType).value_or(QString());
    if (type == "movies"_L1)
        return PlaylistContentType::movies;
    if (type == "series"_L1)
        return PlaylistContentType::series;
    if (type == "live"_L1)
        return PlaylistContentType::live;
    return PlaylistContentType::all;
}

// The user's "Open last channel at startup"; off when it was never set or cannot be read.
QCoro::Task<bool> openLastActivityAtStartup()
{
    try {
        PreferencesStore *store = co_await PreferencesStore::instance();
        co_return store->getBool(storekeys::openLastActivity).value_or(false);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the startup setting: "_s + zentavo::errorText(error));
    }
    co_return false;
}

// The saved device, or none when the preferences cannot be read: the footer then says the
// device is not paired.
QCoro::Task<SavedDevice> loadSavedDevice()
{
    // Named: g++ 12 may destroy a temporary in a co_await expression too early.
    const DeviceService service;
    // A failure has to end here: HomeScreen::replace completes the pending result only after the
    // task has returned, so an exception passing through would leave it pending for good.
    try {
        co_return co_await service.loadSavedDevice();
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the saved device: "_s + zentavo::errorText(error));
    }
    co_return SavedDevice();
}

} // namespace

QCoro::Task<HomeLibrary> HomeLibrary::load(LibraryStore store)
{
    HomeLibrary library;
    // The lists are read one after the other and handed over together, so the rows never mix the
    // recents of one load with the favorites of another.
    library.recent = co_await store.recent();
    library.favorites = co_await store.favorites();
    co_return library;
}

HomeScreen::HomeScreen(QObject *parent) : RouteScreen(parent)
{
    // Done here and not in componentComplete, because spotlight() and spotlightPending()
    // dereference m_lastActivityFuture without a check. It must exist before the view reads its
    // first binding.
    load();
}

HomeScreen::~HomeScreen()
{
    // A startup resume that is still waiting then sees that its screen has gone, and stops before
    // using it.
    m_life.end();
}

void HomeScreen::componentComplete()
{
    if (std::exchange(m_started, true))
        return;
    _fireAndForget(_openLastActivityOnStartup(), u"Startup resume"_s);
}

void HomeScreen::didPopNext()
{
    load();
}

// --- Loading -------------------------------------------------------------------------------------

void HomeScreen::load()
{
    replace(m_savedDeviceFuture, loadSavedDevice(), &HomeScreen::savedDeviceArrived);
    replace(m_lastActivityFuture, _loadLastActivity(), &HomeScreen::lastActivityArrived);
    replace(m_libraryFuture, HomeLibrary::load(), &HomeScreen::libraryArrived);
    // A new result is usually pending again, so the spotlight may have to go back to its
    // placeholder. The rows and the device line keep their old values and need no signal yet.
    emit spotlightChanged();
}

template<typename T>
void HomeScreen::replace(
    std::shared_ptr<Pending<T>> &future, QCoro::Task<T> task, void (HomeScreen::*arrived)(Pending<T> *))
{
    // In place before the result can arrive: a result at hand arrives at once.
    future = std::make_shared<Pending<T>>();
    // The pointer is raw because a shared one, stored in a connection of the Completion inside the
    // Pending, would keep that Pending alive by itself. The coroutine below holds a share while it
    // completes the result, so the pointer is valid when the handler runs.
    connect(&future->arrived, &Completion::completed, this, [this, arrived, raw = future.get()] { (this->*arrived)(raw); });
    // The lambda captures nothing on purpose: parameters are kept in the coroutine's frame,
    // whereas captures would be gone with the lambda object at the end of this statement, while
    // the coroutine may still be waiting.
    [](QCoro::Task<T> task, std::shared_ptr<Pending<T>> result) -> QCoro::Task<> {
        result->value = co_await std::move(task); // every source answers, failures included
        // Announced after the value is stored, since the handlers and the startup resume read the
        // value as soon as they are woken.
        result->arrived.complete();
    }(std::move(task), future);
}

void HomeScreen::savedDeviceArrived(Pending<SavedDevice> *result)
{
    if (result != m_savedDeviceFuture.get())
        return; // a reload has replaced it
    m_deviceId = result->value.deviceId;
    emit deviceLineChanged();
}

void HomeScreen::lastActivityArrived(Pending<std::optional<LibraryEntry>> *result)
{
    // Nothing is copied out, unlike in the other two handlers: spotlight() reads the future
    // itself, which is why it is empty during a reload while the rows stay.
    if (result == m_lastActivityFuture.get())
        emit spotlightChanged();
}

void HomeScreen::libraryArrived(Pending<HomeLibrary> *result)
{
    if (result != m_libraryFuture.get())
        return;
    m_library = result->value;
    emit libraryChanged();
}

QCoro::Task<std::optional<LibraryEntry>> HomeScreen::_loadLastActivity(SecureStore store)
{
    try {
        const std::optional<QString> text = co_await store.read(storekeys::lastActivity);
        // Nothing stored is an ordinary case and leaves no line in the log.
        if (!text || text->isEmpty())
            co_return std::nullopt;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        // Thrown so that broken text takes the same way out as a failed read: one line in the log
        // and no last activity.
        if (error.error != QJsonParseError::NoError)
            throw AppError(error.errorString());
        const LibraryEntry entry = document.object();
        // Checks the same text form that channelsParameters hands on, so an accepted entry has
        // both a playlist and a channel to open.
        const auto hasText = [&entry](QLatin1StringView member) {
            return !memberText(entry, member).value_or(QString()).isEmpty();
        };
        if (!document.isObject() || !hasText(librarymember::playlistUrl) || !hasText(librarymember::channelUrl))
            co_return std::nullopt;
        co_return entry;
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not load the last activity: "_s + zentavo::errorText(error));
    }
    co_return std::nullopt;
}

// --- What the view shows ---------------------------------------------------------------------------

QVariantMap HomeScreen::presentation(
    const LibraryEntry &entry, const QString &titleFallback, const QString &subtitleFallback)
{
    // The whole entry travels along so that the view can hand it back to resume(). The fallbacks
    // replace absent text only; a name that is present but empty stays empty.
    return {
        {u"entry"_s, entry.toVariantMap()},
        {u"title"_s, memberText(entry, librarymember::channelName).value_or(titleFallback)},
        {u"subtitle"_s, memberText(entry, librarymember::playlistName).value_or(subtitleFallback)},
        {u"logo"_s, memberText(entry, librarymember::logo).value_or(QString())},
        {u"isVod"_s, isVod(entry)},
    };
}

QVariantMap HomeScreen::spotlight() const
{
    const std::optional<LibraryEntry> &entry = m_lastActivityFuture->value;
    // A running load and a load that found nothing both give an empty map; spotlightPending tells
    // the view which of the two it is.
    if (spotlightPending() || !entry)
        return {};
    return presentation(*entry, u"Continue watching"_s, u"Your playlist"_s);
}

QVariantList HomeScreen::libraryRows() const
{
    QVariantList rows;
    if (!m_library)
        return rows;
    // With two recents and no favorites the result is a single row, "Continue Watching", with two
    // tiles.
    const auto addRow = [&rows](const QString &name, const QList<LibraryEntry> &entries) {
        if (entries.isEmpty())
            return;
        QVariantList tiles;
        for (const LibraryEntry &entry : entries)
            tiles.append(presentation(entry, u"Untitled"_s));
        rows.append(QVariantMap {{u"name"_s, name}, {u"tiles"_s, tiles}});
    };
    addRow(u"Continue Watching"_s, m_library->recent);
    addRow(u"Favorites"_s, m_library->favorites);
    return rows;
}

QString HomeScreen::deviceLine() const
{
    if (m_deviceId && !m_deviceId->isEmpty())
        return u"Device ID  "_s + *m_deviceId;
    return u"Device not paired yet"_s;
}

QString HomeScreen::privacyPolicyUrl()
{
    return serviceaddress::baseUrl() + "/privacy-policy/"_L1;
}

QString HomeScreen::termsUrl()
{
    return serviceaddress::baseUrl() + "/terms-of-service/"_L1;
}

// --- Ways out ------------------------------------------------------------------------------------

void HomeScreen::_select(RailEntry entry)
{
    sectionrouting::follow(
        sectionrouting::railRoute(sectionrouting::RailScreen::home, RailEntry::Home, entry), route());
}

void HomeScreen::_open(RailEntry entry)
{
    // Goes past railRoute and its check for the screen's own entry: Home does nothing in _select,
    // but here it opens the playlists of everything.
    sectionrouting::follow(sectionrouting::homeRoute(entry), route());
}

ChannelsScreenParameters HomeScreen::channelsParameters(const LibraryEntry &entry)
{
    // The channel members stay optional, so a missing one is passed on as absent. An entry without
    // a content type opens the section all and still requests its channel.
    return {
        .playlistName = memberText(entry, librarymember::playlistName).value_or(u"Playlist"_s),
        .playlistUrl = memberText(entry, librarymember::playlistUrl).value_or(QString()),
        .contentType = sectionOf(entry),
        .channelUrl = memberText(entry, librarymember::channelUrl),
        .channelName = memberText(entry, librarymember::channelName),
        .tvgId = memberText(entry, librarymember::tvgId),
        .openRequestedChannel = true,
    };
}

void HomeScreen::_resumeLastActivity(const LibraryEntry &entry)
{
    sectionrouting::openChannels(route(), sectionrouting::Route::Step::push, channelsParameters(entry));
}

void HomeScreen::resume(const QVariantMap &entry)
{
    _resumeLastActivity(LibraryEntry::fromVariantMap(entry));
}

void HomeScreen::_openLegalPage(const QString &url)
{
    // Strict mode refuses malformed text instead of repairing it. Text without a scheme, such as
    // "privacy-policy", parses as a relative URL and is turned away as well.
    const QUrl page(url, QUrl::StrictMode);
    if (!page.isValid() || page.isRelative()) {
        zentavo::alwaysLog(u"Could not open legal page: not a web address: "_s + url);
        return;
    }
    // Qt's launcher reports a failure by its answer alone.
    if (!QDesktopServices::openUrl(page))
        zentavo::alwaysLog(u"Could not open legal page: no application opened "_s + page.toString());
}

// --- Startup resume --------------------------------------------------------------------------------

bool HomeScreen::startupResumeTried()
{
    return s_startupResumeTried;
}

void HomeScreen::setStartupResumeTried(bool tried)
{
    s_startupResumeTried = tried;
}

QCoro::Task<> HomeScreen::_openLastActivityOnStartup()
{
    // Taken before the first wait: two home screens made one after the other never both resume.
    if (std::exchange(s_startupResumeTried, true))
        co_return;
    const StillCurrent shown(this, m_life);
    // A share of this load is kept because didPopNext may put a newer one in the member while the
    // setting is being read. It also keeps the result alive if the screen closes during the wait.
    const std::shared_ptr<Pending<std::optional<LibraryEntry>>> lastActivity = m_lastActivityFuture;
    // The screen may close during either wait, so shown is asked after each one. Leaving here does
    // not clear the process flag: with the setting off, no later home screen tries again.
    if (!co_await openLastActivityAtStartup() || !shown)
        co_return;
    co_await lastActivity->arrived.wait();
    if (shown && lastActivity->value)
        _resumeLastActivity(*lastActivity->value);
}
