#pragma once

#include <QByteArray>
#include <QHash>

namespace zentavo::service {

// Allows each client a burst of actions and then one more per interval, tracked per client
// key (see clientNetworkKey). Used from one thread.
class RateLimit
{
public:
    struct Rule
    {
        int burst = 20;
        qint64 intervalMs = 30'000;
    };
    // Clients tracked at most; beyond it, those whose allowance is whole again are forgotten
    // first, and if that is not enough, all are.
    static constexpr qsizetype kMaxClients = 50'000;

    explicit RateLimit(Rule rule);

    struct Bucket
    {
        int available = 0;
        qint64 refilledAt = 0; // allowances accrue from here
    };

    // Takes one action's allowance for the client at time now (milliseconds). Returns 0 when
    // allowed, otherwise the milliseconds until the client's next allowance.
    qint64 take(const QByteArray &clientKey, qint64 now);
    // The same on a bucket kept elsewhere (in the database, say).
    static qint64 take(Bucket &bucket, const Rule &rule, qint64 now);

private:
    static void refill(Bucket &bucket, const Rule &rule, qint64 now);
    void forgetSome(qint64 now);

    Rule m_rule;
    QHash<QByteArray, Bucket> m_buckets;
};

} // namespace zentavo::service
