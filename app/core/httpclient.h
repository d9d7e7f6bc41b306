#pragma once

#include "apperror.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// The player's one HTTP client, over libcurl: playlist downloads and the service API go
// through it. Transfers run on a network thread of their own (file writes included); the
// caller's thread only starts them and receives their progress and outcome.
//
// Policy, the same for every request:
// - https certificates and host names are verified against the system's authorities;
// - proxies come from the environment as libcurl reads it: http_proxy (lower case only),
//   https_proxy, all_proxy and no_proxy, upper-case forms included where libcurl takes them;
// - redirects (301, 302, 303, 307, 308) are followed at most kHttpMaxRedirects times, never
//   from https to http; a redirect that may not be followed is the final answer (marked when
//   the redirects ran out). 301, 302 and 303 turn a
//   POST into a GET without body. Headers other than Accept, Accept-Encoding, Content-Type
//   and User-Agent, and credentials, go only to the host and port the request named;
// - with offerCompression, Accept-Encoding: gzip, deflate is sent and the answer decoded; a
//   compressed or chunked body cut short is an error, never a short success;
// - header names and values holding line breaks or other control characters are refused
//   before anything is sent.
namespace zentavo {

using HttpHeader = std::pair<QByteArray, QByteArray>;

// Redirects followed at most in one exchange.
inline constexpr int kHttpMaxRedirects = 5;
// A status line and headers longer than this are no HTTP response.
inline constexpr qint64 kHttpMaxHeadBytes = 64 * 1024;

// Slower than this for that long ends a transfer, unless a request sets other limits.
inline constexpr qint64 kHttpLowSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kHttpLowSpeedTime {30};

// What one exchange may take. Tests shorten the times and lower the size.
struct HttpLimits {
    // Per hop: from its start until the end of the response headers (connecting included).
    std::chrono::milliseconds response {30'000};
    // Between two pieces of the body.
    std::chrono::milliseconds inactivity {30'000};
    // The whole exchange, redirects included; zero: only the limits above.
    std::chrono::milliseconds total {0};
    // Decoded body bytes.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    // Slower than this for lowSpeedTime ends the transfer.
    qint64 lowSpeedBytesPerSecond = kHttpLowSpeedBytesPerSecond;
    std::chrono::seconds lowSpeedTime = kHttpLowSpeedTime;
};

struct HttpRequest {
    QByteArray method = "GET"; // GET or POST
    QUrl url; // http or https
    // Sent as given, in this order. libcurl adds Host, Content-Length with a body and
    // Accept-Encoding when offerCompression is set; nothing else.
    QList<HttpHeader> headers;
    QByteArray body; // POST only
    bool offerCompression = false;
    HttpLimits limits;
};

struct HttpResponse {
    int status = 0;
    QList<HttpHeader> headers; // of the final response, in the order received
    QByteArray body; // decoded; empty for a transfer into a file
    qint64 bodyBytes = 0; // decoded bytes received
    // The answer is a redirect that was not followed because kHttpMaxRedirects were (a loop).
    bool redirectsExhausted = false;

    [[nodiscard]] bool isSuccess() const { return status >= 200 && status <= 299; }
    // The value of a header (any case), empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
};

// A failed exchange: its message for the user, and what went wrong for callers that word it
// their own way.
class HttpError : public AppError {
public:
    enum class Kind {
        invalidRequest, // refused before sending: a bad URL, method or header
        connection, // no connection, or it broke (detail: libcurl's text)
        proxy, // the proxy from the environment failed
        tls, // the secure connection failed
        noResponse, // no response headers within the response time
        stalled, // no body data within the inactivity time
        tooSlow, // below the low-speed limit for its whole time
        timedOut, // the whole exchange outlasted its total time
        cutShort, // the connection ended before the whole body
        invalidResponse, // not HTTP, or broken framing
        headTooLarge, // the status line and headers, or one header, are over kHttpMaxHeadBytes
        noAnswer, // the connection closed without a response
        damagedBody, // a compressed body that does not decode
        unknownEncoding, // detail: the Content-Encoding
        tooLarge, // over maxBodyBytes
        saveFailed, // the file could not be written (detail: the file system's text)
        cancelled,
    };

    HttpError(Kind kind, QString message, QString detail = {})
        : AppError(std::move(message)), m_kind(kind), m_detail(std::move(detail))
    { }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

struct HttpOutcome {
    HttpResponse response;
    std::optional<HttpError> error;
};

// One exchange. The handle lives on the thread that makes it, which must run an event loop;
// deleting the handle cancels the exchange.
class HttpTransfer : public QObject {
    Q_OBJECT

public:
    // The body is kept in memory.
    explicit HttpTransfer(HttpRequest request, QObject *parent = nullptr);
    // A successful (2xx) body is streamed into a new file at filePath, never into an existing
    // one, which is created even for an empty body; progress(bytes) comes at most once per
    // progressUnit bytes. Other statuses end the exchange without reading their body.
    HttpTransfer(HttpRequest request, QString filePath, qint64 progressUnit, QObject *parent = nullptr);
    ~HttpTransfer() override;

    void start();
    // Ends the exchange now with Kind::cancelled (unless it has ended).
    void cancel();

    [[nodiscard]] bool isFinished() const { return m_finished; }
    // The response, or the error that ended the exchange.
    QCoro::Task<HttpResponse> result();

signals:
    void progress(qint64 bytes);
    void finished();

private:
    void onFinished(const zentavo::HttpOutcome &outcome);
    void stopExchange() const;

    HttpRequest m_request;
    QString m_filePath;
    qint64 m_progressUnit = 0;
    quint64 m_id = 0;
    bool m_started = false;
    bool m_finished = false;
    HttpOutcome m_outcome;
};

// The exchange with its body in memory.
QCoro::Task<HttpResponse> httpFetch(HttpRequest request);

// Every later exchange trusts these PEM certificate authorities instead of the system's; an
// empty text goes back to the system's. For tests that serve https with their own authority.
void setHttpCertificateAuthorities(QByteArray pem);

} // namespace zentavo

Q_DECLARE_METATYPE(zentavo::HttpOutcome)
