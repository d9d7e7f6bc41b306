#pragma once

#include "channellistmodels.h"

#include "guide/programmeguide.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QQmlEngine>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// The programme guide as a grid: the live channels of a list (in its order) against time,
// one span of half hours at a time, with one programme focused. A row's programmes are read from the guide only when the view asks for that row, and only
// those of the span shown, so a list of ten thousand channels opens at once. The remote moves
// the focus: Left and Right through a row's programmes (turning the span over at its edges),
// Up and Down between the channels, keeping the time the focus was moved to. Select chooses the
// focused channel and closes the grid; on a past programme that the channel's archive still
// holds (catch-up), it chooses that programme instead, to be played from its start. Past
// programmes and the "now" line are drawn from the current time, which one timer moves on each
// minute while the grid is open. UI thread only.
class GuideGrid : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(bool available READ isAvailable NOTIFY availableChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The span shown: its length, its half-hour marks in local time, and where now falls in it
    // (minutes from its start; outside [0, spanMinutes] when now is not shown).
    Q_PROPERTY(int spanMinutes READ spanMinutes CONSTANT)
    Q_PROPERTY(QStringList halfHours READ halfHours NOTIFY spanChanged)
    Q_PROPERTY(qreal nowMinutes READ nowMinutes NOTIFY nowChanged)
    // The focus: its row, the start of its programme (as the rows' programmes give it; NaN on
    // a row without one) and what the details strip shows.
    Q_PROPERTY(int focusedRow READ focusedRow NOTIFY focusChanged)
    Q_PROPERTY(qreal focusedProgramme READ focusedProgramme NOTIFY focusChanged)
    Q_PROPERTY(QString focusedChannelName READ focusedChannelName NOTIFY focusChanged)
    Q_PROPERTY(QString focusedTitle READ focusedTitle NOTIFY focusChanged)
    Q_PROPERTY(QString focusedTimes READ focusedTimes NOTIFY focusChanged)
    Q_PROPERTY(QString focusedDescription READ focusedDescription NOTIFY focusChanged)
    // The focused programme is over and in its channel's archive: Select plays it.
    Q_PROPERTY(bool focusedCatchup READ focusedCatchup NOTIFY focusChanged)

public:
    // A row's programmes ("programmes"): a list of maps with "title", "start" (its key: the
    // start in seconds since the epoch), "offset" and "length" (its part of the span, in
    // minutes from the span's start), "stop" (minutes from the span's start, unclipped) and
    // "catchup" (over, and in the channel's archive).
    enum Role { NameRole = Qt::UserRole + 1, NumberRole, LogoRole, ProgrammesRole };

    static constexpr int kSpanMinutes = 120;
    static constexpr int kHalfHour = 30 * 60; // seconds
    static constexpr std::chrono::minutes kNowStep {1};
    // How far from now the focus goes: as far as guides keep programmes.
    static constexpr std::chrono::days kPastReach {7};
    static constexpr std::chrono::days kFutureReach {14};

    // rows: the list whose channels the grid shows; it follows the list's resets.
    explicit GuideGrid(ChannelListModel &rows, QObject *parent = nullptr);

    // The guide the programmes come from; null: none, and the grid is not available.
    void setGuide(std::shared_ptr<const ProgrammeGuide> guide);
    [[nodiscard]] bool isAvailable() const { return m_available; }
    [[nodiscard]] bool isOpen() const { return m_open; }

    // Opens the grid at the current time with the focus on the list's row listRow (or the first
    // live channel after it); false when there is no guide or no live channel.
    bool openAt(int listRow);
    Q_INVOKABLE void close();
    // Keys while the grid has the focus: the arrows, Select and Back. Answers whether the key
    // is used up.
    Q_INVOKABLE bool handleKey(int key, bool isAutoRepeat) { return _handleKey(key, isAutoRepeat); }
    // Clicks on the cell of the programme starting at `programme` (as the rows give it): the
    // first focuses the cell, a second one (or a double click) chooses it.
    Q_INVOKABLE void activateCell(int row, qreal programme, bool chosen);

    [[nodiscard]] int count() const { return int(m_listRows.size()); }
    // The list's channel on listRow.
    [[nodiscard]] M3UChannel channelAt(int listRow) const { return m_rows.at(listRow); }
    // The list's row of the channel with this stream URL, or -1.
    [[nodiscard]] int rowOfUrl(const QString &url) const { return m_rows.rowOfUrl(url); }
    [[nodiscard]] static int spanMinutes() { return kSpanMinutes; }
    [[nodiscard]] QStringList halfHours() const;
    [[nodiscard]] qreal nowMinutes() const;
    [[nodiscard]] int focusedRow() const { return m_focusedRow; }
    [[nodiscard]] qreal focusedProgramme() const;
    [[nodiscard]] QString focusedChannelName() const;
    [[nodiscard]] QString focusedTitle() const;
    [[nodiscard]] QString focusedTimes() const;
    [[nodiscard]] QString focusedDescription() const;
    [[nodiscard]] bool focusedCatchup() const;
    // Whether the programme of channel is over at now and still in the channel's archive.
    [[nodiscard]] static bool isCatchup(
        const M3UChannel &channel, const GuideProgramme &programme, const QDateTime &now);
    [[nodiscard]] QDateTime spanStart() const { return m_spanStart; }
    // How many rows' programmes the view has asked for since the grid opened.
    [[nodiscard]] int rowsFetched() const { return m_rowsFetched; }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void availableChanged();
    void openChanged();
    void countChanged();
    void spanChanged();
    void nowChanged();
    void focusChanged();
    // Select (or a second click) on a row: the screen plays the channel on the list's listRow.
    void channelChosen(int listRow);
    // Select (or a second click) on a past programme in the archive of the channel on listRow.
    void programmeChosen(int listRow, const GuideProgramme &programme);

private:
    bool _handleKey(int key, bool isAutoRepeat);
    // Moves the focus to the programme on air at time on row (keeping time as the focus's
    // time), turning the span over when time falls outside it.
    void focus(int row, const QDateTime &time);
    void moveInTime(int step);
    void setSpanStart(const QDateTime &start);
    void scheduleNow();
    void collectRows(bool shown);
    [[nodiscard]] std::optional<GuideProgramme> programmeAt(int row, const QDateTime &time) const;
    // Closes the grid and hands on the choice on row: its programme at time when that is in the
    // archive, else its channel.
    void choose(int row, const QDateTime &time);

    ChannelListModel &m_rows;
    QList<int> m_listRows; // the list's rows of its live channels, while the grid is open
    std::shared_ptr<const ProgrammeGuide> m_guide;
    bool m_available = false;
    bool m_open = false;
    QDateTime m_spanStart;
    int m_focusedRow = -1;
    QDateTime m_focusTime;
    std::optional<GuideProgramme> m_focused; // none on a row without a programme then
    mutable int m_rowsFetched = 0;
    QTimer m_nowTimer;
};
