#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>

namespace zentavo::service {

// Checks once, when a playlist is added on the dashboard, whether its address answers with
// something that looks like an M3U playlist. Only advice: the user may save it anyway, since
// some providers refuse servers. The fetch runs on a few threads of its own (libcurl, 8 s at
// most, the first 4 KiB read), refuses addresses in private, loopback and link-local ranges
// (checked on every connection, redirects included, so a name cannot be pointed there later)
// and goes through no proxy.
class PlaylistCheck {
public:
    // The outcome as one word, with details after a colon: "ok", "status:404", "notm3u",
    // "unreachable:<reason>", "private", "busy".
    using Done = std::function<void(const QString &outcome)>;

    static constexpr int kTimeoutMs = 8'000;
    static constexpr int kMaxChecksAtOnce = 4;
    static constexpr int kMaxChecksWaiting = 32;

    // allowPrivateAddresses: also check addresses on this machine and private networks
    // (for tests and trusted setups).
    explicit PlaylistCheck(bool allowPrivateAddresses);
    ~PlaylistCheck();

    // Calls done, on a thread of the check's own, with the outcome.
    void check(const QString &url, Done done);

    // The sentence shown to the user for an outcome other than "ok".
    static QString describe(const QString &outcome);

private:
    QString fetch(const QString &url) const;

    QThreadPool m_pool;
    bool m_allowPrivate;
    std::atomic_int m_inFlight = 0;
};

} // namespace zentavo::service
