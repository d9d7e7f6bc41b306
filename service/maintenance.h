#pragma once

#include "clock.h"
#include "ratelimit.h"

#include <QtGlobal>

namespace zentavo::service {

class Storage;

// How long what is kept stays.
struct RetentionRules {
    // A session without a heartbeat this long is over: closed at its last heartbeat.
    qint64 staleSessionMs = 5LL * 60 * 1000;
    // Viewing sessions older than this are deleted once counted in the daily sums, which stay.
    qint64 sessionRetentionMs = 90LL * 24 * 3600 * 1000;
    // A removed playlist can be brought back this long.
    qint64 playlistUndoMs = 10'000;
    // Failed sign-ins are counted over this window (see SignInRules).
    qint64 signInWindowMs = 15LL * 60 * 1000;
};

// The service's housekeeping, run now and then on a connection of its own: closes stale
// sessions, rolls closed ones up into daily sums per device and channel, deletes what has
// outlived its retention, and on SQLite checkpoints the write-ahead log. Each step works in
// small batches, so no statement holds the database long; on a PostgreSQL shared by several
// instances one of them does the work at a time.
class Maintenance {
public:
    static constexpr int kBatchRows = 1'000;
    // Batches of one kind in one run at most; what is left waits for the next run.
    static constexpr int kMaxBatchesPerRun = 100;

    struct Report {
        int closed = 0;
        int rolledUp = 0;
        int deleted = 0;
        bool skipped = false; // another instance was at it
    };

    Maintenance(Storage &storage, Clock clock, RetentionRules rules, RateLimit::Rule registrations);

    Report run();

private:
    Storage &m_storage;
    Clock m_clock;
    RetentionRules m_rules;
    RateLimit::Rule m_registrations;
};

} // namespace zentavo::service
