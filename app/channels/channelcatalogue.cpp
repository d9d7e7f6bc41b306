/*
 * Turns a playlist into the lists that a channels screen shows. A first load shows the cached
 * copy, then downloads unless that copy is fresh; a forced refresh with a list on screen goes
 * straight to the download. Either result passes through showList, which groups the section's
 * entries by category and filters them by the selected category and the two searches. Entries stay
 * in one M3UChannelList, and the categories and searches refer to them by shared vectors of row
 * numbers, which hold only for the list they were built from. After a wait, a StillCurrent token
 * is asked before members change, so that a newer load or close() silences an older one.
 */
#include "channelcatalogue.h"

#include "core/apperror.h"
#include "core/qmltask.h"
#include "core/notice.h"

#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <string_view>

using namespace Qt::StringLiterals;
using zentavo::StillCurrent;

namespace {

// An empty result stands for the section that shows everything: the caller then filters by no kind
// at all.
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

// The rows whose lower-cased name contains query, in their order. Lower-cased names are
// compared as UTF-8 bytes: a substring of valid UTF-8 matches exactly where the text matches.
// A keystroke on "All" of a playlist of half a million entries is the longest scan the user
// waits for, so long lists are split over the cores.
std::vector<quint32> rowsNamedLike(const M3UChannelList &list, const std::vector<quint32> &rows, const QString &query)
{
    const QByteArray queryUtf8 = query.toUtf8();
    const std::string_view needle(queryUtf8.constData(), size_t(queryUtf8.size()));
    // The scan holds list and rows by reference and needle points into queryUtf8. That works
    // across threads because the parts only read them and their results are waited for below,
    // before these locals go.
    const auto scan = [&list, &rows, needle](size_t begin, size_t end) {
        std::vector<quint32> matches;
        for (size_t i = begin; i < end; ++i) {
            const QUtf8StringView name = list.searchName(rows[i]);
            if (std::string_view(name.data(), size_t(name.size())).find(needle) != std::string_view::npos)
                matches.push_back(rows[i]);
        }
        return matches;
    };
    constexpr size_t kRowsPerPart = 50'000; // below that, starting a part costs more than it saves
    // 120,000 rows make 2 parts, 99,999 rows stay in 1, and 500,000 rows make 10, or 8 where there
    // are 8 cores. The lower bound of 1 keeps the division in partStart defined for an empty list.
    const size_t parts = std::clamp<size_t>(rows.size() / kRowsPerPart, 1, size_t(QThread::idealThreadCount()));
    // Multiplying before dividing spreads the remainder and makes the last part end exactly at
    // rows.size(): 100,001 rows in 2 parts split into 0 to 50,000 and 50,000 to 100,001, with no
    // row lost or scanned twice.
    const auto partStart = [&rows, parts](size_t part) { return rows.size() * part / parts; };
    std::vector<QFuture<std::vector<quint32>>> later;
    for (size_t part = 1; part < parts; ++part)
        later.push_back(QtConcurrent::run(scan, partStart(part), partStart(part + 1)));
    // The calling thread scans the first part itself; with one part, partStart(1) is the whole
    // list and no other thread is involved.
    std::vector<quint32> matches = scan(0, partStart(1));
    // Results are joined in the order of the parts, not in the order they finish, which keeps the
    // matches in playlist order.
    for (QFuture<std::vector<quint32>> &part : later) {
        const std::vector<quint32> partMatches = part.result();
        matches.insert(matches.end(), partMatches.begin(), partMatches.end());
    }
    return matches;
}

} // namespace

// The parameters are kept by reference, so they must outlive the catalogue.
ChannelCatalogue::ChannelCatalogue(const ChannelsScreenParameters &parameters, DeviceService service,
    std::chrono::milliseconds channelSearchDelay, QObject *parent)
    : QObject(parent), m_parameters(parameters), m_service(service)
{
    m_channelSearchTimer.setSingleShot(true);
    m_channelSearchTimer.setInterval(channelSearchDelay);
    // Only here does typed text become the query in force. A rebuild that happens while the timer
    // runs, such as a change of category, still filters by the previous query.
    connect(&m_channelSearchTimer, &QTimer::timeout, this, [this] {
        m_channelQuery = m_pendingChannelQuery;
        _rebuildVisibleCache();
    });
}

// --- Loading ------------------------------------------------------------------------------------

