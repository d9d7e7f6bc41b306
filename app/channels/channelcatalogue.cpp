#include "channelcatalogue.h"

#include "channelsscreen.h"
#include "playbackcontroller.h"

#include "core/apperror.h"
#include "core/fireandforget.h"
#include "core/notice.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<M3UChannelKind> kindOfSection(PlaylistContentType type)
{
    switch (type) {
    case PlaylistContentType::live:
        return M3UChannelKind::live;
    case PlaylistContentType::movies:
        return M3UChannelKind::movie;
    case PlaylistContentType::series:
        return M3UChannelKind::series;
    case PlaylistContentType::all:
        break;
    }
    return std::nullopt;
}

} // namespace

ChannelCatalogue::ChannelCatalogue(ChannelsScreen &screen, DeviceService service)
    : QObject(&screen), m_screen(screen), _service(service)
{
    _channelSearchTimer.setSingleShot(true);
    _channelSearchTimer.setInterval(screen.timings().channelSearch);
    connect(&_channelSearchTimer, &QTimer::timeout, this, [this] {
        if (m_screen.isDisposed())
            return;
        _channelQuery = _pendingChannelQuery;
        _rebuildVisibleCache();
    });
}

bool ChannelCatalogue::isCurrent(const QPointer<ChannelCatalogue> &self, int generation) const
{
    return self && !m_screen.isDisposed() && _loadGeneration == generation;
}

void ChannelCatalogue::refresh()
{
    zentavo::_fireAndForget(_loadChannels(true), u"Refresh"_s);
}

QCoro::Task<> ChannelCatalogue::_loadChannels(bool forceRefresh)
{
    QPointer self(this);
    const int generation = ++_loadGeneration;
    const QString url = m_screen.parameters.playlistUrl;

    if (!(forceRefresh && !_allChannels.isEmpty())) {
        M3UChannelList cached = co_await _service.loadCachedM3UChannels(url);
        if (!isCurrent(self, generation))
            co_return;
        bool fresh = false;
        if (!cached.isEmpty() && !forceRefresh) {
            fresh = co_await _service.isPlaylistCacheFresh(url);
            if (!isCurrent(self, generation))
                co_return;
        }
        if (!cached.isEmpty()) {
            _allChannels = std::move(cached);
            _rebuildChannelCaches();
            _loadingChannels = false;
            _loadError.reset();
            _refreshing = !fresh;
            emit stateChanged();
            _selectInitialChannel();
            if (fresh)
                co_return;
        } else {
            _loadingChannels = true;
            _refreshing = true;
            _loadError.reset();
            emit stateChanged();
        }
    } else {
        _refreshing = true;
        emit stateChanged();
    }

    _loadProgressText = u"Downloading playlist..."_s;
    emit loadProgressTextChanged();
    try {
        const auto onProgress = [self, generation](const QString &text) {
            if (!self || !self->isCurrent(self, generation))
                return;
            self->_loadProgressText = text;
            emit self->loadProgressTextChanged();
        };
        M3UChannelList channels = co_await _service.fetchM3UChannels(url, onProgress);
        if (!isCurrent(self, generation))
            co_return;
        const std::optional<M3UChannel> previous = m_screen.playback()->currentChannel();
        _allChannels = std::move(channels);
        _rebuildChannelCaches();
        _loadingChannels = false;
        _refreshing = false;
        _loadError.reset();
        emit stateChanged();
        if (previous) {
            // The stream goes on; only the entry that stands for it may change.
            if (std::optional<M3UChannel> matched = _matchChannel(*previous))
                m_screen.playback()->replaceCurrentEntry(std::move(*matched));
        } else {
            _selectInitialChannel();
        }
    } catch (const std::exception &error) {
        if (!isCurrent(self, generation))
            co_return;
        if (_allChannels.isEmpty())
            _loadError = zentavo::errorText(error);
        _loadingChannels = false;
        _refreshing = false;
        emit stateChanged();
        if (forceRefresh && !_allChannels.isEmpty())
            Notice::instance()->show(u"Could not refresh. Showing the saved playlist."_s);
    }
}

