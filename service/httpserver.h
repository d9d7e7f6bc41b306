#pragma once

#include "http.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <list>
#include <memory>

class QTcpSocket;

namespace zentavo::service {

// How long a client may take and how many connections it may hold.
struct HttpLimits
{
    // Headers and body of one request together, from its first byte (for the first
    // request of a connection, from the connection's start). Trickling bytes do not
    // extend it.
    int requestDeadlineMs = 20'000;
    // A kept-alive connection waiting for its next request, or an answer that the client
    // stopped reading.
    int idleTimeoutMs = 30'000;
    // Open connections in all; the server lowers it to what the process may open.
    int maxConnections = 4'096;
    // Open connections of one client address (one IPv6 /64); trusted proxies are exempt.
    int maxConnectionsPerClient = 64;
    // Once the open connections near the cap, requests still arriving and idle connections
    // get this much longer at most, and a newcomer over the cap takes the place of the
    // connection idle longest or else of the slowest unfinished request, so that slow
    // clients cannot hold every place while well-behaved ones are turned away.
    int crowdedDeadlineMs = 3'000;
};

// A small HTTP/1.1 server on QTcpServer. It owns the whole socket so that oversized,
// truncated, slow or surplus requests are refused before they are buffered, and every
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
    // Answers for requests the server refuses itself (bad syntax, too large, too slow,
    // too many connections); the service turns them into JSON or HTML depending on the
    // path, which is empty when the client named none yet.
    using ErrorHandler = std::function<HttpResponse(int status, const QString &path)>;

    static constexpr qint64 kMaxBodyBytes = HttpRequestReader::kMaxBodyBytes;
    static constexpr qint64 kMaxHeaderBytes = HttpRequestReader::kMaxHeaderBytes;
    static constexpr int kRequestsPerTurn = 16;
    // Answers a client has not read yet beyond which its next requests wait.
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    HttpServer(Handler handler, ErrorHandler errorHandler, HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Requests through these reverse proxies are counted under the client address that
    // the proxy appended to X-Forwarded-For, and the proxies' own connections are not
    // capped per address.
    void setTrustedProxies(const QList<QHostAddress> &proxies);
    // The largest request body for a path (at most kMaxBodyBytes); larger ones are refused 413.
    void setBodyLimit(HttpRequestReader::BodyLimit limit) { m_bodyLimit = std::move(limit); }

    // Also raises the process's soft limit of open files to its hard limit, so that the
    // connection cap, not the descriptor limit, decides when connections are refused.
    bool listen(const QHostAddress &address, quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString errorString() const;
    // The connection cap in force (HttpLimits::maxConnections within the descriptor limit).
    [[nodiscard]] int maxConnections() const { return m_maxConnections; }

private:
    struct Connection;
    enum class Phase {
        Request, // receiving a request, under the request deadline
        Idle, // kept alive, waiting for the next request
        Handling, // a request is with the handler
        Draining, // answered with Connection: close; reading what is left
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void onTimeout(QTcpSocket *socket);
    void serve(QTcpSocket *socket);
    void pull(Connection &connection, QTcpSocket *socket);
    void finish(const QPointer<QTcpSocket> &socket, const HttpResponse &response, bool keepAlive, bool headOnly);
    void awaitRequest(Connection &connection, QTcpSocket *socket);
    void refuse(QTcpSocket *socket, int status, const QString &path);
    void send(QTcpSocket *socket, const HttpResponse &response, bool keepAlive, bool headOnly);
    void release(Connection &connection);
    void enterPhase(Connection &connection, Phase phase);
    bool shedOne();
    void updateCrowding();
    [[nodiscard]] int deadlineFor(Phase phase) const;
    [[nodiscard]] QHostAddress clientAddress(const QHostAddress &peer, const HttpRequest &request) const;
    Connection *connectionOf(QTcpSocket *socket) const;

    QTcpServer m_server;
    Handler m_handler;
    ErrorHandler m_errorHandler;
    HttpLimits m_limits;
    int m_maxConnections;
    QList<QHostAddress> m_trustedProxies;
    HttpRequestReader::BodyLimit m_bodyLimit;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> m_connections;
    int m_open = 0; // connections counted against the caps
    QHash<QByteArray, int> m_openPerClient;
    // Connections receiving a request and connections idle between requests, each in the
    // order they entered that phase: the front waited longest.
    std::list<Connection *> m_receiving;
    std::list<Connection *> m_idle;
    bool m_crowded = false;
};

} // namespace zentavo::service
