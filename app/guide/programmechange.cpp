/*
 * Keeps one single-shot timer set for the earliest moment announced: a later or equal moment
 * leaves it running, an earlier one restarts it.
 */
#include "programmechange.h"

#include <algorithm>
#include <limits>

ProgrammeChange::ProgrammeChange(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_next = {};
        emit due();
    });
}

void ProgrammeChange::expect(const QDateTime &at)
{
    if (m_timer.isActive() && m_next.isValid() && m_next <= at)
        return;
    m_next = at;
    const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(at);
    // QTimer counts in int milliseconds, so the wait is held between 0 and about 24.8 days.
    m_timer.start(int(std::clamp<qint64>(wait, 0, std::numeric_limits<int>::max())));
}

void ProgrammeChange::clear()
{
    m_timer.stop();
    m_next = {};
}
