/*
 * Turns the bytes of one connection into requests and supplies the helpers for reading them and
 * building answers. Received bytes go in through append(); next() finds the end of the headers,
 * has parseHead() check and store them, then waits for the announced body before handing the
 * request out. Positions are kept relative to the start of the current request, so the buffer can
 * be compacted between calls. A refusal is final: the reader repeats its status from then on.
 */
#include "http.h"

#include <QUrl>

#include <cstring>

namespace zentavo::service {

namespace {

bool isTokenChar(char c)
{
    // Space, colon, control characters and bytes above ASCII all fail here, which is what lets
    // isToken() reject malformed methods and header names.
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

QString decodedPath(QByteArrayView target)
{
    const qsizetype questionMark = target.indexOf('?');
    // The query is cut off before decoding, so an encoded question mark stays part of the path:
    // /a%3Fb?c=1 gives /a?b.
    return QUrl::fromPercentEncoding(target.first(questionMark < 0 ? target.size() : questionMark).toByteArray());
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
        // Splits at the first equals sign, so a value may contain more of them: b=x=y gives x=y.
        // Names are case-sensitive, an item without a name is skipped, and the first match wins.
        if (eq > 0 && item.left(eq) == name)
            return item.mid(eq + 1);
    }
    return {};
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Replaces the first header of that name in place and leaves later ones alone; repeated
    // headers are made with addHeader().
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
    // With 303 the browser fetches the new location with GET even after a POST, so reloading that
    // page does not send the form again.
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
    // Done before percent-decoding, so an encoded plus survives: a+b%2Bc reads as "a b+c" through
    // queryValue().
    spaced.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(spaced));
}

QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // A dual-stack socket reports IPv4 peers in mapped form, which does not compare equal to the
    // plain one; proxy lists and per-client counts need a single form.
    return isV4 ? QHostAddress(v4) : address;
}

QByteArray clientNetworkKey(const QHostAddress &address)
{
    const QHostAddress plain = plainAddress(address);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = plain.toIPv4Address();
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
    const Q_IPV6ADDR v6 = plain.toIPv6Address();
    // Eight bytes are the first 64 bits of the address. IPv4 keys are four bytes long, so the two
    // kinds cannot collide.
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8);
}

