/*
 * An HTTP/1.1 server for tests that runs on Qt's event loop and can be told, response by response,
 * to be slow, stall or break off. accept() wraps each socket in a Connection, where readRequests()
 * parses a request, respond() logs it and fetches its answer, sendHead() writes the head and
 * pump() the body piece by piece, until finishResponse() turns to the next request. A connection
 * answers one request at a time; m_wait holds what it is waiting for, and onBytesWritten() moves
 * it on as the socket drains.
 */
#include "testhttpserver.h"
#include "zlibdata.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include <limits>

namespace testsupport {

namespace {

constexpr qint64 kDefaultPiece = 64 * 1024;
// Pieces are queued only while the socket holds less than this, so a large body streams from
// its source instead of piling up in the socket's buffer.
constexpr qint64 kMaxQueued = 256 * 1024;

// A status not listed still gets a phrase, so the status line keeps its three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// One accepted connection: reads requests one after another and answers each.
class TestHttpServer::Connection : public QObject {
public:
    Connection(TestHttpServer *server, QTcpSocket *socket);
    ~Connection() override;

    [[nodiscard]] bool isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    void close();
    // Sends nothing more of the response under way.
    void stall();
    void reset();

private:
    void readRequests();
    void respond(Request request);
    void sendHead();
    void pump();
    void onBytesWritten();
    void finishResponse();
    [[nodiscard]] QByteArray readBody(qint64 bytes);

    TestHttpServer *m_server;
    QPointer<QTcpSocket> m_socket;
    // Bytes received but not yet parsed; they may hold the start of a further request.
    QByteArray m_input;
    // Set from the moment a request is taken until its response is finished; no other request is
    // parsed meanwhile.
    bool m_responding = false;
    bool m_keepAlive = true;

