#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

// Waiting in the benchmarks, which drive the player's event loop themselves: every wait runs
// the loop and is bounded.
namespace eventwait {

// Runs the event loop until done() answers true; false when timeoutMs passed first.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// The same, sleeping while no event comes: for waits that must leave the processors to the
// player. done() is read at least every 10 ms.
inline bool sleepUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms)
{
    waitFor([] { return false; }, ms);
}

} // namespace eventwait
