#include "ratelimit.h"

#include <QtGlobal>

namespace zentavo::service {

RateLimit::RateLimit(Rule rule)
    : m_rule(rule)
{
}

void RateLimit::refill(Bucket &bucket, qint64 now) const
{
    if (now < bucket.refilledAt) // the clock went back
        bucket.refilledAt = now;
    const qint64 accrued = (now - bucket.refilledAt) / m_rule.intervalMs;
    if (accrued <= 0)
        return;
    bucket.available = int(qMin<qint64>(m_rule.burst, bucket.available + accrued));
    bucket.refilledAt = bucket.available == m_rule.burst ? now : bucket.refilledAt + accrued * m_rule.intervalMs;
}

qint64 RateLimit::take(const QByteArray &clientKey, qint64 now)
{
    auto it = m_buckets.find(clientKey);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxClients)
            forgetSome(now);
        it = m_buckets.insert(clientKey, Bucket{m_rule.burst, now});
    }
    refill(*it, now);
    if (it->available == 0)
        return it->refilledAt + m_rule.intervalMs - now;
    if (it->available == m_rule.burst)
        it->refilledAt = now;
    --it->available;
    return 0;
}

void RateLimit::forgetSome(qint64 now)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(*it, now);
        it = it->available == m_rule.burst ? m_buckets.erase(it) : std::next(it);
    }
    if (m_buckets.size() >= kMaxClients)
        m_buckets.clear();
}

} // namespace zentavo::service
