#pragma once

#include "guide/programmechange.h"

#include "playlist/m3uchannel.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>

#include <memory>
#include <vector>

class ProgrammeGuide;

// Positions in a playlist; shared between the catalogue's lists without copying.
using ChannelIndexes = std::shared_ptr<const std::vector<quint32>>;

// The channels the user sees: a window of row numbers over the whole playlist. Rows are read on
// demand, so a list of half a million entries costs one index each.
//
// With a programme guide, a live row also names the programme on air. The rows the view has
// asked for are the ones on screen: the earliest end (or start) among their programmes sets
// one timer, which has the view ask again when it goes off.
class ChannelListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channel catalogue")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        GroupRole,
        LogoRole, // the logo as the image provider takes it, with the entry's request headers
        TvgIdRole,
        IsLiveRole,
        ProgrammeTitleRole,
        EntryRole, // the row's position in the whole list
        NumberRole, // the number the row shows: numberAt
    };

    explicit ChannelListModel(QObject *parent = nullptr);

    void reset(M3UChannelList channels, ChannelIndexes rows);
    // The guide the rows' programme titles come from; null: none. Kept across resets.
    void setGuide(std::shared_ptr<const ProgrammeGuide> guide);
    // The same rows as other, shared, for a list that must not follow later changes.
    void copyFrom(const ChannelListModel &other) { reset(other.m_channels, other.m_rows); }
    [[nodiscard]] int count() const { return m_rows ? int(m_rows->size()) : 0; }
    [[nodiscard]] M3UChannel at(int row) const { return m_channels.at((*m_rows)[size_t(row)]); }
    [[nodiscard]] QString urlAt(int row) const { return m_channels.channelUrl((*m_rows)[size_t(row)]); }
    // The entry's channel number where it has one, else the row's position in this list (from 1).
    [[nodiscard]] QString numberAt(int row) const
    {
        const QUtf8StringView number = m_channels.channelNumberUtf8((*m_rows)[size_t(row)]);
        return number.isEmpty() ? QString::number(row + 1) : number.toString();
    }
    [[nodiscard]] bool isLiveAt(int row) const
    {
        return m_channels.kind((*m_rows)[size_t(row)]) == M3UChannelKind::live;
    }
    // The first row whose stream URL is url, or -1.
    Q_INVOKABLE int rowOfUrl(const QString &url) const;
    // The row of the list's entry at that position, else the first row whose stream URL is url.
    Q_INVOKABLE int rowOfEntry(int entry, const QString &url) const;
    // The number that row shows ("" when the entry is not in this list).
    Q_INVOKABLE QString numberOfEntry(int entry, const QString &url) const
    {
        const int row = rowOfEntry(entry, url);
        return row >= 0 ? numberAt(row) : QString();
    }
    Q_INVOKABLE QVariant channel(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    // The title of the programme on air on live row i, noting when that changes.
    [[nodiscard]] QString programmeTitle(qsizetype i) const;
    // The rows' programme titles are asked for again.
    void programmesChanged();

    M3UChannelList m_channels;
    ChannelIndexes m_rows;
    std::shared_ptr<const ProgrammeGuide> m_guide;
    // The earliest change among the programmes asked for since the titles last changed.
    mutable ProgrammeChange m_programmeChange;
};

// The visible categories with their entry counts.
class GroupListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channel catalogue")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, CountRole };

    using QAbstractListModel::QAbstractListModel;

    void reset(QStringList names, QHash<QString, int> counts);
    [[nodiscard]] int count() const { return int(m_names.size()); }
    [[nodiscard]] const QStringList &names() const { return m_names; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QStringList m_names;
    QHash<QString, int> m_counts;
};
