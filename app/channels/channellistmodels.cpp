#include "channellistmodels.h"

void ChannelListModel::reset(M3UChannelList channels, ChannelIndexes rows)
{
    const int before = count();
    beginResetModel();
    m_channels = std::move(channels);
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

int ChannelListModel::rowOfUrl(const QString &url) const
{
    for (int row = 0; row < count(); ++row)
        if (urlAt(row) == url)
            return row;
    return -1;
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
    const qsizetype i = (*m_rows)[size_t(index.row())];
    switch (role) {
    case NameRole:
        return m_channels.channelName(i);
    case UrlRole:
        return m_channels.channelUrl(i);
    case GroupRole:
        return m_channels.group(i);
    case LogoRole:
        return m_channels.logo(i);
    case TvgIdRole:
        return m_channels.tvgId(i);
    case IsLiveRole:
        return m_channels.kind(i) == M3UChannelKind::live;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChannelListModel::roleNames() const
{
    return {{NameRole, "name"}, {UrlRole, "url"}, {GroupRole, "group"}, {LogoRole, "logo"}, {TvgIdRole, "tvgId"},
        {IsLiveRole, "isLive"}};
}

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
