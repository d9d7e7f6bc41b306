#include "httpserver.h"

#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>

namespace zentavo::service {

namespace {

// After a refusal the peer may still be sending its body; reading it for a moment
// lets the answer arrive before the connection closes instead of being reset.
constexpr int kDrainTimeoutMs = 2'000;
constexpr qint64 kDrainMaxBytes = 8 * 1024 * 1024;
// Descriptors kept for the database, files and the process's own needs.
constexpr int kReservedDescriptors = 256;
// Refused connections still draining beyond which further ones are closed unanswered.
constexpr int kMaxRefusedDraining = 256;
// A failed accept (out of descriptors) pauses accepting; it resumes after this.
constexpr int kAcceptRetryMs = 100;
constexpr int kListenBacklog = 1024;

// Raises the soft limit of open files to the hard limit and returns the soft limit.
rlim_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

} // namespace

struct HttpServer::Connection
{
    QTcpSocket *socket = nullptr;
    HttpRequestReader reader;
    QTimer timer;
    Phase phase = Phase::Request;
    // Where the connection stands in m_receiving or m_idle, when in one of them.
    std::optional<std::list<Connection *>::iterator> queued;
    bool serving = false; // serve() is on the stack
    bool counted = false; // counts against the caps
    QByteArray clientKey;
    qint64 drained = 0;
    // Set once the connection is gone; the request with the handler carries it.
    std::shared_ptr<std::atomic_bool> gone = std::make_shared<std::atomic_bool>(false);
};

HttpServer::HttpServer(Handler handler, ErrorHandler errorHandler, HttpLimits limits, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_errorHandler(std::move(errorHandler))
    , m_limits(limits)
    , m_maxConnections(limits.maxConnections)
{
    m_server.setListenBacklogSize(kListenBacklog);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(&m_server, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(kAcceptRetryMs, this, [this] { m_server.resumeAccepting(); });
    });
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

void HttpServer::setTrustedProxies(const QList<QHostAddress> &proxies)
{
    m_trustedProxies.clear();
    for (const QHostAddress &proxy : proxies)
        m_trustedProxies.append(plainAddress(proxy));
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    const rlim_t openFiles = raiseOpenFileLimit();
    m_maxConnections = int(qBound<rlim_t>(1, openFiles > kReservedDescriptors ? openFiles - kReservedDescriptors : 1,
                                          rlim_t(m_limits.maxConnections)));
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
        connection->socket = socket;
        connection->reader.setBodyLimit(m_bodyLimit);
        m_connections.insert(socket, connection);
        // Qt stops reading from the kernel once this much waits unread, so a client that
        // sends faster than it is served is held back by TCP itself.
        socket->setReadBufferSize(HttpRequestReader::kMaxRequestBytes);
        connection->timer.setSingleShot(true);
        connect(&connection->timer, &QTimer::timeout, this, [this, socket] { onTimeout(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            Connection *connection = connectionOf(socket);
            if (!connection || connection->phase == Phase::Draining)
                return;
            // A client still reading a long answer is not idle.
            if (connection->phase == Phase::Idle)
                connection->timer.start(deadlineFor(Phase::Idle));
            if (socket->bytesToWrite() <= kMaxUnsentBytes)
                serve(socket);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (Connection *connection = connectionOf(socket)) {
                release(*connection);
                enterPhase(*connection, Phase::Draining);
            }
            socket->deleteLater();
        });
        connect(socket, &QObject::destroyed, this, [this, socket] {
            if (Connection *connection = connectionOf(socket)) {
                release(*connection);
                enterPhase(*connection, Phase::Draining);
            }
            m_connections.remove(socket);
        });

        const QHostAddress peer = plainAddress(socket->peerAddress());
        const QByteArray clientKey = clientNetworkKey(peer);
        const bool overClient = !m_trustedProxies.contains(peer)
            && m_openPerClient.value(clientKey) >= m_limits.maxConnectionsPerClient;
        const bool overTotal = !overClient && m_open >= m_maxConnections && !shedOne();
        if (overTotal || overClient) {
            if (m_connections.size() - m_open > kMaxRefusedDraining) {
                socket->abort();
                continue;
            }
            pull(*connection, socket);
            refuse(socket, overTotal ? 503 : 429, connection->reader.pendingPath());
            continue;
        }
        connection->counted = true;
        connection->clientKey = clientKey;
        ++m_open;
        ++m_openPerClient[clientKey];
        updateCrowding();
        enterPhase(*connection, Phase::Request);
        if (socket->bytesAvailable() > 0)
            serve(socket);
    }
}

void HttpServer::release(Connection &connection)
{
    *connection.gone = true;
    if (!connection.counted)
        return;
    connection.counted = false;
    --m_open;
    if (--m_openPerClient[connection.clientKey] <= 0)
        m_openPerClient.remove(connection.clientKey);
    updateCrowding();
}

int HttpServer::deadlineFor(Phase phase) const
{
    const int normal = phase == Phase::Idle ? m_limits.idleTimeoutMs : m_limits.requestDeadlineMs;
    return m_crowded ? qMin(normal, m_limits.crowdedDeadlineMs) : normal;
}

void HttpServer::enterPhase(Connection &connection, Phase phase)
{
    if (connection.queued) {
        (connection.phase == Phase::Idle ? m_idle : m_receiving).erase(*connection.queued);
        connection.queued.reset();
    }
    connection.phase = phase;
    if (phase == Phase::Request || phase == Phase::Idle) {
        std::list<Connection *> &queue = phase == Phase::Idle ? m_idle : m_receiving;
        connection.queued = queue.insert(queue.end(), &connection);
        connection.timer.start(deadlineFor(phase));
    } else if (phase == Phase::Handling) {
        connection.timer.stop();
    }
}

void HttpServer::updateCrowding()
{
    // Crowded from seven eighths of the cap until the count falls below three quarters,
    // so that a count around the line does not switch deadlines back and forth.
    const bool crowded = m_crowded ? m_open * 4 >= m_maxConnections * 3 : m_open * 8 >= m_maxConnections * 7;
    if (crowded == m_crowded)
        return;
    m_crowded = crowded;
    if (!crowded)
        return;
    // Deadlines already running are cut to the crowded one; longer waits are not given back.
    for (const std::list<Connection *> *queue : {&m_receiving, &m_idle}) {
        for (Connection *connection : *queue) {
            if (connection->timer.remainingTime() > m_limits.crowdedDeadlineMs)
                connection->timer.start(m_limits.crowdedDeadlineMs);
        }
    }
}

bool HttpServer::shedOne()
{
    // An idle connection costs its client least to lose: it reconnects when it next needs
    // to. Otherwise the request that has been arriving longest goes: it is the slowest.
    std::list<Connection *> &queue = m_idle.empty() ? m_receiving : m_idle;
    if (queue.empty())
        return false;
    Connection *victim = queue.front();
    QTcpSocket *socket = victim->socket;
    const bool idle = victim->phase == Phase::Idle;
    release(*victim);
    if (idle || m_connections.size() - m_open > kMaxRefusedDraining) {
        enterPhase(*victim, Phase::Draining);
        socket->abort();
        return true;
    }
    pull(*victim, socket);
    refuse(socket, 408, victim->reader.pendingPath());
    return true;
}

void HttpServer::onReadyRead(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    if (!connection)
        return;
    if (connection->phase == Phase::Draining) {
        connection->drained += socket->readAll().size();
        if (connection->drained > kDrainMaxBytes)
            socket->abort();
        return;
    }
    if (connection->phase == Phase::Idle)
        enterPhase(*connection, Phase::Request);
    serve(socket);
}

void HttpServer::onTimeout(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    if (!connection)
        return;
    if (connection->phase == Phase::Request) {
        pull(*connection, socket);
        if (connection->reader.pendingBytes() > 0) {
            refuse(socket, 408, connection->reader.pendingPath());
            return;
        }
    }
    // Nothing of a request arrived, or the client stopped reading: there is nobody to answer.
    socket->abort();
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
        if (connection->phase == Phase::Handling || connection->phase == Phase::Draining
            || socket->state() != QAbstractSocket::ConnectedState)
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
        enterPhase(*connection, Phase::Handling);
        next.request.peer = clientAddress(socket->peerAddress(), next.request);
        next.request.connectionGone = connection->gone;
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
    if (!connection || connection->phase != Phase::Handling || socket->state() != QAbstractSocket::ConnectedState)
        return;
    send(socket, response, keepAlive, headOnly);
    if (!keepAlive)
        return;
    awaitRequest(*connection, socket);
    // An answer given while serve() runs lets its loop go on; a later one resumes it.
    if (!connection->serving)
        serve(socket);
}

void HttpServer::awaitRequest(Connection &connection, QTcpSocket *socket)
{
    // A pipelined request already on its way is under the deadline from now on.
    const bool pending = connection.reader.pendingBytes() > 0 || socket->bytesAvailable() > 0;
    enterPhase(connection, pending ? Phase::Request : Phase::Idle);
}

QHostAddress HttpServer::clientAddress(const QHostAddress &peer, const HttpRequest &request) const
{
    const QHostAddress plain = plainAddress(peer);
    if (!m_trustedProxies.contains(plain))
        return plain;
    // Only the last entry is the proxy's own word; earlier ones came from the client.
    const QByteArray forwarded = request.header("x-forwarded-for");
    const QByteArray last = forwarded.mid(forwarded.lastIndexOf(',') + 1).trimmed();
    QHostAddress client;
    return client.setAddress(QString::fromLatin1(last)) ? plainAddress(client) : plain;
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
    enterPhase(*connection, Phase::Draining);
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
