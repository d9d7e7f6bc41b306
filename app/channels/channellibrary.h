#pragma once

#include "routing/channelsscreenparameters.h"

#include "library/librarystore.h"
#include "library/securestore.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QObject>

// The viewing library as one channels screen uses it: builds the library entries of its
// channels, records the last activity and the recents, and answers whether a channel is a
// favorite. It sets nothing of the screen's: its answers arrive as favoriteKnown, and the
// playback controller, which owns the favorite flag, takes those that still concern the
// channel that plays. Owned by its ChannelsScreen; UI thread.
class ChannelLibrary : public QObject {
    Q_OBJECT

public:
    ChannelLibrary(const ChannelsScreenParameters &parameters, SecureStore store, QObject *parent = nullptr);

    // A new entry for channel of this screen's playlist and section, stamped now. The section
    // that shows everything records "live", whatever the channel is.
    [[nodiscard]] LibraryEntry activityEntry(const M3UChannel &channel) const { return _activityEntry(channel); }
    // Records channel as last activity and at the head of the recents, without waiting.
    void saveLastActivity(const M3UChannel &channel) { _saveLastActivity(channel); }
    // Asks the store whether channel is a favorite; the answer comes as favoriteKnown.
    QCoro::Task<> refreshFavorite(M3UChannel channel) { return _refreshFavorite(std::move(channel)); }
    // Toggles channel as favorite, nothing without one; its new state comes as favoriteKnown.
    QCoro::Task<> toggleFavorite(std::optional<M3UChannel> channel);

    // "movies", "series", or "live" for the live section and the one that shows everything.
    static QString contentTypeText(PlaylistContentType type);

signals:
    // The store's answer: whether the channel with that stream URL is a favorite. It arrives
    // after a wait, when another channel may be playing. Not sent once this library is gone.
    void favoriteKnown(const QString &channelUrl, bool favorite);

private:
    [[nodiscard]] LibraryEntry _activityEntry(const M3UChannel &channel) const;
    void _saveLastActivity(const M3UChannel &channel);
    QCoro::Task<> _refreshFavorite(M3UChannel channel);
    QCoro::Task<> _toggleFavorite(M3UChannel channel);
    const ChannelsScreenParameters &m_parameters;
    SecureStore m_secureStore;
    LibraryStore m_store;
};
