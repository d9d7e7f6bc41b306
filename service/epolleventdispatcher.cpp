#include "epolleventdispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zentavo::service {

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The current millisecond rounded up: a deadline counted from here is never early.
qint64 nowMsRoundedUp()
{
    using namespace std::chrono;
    return ceil<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// What wakes each kind of notifier. A hang-up or an error wakes readers and writers alike,
// so that whoever watches the socket learns of it (and a socket watched only for writing
// does not report its hang-up forever unheard).
constexpr quint32 kReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr quint32 kWriteEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;
constexpr quint32 kExceptionEvents = EPOLLPRI;

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll < 0 || m_wake < 0)
        qFatal("The epoll event dispatcher could not start: %s", std::strerror(errno));
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    m_ready.reserve(kMaxEventsPerTurn);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    ::close(m_wake);
    ::close(m_epoll);
}

void EpollEventDispatcher::updateWatch(int fd, Watch &watch)
{
    quint32 wanted = 0;
    if (watch.read)
        wanted |= EPOLLIN | EPOLLRDHUP;
    if (watch.write)
        wanted |= EPOLLOUT;
    if (watch.exception)
        wanted |= EPOLLPRI;
    if (wanted == watch.events)
        return;
    epoll_event event {};
    event.events = wanted;
    event.data.fd = fd;
    int rc = 0;
    if (wanted == 0) {
        rc = ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &event);
        if (rc != 0 && (errno == ENOENT || errno == EBADF)) // closed before it was let go
            rc = 0;
    } else if (watch.events == 0) {
        rc = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        if (rc != 0 && errno == EEXIST)
            rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    } else {
        rc = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        // The kernel forgets a descriptor once it is closed; a new one may carry its number.
        if (rc != 0 && errno == ENOENT)
            rc = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }
    if (rc != 0)
        std::fprintf(stderr, "epoll cannot watch descriptor %d: %s\n", fd, std::strerror(errno));
    watch.events = rc == 0 ? wanted : 0;
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    Watch &watch = m_watches[fd];
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        watch.read = notifier;
        break;
    case QSocketNotifier::Write:
        watch.write = notifier;
        break;
    case QSocketNotifier::Exception:
        watch.exception = notifier;
        break;
    }
    updateWatch(fd, watch);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    if (it->read == notifier)
        it->read = nullptr;
    if (it->write == notifier)
        it->write = nullptr;
    if (it->exception == notifier)
        it->exception = nullptr;
    updateWatch(fd, *it);
    if (!it->read && !it->write && !it->exception)
        m_watches.erase(it);
}

void EpollEventDispatcher::schedule(int id, Timer &timer)
{
    // Restarted timers leave their old entries behind (a connection's deadline is restarted
    // with every request); once those outnumber the live ones, the heap is built anew.
    if (m_due.size() > 2 * size_t(m_timers.size()) + 1'024) {
        std::vector<Due> live;
        live.reserve(size_t(m_timers.size()));
        for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
            if (it.key() != id)
                live.push_back({it->deadline, it.key(), it->generation});
        }
        m_due = decltype(m_due)(std::greater<>(), std::move(live));
    }
    // Numbered across all timers: an id given up and handed out again gets new numbers, so
    // the old timer's entries cannot pass for the new one's.
    timer.generation = ++m_generations;
    m_due.push({timer.deadline, id, timer.generation});
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    Timer &timer = m_timers[timerId];
    timer.intervalMs = qMax<qint64>(0, interval);
    timer.type = timerType;
    timer.object = object;
    timer.deadline = nowMsRoundedUp() + timer.intervalMs;
    timer.delivering = false;
    schedule(timerId, timer);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    // Its entries in the heap are skipped when they come up.
    return m_timers.remove(timerId) > 0;
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->object == object) {
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> result;
    for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
        if (it->object == object)
            result.append(TimerInfo(it.key(), int(it->intervalMs), it->type));
    }
    return result;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.constFind(timerId);
    if (it == m_timers.constEnd())
        return -1;
    return int(std::clamp<qint64>(it->deadline - nowMsRoundedUp(), 0, INT_MAX));
}