void HttpRequestReader::append(QByteArrayView bytes)
{
    // Dropping the consumed part costs no more than the bytes consumed since the last time.
    if (m_offset > 0 && m_offset >= pendingBytes()) {
        // Moves the unread rest to the front. With 3000 bytes consumed and 1000 pending, 1000 are
        // moved; the other way round nothing happens yet. m_scanned and bodyStart count from
        // m_offset and stay valid.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

bool HttpRequestReader::takeContinue()
{
    // Needs a preceding next() to have parsed the headers. Pending bytes equal to bodyStart mean
    // that no body byte has arrived, so the client may still be waiting.
    if (!m_head || !m_head->expectsContinue || m_continueSent || m_head->contentLength == 0
        || pendingBytes() != m_head->bodyStart)
        return false;
    m_continueSent = true;
    return true;
}

HttpRequestReader::Next HttpRequestReader::next()
{
    if (m_refused)
        return refuse(m_refused, {});
    if (!m_head) {
        // Lines end in LF with an optional CR; the headers end at the first empty line.
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        // Looks one byte past the limit, so that 16385 bytes without an end are refused with 431
        // while 16384 still wait for more.
        const qsizetype lastLineEnd = qMin(size, m_offset + kMaxHeaderBytes + 1);
        qsizetype at = m_offset + m_scanned;
        qsizetype headerEnd = -1;
        qsizetype bodyStart = -1;
        while (at < lastLineEnd) {
            const void *found = std::memchr(data + at, '\n', size_t(lastLineEnd - at));
            if (!found) {
                at = lastLineEnd;
                break;
            }
            const qsizetype lineEnd = static_cast<const char *>(found) - data;
            // Skips an optional CR after the LF. In "A\r\n\r\nB" the first LF is at 2, afterCr is
            // 4 and holds an LF, so the headers end at 2 and the body starts at 5.
            const qsizetype afterCr = lineEnd + 1 < size && data[lineEnd + 1] == '\r' ? lineEnd + 2 : lineEnd + 1;
            if (afterCr >= size) {
                // Stays on this LF rather than after it, so the next call finds it again and can
                // judge the line that follows.
                at = lineEnd; // the bytes that decide whether the next line is empty are still to come
                break;
            }
            if (data[afterCr] == '\n') {
                headerEnd = lineEnd;
                bodyStart = afterCr + 1;
                break;
            }
            at = lineEnd + 1;
        }
        if (headerEnd < 0) {
            m_scanned = at - m_offset;
            if (m_scanned > kMaxHeaderBytes)
                return refuse(431, pendingPath());
            return {};
        }
        const Next refusal = parseHead(headerEnd - m_offset, bodyStart - m_offset);
        if (refusal.kind == Next::Kind::Refusal)
            return refusal;
    }

    const qint64 total = m_head->bodyStart + m_head->contentLength;
    if (pendingBytes() < total)
        return {};
    Next result;
    result.kind = Next::Kind::Request;
    result.request = std::move(m_head->request);
    // Copies the body out before the offset moves on. Bytes after it belong to a pipelined request
    // and remain in the buffer for the next call.
    result.request.body = m_buffer.mid(m_offset + m_head->bodyStart, m_head->contentLength);
    result.keepAlive = m_head->keepAlive;
    result.headOnly = m_head->headOnly;
    m_offset += total;
    m_scanned = 0;
    m_head.reset();
    m_continueSent = false;
    return result;
}

HttpRequestReader::Next HttpRequestReader::parseHead(qsizetype headerLength, qsizetype bodyStart)
{
    QList<QByteArray> lines = m_buffer.sliced(m_offset, headerLength).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A CR that ends no line, or a NUL, is read differently by different parsers: a proxy
        // and this service could disagree on where a header, or the request, ends.
        if (line.contains('\r') || line.contains('\0'))
            return refuse(400, pendingPath());
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    // Exactly two single spaces are accepted; a doubled one yields four parts and a 400. Targets
    // in absolute form or a lone asterisk are refused too.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/'))
        return refuse(400, pendingPath());
    const QByteArray &target = requestLine[1];
    const QByteArray &version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(505, decodedPath(target));

    // Filled locally and moved to m_head only at the end, so a refused request leaves no
    // half-parsed headers behind.
    Head head;
    HttpRequest &request = head.request;
    request.method = requestLine[0];
    request.path = decodedPath(target);
    const qsizetype questionMark = target.indexOf('?');
    if (questionMark >= 0)
        request.query = parseFormEncoded(target.mid(questionMark + 1));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // The token check also rejects a space before the colon and folded lines, which begin with
        // a blank.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refuse(400, request.path);
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Two Host headers name two different targets; which one a proxy routed by is unknown.
        if (name == "host" && request.headers.contains(name))
            return refuse(400, request.path);
        // Cookies are joined with a semicolon because cookie() splits there. Two Content-Length
        // headers of 5 become "5, 5", which fails the digit check below.
        if (request.headers.contains(name))
            request.headers[name] += (name == "cookie" ? "; " : ", ") + value;
        else
            request.headers.insert(name, value);
    }

    // HTTP/1.1 requires the Host header (it may be empty); HTTP/1.0 predates it.
    if (version == "HTTP/1.1" && !request.headers.contains("host"))
        return refuse(400, request.path);
    // Refuses every transfer coding, so Content-Length alone decides where a body ends.
    if (request.headers.contains("transfer-encoding"))
        return refuse(411, request.path);
    if (request.headers.contains("content-length")) {
        const QByteArray text = request.headers.value("content-length");
        // Eighteen digits fit a qint64, so the conversion cannot overflow. Signs, blanks and an
        // empty value are refused.
        bool ok = !text.isEmpty() && text.size() <= 18;
        for (char c : text)
            ok = ok && c >= '0' && c <= '9';
        head.contentLength = ok ? text.toLongLong(&ok) : -1;
        if (!ok || head.contentLength < 0)
            return refuse(400, request.path);
    }
    // A limit set per path can only lower the maximum: the server buffers at most
    // kMaxRequestBytes, and a larger body would never complete.
    const qsizetype bodyLimit = m_bodyLimit ? qMin(m_bodyLimit(request.path), kMaxBodyBytes) : kMaxBodyBytes;
    if (head.contentLength > bodyLimit)
        return refuse(413, request.path);

    const QByteArray connection = request.headers.value("connection").toLower();
    head.keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    head.expectsContinue = request.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    if (request.method == "HEAD") {
        // Handlers see only GET; headOnly tells the server to send the headers without the body.
        request.method = "GET";
        head.headOnly = true;
    }
    head.bodyStart = bodyStart;
    m_head = std::move(head);
    return {};
}

HttpRequestReader::Next HttpRequestReader::refuse(int status, const QString &path)
{
    m_refused = status;
    Next result;
    result.kind = Next::Kind::Refusal;
    result.status = status;
    result.path = path;
    return result;
}

QString HttpRequestReader::pendingPath() const
{
    // Even an unusable request usually names its path, which decides whether the refusal
    // is written as JSON or as a page.
    const QByteArrayView rest = QByteArrayView(m_buffer).sliced(m_offset).first(qMin(pendingBytes(), kMaxHeaderBytes));
    // Without a line end yet, whatever has arrived is used, so the path may be cut short: "GET
    // /da" gives /da.
    const qsizetype lineEnd = rest.indexOf('\n');
    const QList<QByteArray> parts = rest.first(lineEnd < 0 ? rest.size() : lineEnd).toByteArray().split(' ');
    return parts.size() > 1 ? decodedPath(parts[1]) : QString();
}

} // namespace zentavo::service
