#pragma once

#include "storage.h"

#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zentavo::service {

// Writes viewing-session heartbeats and stops in batches (group commit), on threads and
// database connections of its own. A writer that is free takes whatever has arrived (while
// the others were committing): one transaction of a few statements however many changes it
// holds, so the database syncs its log once per batch instead of once per heartbeat. On
// PostgreSQL several writers commit at once and the server syncs their commits together;
// SQLite has one. A change is answered only after its batch has committed; nothing
// acknowledged is lost when the process dies. When devices last used their tokens is written
// with the batches too.
class SessionWriter {
public:
    enum class Kind { Heartbeat, Stop };
    // The outcome of one change once its batch is written; nothing when it could not be
    // (the database failed), so it must not be acknowledged. Called on a writer's thread.
    using Done = std::function<void(std::optional<Storage::SessionUpdate>)>;
    using Opener = std::function<bool(Storage &, QString *)>;

    // Changes written in one transaction at most; more wait for the next.
    static constexpr int kMaxBatch = 2'000;
    // How finely the last use of a device is kept: written at most once in this span.
    static constexpr qint64 kSeenResolutionMs = 60'000;

    SessionWriter(Opener opener, int writers);
    // Writes what is still waiting, then stops.
    ~SessionWriter();
    SessionWriter(const SessionWriter &) = delete;
    SessionWriter &operator=(const SessionWriter &) = delete;

    // Starts the writers and opens their connections; false with the reason when one cannot.
    bool open(QString *error);
    // Thread-safe.
    void submit(Kind kind, const SessionChange &change, Done done);
    void deviceSeen(qint64 devicePk, qint64 at);

private:
    struct Pending {
        Kind kind;
        SessionChange change;
        Done done;
    };
    void run(int writer);
    static void write(Storage &storage, QList<Pending> &batch, const QList<QPair<qint64, qint64>> &seen);

    Opener m_opener;
    const int m_writerCount;
    std::vector<std::unique_ptr<QThread>> m_threads;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_opened;
    // Guarded by m_mutex.
    QList<Pending> m_pending;
    QHash<qint64, qint64> m_seenPending;
    QHash<qint64, qint64> m_seenWritten; // device -> last time written by this instance
    bool m_stopping = false;
    int m_openedCount = 0;
    QString m_openError;
};

} // namespace zentavo::service
