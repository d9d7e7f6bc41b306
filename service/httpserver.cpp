#include "httpserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace zentavo::service {

namespace {

// After a refusal the peer may still be sending its body; reading it for a moment
// lets the answer arrive before the connection closes instead of being reset.
constexpr int kDrainTimeoutMs = 2'000;
constexpr qint64 kDrainMaxBytes = 8 * 1024 * 1024;

} // namespace

struct HttpServer::Connection
{
    HttpRequestReader reader;
    QTimer timer;
    bool busy = false;      // a request is with the handler
    bool serving = false;   // serve() is on the stack
    bool draining = false;  // answered with Connection: close; reading what is left
    qint64 drained = 0;
};

HttpServer::HttpServer(Handler handler, ErrorHandler errorHandler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_errorHandler(std::move(errorHandler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

HttpServer::~HttpServer()
{
    // Sockets are children of m_server; their connections go with them.
    m_server.close();
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
    m_connections.clear();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

quint16 HttpServer::port() const
{
    return m_server.serverPort();
}

QString HttpServer::errorString() const
{
    return m_server.errorString();
}

HttpServer::Connection *HttpServer::connectionOf(QTcpSocket *socket) const
{
    return m_connections.value(socket).get();
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        m_connections.insert(socket, connection);
        // Qt stops reading from the kernel once this much waits unread, so a client that
        // sends faster than it is served is held back by TCP itself.
        socket->setReadBufferSize(HttpRequestReader::kMaxRequestBytes);
        connection->timer.setSingleShot(true);
        connection->timer.start(kIdleTimeoutMs);
        connect(&connection->timer, &QTimer::timeout, socket, &QTcpSocket::abort);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            Connection *connection = connectionOf(socket);
            if (!connection || connection->draining)
                return;
            // A client still reading a long answer is not idle.
            connection->timer.start(kIdleTimeoutMs);
            if (socket->bytesToWrite() <= kMaxUnsentBytes)
                serve(socket);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            Connection *connection = connectionOf(socket);
            if (!connection)
                return;
            if (connection->draining) {
                connection->drained += socket->readAll().size();
                if (connection->drained > kDrainMaxBytes)
                    socket->abort();
                return;
            }
            connection->timer.start(kIdleTimeoutMs);
            serve(socket);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.remove(socket); });
    }
}

void HttpServer::pull(Connection &connection, QTcpSocket *socket)
{
    const qint64 room = HttpRequestReader::kMaxRequestBytes - connection.reader.pendingBytes();
    if (room > 0 && socket->bytesAvailable() > 0)
        connection.reader.append(socket->read(room));
}

void HttpServer::serve(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    if (!connection || connection->serving)
        return;
    connection->serving = true;
    const QPointer<QTcpSocket> guard(socket);
    for (int handled = 0;; ++handled) {
        if (connection->busy || connection->draining || socket->state() != QAbstractSocket::ConnectedState)
            break;
        // Resumed by bytesWritten once the client has read enough.
        if (socket->bytesToWrite() > kMaxUnsentBytes)
            break;
        if (handled == kRequestsPerTurn) {
            QMetaObject::invokeMethod(
                this, [this, guard] { if (guard) serve(guard); }, Qt::QueuedConnection);
            break;
        }
        pull(*connection, socket);
        HttpRequestReader::Next next = connection->reader.next();
        if (next.kind == HttpRequestReader::Next::Kind::NeedMore) {
            if (connection->reader.takeContinue())
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            break;
        }
        if (next.kind == HttpRequestReader::Next::Kind::Refusal) {
            refuse(socket, next.status, next.path);
            break;
        }
        connection->busy = true;
        next.request.peer = socket->peerAddress();
        const bool keepAlive = next.keepAlive;
        const bool headOnly = next.headOnly;
        m_handler(std::move(next.request), [this, guard, keepAlive, headOnly](const HttpResponse &response) {
            finish(guard, response, keepAlive, headOnly);
        });
    }
    connection->serving = false;
}

void HttpServer::finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive,
                        bool headOnly)
{
    Connection *connection = socket ? connectionOf(socket) : nullptr;
    if (!connection || !connection->busy)
        return;
    connection->busy = false;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    send(socket, response, keepAlive, headOnly);
    // An answer given while serve() runs lets its loop go on; a later one resumes it.
    if (keepAlive && !connection->serving)
        serve(socket);
}

void HttpServer::refuse(QTcpSocket *socket, int status, const QString &path)
{
    send(socket, m_errorHandler(status, path), false, false);
}

void HttpServer::send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool headOnly)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + httpReasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : response.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            hasLength = true;
        head += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (!headOnly)
        socket->write(response.body);
    if (keepAlive)
        return;

    Connection *connection = connectionOf(socket);
    connection->draining = true;
    connection->timer.start(kDrainTimeoutMs);
    const auto finishWrite = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, finishWrite);
    socket->flush();
    finishWrite();
}

} // namespace zentavo::service
