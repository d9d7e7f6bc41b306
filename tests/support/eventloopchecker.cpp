/*
 * A repeating 5 ms timer runs on the loop being measured, so a blocked loop also holds back the
 * ticks. Each tick stores the time since the one before if it is the longest so far.
 */
#include "eventloopchecker.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace testsupport {

namespace {

// Short against any bound worth checking, long enough to cost nothing.
constexpr auto kTick = 5ms;

} // namespace

EventLoopChecker::EventLoopChecker(std::chrono::milliseconds bound, QObject *parent) : QObject(parent), m_bound(bound)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTick);
    connect(&m_timer, &QTimer::timeout, this, &EventLoopChecker::tick);
    restart();
}

void EventLoopChecker::restart()
{
    m_clock.start();
    m_lastTurn = 0;
    m_longest = 0;
    m_timer.start();
}

void EventLoopChecker::tick()
{
    const qint64 now = m_clock.elapsed();
    m_longest = std::max(m_longest, now - m_lastTurn);
    m_lastTurn = now;
}

std::chrono::milliseconds EventLoopChecker::longestGap() const
{
    // A loop that is still blocked has not ticked yet: after ticks at 5 and 10 ms, a read at 400
    // answers 390, not 5.
    return std::chrono::milliseconds(std::max(m_longest, m_clock.elapsed() - m_lastTurn));
}

QString EventLoopChecker::report() const
{
    return QStringLiteral("the event loop stood still for %1 ms (at most %2 ms allowed)")
        .arg(longestGap().count())
        .arg(m_bound.count());
}

} // namespace testsupport
