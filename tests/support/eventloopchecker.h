#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace testsupport {

// Tells whether the event loop of the thread it was made on kept turning: a timer ticks every
// few milliseconds and the checker keeps the longest time between two turns, the time since the
// last one included. Work that holds the thread (a synchronous parse, a blocking wait, a nested
// loop that starves this one) shows as one long gap. After QCoro's EventLoopChecker, measuring
// the gap instead of counting ticks, so that a failure says how long the loop stood still.
class EventLoopChecker : public QObject {
public:
    explicit EventLoopChecker(std::chrono::milliseconds bound, QObject *parent = nullptr);

    // Measures afresh from now.
    void restart();

    [[nodiscard]] std::chrono::milliseconds longestGap() const;
    // Whether no gap was longer than the bound.
    [[nodiscard]] bool responsive() const { return longestGap() <= m_bound; }
    explicit operator bool() const { return responsive(); }
    // For a failure message: "the event loop stood still for 412 ms (at most 250 ms allowed)".
    [[nodiscard]] QString report() const;

private:
    void tick();

    std::chrono::milliseconds m_bound;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTurn = 0;
    qint64 m_longest = 0;
};

} // namespace testsupport