void ChannelCatalogue::_rebuildChannelCaches()
{
    const std::optional<M3UChannelKind> kind = kindOfSection(m_screen.parameters.contentType);
    const QStringList listGroups = _allChannels.groups();

    // One pass: the section's rows, and per category its rows in first-occurrence order.
    auto section = std::make_shared<std::vector<quint32>>();
    std::vector<std::vector<quint32>> perGroup(size_t(listGroups.size()));
    std::vector<int> groupOrder;
    section->reserve(size_t(_allChannels.size()));
    for (qsizetype i = 0; i < _allChannels.size(); ++i) {
        if (kind && _allChannels.kind(i) != *kind)
            continue;
        section->push_back(quint32(i));
        const int g = _allChannels.groupIndex(i);
        if (listGroups.at(g).isEmpty())
            continue;
        if (perGroup[size_t(g)].empty())
            groupOrder.push_back(g);
        perGroup[size_t(g)].push_back(quint32(i));
    }
    section->shrink_to_fit();

    _channelsByGroup.clear();
    _groupCounts.clear();
    _groupNames = QStringList {kAll};
    for (int g : groupOrder) {
        const QString &name = listGroups.at(g);
        _groupCounts.insert(name, int(perGroup[size_t(g)].size()));
        _channelsByGroup.insert(name, std::make_shared<const std::vector<quint32>>(std::move(perGroup[size_t(g)])));
        if (name != kAll)
            _groupNames.append(name);
    }
    _groupCounts.insert(kAll, int(section->size()));
    _sectionChannels = std::move(section);

    if (_selectedGroup != kAll && !_groupCounts.contains(_selectedGroup)) {
        _selectedGroup = kAll;
        emit selectedGroupChanged();
    }
    _rebuildVisibleGroups();
    _rebuildVisibleCache();
}

void ChannelCatalogue::_rebuildVisibleGroups()
{
    QStringList visible;
    if (_categoryQuery.isEmpty()) {
        visible = _groupNames;
    } else {
        for (const QString &name : std::as_const(_groupNames))
            if (name.toLower().contains(_categoryQuery))
                visible.append(name);
    }
    const qsizetype selected = visible.indexOf(_selectedGroup);
    m_visibleGroups.reset(visible, _groupCounts);
    setFocusedGroupIndex(selected >= 0 ? int(selected) : 0);
}

void ChannelCatalogue::_rebuildVisibleCache()
{
    ChannelIndexes base = _sectionChannels;
    if (_selectedGroup != kAll)
        base = _channelsByGroup.value(_selectedGroup);
    if (!base)
        base = std::make_shared<const std::vector<quint32>>();

    ChannelIndexes visible = base;
    if (!_channelQuery.isEmpty()) {
        // Lower-cased names are compared as UTF-8 bytes: a substring of valid UTF-8 matches
        // exactly where the text matches.
        const QByteArray query = _channelQuery.toUtf8();
        const std::string_view needle(query.constData(), size_t(query.size()));
        auto filtered = std::make_shared<std::vector<quint32>>();
        for (quint32 row : *base) {
            const QUtf8StringView name = _allChannels.searchName(row);
            if (std::string_view(name.data(), size_t(name.size())).find(needle) != std::string_view::npos)
                filtered->push_back(row);
        }
        visible = std::move(filtered);
    }
    m_visibleChannels.reset(_allChannels, visible);
    const int count = m_visibleChannels.count();
    if (count == 0)
        setFocusedChannelIndex(0);
    else if (_focusedChannelIndex >= count)
        setFocusedChannelIndex(count - 1);
    emit stateChanged();
}