QCoro::QmlTask ChannelCatalogue::refresh()
{
    return zentavo::qmlTask(_loadChannels(true), u"Refresh"_s);
}

QCoro::Task<> ChannelCatalogue::_loadChannels(bool forceRefresh)
{
    // Taking the next generation makes the tokens of earlier loads stale, so of two overlapping
    // loads only the later one changes the lists.
    const StillCurrent current(this, m_loadGeneration, m_loadGeneration.next());
    if (forceRefresh && hasChannels()) {
        // The list stays on screen while the download runs.
        m_refreshing = true;
        emit stateChanged();
    } else if (co_await showCachedList(forceRefresh, current) || !current) {
        co_return;
    }
    co_await downloadList(forceRefresh, current);
}

// False has two meanings: a download is still needed, or this load was overtaken during a wait.
// The caller therefore asks its token as well before it goes on.
QCoro::Task<bool> ChannelCatalogue::showCachedList(bool forceRefresh, StillCurrent current)
{
    const QString url = m_parameters.playlistUrl;
    M3UChannelList cached = co_await m_service.loadCachedM3UChannels(url);
    if (!current)
        co_return false;
    if (cached.isEmpty()) {
        // Nothing to show yet: the loading view, until the download is there.
        m_loadingChannels = true;
        m_refreshing = true;
        m_loadError.reset();
        emit stateChanged();
        co_return false;
    }
    // Without asking, a cache counts as not fresh.
    bool fresh = false;
    if (!forceRefresh) {
        fresh = co_await m_service.isPlaylistCacheFresh(url);
        if (!current)
            co_return false;
    }
    // A cache that is not fresh is shown with the refreshing flag set, because the download that
    // follows clears it.
    showList(std::move(cached), !fresh);
    emit channelsShown(ListOrigin::cache);
    co_return fresh;
}

QCoro::Task<> ChannelCatalogue::downloadList(bool forceRefresh, StillCurrent current)
{
    setLoadProgressText(u"Downloading playlist..."_s);
    // Arguments of a coroutine awaited at once are named first: g++ 12 may destroy temporaries
    // in a co_await expression twice.
    const QString url = m_parameters.playlistUrl;
    // The token is copied into the callback, so progress reported for an overtaken load cannot
    // overwrite the text of the newer one.
    const zentavo::PlaylistProgress onProgress = [this, current](const QString &text) {
        if (current)
            setLoadProgressText(text);
    };
    try {
        M3UChannelList channels = co_await m_service.fetchM3UChannels(url, onProgress);
        if (!current)
            co_return;
        showList(std::move(channels), false);
        emit channelsShown(ListOrigin::download);
    } catch (const std::exception &error) {
        if (!current)
            co_return;
        // An error is kept only when there is no list to show. With a list on screen the failure
        // leaves it there, and the notice below appears only if the user forced the refresh; a
        // failed download behind a stale cache passes silently.
        if (m_allChannels.isEmpty())
            m_loadError = zentavo::errorText(error);
        m_loadingChannels = false;
        m_refreshing = false;
        emit stateChanged();
        if (forceRefresh && !m_allChannels.isEmpty())
            Notice::instance()->show(u"Could not refresh. Showing the saved playlist."_s);
    }
}

// The rebuild already emits stateChanged, but with the old flags. The signal at the end is the one
// that tells the views that loading is over.
void ChannelCatalogue::showList(M3UChannelList channels, bool refreshing)
{
    m_allChannels = std::move(channels);
    _rebuildChannelCaches();
    m_loadingChannels = false;
    m_refreshing = refreshing;
    m_loadError.reset();
    emit stateChanged();
}

void ChannelCatalogue::setLoadProgressText(const QString &text)
{
    m_loadProgressText = text;
    emit loadProgressTextChanged();
}

void ChannelCatalogue::close()
{
    m_loadGeneration.end();
    m_channelSearchTimer.stop();
}

// --- Categories and visible lists ---------------------------------------------------------------

