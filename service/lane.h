#pragma once

#include "storage.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace zentavo::service {

// A worker thread with a database connection of its own. Its jobs run one at a time, in
// the order given, so that work that may block (password hashing, a slow or locked
// database) holds up neither the event loop that serves connections nor another lane.
// At most a fixed number of jobs wait: beyond it the lane refuses more, so that a flood
// cannot grow its queue (and the time everybody waits) without bound.
class Lane
{
public:
    static constexpr int kDefaultCapacity = 4'096;

    explicit Lane(const QString &name, int capacity = kDefaultCapacity);
    // Jobs not yet started are dropped; the connection closes on the lane's thread.
    ~Lane();
    Lane(const Lane &) = delete;
    Lane &operator=(const Lane &) = delete;

    // Opens the lane's connection on its thread with opener and waits for it.
    bool open(const std::function<bool(Storage &, QString *)> &opener, QString *error);
    // The lane's connection: only for jobs running on the lane.
    [[nodiscard]] Storage &storage() { return *m_storage; }
    // An object living on the lane's thread, for timers whose work belongs on the lane.
    [[nodiscard]] QObject *context() const { return m_context; }
    // Jobs waiting or running now.
    [[nodiscard]] int queued() const { return m_queued.load(); }

    // Queues job unless the lane is full; false when it was refused.
    bool post(std::function<void()> job);
    // Runs job on the lane and hands its result to done on receiver's thread; false (and
    // neither runs) when the lane is full.
    template<typename Result>
    bool run(std::function<Result()> job, QObject *receiver, std::function<void(Result)> done)
    {
        return post([job = std::move(job), receiver, done = std::move(done)] {
            QMetaObject::invokeMethod(
                receiver, [done, result = job()] { done(result); }, Qt::QueuedConnection);
        });
    }
    // Runs job on the lane and waits for it; for start-up work. Never refused.
    void runAndWait(const std::function<void()> &job);

private:
    QThread m_thread;
    QObject *m_context;
    std::unique_ptr<Storage> m_storage;
    const int m_capacity;
    std::atomic_int m_queued = 0;
    std::atomic_bool m_stopping = false;
};

} // namespace zentavo::service
