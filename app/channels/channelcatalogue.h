#pragma once

#include "channellistmodels.h"
#include "routing/channelsscreenparameters.h"

#include "core/stillcurrent.h"
#include "device/deviceservice.h"
#include "playlist/m3uchannel.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

#include <chrono>
#include <optional>

// The catalogue of a channels screen, a model: loads the playlist (disk cache first, then the
// network), groups the section's entries by category, keeps the category and channel lists the
// user sees (selected category and two searches) with their highlighted rows, finds a requested
// channel and says what should play first. It plays nothing itself and knows neither the
// player nor the screen: it announces each list it shows (channelsShown), and whoever plays
// asks it what comes first (initialChannel). Owned by its ChannelsScreen; UI thread only.
class ChannelCatalogue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(bool loadingChannels READ loadingChannels NOTIFY stateChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY stateChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY stateChanged)
    Q_PROPERTY(QString loadProgressText READ loadProgressText NOTIFY loadProgressTextChanged)
    Q_PROPERTY(bool hasChannels READ hasChannels NOTIFY stateChanged)
    Q_PROPERTY(QString selectedGroup READ selectedGroup NOTIFY selectedGroupChanged)
    Q_PROPERTY(int focusedGroupIndex READ focusedGroupIndex WRITE setFocusedGroupIndex NOTIFY focusedGroupIndexChanged)
    Q_PROPERTY(
        int focusedChannelIndex READ focusedChannelIndex WRITE setFocusedChannelIndex NOTIFY focusedChannelIndexChanged)
    Q_PROPERTY(int sectionCount READ sectionCount NOTIFY stateChanged)
    Q_PROPERTY(GroupListModel *visibleGroups READ visibleGroups CONSTANT)
    Q_PROPERTY(ChannelListModel *visibleChannels READ visibleChannels CONSTANT)

public:
    static inline const QString kAll = QStringLiteral("All");

    // Where a list that is shown came from. A downloaded list replaces whatever was shown.
    enum class ListOrigin { cache, download };
    Q_ENUM(ListOrigin)

    // What plays first, and how.
    struct InitialChannel {
        enum class Start {
            preview, // in the preview, not counted as watched
            fullscreen, // the requested live channel, opened in the fullscreen player
            vodItem, // the requested movie or episode, watched in the fullscreen player
        };
        M3UChannel channel;
        Start start;
        friend bool operator==(const InitialChannel &, const InitialChannel &) = default;
    };

    ChannelCatalogue(const ChannelsScreenParameters &parameters, DeviceService service,
        std::chrono::milliseconds channelSearchDelay, QObject *parent = nullptr);

    // Loads the playlist; a forced refresh downloads even when the cache is fresh.
    QCoro::Task<> loadChannels(bool forceRefresh = false) { return _loadChannels(forceRefresh); }
    // The refresh actions and "Try Again".
    Q_INVOKABLE QCoro::QmlTask refresh();

    // Builds the entries' search names and groups again (after the list changed).
    void rebuildChannelCaches() { _rebuildChannelCaches(); }
    // Shows the channels of the category name.
    Q_INVOKABLE void selectGroup(const QString &name) { _selectGroup(name); }
    // The entry of the list shown that stands for channel (after a download), if any.
    [[nodiscard]] std::optional<M3UChannel> matchChannel(const M3UChannel &channel) const
    {
        return _matchChannel(channel);
    }
    // The requested channel of the screen's parameters in the list, if it has it.
    [[nodiscard]] std::optional<M3UChannel> findRequestedChannel() const { return _findRequestedChannel(); }
    // What should play first on the list shown, when nothing plays yet: the requested channel
    // when the screen was opened for one (none when the list lacks it), else the first visible
    // channel of a live section as a preview; movies and series wait for the user.
    [[nodiscard]] std::optional<InitialChannel> initialChannel() const;

    // The two search inputs: the category search applies at once, the channel search once the
    // typing rests.
    Q_INVOKABLE void setCategorySearchText(const QString &text);
    Q_INVOKABLE void setChannelSearchText(const QString &text);

    [[nodiscard]] bool loadingChannels() const { return m_loadingChannels; }
    [[nodiscard]] bool refreshing() const { return m_refreshing; }
    [[nodiscard]] const std::optional<QString> &loadError() const { return m_loadError; }
    [[nodiscard]] QString loadErrorText() const { return m_loadError.value_or(QString()); }
    [[nodiscard]] bool hasLoadError() const { return m_loadError.has_value(); }
    [[nodiscard]] QString loadProgressText() const { return m_loadProgressText; }
    [[nodiscard]] bool hasChannels() const { return !m_allChannels.isEmpty(); }
    [[nodiscard]] const M3UChannelList &allChannels() const { return m_allChannels; }
    [[nodiscard]] int sectionCount() const { return m_groupCounts.value(kAll); }
    [[nodiscard]] const QStringList &groupNames() const { return m_groupNames; }
    [[nodiscard]] int groupCount(const QString &name) const { return m_groupCounts.value(name); }
    [[nodiscard]] const QString &selectedGroup() const { return m_selectedGroup; }
    [[nodiscard]] const QString &categoryQuery() const { return m_categoryQuery; }
    [[nodiscard]] const QString &channelQuery() const { return m_channelQuery; }
    // The highlighted rows; always rows of the visible lists (0 while a list is empty).
    [[nodiscard]] int focusedGroupIndex() const { return m_focusedGroupIndex; }
    void setFocusedGroupIndex(int index);
    [[nodiscard]] int focusedChannelIndex() const { return m_focusedChannelIndex; }
    void setFocusedChannelIndex(int index);
    [[nodiscard]] GroupListModel *visibleGroups() { return &m_visibleGroups; }
    [[nodiscard]] ChannelListModel *visibleChannels() { return &m_visibleChannels; }
    [[nodiscard]] int loadGeneration() const { return m_loadGeneration.value(); }

    // The screen closes: the channel search stops, and loads under way change nothing more.
    void close();

