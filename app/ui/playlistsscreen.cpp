/*
 * Fetches the user's playlists and opens the chosen one as a channels screen of this screen's
 * section. Loading starts once the view has set the screen up; the outcome goes into members from
 * which the tiles are built, and stateChanged tells the view to read them again. An empty list
 * leads on to reading the device ID, and a list of one opens that playlist by itself, in place of
 * this screen and not over it. After each wait the coroutines check that the screen is still there
 * before they touch it.
 */
#include "playlistsscreen.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/jsontext.h"
#include "core/notice.h"

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;
using zentavo::StillCurrent;

PlaylistsScreen::PlaylistsScreen(QObject *parent) : RouteScreen(parent)
{ }

PlaylistsScreen::~PlaylistsScreen()
{
    m_life.end();
}

void PlaylistsScreen::componentComplete()
{
    // From here on m_started also locks the section against setContentTypeValue.
    if (std::exchange(m_started, true))
        return;
    loadPlaylists();
}

void PlaylistsScreen::setContentTypeValue(int value)
{
    if (m_started)
        return; // fixed for the screen's life
    // Out of range values are pulled to the nearest end: -1 becomes 0, and anything above series
    // becomes series.
    m_contentType = PlaylistContentType(qBound(0, value, int(PlaylistContentType::series)));
    emit contentTypeChanged();
}

QString PlaylistsScreen::_currentSection() const
{
    return sectionrouting::sectionLabel(m_contentType);
}

QString PlaylistsScreen::title() const
{
    // Worded on its own because the label of all is "Playlists", which would give "Playlists
    // Playlists". Live gives "Live TV Playlists".
    if (m_contentType == PlaylistContentType::all)
        return u"My Playlists"_s;
    return _currentSection() + " Playlists"_L1;
}

QString PlaylistsScreen::playlistName(const QJsonObject &entry)
{
    return zentavo::jsonTextForm(entry.value("name"_L1)).value_or(u"Playlist"_s);
}

QString PlaylistsScreen::playlistUrl(const QJsonObject &entry)
{
    return zentavo::jsonTextForm(entry.value("playlist_url"_L1)).value_or(QString());
}

bool PlaylistsScreen::isPinProtected(const QJsonObject &entry)
{
    // Only a JSON true counts; a missing member, the text "true" or the number 1 does not.
    return entry.value("is_pin_protected"_L1) == QJsonValue(true);
}

QVariantList PlaylistsScreen::playlistTiles() const
{
    QVariantList tiles;
    tiles.reserve(m_playlists.size());
    // The tiles keep the order of m_playlists, since openPlaylist looks its index up in that same
    // list.
    for (const QJsonObject &entry : m_playlists)
        tiles.append(QVariantMap {{u"name"_s, playlistName(entry)}, {u"pinProtected"_s, isPinProtected(entry)}});
    return tiles;
}

// --- Loading -------------------------------------------------------------------------------------

void PlaylistsScreen::loadPlaylists()
{
    // Every control that starts a load is disabled or gone while one runs; so is this.
    if (m_loadRunning || m_life.hasEnded())
        return;
    _fireAndForget(_loadPlaylists(), u"Loading playlists"_s);
}

QCoro::Task<> PlaylistsScreen::_loadPlaylists()
{
    // Set before the first wait. The coroutine runs up to there within the call that starts it, so
    // a second loadPlaylists already finds the flag on.
    m_loadRunning = true;
    m_loading = true;
    m_error.reset();
    emit stateChanged();
    const StillCurrent shown(this, m_life);
    QList<QJsonObject> playlists;
    try {
        // Fetched into a local, so m_playlists keeps its old content until the load has succeeded
        // and the screen is known to be there.
        playlists = co_await m_service.fetchPlaylists();
    } catch (const std::exception &error) {
        if (!shown)
            co_return;
        // The playlists of an earlier load stay, hidden until a load succeeds again.
        m_loadRunning = false;
        m_loading = false;
        m_error = zentavo::errorText(error);
        emit stateChanged();
        co_return;
    }
    if (!shown)
        co_return;
    m_playlists = std::move(playlists);
    m_loadRunning = false;
    m_loading = false;
    emit stateChanged();
    if (m_playlists.isEmpty())
        _fireAndForget(readEmptyViewDeviceId(), u"Reading the device ID"_s);
    // The shortcut is tried once per screen, even when that playlist has no address.
    if (!m_autoOpened && m_playlists.size() == 1) {
        // Set before the address is looked at, so a later load that again finds a single playlist
        // leaves the user on the list.
        m_autoOpened = true;
        if (!playlistUrl(m_playlists.first()).isEmpty())
            takeShortcut(m_playlists.first());
    }
}

void PlaylistsScreen::takeShortcut(const QJsonObject &entry)
{
    // The list is drawn once; the channels screen then takes this screen's place.
    afterNextFrame([this, entry] {
        // By the next frame the screen may have closed or another may lie above it, and replacing
        // would then take away the wrong one. The entry was copied into the lambda because a new
        // load may change m_playlists meanwhile.
        if (!m_life.hasEnded() && onTop())
            openChannels(entry, true);
    });
}

QCoro::Task<> PlaylistsScreen::readEmptyViewDeviceId()
{
    const StillCurrent shown(this, m_life);
    // Cleared first, so an ID read for an earlier empty list is not shown while this read runs.
    // After a failure it stays empty.
    m_emptyViewDeviceId.clear();
    emit emptyViewDeviceIdChanged();
    QString deviceId;
    try {
        deviceId = (co_await m_service.loadSavedDevice()).deviceId.value_or(QString());
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the saved device: "_s + zentavo::errorText(error));
    }
    if (!shown)
        co_return;
    m_emptyViewDeviceId = deviceId;
    emit emptyViewDeviceIdChanged();
}

// --- Opening a playlist --------------------------------------------------------------------------

void PlaylistsScreen::openPlaylist(int index)
{
    // An index outside the current list is ignored.
    if (index >= 0 && index < m_playlists.size())
        _openPlaylist(m_playlists.at(index));
}

void PlaylistsScreen::_openPlaylist(const QJsonObject &entry)
{
    // A choice made by the user is answered with a notice, whereas the shortcut passes over a
    // playlist without an address silently.
    if (playlistUrl(entry).isEmpty()) {
        Notice::instance()->show(u"This playlist has no URL."_s);
        return;
    }
    openChannels(entry, false);
}

// Replacing is for the shortcut: Back from the channels screen then leads to what lay below this
// screen, not to a list with one tile. A playlist the user chose is pushed, so Back returns to the
// list.
void PlaylistsScreen::openChannels(const QJsonObject &entry, bool replacing)
{
    // No requested channel: the channels screen starts with a preview.
    sectionrouting::openChannels(route(),
        replacing ? sectionrouting::Route::Step::replace : sectionrouting::Route::Step::push,
        {.playlistName = playlistName(entry), .playlistUrl = playlistUrl(entry), .contentType = m_contentType});
}

void PlaylistsScreen::_select(RailEntry entry)
{
    // A section chosen here replaces this screen with the playlists screen of that section,
    // Settings opens over it, and Home closes everything above the first screen.
    sectionrouting::follow(
        sectionrouting::railRoute(sectionrouting::RailScreen::playlists, currentEntry(), entry), route());
}
