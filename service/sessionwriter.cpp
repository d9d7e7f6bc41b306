#include "sessionwriter.h"

#include <QMutexLocker>

#include <algorithm>

#include <cstdio>

namespace zentavo::service {

namespace {

// Devices remembered as recently written at most; beyond it the memory starts over (and a
// few devices are written once more than needed).
constexpr qsizetype kMaxSeenRemembered = 200'000;

} // namespace

SessionWriter::SessionWriter(Opener opener, int writers) : m_opener(std::move(opener)), m_writerCount(qMax(1, writers))
{ }

SessionWriter::~SessionWriter()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    for (const auto &thread : m_threads)
        thread->wait();
}

bool SessionWriter::open(QString *error)
{
    for (int i = 0; i < m_writerCount; ++i) {
        m_threads.emplace_back(QThread::create([this, i] { run(i); }));
        m_threads.back()->setObjectName(QStringLiteral("session writer %1").arg(i));
        m_threads.back()->start();
    }
    QMutexLocker lock(&m_mutex);
    while (m_openedCount < m_writerCount)
        m_opened.wait(&m_mutex);
    if (m_openError.isEmpty())
        return true;
    *error = m_openError;
    return false;
}

void SessionWriter::submit(Kind kind, const SessionChange &change, Done done)
{
    QMutexLocker lock(&m_mutex);
    m_pending.append({kind, change, std::move(done)});
    m_wake.wakeOne();
}

void SessionWriter::deviceSeen(qint64 devicePk, qint64 at)
{
    QMutexLocker lock(&m_mutex);
    const auto written = m_seenWritten.constFind(devicePk);
    if (written != m_seenWritten.constEnd() && at - *written < kSeenResolutionMs && at >= *written)
        return;
    if (m_seenWritten.size() >= kMaxSeenRemembered)
        m_seenWritten.clear();
    m_seenWritten.insert(devicePk, at);
    m_seenPending.insert(devicePk, at);
    m_wake.wakeOne();
}

void SessionWriter::run(int writer)
{
    Q_UNUSED(writer);
    Storage storage;
    QString error;
    const bool opened = m_opener(storage, &error);
    {
        QMutexLocker lock(&m_mutex);
        ++m_openedCount;
        if (!opened && m_openError.isEmpty())
            m_openError = error.isEmpty() ? QStringLiteral("The database did not open.") : error;
        m_opened.wakeAll();
        if (!opened) {
            m_stopping = true; // the service does not start; the other writers stop too
            m_wake.wakeAll();
            return;
        }
    }
    for (;;) {
        QList<Pending> batch;
        QList<QPair<qint64, qint64>> seen;
        {
            QMutexLocker lock(&m_mutex);
            while (m_pending.isEmpty() && m_seenPending.isEmpty() && !m_stopping)
                m_wake.wait(&m_mutex);
            if (m_pending.isEmpty() && m_seenPending.isEmpty())
                break; // stopping, and nothing is left to write
            if (m_pending.size() <= kMaxBatch) {
                batch.swap(m_pending);
            } else {
                batch = m_pending.first(kMaxBatch);
                m_pending.remove(0, kMaxBatch);
                m_wake.wakeOne(); // another writer takes the rest
            }
            for (auto it = m_seenPending.cbegin(); it != m_seenPending.cend(); ++it)
                seen.append({it.key(), it.value()});
            m_seenPending.clear();
        }
        write(storage, batch, seen);
    }
}