    Response m_response;
    QByteArray m_body; // the encoded body (unless it streams from a file)
    QFile m_file;
    // Length of the body as sent, after compression but without chunk framing; m_sent counts the
    // same way.
    qint64 m_total = 0;
    qint64 m_sent = 0;
    // The event that moves the response on: drain waits for room in the socket's buffer, the two
    // flush states for it to be empty, timer for m_timer. Repeat tops the buffer up for as long as
    // the client stays, and nothing ends stalled but closing the connection.
    enum class Wait { nothing, drain, timer, flushThenReset, flushThenFinish, stalled, repeat } m_wait = Wait::nothing;
    // Serves the delay before the head and then the one between pieces; its slot is swapped in
    // sendHead().
    QTimer m_timer;
};

TestHttpServer::Connection::Connection(TestHttpServer *server, QTcpSocket *socket)
    : QObject(server), m_server(server), m_socket(socket)
{
    // The socket came as a child of the listening server; now it lives and dies with the
    // connection.
    socket->setParent(this);
    m_timer.setSingleShot(true);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequests);
    connect(socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

TestHttpServer::Connection::~Connection()
{
    // The socket still exists here, as QObject deletes children only after this body has run.
    if (m_socket)
        m_socket->abort();
}

// Drops whatever is still unsent. Deletion is deferred because pump() gets here through reset(),
// with the connection's own methods still on the stack.
void TestHttpServer::Connection::close()
{
    m_timer.stop();
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

// Bytes already queued in the socket still go out. An idle connection isn't affected and answers
// its next request.
void TestHttpServer::Connection::stall()
{
    m_timer.stop();
    if (m_responding)
        m_wait = Wait::stalled;
}

// Runs when data arrives and again after each response, so requests sent ahead wait in m_input and
// are answered in order.
void TestHttpServer::Connection::readRequests()
{
    if (!m_socket)
        return;
    m_input += m_socket->readAll();
    while (!m_responding) {
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        const bool http10 = requestLine.value(2) == "HTTP/1.0";
        qint64 contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // A missing or malformed length reads as 0, which means no body.
        contentLength = request.header("content-length").toLongLong();
        // Nothing has been taken from m_input yet, so the request is parsed afresh once more bytes
        // arrive. The 4 is the blank line's "\r\n\r\n".
        if (m_input.size() < headEnd + 4 + contentLength)
            return;
        request.body = m_input.mid(headEnd + 4, contentLength);
        m_input.remove(0, headEnd + 4 + contentLength);
        const QByteArray connection = request.header("connection").toLower();
        // HTTP/1.0 closes unless asked to keep the connection, HTTP/1.1 keeps it unless asked to
        // close.
        m_keepAlive = http10 ? connection == "keep-alive" : connection != "close";
        respond(std::move(request));
    }
}

void TestHttpServer::Connection::respond(Request request)
{
    m_responding = true;
    // Logged before the answer is chosen, so a handler already finds this request in the log.
    m_server->m_requests.append(request);
    m_response = m_server->responseFor(request);
    emit m_server->requestReceived(request);
    if (!m_socket)
        return;
    // m_responding stays set, so later requests on this connection go unanswered as well.
    if (m_response.neverAnswer) {
        m_wait = Wait::stalled;
        return;
    }
    // Raw bytes go out as they are, without head, encoding or pacing. Unless something is to be
    // repeated after them, the connection ends once they are written.
    if (m_response.raw) {
        m_socket->write(*m_response.raw);
        if (!m_response.rawRepeated.isEmpty()) {
            m_wait = Wait::repeat;
            onBytesWritten();
            return;
        }
        m_socket->disconnectFromHost();
        return;
    }
    m_body = m_response.body;
    if (!m_response.bodyFile.isEmpty()) {
        m_file.setFileName(m_response.bodyFile);
        if (!m_file.open(QIODevice::ReadOnly))
            qWarning("TestHttpServer: cannot open %s", qPrintable(m_response.bodyFile));
        // The compressed length must be known for the head, so the file can't be streamed.
        if (m_response.encoding != Encoding::identity)
            m_body = m_file.readAll(); // compressed below, so no longer streamed
    }
    if (m_response.encoding == Encoding::gzip)
        m_body = gzip(m_body);
    else if (m_response.encoding == Encoding::deflate)
        m_body = deflate(m_body);
    m_total = m_file.isOpen() && m_response.encoding == Encoding::identity ? m_file.size() : m_body.size();
    m_sent = 0;
    // With neither a length nor chunks, only the end of the connection tells the client that the
    // body is over.
    if (!m_response.chunked && !m_response.contentLength)
        m_keepAlive = false;
    if (m_response.headerDelay.count() > 0) {
        m_wait = Wait::timer;
        // The timer may still be tied to pump() from an earlier response on this connection.
        m_timer.disconnect();
        connect(&m_timer, &QTimer::timeout, this, &Connection::sendHead);
        m_timer.start(m_response.headerDelay);
    } else {
        sendHead();
    }
}

void TestHttpServer::Connection::sendHead()
{
    m_wait = Wait::nothing;
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + reasonPhrase(m_response.status) + "\r\n";
    for (const Header &header : std::as_const(m_response.headers))
        head += header.first + ": " + header.second + "\r\n";
    if (m_response.encoding == Encoding::gzip)
        head += "Content-Encoding: gzip\r\n";
    else if (m_response.encoding == Encoding::deflate)
        head += "Content-Encoding: deflate\r\n";
    // Chunked wins over a length. The length is that of the full body even if the response is to
    // stall or reset earlier, so the client can tell that something is missing.
    if (m_response.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (m_response.contentLength)
        head += "Content-Length: " + QByteArray::number(m_total) + "\r\n";
    head += m_keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    m_socket->write(head);
    // From here on the timer paces the pieces.
    m_timer.disconnect();
    connect(&m_timer, &QTimer::timeout, this, &Connection::pump);
    pump();
}

// A file is read in sequence and its position moves along with m_sent; a body in memory is indexed
// by it.
QByteArray TestHttpServer::Connection::readBody(qint64 bytes)
{
    if (m_file.isOpen() && m_response.encoding == Encoding::identity)
        return m_file.read(bytes);
    return m_body.mid(m_sent, bytes);
}

// Sends at most one piece, then picks what to wait for before the next.
void TestHttpServer::Connection::pump()
{
    m_wait = Wait::nothing;
    if (!m_socket)
        return;
    constexpr qint64 unlimited = std::numeric_limits<qint64>::max();
    const qint64 stallAt = m_response.stallAfter >= 0 ? m_response.stallAfter : unlimited;
    const qint64 resetAt = m_response.resetAfter >= 0 ? m_response.resetAfter : unlimited;
    // Nothing goes beyond the first of these points: with 1000 bytes in all and a reset after 500,
    // the pieces end at 500.
    const qint64 end = std::min({m_total, stallAt, resetAt});
    // The burst goes out as one piece: with a burst of 125,000 and pieces of 12,500, the first
    // piece has 125,000 bytes and the rest follow at the set pace.
    const qint64 pieceSize = m_sent < m_response.burst
        ? m_response.burst - m_sent
        : (m_response.pieceSize > 0 ? m_response.pieceSize : kDefaultPiece);
    const qint64 want = std::min(pieceSize, end - m_sent);
    // Nothing is wanted from an empty body or with a reset at 0. Writing an empty chunk here would
    // also tell the client that a chunked body is complete.
    if (want > 0) {
        const QByteArray piece = readBody(want);
        if (m_response.chunked)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
        m_sent += piece.size();
        // The announced length can't be met any more, and a reset makes that plain to the client.
        if (piece.size() < want) { // the body file ended early
            reset();
            return;
        }
    }
    // The order decides ties: a reset or stall set exactly at the body's end takes the place of
    // the normal finish. The reset waits for the flush because close() would discard queued bytes.
    if (m_sent == resetAt) {
        m_wait = Wait::flushThenReset;
    } else if (m_sent == stallAt) {
        m_wait = Wait::stalled;
        return;
    } else if (m_sent == m_total) {
        if (m_response.chunked)
            m_socket->write("0\r\n\r\n");
        m_wait = Wait::flushThenFinish;
    } else if (m_response.pieceDelay.count() > 0) {
        m_wait = Wait::timer;
        m_timer.start(m_response.pieceDelay);
        return;
    } else {
        m_wait = Wait::drain;
    }
    // Called directly since the buffer may have room already. Without a delay, pump() and
    // onBytesWritten() call each other until 256 KiB are queued, four default pieces, and the
    // socket's signal takes over from there.
    onBytesWritten();
}

// The timer and stalled states fall through to the default, so a draining socket neither hurries a
// paced response nor wakes a stalled one.
void TestHttpServer::Connection::onBytesWritten()
{
    if (!m_socket)
        return;
    switch (m_wait) {
    case Wait::drain:
        if (m_socket->bytesToWrite() < kMaxQueued)
            pump();
        break;
    case Wait::flushThenReset:
        if (m_socket->bytesToWrite() == 0)
            reset();
        break;
    case Wait::flushThenFinish:
        if (m_socket->bytesToWrite() == 0)
            finishResponse();
        break;
    case Wait::repeat:
        // respond() enters this state only with something to repeat; an empty text would never
        // fill the buffer.
        while (m_socket->bytesToWrite() < kMaxQueued)
            m_socket->write(m_response.rawRepeated);
        break;
    default:
        break;
    }
}

void TestHttpServer::Connection::finishResponse()
{
    m_wait = Wait::nothing;
    // respond() and readBody() take an open file to mean that the body streams from it, so it must
    // not stay open for the next response.
    m_file.close();
    m_body.clear();
    m_responding = false;
    if (!m_keepAlive) {
        m_socket->disconnectFromHost();
        return;
    }
    readRequests(); // a request may already be waiting
}

// The linger option has to be set while the descriptor is open, before close() aborts the socket.
// Off Unix the abort alone ends the connection.
void TestHttpServer::Connection::reset()
{
    m_wait = Wait::nothing;
#ifdef Q_OS_UNIX
    if (m_socket) {
        // A zero linger time makes close() send a reset instead of an orderly end of stream.
        const linger noLinger {1, 0};
        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    }
#endif
    close();
}

// Ignores case and returns the first match; an absent header and an empty one look the same.
QByteArray TestHttpServer::Request::header(QByteArrayView name) const
{
    for (const Header &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

// In the order received, repeats included, lower-cased for easy comparison.
QList<QByteArray> TestHttpServer::Request::headerNames() const
{
    QList<QByteArray> names;
    for (const Header &header : headers)
        names.append(header.first.toLower());
    return names;
}

TestHttpServer::Response TestHttpServer::Response::withBody(QByteArray body, int status)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Small pieces 20 ms apart let the client read some of the body before the break: with a reset
// after 2500, it is sent 1000, 1000 and 500 bytes.
TestHttpServer::Response TestHttpServer::Response::breakingOff(QByteArray body, qint64 resetAfter)
{
    Response response = withBody(std::move(body));
    response.pieceSize = 1000;
    response.pieceDelay = std::chrono::milliseconds(20);
    response.resetAfter = resetAfter;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(int status, const QByteArray &location)
{
    Response response;
    response.status = status;
    response.headers = {{"Location", location}};
    response.body = "Moved";
    return response;
}

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{ }

// Left to QObject, the connections would go only after the members of the server they point to.
TestHttpServer::~TestHttpServer()
{
    closeAllConnections();
}

// No port is given, so the system picks a free one, which url() then reports. Any earlier listener
// is replaced.
bool TestHttpServer::listen(const QHostAddress &address)
{
    m_server = std::make_unique<QTcpServer>();
    m_tls = false;
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::accept);
    return m_server->listen(address);
}

// The key must be RSA in PEM form. Clients aren't asked for a certificate, and the sockets go
// through the same accept() as plain ones.
bool TestHttpServer::listenTls(const QByteArray &certificatePem, const QByteArray &privateKeyPem)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(privateKeyPem, QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
    m_tls = true;
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::accept);
    return m_server->listen(QHostAddress::LocalHost);
}

QUrl TestHttpServer::url(const QString &path) const
{
    const QHostAddress address = m_server ? m_server->serverAddress() : QHostAddress(QHostAddress::LocalHost);
    const QString host
        = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']' : address.toString();
    // The path goes in last, so a sequence such as "%41" in it isn't taken for a placeholder. An
    // IPv6 host needs its brackets to keep its colons apart from the port's.
    return QUrl(
        QStringLiteral("%1://%2:%3%4").arg(QLatin1StringView(m_tls ? "https" : "http"), host).arg(port()).arg(path));
}

void TestHttpServer::setResponse(const QByteArray &path, Response response)
{
    m_responses.insert(path, std::move(response));
}

int TestHttpServer::openConnections() const
{
    int open = 0;
    for (const QPointer<Connection> &connection : m_connections)
        open += connection && connection->isOpen() ? 1 : 0;
    return open;
}

// Deletes the connections at once, not deferred, so this doesn't belong in a handler, which runs
// inside one of them.
void TestHttpServer::closeAllConnections()
{
    for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
        if (connection)
            delete connection.data();
    }
    m_connections.clear();
}

void TestHttpServer::stallAllResponses()
{
    for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->stall();
    }
}

void TestHttpServer::resetAllConnections()
{
    // The list is emptied first: the connections count as gone at once, though their deletion is
    // deferred.
    const QList<QPointer<Connection>> connections = std::exchange(m_connections, {});
    for (const QPointer<Connection> &connection : connections) {
        if (connection)
            connection->reset();
    }
}

QByteArray TestHttpServer::gzip(QByteArrayView data)
{
    // zlib reads the format from the window bits: 16 added means a gzip wrapper, a plain value the
    // zlib wrapper that HTTP calls deflate, and a negative one no wrapper at all.
    return zlibCompressed(data, 16 + MAX_WBITS);
}

QByteArray TestHttpServer::deflate(QByteArrayView data)
{
    return zlibCompressed(data, MAX_WBITS);
}

QByteArray TestHttpServer::rawDeflate(QByteArrayView data)
{
    return zlibCompressed(data, -MAX_WBITS);
}

void TestHttpServer::accept()
{
    // One signal may stand for several waiting sockets. Entries of connections deleted since have
    // become null and are cleared out on the way.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.removeAll(nullptr);
        m_connections.append(new Connection(this, socket));
    }
}

// A response set for the path wins over the handler, and 404 is left for when there is neither.
TestHttpServer::Response TestHttpServer::responseFor(const Request &request) const
{
    const auto it = m_responses.constFind(request.path());
    if (it != m_responses.cend())
        return *it;
    if (m_handler)
        return m_handler(request);
    Response notFound;
    notFound.status = 404;
    notFound.body = "Not found";
    return notFound;
}

} // namespace testsupport
