/*
 * Keeps a token bucket per client: take() first credits the time elapsed, then spends one
 * allowance or returns the wait. The static functions work on the bucket alone, so one stored
 * elsewhere follows the same arithmetic.
 */
#include "ratelimit.h"

#include <QtGlobal>

namespace zentavo::service {

RateLimit::RateLimit(Rule rule)
    : m_rule(rule)
{
}

void RateLimit::refill(Bucket &bucket, const Rule &rule, qint64 now)
{
    if (now < bucket.refilledAt) // the clock went back
        bucket.refilledAt = now;
    const qint64 accrued = (now - bucket.refilledAt) / rule.intervalMs;
    if (accrued <= 0)
        return;
    bucket.available = int(qMin<qint64>(rule.burst, bucket.available + accrued));
    // Keeps the part interval: at 30,000 ms each, 70,000 ms adds two and leaves 10,000 counting. A
    // full bucket drops it.
    bucket.refilledAt = bucket.available == rule.burst ? now : bucket.refilledAt + accrued * rule.intervalMs;
}

qint64 RateLimit::take(const QByteArray &clientKey, qint64 now)
{
    auto it = m_buckets.find(clientKey);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxClients)
            forgetSome(now);
        it = m_buckets.insert(clientKey, Bucket{m_rule.burst, now});
    }
    return take(*it, m_rule, now);
}

qint64 RateLimit::take(Bucket &bucket, const Rule &rule, qint64 now)
{
    refill(bucket, rule, now);
    if (bucket.available == 0)
        return bucket.refilledAt + rule.intervalMs - now;
    // Time spent full earns nothing, so the interval starts with this action.
    if (bucket.available == rule.burst)
        bucket.refilledAt = now;
    --bucket.available;
    return 0;
}

void RateLimit::forgetSome(qint64 now)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // A bucket that refills completely equals a new one, so forgetting it changes no answer.
        refill(*it, m_rule, now);
        it = it->available == m_rule.burst ? m_buckets.erase(it) : std::next(it);
    }
    if (m_buckets.size() >= kMaxClients)
        m_buckets.clear();
}

} // namespace zentavo::service
