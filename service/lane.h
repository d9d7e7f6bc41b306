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
class Lane
{
public:
    explicit Lane(const QString &name);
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

    void post(std::function<void()> job);
    // Runs job on the lane and hands its result to done on receiver's thread.
    template<typename Result>
    void run(std::function<Result()> job, QObject *receiver, std::function<void(Result)> done)
    {
        post([job = std::move(job), receiver, done = std::move(done)] {
            QMetaObject::invokeMethod(
                receiver, [done, result = job()] { done(result); }, Qt::QueuedConnection);
        });
    }
    // Runs job on the lane and waits for it; for start-up work.
    void runAndWait(const std::function<void()> &job);

private:
    QThread m_thread;
    QObject *m_context;
    std::unique_ptr<Storage> m_storage;
    std::atomic_bool m_stopping = false;
};

} // namespace zentavo::service
