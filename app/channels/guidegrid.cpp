/*
 * Shows a list's live channels against a two-hour span of time and turns keys and clicks into a
 * chosen channel or a chosen archived programme. m_listRows translates grid rows to list rows, so
 * each read of a channel goes through it. openAt fills that table, places the span and starts the
 * minute timer. Moves of the focus by key, click, list reset or new guide all end in focus(),
 * which looks up the programme at the new time and turns the span over when needed. A choice
 * closes the grid first and is then announced by signal.
 */
#include "guidegrid.h"

#include "guide/programmenownext.h"
#include "playlist/m3uchannelcatchup.h"
#include "ui/tvkeys.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The half hour that time falls in.
QDateTime halfHourOf(const QDateTime &time)
{
    // Rounds down in UTC: 10:47 gives 10:30, and 10:30 gives itself.
    const qint64 seconds = time.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds - seconds % GuideGrid::kHalfHour, Qt::UTC);
}

qreal minutesBetween(const QDateTime &from, const QDateTime &to)
{
    return qreal(from.msecsTo(to)) / 60000.0;
}

} // namespace

GuideGrid::GuideGrid(ChannelListModel &rows, QObject *parent) : QAbstractListModel(parent), m_rows(rows)
{
    // Single shot, because scheduleNow works out each wait afresh and the handler arms the next
    // one.
    m_nowTimer.setSingleShot(true);
    connect(&m_nowTimer, &QTimer::timeout, this, [this] {
        emit nowChanged();
        // Programmes that have just ended may now be played from the archive.
        if (count() > 0)
            emit dataChanged(index(0), index(count() - 1), {ProgrammesRole});
        scheduleNow();
    });
    // The grid shows the list's live channels: a new list (another category, a search, a
    // download) is a new grid, and the focus stays on its row number as far as the grid reaches.
    connect(&m_rows, &QAbstractItemModel::modelAboutToBeReset, this, &GuideGrid::beginResetModel);
    connect(&m_rows, &QAbstractItemModel::modelReset, this, [this] {
        // Has to run between the begin and end of the reset, as it changes the row count. While
        // the grid is closed it only empties the table.
        collectRows(m_open);
        endResetModel();
        emit countChanged();
        if (m_open && count() == 0)
            close();
        else if (m_open)
            focus(std::min(m_focusedRow, count() - 1), m_focusTime);
    });
}

void GuideGrid::setGuide(std::shared_ptr<const ProgrammeGuide> guide)
{
    // Compares pointers, not contents: a newly loaded guide with the same programmes still passes.
    if (guide == m_guide)
        return;
    m_guide = std::move(guide);
    // A guide with no programme at all (its sources failed, or name none of the channels)
    // offers no grid, as a playlist without a guide.
    const bool available = m_guide && !m_guide->isEmpty();
    if (!available)
        close();
    if (available != m_available) {
        m_available = available;
        emit availableChanged();
    }
    // m_focused is a copy taken from the previous guide, so the focus is looked up again at the
    // same row and time.
    if (m_open) {
        if (count() > 0)
            emit dataChanged(index(0), index(count() - 1), {ProgrammesRole});
        focus(m_focusedRow, m_focusTime);
    }
}

bool GuideGrid::openAt(int listRow)
{
    if (!m_available)
        return false;
    beginResetModel();
    // Passes true since m_open is set only further down, once a live channel is known to exist.
    collectRows(true);
    endResetModel();
    emit countChanged();
    if (count() == 0)
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_rowsFetched = 0;
    // setSpanStart returns early on an equal start. Clearing it first makes the span signals go
    // out even when the grid reopens within the same half hour.
    m_spanStart = {};
    setSpanStart(halfHourOf(now));
    // The list's row, or the first live channel after it.
    const auto at = std::lower_bound(m_listRows.cbegin(), m_listRows.cend(), listRow);
    // With live channels on list rows 2, 5 and 9, listRow 6 finds row 9 (grid row 2); listRow 12
    // finds none and is held at the last grid row, 2 as well.
    focus(std::min(int(at - m_listRows.cbegin()), count() - 1), now);
    if (!m_open) {
        m_open = true;
        scheduleNow();
        emit openChanged();
    }
    return true;
}

void GuideGrid::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_nowTimer.stop();
    emit openChanged();
}

