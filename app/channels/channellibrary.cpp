#include "channellibrary.h"

#include "channelcatalogue.h"
#include "channelsscreen.h"
#include "playbackcontroller.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "library/storekeys.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> writeLastActivity(SecureStore store, QString json)
{
    try {
        co_await store.write(storekeys::lastActivity, json);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not save the last activity: "_s + zentavo::errorText(error));
    }
}

} // namespace

ChannelLibrary::ChannelLibrary(ChannelsScreen &screen, SecureStore store)
    : QObject(&screen), m_screen(screen), m_secureStore(store), m_store(std::move(store))
{ }

QString ChannelLibrary::contentTypeText(PlaylistContentType type)
{
    switch (type) {
    case PlaylistContentType::movies:
        return u"movies"_s;
    case PlaylistContentType::series:
        return u"series"_s;
    case PlaylistContentType::all:
    case PlaylistContentType::live:
        break;
    }
    return u"live"_s;
}

LibraryEntry ChannelLibrary::_activityEntry(const M3UChannel &channel) const
{
    namespace member = librarymember;
    LibraryEntry entry;
    entry.insert(member::playlistName, m_screen.playlistName);
    entry.insert(member::playlistUrl, m_screen.playlistUrl);
    entry.insert(member::channelName, channel.channelName);
    entry.insert(member::channelUrl, channel.channelUrl);
    entry.insert(member::logo, channel.logo);
    entry.insert(member::group, channel.group);
    entry.insert(member::tvgId, channel.tvgId);
    entry.insert(member::contentType, contentTypeText(m_screen.contentType));
    entry.insert(member::updatedAt, libraryEntryTime(std::chrono::system_clock::now()));
    return entry;
}

void ChannelLibrary::_saveLastActivity(const M3UChannel &channel)
{
    const LibraryEntry entry = _activityEntry(channel);
    // The secure store serves its operations in call order: the last activity is written
    // before the recents are read.
    zentavo::_fireAndForget(
        writeLastActivity(m_secureStore, QString::fromUtf8(libraryEntryJson(entry))), u"Saving the last activity"_s);
    zentavo::_fireAndForget(m_store.addRecent(entry), u"Adding a recent"_s);
}

QCoro::Task<> ChannelLibrary::_refreshFavorite(M3UChannel channel)
{
    QPointer self(this);
    const LibraryEntry entry = _activityEntry(channel);
    const bool favorite = co_await m_store.isFavorite(entry);
    setFavorite(self, channel.channelUrl, favorite);
}

QCoro::Task<> ChannelLibrary::_toggleFavorite()
{
    QPointer self(this);
    const std::optional<M3UChannel> current = m_screen.catalogue()->currentChannel();
    if (!current || m_screen.isDisposed())
        co_return;
    const LibraryEntry entry = _activityEntry(*current);
    const bool favorite = co_await m_store.toggleFavorite(entry);
    setFavorite(self, current->channelUrl, favorite);
}

void ChannelLibrary::setFavorite(const QPointer<ChannelLibrary> &self, const QString &channelUrl, bool favorite)
{
    if (!self || m_screen.isDisposed())
        return;
    const std::optional<M3UChannel> &current = m_screen.catalogue()->currentChannel();
    if (current && current->channelUrl == channelUrl)
        m_screen.playback()->setCurrentIsFavorite(favorite);
}