void ChannelCatalogue::_rebuildChannelCaches()
{
    const std::optional<M3UChannelKind> kind = kindOfSection(m_parameters.contentType);
    const QStringList listGroups = m_allChannels.groups();

    // One pass: the section's rows, and per category its rows in first-occurrence order.
    auto section = std::make_shared<std::vector<quint32>>();
    std::vector<std::vector<quint32>> perGroup(size_t(listGroups.size()));
    std::vector<int> groupOrder;
    // Reserved for the whole playlist, since the section's share is not known yet; shrink_to_fit
    // gives the surplus back after the pass.
    section->reserve(size_t(m_allChannels.size()));
    for (qsizetype i = 0; i < m_allChannels.size(); ++i) {
        if (kind && m_allChannels.kind(i) != *kind)
            continue;
        section->push_back(quint32(i));
        // An entry of several categories is counted in each ("All" holds it once).
        const auto addTo = [&](int g) {
            if (listGroups.at(g).isEmpty())
                return;
            // A category is noted when its first row of this section arrives, so categories that
            // hold only other kinds are left out. Entries in News, Sport, News give the order
            // News, Sport, with rows 0 and 2 under News.
            if (perGroup[size_t(g)].empty())
                groupOrder.push_back(g);
            perGroup[size_t(g)].push_back(quint32(i));
        };
        addTo(m_allChannels.groupIndex(i));
        for (const quint32 g : m_allChannels.otherGroupIndexes(i))
            addTo(int(g));
    }
    section->shrink_to_fit();

    m_channelsByGroup.clear();
    m_groupCounts.clear();
    m_groupNames = QStringList {kAll};
    for (int g : groupOrder) {
        const QString &name = listGroups.at(g);
        // The count must be read before the next statement moves the vector away.
        m_groupCounts.insert(name, int(perGroup[size_t(g)].size()));
        m_channelsByGroup.insert(name, std::make_shared<const std::vector<quint32>>(std::move(perGroup[size_t(g)])));
        if (name != kAll)
            m_groupNames.append(name);
    }
    // Written after the loop, so that it replaces the count of a playlist category that is itself
    // called "All"; that name was not appended a second time above either.
    m_groupCounts.insert(kAll, int(section->size()));
    m_sectionChannels = std::move(section);

    // A new playlist may lack the selected category. This has to be settled before the two
    // rebuilds below, which both read m_selectedGroup.
    if (m_selectedGroup != kAll && !m_groupCounts.contains(m_selectedGroup)) {
        m_selectedGroup = kAll;
        emit selectedGroupChanged();
    }
    _rebuildVisibleGroups();
    _rebuildVisibleCache();
}

void ChannelCatalogue::_rebuildVisibleGroups()
{
    QStringList visible;
    if (m_categoryQuery.isEmpty()) {
        visible = m_groupNames;
    } else {
        for (const QString &name : std::as_const(m_groupNames))
            if (name.toLower().contains(m_categoryQuery))
                visible.append(name);
    }
    // The highlight follows the selected category, or goes to the first row when the search hides
    // it. It is set after the reset because the setter clamps to the model's current count.
    const qsizetype selected = visible.indexOf(m_selectedGroup);
    m_visibleGroups.reset(visible, m_groupCounts);
    setFocusedGroupIndex(selected >= 0 ? int(selected) : 0);
}

void ChannelCatalogue::_rebuildVisibleCache()
{
    ChannelIndexes base = m_sectionChannels;
    // A name without a category gives a null pointer here, which becomes an empty list below.
    if (m_selectedGroup != kAll)
        base = m_channelsByGroup.value(m_selectedGroup);
    if (!base)
        base = std::make_shared<const std::vector<quint32>>();

    ChannelIndexes visible = base;
    if (m_channelQuery.isEmpty()) {
        m_lastChannelSearch = {};
    } else {
        const ChannelSearch &last = m_lastChannelSearch;
        // After "new", typing "news" scans only the rows kept for "new", since a name with "news"
        // also has "new". Going back to "new" scans the base again. Comparing base pointers is
        // enough to notice another category or a rebuilt playlist: the last search keeps its
        // vector alive, so a new one cannot have the same address.
        const bool typedOn = last.base == base && !last.query.isEmpty() && m_channelQuery.contains(last.query);
        visible = std::make_shared<const std::vector<quint32>>(
            rowsNamedLike(m_allChannels, typedOn ? *last.rows : *base, m_channelQuery));
        m_lastChannelSearch = {base, m_channelQuery, visible};
    }
    m_visibleChannels.reset(m_allChannels, visible);
    // The highlight keeps its row number while that row exists: row 40 in a list cut to 12 rows
    // becomes row 11.
    const int count = m_visibleChannels.count();
    if (count == 0)
        setFocusedChannelIndex(0);
    else if (m_focusedChannelIndex >= count)
        setFocusedChannelIndex(count - 1);
    emit stateChanged();
}

