/*
 * Connects a channels screen to the stores that remember what was watched. Each operation first
 * turns the channel into a LibraryEntry with _activityEntry, then hands it to the secure store or
 * the library store. Saving runs detached and reports nothing back, while the favorite operations
 * wait for the store and answer through favoriteKnown.
 */
#include "channellibrary.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/stillcurrent.h"
#include "library/storekeys.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Takes its arguments by value because it runs on after the caller has returned. A failed write is
// logged and goes no further.
QCoro::Task<> writeLastActivity(SecureStore store, QString json)
{
    try {
        co_await store.write(storekeys::lastActivity, json);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not save the last activity: "_s + zentavo::errorText(error));
    }
}

} // namespace

// The store is copied into m_secureStore before it is moved into m_store. Members are initialized
// in the order they are declared, so swapping the two in the class would copy from a store already
// moved from.
ChannelLibrary::ChannelLibrary(const ChannelsScreenParameters &parameters, SecureStore store, QObject *parent)
    : QObject(parent), m_parameters(parameters), m_secureStore(store), m_store(std::move(store))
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
    entry.insert(member::playlistName, m_parameters.playlistName);
    entry.insert(member::playlistUrl, m_parameters.playlistUrl);
    entry.insert(member::channelName, channel.channelName);
    entry.insert(member::channelUrl, channel.channelUrl);
    entry.insert(member::logo, channel.logo);
    entry.insert(member::group, channel.group);
    entry.insert(member::tvgId, channel.tvgId);
    entry.insert(member::contentType, contentTypeText(m_parameters.contentType));
    entry.insert(member::updatedAt, libraryEntryTime(std::chrono::system_clock::now()));
    return entry;
}

void ChannelLibrary::_saveLastActivity(const M3UChannel &channel)
{
    // One entry serves both writes, so the last activity and the recent carry the same time.
    const LibraryEntry entry = _activityEntry(channel);
    // The secure store serves its operations in call order: the last activity is written
    // before the recents are read.
    zentavo::_fireAndForget(
        writeLastActivity(m_secureStore, QString::fromUtf8(libraryEntryJson(entry))), u"Saving the last activity"_s);
    zentavo::_fireAndForget(m_store.addRecent(entry), u"Adding a recent"_s);
}

// Arguments of a coroutine awaited at once are named first: g++ 12 may destroy temporaries
// in a co_await expression twice.
QCoro::Task<> ChannelLibrary::_refreshFavorite(M3UChannel channel)
{
    // The token follows only the life of this library, not a generation: an answer for an earlier
    // channel is still sent, and its URL lets the receiver tell.
    const zentavo::StillCurrent current(this);
    const LibraryEntry entry = _activityEntry(channel);
    const bool favorite = co_await m_store.isFavorite(entry);
    if (current)
        emit favoriteKnown(channel.channelUrl, favorite);
}

QCoro::Task<> ChannelLibrary::toggleFavorite(std::optional<M3UChannel> channel)
{
    if (channel)
        co_await _toggleFavorite(std::move(*channel));
}

// The channel is held by value because its URL is needed after the wait, when the caller's copy
// may be gone.
QCoro::Task<> ChannelLibrary::_toggleFavorite(M3UChannel channel)
{
    const zentavo::StillCurrent current(this);
    const LibraryEntry entry = _activityEntry(channel);
    const bool favorite = co_await m_store.toggleFavorite(entry);
    if (current)
        emit favoriteKnown(channel.channelUrl, favorite);
}
