#pragma once

#include "storage.h"

#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>

namespace zentavo::service {

// Writes viewing-session heartbeats and stops in batches, with a thread and a database
// connection of its own (group commit). Whatever arrives while one batch commits goes into
// the next: one transaction of a few statements however many changes it holds, so the
// database syncs its log once per batch instead of once per heartbeat. A change is answered
// only after its batch has committed; nothing acknowledged is lost when the process dies.
// When devices last used their tokens is written with the batches too.
class SessionWriter : public QThread
{
    Q_OBJECT
public:
    enum class Kind { Heartbeat, Stop };
    // The outcome of one change once its batch is written; nothing when it could not be
    // (the database failed), so it must not be acknowledged. Called on the writer's thread.
    using Done = std::function<void(std::optional<Storage::SessionUpdate>)>;
    using Opener = std::function<bool(Storage &, QString *)>;

    // Changes written in one transaction at most; more wait for the next.
    static constexpr int kMaxBatch = 2'000;
    // How finely the last use of a device is kept: written at most once in this span.
    static constexpr qint64 kSeenResolutionMs = 60'000;

    explicit SessionWriter(Opener opener, QObject *parent = nullptr);
    // Writes what is still waiting, then stops.
    ~SessionWriter() override;

    // Starts the thread and opens its connection; false with the reason when it cannot.
    bool open(QString *error);
    // Thread-safe.
    void submit(Kind kind, const SessionChange &change, Done done);
    void deviceSeen(qint64 devicePk, qint64 at);

protected:
    void run() override;

private:
    struct Pending
    {
        Kind kind;
        SessionChange change;
        Done done;
    };
    void write(QList<Pending> &batch, const QList<QPair<qint64, qint64>> &seen);

    Opener m_opener;
    std::unique_ptr<Storage> m_storage; // used on the writer's thread only
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_opened;
    // Guarded by m_mutex.
    QList<Pending> m_pending;
    QHash<qint64, qint64> m_seenPending;
    QHash<qint64, qint64> m_seenWritten; // device -> last time written by this instance
    bool m_stopping = false;
    std::optional<QString> m_openResult; // empty text: opened
};

} // namespace zentavo::service
