#pragma once

#include "channellistmodels.h"
#include "device/deviceservice.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <optional>
#include <vector>

class ChannelsScreen;

// The catalogue of a channels screen: loads the playlist (disk cache first, then the network),
// groups the section's entries by category, keeps the category and channel lists the user sees
// (selected category and two searches), finds a requested channel and chooses what plays first.
// Owned by its ChannelsScreen; lives on the UI thread.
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

    ChannelCatalogue(ChannelsScreen &screen, DeviceService service);

    // Loads the playlist; a forced refresh downloads even when the cache is fresh.
    QCoro::Task<> _loadChannels(bool forceRefresh = false);
    Q_INVOKABLE void refresh();

    void _rebuildChannelCaches();
    void _rebuildVisibleGroups();
    void _rebuildVisibleCache();
    Q_INVOKABLE void _selectGroup(const QString &name);
    [[nodiscard]] std::optional<M3UChannel> _matchChannel(const M3UChannel &channel) const;
    [[nodiscard]] std::optional<M3UChannel> _findRequestedChannel() const;
    void _selectInitialChannel();
    QCoro::Task<> _playAndOpenInitial(M3UChannel channel);

    // The two search inputs: the category search applies at once, the channel search once the
    // typing rests.
    Q_INVOKABLE void setCategorySearchText(const QString &text);
    Q_INVOKABLE void setChannelSearchText(const QString &text);

    [[nodiscard]] bool loadingChannels() const { return _loadingChannels; }
    [[nodiscard]] bool refreshing() const { return _refreshing; }
    [[nodiscard]] const std::optional<QString> &loadError() const { return _loadError; }
    [[nodiscard]] QString loadErrorText() const { return _loadError.value_or(QString()); }
    [[nodiscard]] bool hasLoadError() const { return _loadError.has_value(); }
    [[nodiscard]] QString loadProgressText() const { return _loadProgressText; }
    [[nodiscard]] bool hasChannels() const { return !_allChannels.isEmpty(); }
    [[nodiscard]] const M3UChannelList &allChannels() const { return _allChannels; }
    [[nodiscard]] int sectionCount() const { return _groupCounts.value(kAll); }
    [[nodiscard]] const QStringList &groupNames() const { return _groupNames; }
    [[nodiscard]] int groupCount(const QString &name) const { return _groupCounts.value(name); }
    [[nodiscard]] const QString &selectedGroup() const { return _selectedGroup; }
    [[nodiscard]] const QString &categoryQuery() const { return _categoryQuery; }
    [[nodiscard]] const QString &channelQuery() const { return _channelQuery; }
    [[nodiscard]] int focusedGroupIndex() const { return _focusedGroupIndex; }
    void setFocusedGroupIndex(int index);
    [[nodiscard]] int focusedChannelIndex() const { return _focusedChannelIndex; }
    void setFocusedChannelIndex(int index);
    [[nodiscard]] GroupListModel *visibleGroups() { return &m_visibleGroups; }
    [[nodiscard]] ChannelListModel *visibleChannels() { return &m_visibleChannels; }
    [[nodiscard]] int loadGeneration() const { return _loadGeneration; }

    // Cancels the channel search timer (disposal).
    void cancelTimers();

signals:
    void stateChanged();
    void loadProgressTextChanged();
    void selectedGroupChanged();
    void focusedGroupIndexChanged();
    void focusedChannelIndexChanged();
    // A category was made current: the views scroll to the top and forget the poster focus.
    void groupSelected();

private:
    void showList(M3UChannelList channels);
    bool isCurrent(const QPointer<ChannelCatalogue> &self, int generation) const;

    ChannelsScreen &m_screen;
    DeviceService _service;
    M3UChannelList _allChannels;
    ChannelIndexes _sectionChannels;
    // Per category of the section, in first-occurrence order; "All" uses _sectionChannels.
    QHash<QString, ChannelIndexes> _channelsByGroup;
    QHash<QString, int> _groupCounts {{kAll, 0}};
    QStringList _groupNames {kAll};
    QString _selectedGroup = kAll;
    QString _categoryQuery;
    QString _channelQuery;
    int _focusedGroupIndex = 0;
    int _focusedChannelIndex = 0;
    bool _loadingChannels = true;
    bool _refreshing = false;
    std::optional<QString> _loadError;
    QString _loadProgressText = QStringLiteral("Opening your playlist...");
    int _loadGeneration = 0;
    QTimer _channelSearchTimer;
    QString _pendingChannelQuery;

    GroupListModel m_visibleGroups;
    ChannelListModel m_visibleChannels;
};
