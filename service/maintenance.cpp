#include "maintenance.h"

#include "deviceapi.h"
#include "storage.h"

namespace zentavo::service {

namespace {

// Runs step (which returns the rows it handled) until a batch comes back short.
int inBatches(const std::function<int()> &step)
{
    int total = 0;
    for (int batch = 0; batch < Maintenance::kMaxBatchesPerRun; ++batch) {
        const int rows = step();
        total += rows;
        if (rows < Maintenance::kBatchRows)
            break;
    }
    return total;
}

} // namespace

Maintenance::Maintenance(Storage &storage, Clock clock, RetentionRules rules, RateLimit::Rule registrations)
    : m_storage(storage), m_clock(std::move(clock)), m_rules(rules), m_registrations(registrations)
{ }

Maintenance::Report Maintenance::run()
{
    Report report;
    if (!m_storage.tryMaintenanceLock()) {
        report.skipped = true;
        return report;
    }
    try {
        const qint64 now = m_clock();
        report.closed
            = inBatches([&] { return m_storage.closeStaleSessions(now - m_rules.staleSessionMs, kBatchRows); });
        report.rolledUp = inBatches([&] { return m_storage.rollUpSessions(kBatchRows); });
        report.deleted = inBatches(
            [&] { return m_storage.deleteSessionsStartedBefore(now - m_rules.sessionRetentionMs, kBatchRows); });
        m_storage.deleteExpired(now, now - m_rules.playlistUndoMs);
        m_storage.deleteSignInFailuresBefore(now - m_rules.signInWindowMs);
        m_storage.deleteWholeAllowances(QLatin1String(DeviceApi::kRegistrationScope), m_registrations, now);
        m_storage.checkpoint();
    } catch (...) {
        m_storage.releaseMaintenanceLock();
        throw;
    }
    m_storage.releaseMaintenanceLock();
    return report;
}

} // namespace zentavo::service