signals:
    void stateChanged();
    void loadProgressTextChanged();
    void selectedGroupChanged();
    void focusedGroupIndexChanged();
    void focusedChannelIndexChanged();
    // A category was made current: the views scroll to the top and forget the poster focus.
    void groupSelected();
    // A list is on screen, with its categories and visible channels rebuilt.
    void channelsShown(ChannelCatalogue::ListOrigin origin);

private:
    QCoro::Task<> _loadChannels(bool forceRefresh = false);
    void _rebuildChannelCaches();
    void _rebuildVisibleGroups();
    void _rebuildVisibleCache();
    void _selectGroup(const QString &name);
    [[nodiscard]] std::optional<M3UChannel> _matchChannel(const M3UChannel &channel) const;
    [[nodiscard]] std::optional<M3UChannel> _findRequestedChannel() const;
    // Shows the cached copy of the playlist, if there is one; answers whether it is fresh, in
    // which case the load ends there.
    QCoro::Task<bool> showCachedList(bool forceRefresh, zentavo::StillCurrent current);
    QCoro::Task<> downloadList(bool forceRefresh, zentavo::StillCurrent current);
    void showList(M3UChannelList channels, bool refreshing);
    void setLoadProgressText(const QString &text);

    const ChannelsScreenParameters &m_parameters;
    DeviceService m_service;
    M3UChannelList m_allChannels;
    ChannelIndexes m_sectionChannels;
    // Per category of the section, in first-occurrence order; "All" uses m_sectionChannels.
    QHash<QString, ChannelIndexes> m_channelsByGroup;
    QHash<QString, int> m_groupCounts {{kAll, 0}};
    QStringList m_groupNames {kAll};
    QString m_selectedGroup = kAll;
    QString m_categoryQuery;
    QString m_channelQuery;
    int m_focusedGroupIndex = 0;
    int m_focusedChannelIndex = 0;
    bool m_loadingChannels = true;
    bool m_refreshing = false;
    std::optional<QString> m_loadError;
    QString m_loadProgressText = QStringLiteral("Opening your playlist...");
    zentavo::Generation m_loadGeneration;
    QTimer m_channelSearchTimer;
    QString m_pendingChannelQuery;
    // The rows the last channel search kept, and what it searched, until the search is cleared:
    // a query that contains the last one (the user typed on) only looks at those rows.
    struct ChannelSearch {
        ChannelIndexes base;
        QString query;
        ChannelIndexes rows;
    } m_lastChannelSearch;

    GroupListModel m_visibleGroups;
    ChannelListModel m_visibleChannels;
};