void EpollEventDispatcher::wakeUp()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted = true;
    wakeUp();
}

int EpollEventDispatcher::timeToNextTimer(qint64 now)
{
    while (!m_due.empty()) {
        const Due &next = m_due.top();
        const auto it = m_timers.constFind(next.id);
        if (it == m_timers.constEnd() || it->generation != next.generation) {
            m_due.pop(); // stale
            continue;
        }
        return int(std::clamp<qint64>(next.deadline - now, 0, INT_MAX));
    }
    return -1;
}

bool EpollEventDispatcher::activateTimers(qint64 now)
{
    // The timers due now fire once each in this turn, in the order they fell due; one that
    // is due again at once (an interval of 0) waits for the next turn.
    std::vector<Due> fallen;
    while (timeToNextTimer(now) == 0) {
        fallen.push_back(m_due.top());
        m_due.pop();
    }
    std::vector<std::pair<int, quint64>> due;
    for (const Due &next : fallen) {
        Timer &timer = m_timers[next.id];
        if (timer.delivering) {
            // Its event is still being handled further up the stack: try again later.
            timer.deadline = now + qMax<qint64>(1, timer.intervalMs);
            schedule(next.id, timer);
            continue;
        }
        // A repeating timer keeps its rhythm; one that fell far behind starts from now.
        timer.deadline = next.deadline + timer.intervalMs;
        if (timer.deadline < now)
            timer.deadline = now + timer.intervalMs;
        schedule(next.id, timer);
        due.emplace_back(next.id, timer.generation);
    }
    for (const auto &[id, generation] : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue; // stopped by an earlier timer of this turn
        QObject *object = it->object;
        it->delivering = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        it = m_timers.find(id); // the handler may have stopped or restarted it
        if (it != m_timers.end())
            it->delivering = false;
    }
    return !due.empty();
}

bool EpollEventDispatcher::activateSockets(int ready)
{
    // Notifiers are looked up as each is activated: an earlier one may have let go of a
    // later one, or of its descriptor.
    for (int i = 0; i < ready; ++i) {
        const auto [fd, events] = m_ready[size_t(i)];
        for (const QSocketNotifier::Type type :
            {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
            const auto it = m_watches.constFind(fd);
            if (it == m_watches.constEnd())
                break;
            QSocketNotifier *notifier = type == QSocketNotifier::Read ? it->read
                : type == QSocketNotifier::Write                      ? it->write
                                                                      : it->exception;
            const quint32 mask = type == QSocketNotifier::Read ? kReadEvents
                : type == QSocketNotifier::Write               ? kWriteEvents
                                                               : kExceptionEvents;
            if (!notifier || !(events & mask))
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
        }
    }
    return ready > 0;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (m_interrupted)
        return false;

    // A post from now on writes to the eventfd, so waiting below cannot miss it.
    const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents);
    const qint64 before = nowMs();
    int timeout = timeToNextTimer(before);
    if (!wait)
        timeout = 0;
    if (timeout != 0)
        emit aboutToBlock();
    epoll_event events[kMaxEventsPerTurn];
    int count = ::epoll_wait(m_epoll, events, kMaxEventsPerTurn, timeout);
    if (count < 0)
        count = 0; // EINTR: a signal; the loop comes round again
    emit awake();

    m_ready.clear();
    bool woken = false;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == m_wake) {
            quint64 value = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake, &value, sizeof value);
            woken = true;
        } else {
            m_ready.push_back({events[i].data.fd, events[i].events});
        }
    }
    bool handled = false;
    if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers) && !m_interrupted)
        handled = activateSockets(int(m_ready.size()));
    if (!m_interrupted)
        handled = activateTimers(nowMs()) || handled;
    return handled || woken;
}

} // namespace zentavo::service
