#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QPointer>

#include <atomic>
#include <queue>
#include <vector>

class QSocketNotifier;

namespace zentavo::service {

// An event dispatcher on Linux's epoll for the thread that serves connections. Qt's own
// dispatchers hand every socket to poll() on every turn of the loop, so each turn costs time
// in proportion to the connections open, most of them idle; here the kernel keeps the set
// and a turn costs only what is ready. Timers are kept in a heap; posted events and wake-ups
// from other threads arrive through an eventfd. Install it before the thread's event loop
// starts: QCoreApplication::setEventDispatcher() before the application object exists, or
// QThread::setEventDispatcher() before the thread starts.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    [[nodiscard]] QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // Socket descriptors watched now (for tests).
    [[nodiscard]] int watchedDescriptors() const { return int(m_watches.size()); }

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        quint32 events = 0; // what epoll is asked for now
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        qint64 deadline = 0;
        quint64 generation = 0; // heap entries of older generations are stale
        bool delivering = false;
    };
    struct Due {
        qint64 deadline;
        int id;
        quint64 generation;
        bool operator>(const Due &other) const { return deadline > other.deadline; }
    };

    void updateWatch(int fd, Watch &watch);
    void schedule(int id, Timer &timer);
    // Milliseconds until the next timer is due, -1 without timers.
    int timeToNextTimer(qint64 now);
    bool activateTimers(qint64 now);
    bool activateSockets(int ready);

    int m_epoll = -1;
    int m_wake = -1; // eventfd
    QHash<int, Watch> m_watches;
    QHash<int, Timer> m_timers;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_due;
    quint64 m_generations = 0;
    std::atomic_bool m_interrupted = false;
    static constexpr int kMaxEventsPerTurn = 512;
    struct ReadyEvent {
        int fd;
        quint32 events;
    };
    std::vector<ReadyEvent> m_ready;
};

} // namespace zentavo::service
