#include "httpserver.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>

namespace zentavo::service {

namespace {

// After a refusal the peer may still be sending its body; reading it for a moment
// lets the answer arrive before the connection closes instead of being reset.
constexpr int kDrainTimeoutMs = 2'000;
constexpr qint64 kDrainMaxBytes = 8 * 1024 * 1024;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

} // namespace

QString HttpRequest::queryValue(const QString &key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QByteArray HttpRequest::cookie(const QByteArray &name) const
{
    const QList<QByteArray> parts = header("cookie").split(';');
    for (const QByteArray &part : parts) {
        const QByteArray item = part.trimmed();
        const qsizetype eq = item.indexOf('=');
        if (eq > 0 && item.left(eq) == name)
            return item.mid(eq + 1);
    }
    return {};
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::headerValue(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

HttpResponse HttpResponse::text(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", contentType);
    response.body = body;
    return response;
}

HttpResponse HttpResponse::redirect(const QByteArray &location)
{
    HttpResponse response;
    response.status = 303;
    response.setHeader("Location", location);
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.body = "See " + location + "\n";
    return response;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

QUrlQuery parseFormEncoded(const QByteArray &text)
{
    QByteArray spaced = text;
    spaced.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(spaced));
}

struct HttpServer::Connection
{
    QByteArray buffer;
    bool draining = false;
    qint64 drained = 0;
    QTimer *timer = nullptr;
};

HttpServer::HttpServer(Handler handler, ErrorHandler errorHandler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_errorHandler(std::move(errorHandler))
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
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

static HttpServer::Connection *connectionOf(QTcpSocket *socket)
{
    return static_cast<HttpServer::Connection *>(socket->property("zentavoConnection").value<void *>());
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *connection = new Connection;
        connection->timer = new QTimer(socket);
        connection->timer->setSingleShot(true);
        connection->timer->start(kIdleTimeoutMs);
        socket->setProperty("zentavoConnection", QVariant::fromValue<void *>(connection));
        connect(connection->timer, &QTimer::timeout, socket, &QTcpSocket::abort);
        // A client still reading a long answer is not idle.
        connect(socket, &QTcpSocket::bytesWritten, connection->timer, [connection] {
            if (!connection->draining)
                connection->timer->start(kIdleTimeoutMs);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [connection] { delete connection; });
    }
}

void HttpServer::onReadyRead(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    if (!connection)
        return;
    if (connection->draining) {
        connection->drained += socket->readAll().size();
        if (connection->drained > kDrainMaxBytes)
            socket->abort();
        return;
    }
    connection->buffer += socket->readAll();
    connection->timer->start(kIdleTimeoutMs);
    processBuffer(socket);
}

void HttpServer::processBuffer(QTcpSocket *socket)
{
    Connection *connection = connectionOf(socket);
    while (connection && !connection->draining && socket->state() == QAbstractSocket::ConnectedState) {
        QByteArray &buffer = connection->buffer;
        qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        qsizetype separatorLength = 4;
        const qsizetype bareEnd = buffer.indexOf("\n\n");
        if (bareEnd >= 0 && (headerEnd < 0 || bareEnd < headerEnd)) {
            headerEnd = bareEnd;
            separatorLength = 2;
        }
        if (headerEnd < 0) {
            if (buffer.size() > kMaxHeaderBytes)
                refuse(socket, 431, {});
            return;
        }
        if (headerEnd > kMaxHeaderBytes) {
            refuse(socket, 431, {});
            return;
        }

        QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        const QList<QByteArray> requestLine = lines.value(0).split(' ');
        if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
            refuse(socket, 400, {});
            return;
        }
        const QByteArray version = requestLine[2];
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            refuse(socket, 505, {});
            return;
        }

        HttpRequest request;
        request.method = requestLine[0];
        request.peer = socket->peerAddress();
        const QByteArray target = requestLine[1];
        const qsizetype questionMark = target.indexOf('?');
        const QByteArray rawPath = questionMark < 0 ? target : target.left(questionMark);
        request.path = QUrl::fromPercentEncoding(rawPath);
        if (questionMark >= 0)
            request.query = parseFormEncoded(target.mid(questionMark + 1));

        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.left(colon))) {
                refuse(socket, 400, request.path);
                return;
            }
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (request.headers.contains(name))
                request.headers[name] += (name == "cookie" ? "; " : ", ") + value;
            else
                request.headers.insert(name, value);
        }

        if (request.headers.contains("transfer-encoding")) {
            refuse(socket, 411, request.path);
            return;
        }
        qint64 contentLength = 0;
        if (request.headers.contains("content-length")) {
            const QByteArray text = request.headers.value("content-length");
            bool ok = !text.isEmpty() && text.size() <= 18;
            for (char c : text)
                ok = ok && c >= '0' && c <= '9';
            contentLength = ok ? text.toLongLong(&ok) : -1;
            if (!ok || contentLength < 0) {
                refuse(socket, 400, request.path);
                return;
            }
        }
        if (contentLength > kMaxBodyBytes) {
            refuse(socket, 413, request.path);
            return;
        }
        const qint64 total = headerEnd + separatorLength + contentLength;
        if (buffer.size() < total) {
            if (request.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0
                && buffer.size() == headerEnd + separatorLength && !socket->property("continued").toBool()) {
                socket->setProperty("continued", true);
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        request.body = buffer.mid(headerEnd + separatorLength, contentLength);
        buffer.remove(0, total);
        socket->setProperty("continued", false);

        const QByteArray connectionHeader = request.headers.value("connection").toLower();
        const bool keepAlive = version == "HTTP/1.1" ? !connectionHeader.contains("close")
                                                     : connectionHeader.contains("keep-alive");
        const bool headOnly = request.method == "HEAD";
        if (headOnly)
            request.method = "GET";
        const QPointer<QTcpSocket> guard(socket);
        const HttpResponse response = m_handler(request);
        if (!guard)
            return;
        send(socket, response, keepAlive, headOnly);
        if (!keepAlive)
            return;
        connection = connectionOf(socket);
    }
}

void HttpServer::refuse(QTcpSocket *socket, int status, const QString &path)
{
    QString shownPath = path;
    if (shownPath.isEmpty()) {
        // The request line may still name a path even when the rest is unusable; it
        // decides whether the refusal is written as JSON or as a page.
        Connection *connection = connectionOf(socket);
        const QByteArray firstLine = connection->buffer.left(connection->buffer.indexOf('\n'));
        const QByteArray target = firstLine.split(' ').value(1);
        shownPath = QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    }
    send(socket, m_errorHandler(status, shownPath), false, false);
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
    connection->buffer.clear();
    connection->timer->start(kDrainTimeoutMs);
    const auto finishWrite = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    if (socket->bytesToWrite() == 0)
        socket->flush();
    connect(socket, &QTcpSocket::bytesWritten, socket, finishWrite);
    socket->flush();
    finishWrite();
}

} // namespace zentavo::service
