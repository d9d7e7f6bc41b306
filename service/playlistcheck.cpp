/*
 * Fetches the first bytes of an address with libcurl and reduces the result to one outcome string.
 * check() counts the checks in flight and hands accepted ones to a small thread pool, where
 * fetch() runs a blocking transfer. During it keepHead collects the body and openChecked vets each
 * address before a socket exists, both reporting to fetch() through a Transfer on its stack.
 * describe() later splits the outcome string at its first colon to word it for the user, so the
 * strings built in fetch() and the kinds tested there must stay in step.
 */
#include "playlistcheck.h"

#include <QHostAddress>

#include <curl/curl.h>

#include <atomic>
#include <cstring>

#include <sys/socket.h>

namespace zentavo::service {

namespace {

// Leaves ample room for a byte order mark and leading whitespace before the #EXTM3U tag.
constexpr size_t kSniffBytes = 4 * 1024;

// Lives for one curl_easy_perform, which runs its callbacks on the calling thread, so the fields
// need no lock.
struct Transfer {
    QByteArray head;
    bool allowPrivate = false;
    bool refusedPrivate = false;
};

size_t keepHead(char *data, size_t size, size_t count, void *context)
{
    auto *transfer = static_cast<Transfer *>(context);
    const size_t bytes = size * count;
    // The clamp keeps head from growing past kSniffBytes, so the subtraction cannot wrap: with
    // 3,000 bytes held and 2,000 arriving, 1,096 are kept and the transfer ends.
    transfer->head.append(data, qsizetype(qMin(bytes, kSniffBytes - size_t(transfer->head.size()))));
    // Enough to tell: ending the transfer here is reported as a write error, which is fine.
    return size_t(transfer->head.size()) >= kSniffBytes ? 0 : bytes;
}

// A null address counts as private, so one that could not be read from the socket structure is
// refused as well.
bool isPrivate(const QHostAddress &address)
{
    if (address.isLoopback() || address.isMulticast() || address.isLinkLocal() || address.isNull()
        || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address.isBroadcast())
        return true;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        return (v4 >> 24) == 10 || (v4 >> 24) == 0 || (v4 >> 20) == (172u << 4 | 1) || (v4 >> 16) == (192u << 8 | 168)
            || (v4 >> 22) == (100u << 2 | 1) // 100.64.0.0/10, carrier-grade NAT
            || (v4 >> 16) == (169u << 8 | 254);
    }
    return address.isUniqueLocalUnicast() || address.isSiteLocal();
}

// Called for every connection libcurl opens: the address is known here, after any lookup.
curl_socket_t openChecked(void *context, curlsocktype, curl_sockaddr *target)
{
    auto *transfer = static_cast<Transfer *>(context);
    QHostAddress address;
    address.setAddress(&target->addr);
    if (!transfer->allowPrivate && isPrivate(address)) {
        // To libcurl a refusal is just a failed connection; this flag lets fetch() tell it from an
        // unreachable host.
        transfer->refusedPrivate = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(target->family, target->socktype, target->protocol);
}

// Takes a copy because it strips the byte order mark. Leading blank lines and lower case pass, so
// "\n#extm3u" is accepted; an empty body is not.
bool looksLikeM3u(QByteArray head)
{
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    return head.trimmed().left(7).toUpper() == "#EXTM3U";
}

} // namespace

PlaylistCheck::PlaylistCheck(bool allowPrivateAddresses) : m_allowPrivate(allowPrivateAddresses)
{
    // libcurl's global setup is per process, so the exchange lets just the first instance run it.
    static std::atomic_bool initialised = false;
    if (!initialised.exchange(true))
        curl_global_init(CURL_GLOBAL_DEFAULT);
    m_pool.setMaxThreadCount(kMaxChecksAtOnce);
}

// The jobs capture this, so they must finish before the members go. Queued checks are waited for
// too, which can take several timeouts.
PlaylistCheck::~PlaylistCheck()
{
    m_pool.waitForDone();
}

// fetch_add returns the count before this call: the 36th check in flight sees 35 and is accepted,
// the 37th sees 36 and is refused. A refusal calls done on the caller's own thread before
// returning; other outcomes come from a pool thread.
void PlaylistCheck::check(const QString &url, Done done)
{
    // Checks beyond these are not made: the answer says so and the user decides.
    if (m_inFlight.fetch_add(1) >= kMaxChecksAtOnce + kMaxChecksWaiting) {
        m_inFlight.fetch_sub(1);
        done(QStringLiteral("busy"));
        return;
    }
    m_pool.start([this, url, done = std::move(done)] {
        const QString outcome = fetch(url);
        // Lowered before done runs, so the place is already free for a check started from the
        // callback.
        m_inFlight.fetch_sub(1);
        done(outcome);
    });
}

QString PlaylistCheck::fetch(const QString &url) const
{
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("unreachable:the check could not start");
    Transfer transfer;
    transfer.allowPrivate = m_allowPrivate;
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a scheme list of their own; without it a redirect could leave HTTP.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(kTimeoutMs));
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Overrides proxy settings from the environment. Through a proxy, openChecked would see the
    // proxy's address instead of the target's.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zentavo-Service/1.0 (playlist check)");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepHead);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openChecked);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // Tested first, because a refused connection also leaves an error code that would read as
    // "unreachable".
    if (transfer.refusedPrivate)
        return QStringLiteral("private");
    // A write error is how keepHead ends a long body, so it goes on to the status and content
    // tests.
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR) {
        const QString reason = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code)).trimmed();
        return QStringLiteral("unreachable:") + reason;
    }
    if (status < 200 || status > 299)
        return QStringLiteral("status:%1").arg(status);
    return looksLikeM3u(transfer.head) ? QStringLiteral("ok") : QStringLiteral("notm3u");
}

QString PlaylistCheck::describe(const QString &outcome)
{
    const QString kind = outcome.section(u':', 0, 0);
    // Takes everything after the first colon, so a libcurl reason that contains colons stays
    // whole.
    const QString detail = outcome.section(u':', 1);
    if (kind == QLatin1String("status"))
        return QStringLiteral("The address answered with HTTP status %1 instead of a playlist.").arg(detail);
    if (kind == QLatin1String("notm3u"))
        return QStringLiteral("The address answered, but not with an M3U playlist (it does not start with #EXTM3U).");
    if (kind == QLatin1String("unreachable"))
        return QStringLiteral("The service could not reach the address (%1).").arg(detail);
    if (kind == QLatin1String("private"))
        return QStringLiteral("The address is in a private or local network, which the service does not check.");
    return QStringLiteral("The address could not be checked right now.");
}

} // namespace zentavo::service
