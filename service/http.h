#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zentavo::service {

// One parsed request. Header names are lower case; the path is percent-decoded.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    // The client's address: the connection's peer, or the address a trusted reverse
    // proxy forwarded.
    QHostAddress peer;
    // Set by the server once the client's connection has closed: work for it is wasted.
    std::shared_ptr<const std::atomic_bool> connectionGone {};

    [[nodiscard]] bool clientHasGone() const { return connectionGone && connectionGone->load(); }

    [[nodiscard]] QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    [[nodiscard]] QString queryValue(const QString &key) const;
    // Value of one cookie from the Cookie header, empty when absent.
    [[nodiscard]] QByteArray cookie(const QByteArray &name) const;
};

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Milliseconds the service holds the answer back before sending it (a slowed sign-in).
    int holdBackMs = 0;
    // Not an answer yet: the service checks this playlist address, then hands the request
    // to the dashboard again with the outcome in the form field "check_outcome".
    QString checkPlaylistUrl;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }
    [[nodiscard]] QByteArray headerValue(const QByteArray &name) const;

    static HttpResponse text(int status, const QByteArray &contentType, const QByteArray &body);
    static HttpResponse redirect(const QByteArray &location);
};

// Takes the answer to one request; called once, from whichever thread produced it.
using Reply = std::function<void(HttpResponse)>;

// Reason phrase for a status code, "Unknown" for codes the service never sends.
QByteArray httpReasonPhrase(int status);

// Decodes application/x-www-form-urlencoded text ("+" is a space).
QUrlQuery parseFormEncoded(const QByteArray &text);

// The address with an IPv4-mapped IPv6 address written as IPv4.
QHostAddress plainAddress(const QHostAddress &address);

// What limits per client count under: an IPv4 address, or the /64 network of an IPv6
// address (what one subscriber usually holds, so that it cannot step around a limit).
QByteArray clientNetworkKey(const QHostAddress &address);

// Splits the bytes received on one connection into requests, strictly: malformed lines,
// oversized headers or bodies, bad lengths and chunked bodies are refused. The work is
// linear in the bytes received: the search for the end of the headers resumes where it
// stopped, headers are parsed once, and consumed requests only move an offset; the
// buffer is compacted once the consumed part outweighs the rest.
class HttpRequestReader
{
public:
    static constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    // The most a connection needs buffered to complete one request.
    static constexpr qsizetype kMaxRequestBytes = kMaxHeaderBytes + 4 + kMaxBodyBytes;

    struct Next
    {
        enum class Kind { NeedMore, Request, Refusal } kind = Kind::NeedMore;
        HttpRequest request;    // Request: method, path, query, headers and body
        bool keepAlive = false; // Request: the client wants the connection kept open
        bool headOnly = false;  // Request: a HEAD request, handed on as GET
        int status = 0;         // Refusal: the status to answer with
        QString path;           // Refusal: the path, when the request line named one
    };

    // The largest body a request for the path may carry; requests announcing more are
    // refused 413 before their body is read. Unset: kMaxBodyBytes for every path.
    using BodyLimit = std::function<qsizetype(const QString &path)>;
    void setBodyLimit(BodyLimit limit) { m_bodyLimit = std::move(limit); }

    void append(QByteArrayView bytes);
    // Takes the next complete request off the received bytes. After a refusal the
    // connection is unusable and the reader stays refused.
    Next next();
    // Bytes received and not yet taken as part of a request.
    [[nodiscard]] qsizetype pendingBytes() const { return m_buffer.size() - m_offset; }
    // True once, when a request asking "Expect: 100-continue" has sent its headers and
    // none of its body yet.
    bool takeContinue();
    // The path the request being received names, empty while its request line has no path.
    [[nodiscard]] QString pendingPath() const;

private:
    struct Head
    {
        HttpRequest request;
        qsizetype bodyStart = 0; // from m_offset
        qint64 contentLength = 0;
        bool keepAlive = false;
        bool headOnly = false;
        bool expectsContinue = false;
    };
    Next refuse(int status, const QString &path);
    Next parseHead(qsizetype headerLength, qsizetype bodyStart);

    QByteArray m_buffer;
    qsizetype m_offset = 0;     // start of the current request
    qsizetype m_scanned = 0;    // from m_offset: bytes already searched for the end of the headers
    std::optional<Head> m_head; // the current request's headers once complete
    bool m_continueSent = false;
    BodyLimit m_bodyLimit;
    int m_refused = 0;
};

} // namespace zentavo::service