void ChannelCatalogue::_selectGroup(const QString &name)
{
    if (name == m_selectedGroup)
        return;
    m_selectedGroup = name;
    // Set directly, not through the setter, so that the rebuild finds a valid row and the signals
    // go out only once the new list is in place.
    m_focusedChannelIndex = 0;
    _rebuildVisibleCache();
    emit selectedGroupChanged();
    emit focusedChannelIndexChanged();
    emit groupSelected();
}

void ChannelCatalogue::setCategorySearchText(const QString &text)
{
    const QString query = text.trimmed().toLower();
    if (query == m_categoryQuery)
        return;
    m_categoryQuery = query;
    _rebuildVisibleGroups();
}

void ChannelCatalogue::setChannelSearchText(const QString &text)
{
    m_channelSearchTimer.stop();
    m_pendingChannelQuery = text.trimmed().toLower();
    m_channelSearchTimer.start();
}

void ChannelCatalogue::setFocusedGroupIndex(int index)
{
    // The inner max keeps the upper bound at 0 for an empty list, as std::clamp requires a range
    // that is not reversed.
    index = std::clamp(index, 0, std::max(0, m_visibleGroups.count() - 1));
    if (index == m_focusedGroupIndex)
        return;
    m_focusedGroupIndex = index;
    emit focusedGroupIndexChanged();
}

void ChannelCatalogue::setFocusedChannelIndex(int index)
{
    index = std::clamp(index, 0, std::max(0, m_visibleChannels.count() - 1));
    if (index == m_focusedChannelIndex)
        return;
    m_focusedChannelIndex = index;
    emit focusedChannelIndexChanged();
}

// --- Finding channels ---------------------------------------------------------------------------

std::optional<M3UChannel> ChannelCatalogue::_matchChannel(const M3UChannel &channel) const
{
    // An equal URL wins wherever it stands, so a match by group, name and id is only remembered
    // while the scan goes on. It serves when a download has changed the stream's URL; of several
    // such entries the first counts.
    std::optional<qsizetype> byFields;
    for (qsizetype i = 0; i < m_allChannels.size(); ++i) {
        if (m_allChannels.channelUrl(i) == channel.channelUrl)
            return m_allChannels.at(i);
        if (!byFields && m_allChannels.group(i) == channel.group && m_allChannels.channelName(i) == channel.channelName
            && m_allChannels.tvgId(i) == channel.tvgId)
            byFields = i;
    }
    if (byFields)
        return m_allChannels.at(*byFields);
    return std::nullopt;
}

// Tries the exact URL first. If none was requested or the list lacks it, the name decides,
// compared in lower case; a requested id must then match too, which tells entries of the same name
// apart.
std::optional<M3UChannel> ChannelCatalogue::_findRequestedChannel() const
{
    const std::optional<QString> &url = m_parameters.channelUrl;
    if (url && !url->isEmpty()) {
        for (qsizetype i = 0; i < m_allChannels.size(); ++i)
            if (m_allChannels.channelUrl(i) == *url)
                return m_allChannels.at(i);
    }
    const QString name = m_parameters.channelName.value_or(QString()).trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray nameUtf8 = name.toUtf8();
    const QString id = m_parameters.tvgId.value_or(QString()).trimmed();
    for (qsizetype i = 0; i < m_allChannels.size(); ++i) {
        if (m_allChannels.searchName(i) != QUtf8StringView(nameUtf8))
            continue;
        if (id.isEmpty() || m_allChannels.tvgId(i).trimmed() == id)
            return m_allChannels.at(i);
    }
    return std::nullopt;
}

std::optional<ChannelCatalogue::InitialChannel> ChannelCatalogue::initialChannel() const
{
    const bool vod = m_parameters.isVodSection();
    if (m_parameters.openRequestedChannel) {
        std::optional<M3UChannel> requested = _findRequestedChannel();
        if (!requested)
            return std::nullopt;
        return InitialChannel {std::move(*requested), vod ? InitialChannel::Start::vodItem : InitialChannel::Start::fullscreen};
    }
    // Takes the visible list, so the selected category and the channel search have a say in what
    // is previewed.
    if (!vod && m_visibleChannels.count() > 0)
        return InitialChannel {m_visibleChannels.at(0), InitialChannel::Start::preview};
    return std::nullopt;
}