bool GuideGrid::_handleKey(int key, bool isAutoRepeat)
{
    key = tvkeys::asChannelKey(key);
    if (!m_open)
        return false;
    switch (key) {
    case Qt::Key_Left:
        moveInTime(-1);
        return true;
    case Qt::Key_Right:
        moveInTime(1);
        return true;
    case Qt::Key_Up:
    case Qt::Key_ChannelUp:
        focus(std::max(0, m_focusedRow - 1), m_focusTime);
        return true;
    case Qt::Key_Down:
    case Qt::Key_ChannelDown:
        focus(std::min(count() - 1, m_focusedRow + 1), m_focusTime);
        return true;
    default:
        break;
    }
    if (tvkeys::isSelect(key) || tvkeys::isBack(key) || tvkeys::isGuide(key)) {
        // A held key is used up but does nothing, so the press that opened the grid cannot also
        // choose or close in it.
        if (isAutoRepeat)
            return true;
        if (tvkeys::isSelect(key) && m_focusedRow >= 0 && m_focusedRow < count())
            choose(m_focusedRow, m_focusTime);
        else
            close();
        return true;
    }
    return false;
}

void GuideGrid::activateCell(int row, qreal programme, bool chosen)
{
    if (!m_open || row < 0 || row >= count())
        return;
    // A cell's start can lie before the span: the focus goes to its part that is shown.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(qint64(programme), Qt::UTC);
    // Without a focused programme focusedProgramme() is NaN, which equals nothing, so such a click
    // can only move the focus.
    if (chosen || (row == m_focusedRow && programme == focusedProgramme())) {
        choose(row, start);
        return;
    }
    // With a span from 20:00, a click on a 19:40 programme focuses 20:00; focusing 19:40 would
    // turn the span back to 19:30.
    focus(row, std::max(start, m_spanStart));
}

void GuideGrid::choose(int row, const QDateTime &time)
{
    // Both values are read before close(), whose signal may run code that changes the rows. The
    // callers have checked that row is in range.
    const std::optional<GuideProgramme> programme = programmeAt(row, time);
    const int listRow = m_listRows[row];
    close();
    if (programme && isCatchup(m_rows.at(listRow), *programme, QDateTime::currentDateTimeUtc()))
        emit programmeChosen(listRow, *programme);
    else
        emit channelChosen(listRow);
}

bool GuideGrid::isCatchup(const M3UChannel &channel, const GuideProgramme &programme, const QDateTime &now)
{
    return programme.stop <= now && zentavo::isInCatchupWindow(channel, programme.start, programme.stop, now);
}

void GuideGrid::moveInTime(int step)
{
    // From a programme to the one before or after it; on a row without one, by half hours.
    QDateTime time;
    // Right goes to the programme's stop, where the next one may begin. In a gap at 20:10 it goes
    // to 20:30, while Left goes to 20:00 and from there, thanks to the one second taken off, to
    // 19:30.
    if (step > 0)
        time = m_focused ? m_focused->stop : halfHourOf(m_focusTime).addSecs(kHalfHour);
    else if (const auto before = m_focused ? programmeAt(m_focusedRow, m_focused->start.addSecs(-1)) : std::nullopt)
        time = before->start;
    else
        time = halfHourOf(m_focused ? m_focused->start.addSecs(-1) : m_focusTime.addSecs(-1));
    focus(m_focusedRow, time);
}

void GuideGrid::focus(int row, const QDateTime &time)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_focusedRow = row;
    // The clamped time is the one kept and looked up, so steps past either limit stay at the
    // limit.
    m_focusTime = std::clamp(time, now.addDays(-kPastReach.count()), now.addDays(kFutureReach.count()));
    m_focused = programmeAt(row, m_focusTime);
    // The end is exclusive: in a span from 18:00 to 20:00, time 20:00 starts a new span at 20:00.
    if (m_focusTime < m_spanStart || m_focusTime >= m_spanStart.addSecs(kSpanMinutes * 60))
        setSpanStart(halfHourOf(m_focusTime));
    emit focusChanged();
}

void GuideGrid::setSpanStart(const QDateTime &start)
{
    if (start == m_spanStart)
        return;
    m_spanStart = start;
    emit spanChanged();
    // nowMinutes is measured from the span's start, so it changes with the span though the clock
    // has not moved.
    emit nowChanged();
    // Only the rows the view holds ask again.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {ProgrammesRole});
}

void GuideGrid::scheduleNow()
{
    // To the next whole minute: the "now" line and the dimming move on together.
    const qint64 step = std::chrono::milliseconds(kNowStep).count();
    // At 42.5 seconds past the minute the wait is 17,500 ms; exactly on the minute it is the full
    // 60,000, never zero.
    m_nowTimer.start(int(step - QDateTime::currentMSecsSinceEpoch() % step));
}

