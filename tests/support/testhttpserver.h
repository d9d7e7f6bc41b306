#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <memory>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;

namespace testsupport {

// An HTTP/1.1 server on 127.0.0.1 for tests. Every request gets the response set for its path
// (or the handler's answer), and a response can misbehave on purpose: answer late or never,
// send its body in slow pieces, stop in the middle and hold the connection open, or reset the
// connection in the middle. Lives on the thread that runs the test's event loop; the code under
// test talks to it while the test waits in that loop.
class TestHttpServer : public QObject {
    Q_OBJECT

public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QList<Header> headers; // in the order sent
        QByteArray body;

        // The value of a header (any case), empty when absent.
        [[nodiscard]] QByteArray header(QByteArrayView name) const;
        // The header names, lower-cased, in the order sent.
        [[nodiscard]] QList<QByteArray> headerNames() const;
        [[nodiscard]] QByteArray path() const
        {
            return target.contains('?') ? target.left(target.indexOf('?')) : target;
        }
    };

    enum class Encoding { identity, gzip, deflate };

    struct Response {
        int status = 200;
        QList<Header> headers {};
        QByteArray body {};
        QString bodyFile {}; // when set, the body is streamed from this file instead
        Encoding encoding = Encoding::identity; // compresses body and names it in Content-Encoding
        bool chunked = false; // Transfer-Encoding: chunked
        bool contentLength = true; // false (and not chunked): the body ends when the connection closes
        qint64 pieceSize = 0; // bytes per write; 0: as fast as the connection takes them
        qint64 burst = 0; // bytes written at once before the pieces begin
        std::chrono::milliseconds pieceDelay {0}; // pause before every piece after the first
        std::chrono::milliseconds headerDelay {0}; // pause before the status line
        bool neverAnswer = false; // read the request, then keep silent with the connection open
        qint64 stallAfter = -1; // stop after this many body bytes and keep the connection open
        qint64 resetAfter = -1; // reset the connection (TCP RST) after this many body bytes
        // When set: these bytes go out as they are, in place of a response, and then the
        // connection closes (an empty text closes it without a word).
        std::optional<QByteArray> raw {};
        // With raw: after it, these bytes again and again until the client hangs up (a head
        // without end).
        QByteArray rawRepeated {};

        // A plain answer with this body and status.
        static Response withBody(QByteArray body, int status = 200);
        // A redirect to location with the given 3xx status.
        static Response redirect(int status, const QByteArray &location);
        // body in pieces of 1,000 bytes 20 ms apart, the connection reset after resetAfter bytes:
        // a download that is under way for a while and then breaks off.
        static Response breakingOff(QByteArray body, qint64 resetAfter);
    };
    using Handler = std::function<Response(const Request &)>;

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Starts listening on 127.0.0.1 (or another loopback address, such as ::1) at a free port.
    [[nodiscard]] bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // The same over TLS with this certificate and key (PEM); url() then answers https URLs.
    [[nodiscard]] bool listenTls(const QByteArray &certificatePem, const QByteArray &privateKeyPem);
    [[nodiscard]] quint16 port() const { return m_server ? m_server->serverPort() : 0; }
    // http(s)://<address>:<port> followed by path; an IPv6 address in brackets.
    [[nodiscard]] QUrl url(const QString &path) const;

    // The response for a path (without query). Paths without one go to the handler, or get 404.
    void setResponse(const QByteArray &path, Response response);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Every request received since the start or the last clearRequests(), in order.
    [[nodiscard]] const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    [[nodiscard]] int openConnections() const;
    // Closes every connection at once (a stalled response ends here).
    void closeAllConnections();
    // Every response under way stops sending, its connection left open: the peer hears nothing more.
    void stallAllResponses();
    // Resets every connection (TCP RST), as a peer that went away in the middle of a response.
    void resetAllConnections();

    static QByteArray gzip(QByteArrayView data);
    static QByteArray deflate(QByteArrayView data); // zlib format, as HTTP names it
    static QByteArray rawDeflate(QByteArrayView data); // without the zlib wrapper

signals:
    void requestReceived(const testsupport::TestHttpServer::Request &request);

private:
    class Connection;

    void accept();
    Response responseFor(const Request &request) const;

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QByteArray, Response> m_responses;
    Handler m_handler;
    QList<Request> m_requests;
    QList<QPointer<Connection>> m_connections;
};

} // namespace testsupport