void SessionWriter::write(Storage &storage, QList<Pending> &batch, const QList<QPair<qint64, qint64>> &seen)
{
    // Changes to one session (of one device) in one batch become one row: heartbeats before
    // a stop are summed into the heartbeat, and what follows the first stop only learns how
    // that stop went.
    struct Slot {
        qsizetype heartbeat = -1; // row in heartbeats
        qsizetype stop = -1; // row in stops
    };
    enum class Outcome { OfHeartbeat, OfStop, AfterStop };
    QHash<QPair<qint64, qint64>, Slot> bySession;
    QList<SessionChange> heartbeats;
    QList<SessionChange> stops;
    QList<QPair<Outcome, QPair<qint64, qint64>>> outcomes;
    outcomes.reserve(batch.size());
    for (const Pending &pending : batch) {
        const QPair<qint64, qint64> key {pending.change.sessionId, pending.change.devicePk};
        Slot &slot = bySession[key];
        if (slot.stop >= 0) {
            outcomes.append({Outcome::AfterStop, key});
        } else if (pending.kind == Kind::Stop) {
            slot.stop = stops.size();
            stops.append(pending.change);
            outcomes.append({Outcome::OfStop, key});
        } else {
            if (slot.heartbeat < 0) {
                slot.heartbeat = heartbeats.size();
                heartbeats.append(pending.change);
            } else {
                SessionChange &merged = heartbeats[slot.heartbeat];
                merged.at = qMax(merged.at, pending.change.at);
                merged.isPlaying = pending.change.isPlaying;
                merged.heartbeats += pending.change.heartbeats;
            }
            outcomes.append({Outcome::OfHeartbeat, key});
        }
    }

    // Every writer of every instance takes its rows in the same (ascending) order.
    const auto bySessionId = [](const SessionChange &a, const SessionChange &b) { return a.sessionId < b.sessionId; };
    std::sort(heartbeats.begin(), heartbeats.end(), bySessionId);
    std::sort(stops.begin(), stops.end(), bySessionId);
    QList<qint64> sessions;
    sessions.reserve(heartbeats.size() + stops.size());
    for (const QList<SessionChange> *changes : {&heartbeats, &stops}) {
        for (const SessionChange &change : *changes)
            sessions.append(change.sessionId);
    }
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    QList<QPair<qint64, qint64>> seenInOrder = seen;
    std::sort(seenInOrder.begin(), seenInOrder.end());

    QSet<QPair<qint64, qint64>> beaten;
    QSet<QPair<qint64, qint64>> stopped;
    try {
        storage.inTransaction([&] {
            storage.lockSessions(sessions);
            beaten = storage.applySessionChanges(heartbeats, false);
            stopped = storage.applySessionChanges(stops, true);
            storage.touchDevices(seenInOrder);
        });
    } catch (const StorageError &e) {
        std::fprintf(
            stderr, "Storage error: could not write %lld session changes: %s\n", qlonglong(batch.size()), e.what());
        for (const Pending &pending : batch)
            pending.done(std::nullopt);
        return;
    }

    // Only changes that matched no open session of their device need a second look.
    QHash<QPair<qint64, qint64>, Storage::SessionUpdate> states;
    const auto stateOf = [&](const QPair<qint64, qint64> &key) -> std::optional<Storage::SessionUpdate> {
        if (const auto known = states.constFind(key); known != states.constEnd())
            return *known;
        try {
            const Storage::SessionUpdate state = storage.sessionState(key.second, key.first);
            // Open and the device's, yet unchanged: it was not open when the batch was written.
            const Storage::SessionUpdate result
                = state == Storage::SessionUpdate::Updated ? Storage::SessionUpdate::AlreadyStopped : state;
            states.insert(key, result);
            return result;
        } catch (const StorageError &) {
            return std::nullopt;
        }
    };
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const auto &[outcome, key] = outcomes[i];
        std::optional<Storage::SessionUpdate> result;
        if (outcome == Outcome::OfHeartbeat) {
            result = beaten.contains(key) ? Storage::SessionUpdate::Updated : stateOf(key);
        } else {
            const bool stoppedNow = stopped.contains(key);
            if (outcome == Outcome::OfStop && stoppedNow)
                result = Storage::SessionUpdate::Updated;
            else
                result = stoppedNow ? Storage::SessionUpdate::AlreadyStopped : stateOf(key);
        }
        batch[i].done(result);
    }
}

} // namespace zentavo::service
