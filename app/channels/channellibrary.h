#pragma once

#include "library/librarystore.h"
#include "library/securestore.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class ChannelsScreen;

// The viewing library as one channels screen uses it: builds the library entries of its
// channels, records the last activity and the recents, and keeps the screen's favorite flag in
// step with the store. Answers that arrive after the screen closed, or after another channel
// became current, change nothing. Owned by its ChannelsScreen; UI thread.
class ChannelLibrary : public QObject {
    Q_OBJECT

public:
    ChannelLibrary(ChannelsScreen &screen, SecureStore store);

    // A new entry for channel of this screen's playlist and section, stamped now. The section
    // that shows everything records "live", whatever the channel is.
    [[nodiscard]] LibraryEntry _activityEntry(const M3UChannel &channel) const;
    // Records channel as last activity and at the head of the recents, without waiting.
    void _saveLastActivity(const M3UChannel &channel);
    // Sets the screen's favorite flag from the store, if channel is still current then.
    QCoro::Task<> _refreshFavorite(M3UChannel channel);
    // Toggles the current channel as favorite and sets the flag; nothing without one.
    QCoro::Task<> _toggleFavorite();

    // "movies", "series", or "live" for the live section and the one that shows everything.
    static QString contentTypeText(PlaylistContentType type);

private:
    // The flag takes favorite only while the screen is shown and channelUrl still plays.
    void setFavorite(const QPointer<ChannelLibrary> &self, const QString &channelUrl, bool favorite);

    ChannelsScreen &m_screen;
    SecureStore m_secureStore;
    LibraryStore m_store;
};
