/*
 * Presents playlist entries and categories to the views as list models. ChannelListModel holds the
 * whole playlist plus the row numbers to show, so a filter swaps the numbers and data() translates
 * a view's row into an entry. Programme titles are looked up when a view asks for them, and each
 * lookup notes when its answer expires; at that time programmesChanged makes the views ask again.
 */
#include "channellistmodels.h"

#include "guide/programmeguide.h"

#include <algorithm>
#include <limits>

namespace {

// The logo's URL, then the entry's request headers, one "Name: Value" a line: what the
// network image provider reads (a URL holds no line feed).
QString logoRequest(const M3UChannelList &channels, qsizetype i)
{
    // An entry without a logo returns early, so headers are not sent without a URL. A logo with
    // the headers A: 1 and B: 2 becomes three lines.
    QString logo = channels.logo(i);
    if (logo.isEmpty())
        return logo;
    for (const auto &[name, value] : channels.headers(i))
        logo += u'\n' + name + QStringLiteral(": ") + value;
    return logo;
}

} // namespace

ChannelListModel::ChannelListModel(QObject *parent) : QAbstractListModel(parent)
{
    connect(&m_programmeChange, &ProgrammeChange::due, this, &ChannelListModel::programmesChanged);
}

void ChannelListModel::reset(M3UChannelList channels, ChannelIndexes rows)
{
    const int before = count();
    // Playlist and row numbers change within one reset, since the numbers mean nothing for another
    // playlist. countChanged waits until the reset is complete, so its receivers read the new
    // rows.
    beginResetModel();
    m_channels = std::move(channels);
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void ChannelListModel::setGuide(std::shared_ptr<const ProgrammeGuide> guide)
{
    if (guide == m_guide)
        return;
    m_guide = std::move(guide);
    programmesChanged();
}

void ChannelListModel::programmesChanged()
{
    // Expected times belong to the old titles and are dropped first; the lookups that dataChanged
    // causes register new ones.
    m_programmeChange.clear();
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {ProgrammeTitleRole});
}

QString ChannelListModel::programmeTitle(qsizetype i) const
{
    if (!m_guide || m_channels.kind(i) != M3UChannelKind::live)
        return {};
    const M3UChannel channel = m_channels.at(i);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Asked at 20:10 about a programme that ends at 20:30, this expects a change at 20:30. In a
    // gap before one that starts at 20:45, the title is empty and 20:45 is expected.
    if (const std::optional<GuideProgramme> onAir = m_guide->programmeAt(channel, now)) {
        m_programmeChange.expect(onAir->stop);
        return onAir->title;
    }
    if (const std::optional<GuideProgramme> next = m_guide->programmeAfter(channel, now))
        m_programmeChange.expect(next->start);
    return {};
}

int ChannelListModel::rowOfUrl(const QString &url) const
{
    for (int row = 0; row < count(); ++row)
        if (urlAt(row) == url)
            return row;
    return -1;
}

int ChannelListModel::rowOfEntry(int entry, const QString &url) const
{
    // The entry number is trusted only while its URL still fits, because another playlist may have
    // a different entry there. It matters when several entries share a URL, where the search by
    // URL would stop at the first.
    if (entry >= 0 && entry < m_channels.size() && m_channels.channelUrl(entry) == url) {
        for (int row = 0; row < count(); ++row)
            if ((*m_rows)[size_t(row)] == quint32(entry))
                return row;
    }
    return rowOfUrl(url);
}

QVariant ChannelListModel::channel(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return QVariant::fromValue(at(row));
}

QVariant ChannelListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    // With the rows 4 and 9 shown, view row 1 is entry 9; from here on i counts in the playlist,
    // while numberAt takes the view's row.
    const qsizetype i = (*m_rows)[size_t(index.row())];
    switch (role) {
    case NameRole:
        return m_channels.channelName(i);
    case UrlRole:
        return m_channels.channelUrl(i);
    case GroupRole:
        return m_channels.group(i);
    case LogoRole:
        return logoRequest(m_channels, i);
    case TvgIdRole:
        return m_channels.tvgId(i);
    case IsLiveRole:
        return m_channels.kind(i) == M3UChannelKind::live;
    case ProgrammeTitleRole:
        return programmeTitle(i);
    case EntryRole:
        return int(i);
    case NumberRole:
        return numberAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ChannelListModel::roleNames() const
{
    return {{NameRole, "name"}, {UrlRole, "url"}, {GroupRole, "group"}, {LogoRole, "logo"}, {TvgIdRole, "tvgId"},
        {IsLiveRole, "isLive"}, {ProgrammeTitleRole, "programmeTitle"}, {EntryRole, "entry"}, {NumberRole, "number"}};
}

// The counts may cover more categories than the names shown, as under a category search; they are
// looked up by name, so the two need not line up.
void GroupListModel::reset(QStringList names, QHash<QString, int> counts)
{
    const int before = count();
    beginResetModel();
    m_names = std::move(names);
    m_counts = std::move(counts);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

QVariant GroupListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const QString &name = m_names.at(index.row());
    if (role == NameRole)
        return name;
    if (role == CountRole)
        return m_counts.value(name);
    return {};
}

QHash<int, QByteArray> GroupListModel::roleNames() const
{
    return {{NameRole, "name"}, {CountRole, "count"}};
}