void GuideGrid::collectRows(bool shown)
{
    m_listRows.clear();
    // Only a grid on screen needs them: a list of half a million rows is reset on every
    // keystroke of a search.
    if (!shown)
        return;
    // Rows are appended in ascending order, which the binary search in openAt depends on.
    for (int row = 0; row < m_rows.count(); ++row)
        if (m_rows.isLiveAt(row))
            m_listRows.append(row);
}

std::optional<GuideProgramme> GuideGrid::programmeAt(int row, const QDateTime &time) const
{
    // Covers the focused row of -1 that holds before the first opening, so callers may pass
    // m_focusedRow unchecked.
    if (!m_guide || row < 0 || row >= count())
        return std::nullopt;
    return m_guide->programmeAt(m_rows.at(m_listRows[row]), time);
}

QStringList GuideGrid::halfHours() const
{
    QStringList marks;
    // Gives four marks, at 0, 30, 60 and 90 minutes; the span's end has none.
    for (int minutes = 0; minutes < kSpanMinutes; minutes += 30)
        marks.append(ProgrammeNowNext::localTime(m_spanStart.addSecs(minutes * 60)));
    return marks;
}

qreal GuideGrid::nowMinutes() const
{
    return m_spanStart.isValid() ? minutesBetween(m_spanStart, QDateTime::currentDateTimeUtc()) : -1;
}

qreal GuideGrid::focusedProgramme() const
{
    return m_focused ? qreal(m_focused->start.toSecsSinceEpoch()) : std::numeric_limits<qreal>::quiet_NaN();
}

QString GuideGrid::focusedChannelName() const
{
    return m_focusedRow >= 0 && m_focusedRow < count() ? m_rows.at(m_listRows[m_focusedRow]).channelName : QString();
}

QString GuideGrid::focusedTitle() const
{
    return m_focused ? m_focused->title : QString();
}

QString GuideGrid::focusedTimes() const
{
    return m_focused ? ProgrammeNowNext::localTime(m_focused->start) + u" – "_s
            + ProgrammeNowNext::localTime(m_focused->stop)
                     : QString();
}

QString GuideGrid::focusedDescription() const
{
    return m_focused ? m_focused->description : QString();
}

bool GuideGrid::focusedCatchup() const
{
    return m_focused && m_focusedRow >= 0 && m_focusedRow < count()
        && isCatchup(m_rows.at(m_listRows[m_focusedRow]), *m_focused, QDateTime::currentDateTimeUtc());
}

QVariant GuideGrid::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = m_listRows[index.row()];
    switch (role) {
    case NameRole:
        return m_rows.data(m_rows.index(row), ChannelListModel::NameRole);
    case NumberRole: // the channel's number, or its position in the list
        return m_rows.numberAt(row);
    case LogoRole:
        return m_rows.data(m_rows.index(row), ChannelListModel::LogoRole);
    case ProgrammesRole: {
        QVariantList cells;
        if (!m_guide || !m_spanStart.isValid())
            return cells;
        ++m_rowsFetched;
        const QDateTime end = m_spanStart.addSecs(kSpanMinutes * 60);
        const M3UChannel channel = m_rows.at(row);
        const QList<GuideProgramme> programmes = m_guide->programmesBetween(channel, m_spanStart, end);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        cells.reserve(programmes.size());
        for (const GuideProgramme &programme : programmes) {
            // In a span from 20:00, a programme from 19:30 to 20:45 gets offset 0 and length 45.
            // One from 21:30 to 22:30 gets offset 90, stop 150 and length 30, cut at the span's
            // end.
            const qreal offset = std::max<qreal>(0, minutesBetween(m_spanStart, programme.start));
            const qreal stop = minutesBetween(m_spanStart, programme.stop);
            cells.append(QVariantMap {
                {u"title"_s, programme.title},
                {u"start"_s, qreal(programme.start.toSecsSinceEpoch())},
                {u"offset"_s, offset},
                {u"length"_s, std::min<qreal>(stop, kSpanMinutes) - offset},
                {u"stop"_s, stop},
                {u"catchup"_s, isCatchup(channel, programme, now)},
            });
        }
        return cells;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> GuideGrid::roleNames() const
{
    return {{NameRole, "name"}, {NumberRole, "number"}, {LogoRole, "logo"}, {ProgrammesRole, "programmes"}};
}