void ChannelCatalogue::_selectGroup(const QString &name)
{
    if (name == _selectedGroup)
        return;
    _selectedGroup = name;
    _focusedChannelIndex = 0;
    _rebuildVisibleCache();
    emit selectedGroupChanged();
    emit focusedChannelIndexChanged();
    emit groupSelected();
}

std::optional<M3UChannel> ChannelCatalogue::_matchChannel(const M3UChannel &channel) const
{
    std::optional<qsizetype> byFields;
    for (qsizetype i = 0; i < _allChannels.size(); ++i) {
        if (_allChannels.channelUrl(i) == channel.channelUrl)
            return _allChannels.at(i);
        if (!byFields && _allChannels.group(i) == channel.group && _allChannels.channelName(i) == channel.channelName
            && _allChannels.tvgId(i) == channel.tvgId)
            byFields = i;
    }
    if (byFields)
        return _allChannels.at(*byFields);
    return std::nullopt;
}

std::optional<M3UChannel> ChannelCatalogue::_findRequestedChannel() const
{
    const ChannelsScreenParameters &parameters = m_screen.parameters;
    if (parameters.channelUrl && !parameters.channelUrl->isEmpty()) {
        for (qsizetype i = 0; i < _allChannels.size(); ++i)
            if (_allChannels.channelUrl(i) == *parameters.channelUrl)
                return _allChannels.at(i);
    }
    const QString name = parameters.channelName.value_or(QString()).trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray nameUtf8 = name.toUtf8();
    const QString id = parameters.tvgId.value_or(QString()).trimmed();
    for (qsizetype i = 0; i < _allChannels.size(); ++i) {
        if (_allChannels.searchName(i) != QUtf8StringView(nameUtf8))
            continue;
        if (id.isEmpty() || _allChannels.tvgId(i).trimmed() == id)
            return _allChannels.at(i);
    }
    return std::nullopt;
}

void ChannelCatalogue::_selectInitialChannel()
{
    PlaybackController *playback = m_screen.playback();
    if (playback->currentChannel())
        return;
    const bool vod = m_screen.parameters.isVodSection();
    if (m_screen.parameters.openRequestedChannel) {
        std::optional<M3UChannel> requested = _findRequestedChannel();
        if (!requested)
            return;
        if (vod)
            zentavo::_fireAndForget(m_screen._playVodItem(*requested), u"Play"_s);
        else
            zentavo::_fireAndForget(_playAndOpenInitial(*requested), u"Play"_s);
        return;
    }
    if (!vod && m_visibleChannels.count() > 0)
        zentavo::_fireAndForget(playback->_playChannel(m_visibleChannels.at(0), false), u"Play"_s);
}

QCoro::Task<> ChannelCatalogue::_playAndOpenInitial(M3UChannel channel)
{
    QPointer self(this);
    co_await m_screen.playback()->_playChannel(channel);
    if (!self || m_screen.isDisposed())
        co_return;
    if (!m_screen.playback()->playerError() && m_screen.playback()->isCurrent(channel))
        co_await m_screen._openFullscreenPlayer();
}

void ChannelCatalogue::setCategorySearchText(const QString &text)
{
    const QString query = text.trimmed().toLower();
    if (query == _categoryQuery)
        return;
    _categoryQuery = query;
    _rebuildVisibleGroups();
}

void ChannelCatalogue::setChannelSearchText(const QString &text)
{
    _channelSearchTimer.stop();
    _pendingChannelQuery = text.trimmed().toLower();
    _channelSearchTimer.start();
}

void ChannelCatalogue::setFocusedGroupIndex(int index)
{
    if (index == _focusedGroupIndex)
        return;
    _focusedGroupIndex = index;
    emit focusedGroupIndexChanged();
}

void ChannelCatalogue::setFocusedChannelIndex(int index)
{
    if (index == _focusedChannelIndex)
        return;
    _focusedChannelIndex = index;
    emit focusedChannelIndexChanged();
}

void ChannelCatalogue::cancelTimers()
{
    _channelSearchTimer.stop();
}

