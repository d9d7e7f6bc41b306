#pragma once

#include "http.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace zentavo::service {

// A small HTTP/1.1 server on QTcpServer. It owns the whole socket so that oversized,
// truncated or malformed requests are refused before they are buffered, and every
// answer, including those, goes through one place. Runs on the thread it lives on.
//
// A connection has one request with the handler at a time and its answers leave in
// order. A pipelining client is served a few requests per turn of the event loop, and
// none while it leaves its answers unread, so it cannot keep others waiting.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    // Takes the answer to one request; call it once, on the server's thread, now or later.
    using Respond = std::function<void(HttpResponse)>;
    using Handler = std::function<void(HttpRequest, Respond)>;
    // Answers for requests the server refuses itself (bad syntax, too large); the
    // service turns them into JSON or HTML depending on the path.
    using ErrorHandler = std::function<HttpResponse(int status, const QString &path)>;

    static constexpr qint64 kMaxBodyBytes = HttpRequestReader::kMaxBodyBytes;
    static constexpr qint64 kMaxHeaderBytes = HttpRequestReader::kMaxHeaderBytes;
    static constexpr int kIdleTimeoutMs = 30'000;
    static constexpr int kRequestsPerTurn = 16;
    // Answers a client has not read yet beyond which its next requests wait.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    HttpServer(Handler handler, ErrorHandler errorHandler, QObject *parent = nullptr);
    ~HttpServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString errorString() const;

private:
    struct Connection;

    void onNewConnection();
    void serve(QTcpSocket *socket);
    void pull(Connection &connection, QTcpSocket *socket);
    void finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive, bool headOnly);
    void refuse(QTcpSocket *socket, int status, const QString &path);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool headOnly);
    Connection *connectionOf(QTcpSocket *socket) const;

    QTcpServer m_server;
    Handler m_handler;
    ErrorHandler m_errorHandler;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
};

} // namespace zentavo::service
