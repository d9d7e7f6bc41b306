/*
 * Performs one HTTP/1.1 GET directly on a socket, follows redirects and passes the decoded body on
 * piece by piece. connectHop() opens the socket, sendRequest() writes once the connection is
 * ready, and onReadyRead() feeds what arrives to takeHead() until a final head is found, then to
 * takeBody(). m_state decides which of these steps may act, and m_buffer carries bytes not yet
 * understood from one read to the next. Success and failure both end in finish(), which takes
 * effect once, closes the socket and emits finished().
 */
#include "playlisthttpget.h"

#include <QTcpSocket>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include "core/bodydecoder.h"

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// What the socket may hold before it stops reading from the network: the body waits in the
// connection, not in memory, when the disk is slower than the network.
constexpr qint64 kReadBufferSize = 256 * 1024;
// A status line and headers longer than this are no HTTP response.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// Limit on the bytes that may wait in m_buffer for the line feed of a chunk-size or trailer line.
constexpr qsizetype kMaxChunkLineBytes = 4 * 1024;

// 300 and 304 are left out: neither tells the client to go to another address by itself.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Repeated headers are joined with ", ", as HTTP allows for lists. Two Content-Length headers of 5
// thus become "5, 5", which is no number, and beginBody() rejects the response. An absent header
// and an empty one look the same.
QByteArray headerValue(const QList<PlaylistHttpGet::Header> &headers, QByteArrayView name)
{
    QByteArray value;
    for (const PlaylistHttpGet::Header &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            value = value.isEmpty() ? header.second : value + ", " + header.second;
    }
    return value;
}

} // namespace

PlaylistHttpGet::PlaylistHttpGet(QUrl url, QList<Header> headers, Timings timings, int maxRedirects, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_headers(std::move(headers)), m_timings(timings),
      m_redirectsLeft(maxRedirects)
{
    m_responseTimer.setSingleShot(true);
    m_inactivityTimer.setSingleShot(true);
    connect(&m_responseTimer, &QTimer::timeout, this, [this] { finish(noResponseMessage()); });
    connect(&m_inactivityTimer, &QTimer::timeout, this, [this] { finish(stalledMessage()); });
}

// Does not emit finished(); closeSocket() cuts the signal connections first, so no slot runs on an
// object being destroyed.
PlaylistHttpGet::~PlaylistHttpGet()
{
    closeSocket();
}

QString PlaylistHttpGet::cutShortMessage()
{
    return u"The connection closed before the whole playlist arrived."_s;
}

QString PlaylistHttpGet::noResponseMessage()
{
    return u"The playlist server did not respond in time."_s;
}

QString PlaylistHttpGet::stalledMessage()
{
    return u"The playlist download stopped: no data arrived in time."_s;
}

QString PlaylistHttpGet::invalidResponseMessage()
{
    return u"The playlist server sent an invalid response."_s;
}

// Works once per object, since the state never returns to idle. After an abort() that came first
// it does nothing.
void PlaylistHttpGet::start()
{
    if (m_state == State::idle)
        connectHop();
}

void PlaylistHttpGet::abort(const QString &error)
{
    finish(error);
}

// Runs for the first request and again for each redirect, so everything that belongs to one
// response is reset here. Bytes left from the previous hop would otherwise be read as the new
// head.
void PlaylistHttpGet::connectHop()
{
    closeSocket();
    m_state = State::awaitingHead;
    m_buffer.clear();
    m_framing = Framing::none;
    m_chunkState = ChunkState::size;
    m_decoder.reset();
    // Started before the connection, so the limit covers name lookup, connecting and the TLS
    // handshake as well as the head. It starts anew on each hop: with 30 seconds and two redirects
    // the whole wait can approach 90.
    m_responseTimer.start(m_timings.response);

    const bool tls = m_url.scheme() == "https"_L1;
#if QT_CONFIG(ssl)
    QTcpSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
#else
    if (tls) {
        finish(u"This system cannot open https connections."_s);
        return;
    }
    auto *socket = new QTcpSocket(this);
#endif
    m_socket = socket;
    socket->setReadBufferSize(kReadBufferSize);
    connect(socket, &QTcpSocket::readyRead, this, &PlaylistHttpGet::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &PlaylistHttpGet::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &PlaylistHttpGet::onSocketError);
    const QString host = m_url.host();
    const auto port = quint16(m_url.port(tls ? 443 : 80));
#if QT_CONFIG(ssl)
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        // connected() comes before the TLS handshake, so the request waits for encrypted()
        // instead.
        connect(ssl, &QSslSocket::encrypted, this, &PlaylistHttpGet::sendRequest);
        ssl->connectToHostEncrypted(host, port);
        return;
    }
#endif
    connect(socket, &QTcpSocket::connected, this, &PlaylistHttpGet::sendRequest);
    socket->connectToHost(host, port);
}

void PlaylistHttpGet::sendRequest()
{
    if (!m_socket || m_state != State::awaitingHead)
        return;
    // The fully encoded form is plain ASCII, so toLatin1() loses nothing. An empty path must
    // become "/", because the request line needs a target.
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray request = "GET " + target
        + " HTTP/1.1\r\nHost: " + m_url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const Header &header : std::as_const(m_headers))
        request += header.first + ": " + header.second + "\r\n";
    request += "\r\n";
    m_socket->write(request);
}

void PlaylistHttpGet::onReadyRead()
{
    if (!m_socket || m_state == State::finished)
        return;
    QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    if (m_state == State::awaitingHead) {
        m_buffer += bytes;
        // takeHead() answers true only after an interim response, when the next head may already
        // be in the buffer.
        while (m_state == State::awaitingHead && takeHead()) { }
        return;
    }
    if (m_state == State::readingBody) {
        // Any arrival restarts the wait, however few bytes it brings.
        m_inactivityTimer.start(m_timings.inactivity);
        takeBody(std::move(bytes));
    }
}

bool PlaylistHttpGet::takeHead()
{
    // The head ends at the first empty line; bare line feeds are tolerated.
    const qsizetype crlf = m_buffer.indexOf("\n\r\n");
    const qsizetype lf = m_buffer.indexOf("\n\n");
    qsizetype end = -1;
    qsizetype separator = 0;
    // The earlier separator wins, since a later one may belong to the body. In "A: b\r\n\r\nbody"
    // the match is at 5 and 3 bytes are skipped; the carriage return left at the end of the last
    // line is trimmed below.
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        end = crlf;
        separator = 3;
    } else if (lf >= 0) {
        end = lf;
        separator = 2;
    }
    // The limit holds for a head still growing as well as for a complete one that arrived in one
    // large read.
    if (end < 0 ? m_buffer.size() > kMaxHeadBytes : end > kMaxHeadBytes) {
        finish(invalidResponseMessage());
        return false;
    }
    if (end < 0)
        return false;
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    // What remains is the start of the body or, after an interim response, of the next head.
    m_buffer.remove(0, end + separator);

    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool numeric = false;
    // value(1) is empty when the line has no second word, so the conversion fails and the response
    // is rejected. The reason phrase is ignored.
    const int status = statusLine.value(1).toInt(&numeric);
    if (!statusLine.first().startsWith("HTTP/1.") || !numeric || status < 100 || status > 599) {
        finish(invalidResponseMessage());
        return false;
    }
    QList<Header> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (status < 200) {
        if (status == 101) { // a protocol switch nobody asked for
            finish(invalidResponseMessage());
            return false;
        }
        return true; // an interim response: the real one follows
    }

    const QByteArray location = headerValue(headers, "location");
    // A redirect without a Location, beyond the allowed number or to an address that cannot be
    // followed is treated as the final response, and m_onStatus gets its 3xx status.
    if (isRedirect(status) && !location.isEmpty() && m_redirectsLeft > 0) {
        const QUrl target = m_url.resolved(QUrl(QString::fromLatin1(location), QUrl::TolerantMode));
        const QString scheme = target.scheme();
        // Once a hop uses https, a redirect back to http is not followed.
        const bool followable = target.isValid() && !target.host().isEmpty()
            && (scheme == "https"_L1 || (scheme == "http"_L1 && m_url.scheme() == "http"_L1));
        if (followable) {
            --m_redirectsLeft;
            m_url = target;
            connectHop();
            // The state is awaitingHead again, but the new head comes from the new socket, so the
            // caller's loop has to stop.
            return false;
        }
    }
    beginBody(status, headers);
    return false;
}

void PlaylistHttpGet::beginBody(int status, const QList<Header> &headers)
{
    m_state = State::readingBody;
    m_responseTimer.stop();
    // The status is reported before any body byte, so its receiver can refuse the response by
    // returning an error.
    if (m_onStatus) {
        if (std::optional<QString> error = m_onStatus(status)) {
            finish(std::move(error));
            return;
        }
    }

    // Just one coding is understood; a list such as "gzip, gzip" matches no branch and ends with
    // the encoding message.
    const QByteArray encoding = headerValue(headers, "content-encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity") {
        m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::identity);
    } else if (encoding == "gzip" || encoding == "x-gzip") {
        m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::gzip);
    } else if (encoding == "deflate") {
        m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::deflate);
    } else {
        finish(u"The playlist server sent the playlist in an encoding the player cannot read (%1)."_s.arg(
            QString::fromLatin1(encoding)));
        return;
    }

    const QByteArray transferEncoding = headerValue(headers, "transfer-encoding").trimmed().toLower();
    const QByteArray length = headerValue(headers, "content-length");
    // The order is that of HTTP: a status without a body comes first, then Transfer-Encoding,
    // which overrides Content-Length, and without either the body lasts until the connection
    // closes.
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
    } else if (!transferEncoding.isEmpty()) {
        m_framing = transferEncoding.endsWith("chunked") ? Framing::chunked : Framing::untilClose;
    } else if (!length.isEmpty()) {
        bool valid = false;
        m_remaining = length.trimmed().toLongLong(&valid);
        if (!valid || m_remaining < 0) {
            finish(invalidResponseMessage());
            return;
        }
        // A length of 0 must end at once: no further bytes would come to trigger the end in
        // takeBody().
        m_framing = m_remaining == 0 ? Framing::none : Framing::length;
    } else {
        m_framing = Framing::untilClose;
    }
    if (m_framing == Framing::none) {
        endOfBody();
        return;
    }
    m_inactivityTimer.start(m_timings.inactivity);
    // These body bytes arrived together with the head. The buffer is emptied by the exchange
    // because the chunked path appends its argument to m_buffer and would otherwise hold them
    // twice.
    if (!m_buffer.isEmpty())
        takeBody(std::exchange(m_buffer, {}));
}

void PlaylistHttpGet::takeBody(QByteArray bytes)
{
    switch (m_framing) {
    case Framing::none:
        return;
    case Framing::untilClose:
        deliver(bytes);
        return;
    case Framing::length: {
        // Bytes beyond the announced length are dropped: with 10 remaining and 15 received, 10 are
        // delivered and the body ends.
        const qint64 take = std::min<qint64>(m_remaining, bytes.size());
        if (!deliver(QByteArrayView(bytes).first(take)))
            return;
        m_remaining -= take;
        if (m_remaining == 0)
            endOfBody();
        return;
    }
    case Framing::chunked:
        break;
    }

    m_buffer += bytes;
    // Marks how far the buffer has been consumed. The consumed part is removed once after the
    // loop, so the views given to deliver() stay valid and the rest is not moved for each chunk.
    qsizetype at = 0;
    const auto takeLine = [this, &at](QByteArray *line) {
        const qsizetype end = m_buffer.indexOf('\n', at);
        if (end < 0)
            return false;
        *line = m_buffer.mid(at, end - at).trimmed();
        at = end + 1;
        return true;
    };
    // "5\r\nhello\r\n0\r\n\r\n" goes through size (5), data (hello), dataEnd (the empty line),
    // size (0) and trailer, whose empty line ends the body. m_chunkState and m_remaining keep the
    // position when a read stops anywhere in between.
    while (m_state == State::readingBody) {
        QByteArray line;
        if (m_chunkState == ChunkState::data) {
            if (at == m_buffer.size())
                break;
            // A chunk is passed on as it arrives, not collected first, so its size does not decide
            // how much memory is used.
            const qint64 take = std::min<qint64>(m_remaining, m_buffer.size() - at);
            if (!deliver(QByteArrayView(m_buffer).sliced(at, take)))
                return;
            at += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_chunkState = ChunkState::dataEnd;
            continue;
        }
        if (!takeLine(&line)) {
            if (m_buffer.size() - at > kMaxChunkLineBytes)
                finish(invalidResponseMessage());
            break;
        }
        if (m_chunkState == ChunkState::size) {
            // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" means 26
            // bytes.
            const qsizetype extension = line.indexOf(';');
            bool valid = false;
            m_remaining = (extension >= 0 ? line.left(extension) : line).trimmed().toLongLong(&valid, 16);
            if (!valid || m_remaining < 0) {
                finish(invalidResponseMessage());
                return;
            }
            m_chunkState = m_remaining == 0 ? ChunkState::trailer : ChunkState::data;
        } else if (m_chunkState == ChunkState::dataEnd) {
            if (!line.isEmpty()) {
                finish(invalidResponseMessage());
                return;
            }
            m_chunkState = ChunkState::size;
        } else if (line.isEmpty()) { // the empty line after the last chunk's trailers
            endOfBody();
            return;
        }
    }
    if (m_state == State::readingBody)
        m_buffer.remove(0, at);
}

// False means that finish() has already run, so callers return without touching the body any
// further.
bool PlaylistHttpGet::deliver(QByteArrayView encoded)
{
    std::optional<QString> sinkError;
    const BodyDecoder::Result result = m_decoder->decode(encoded, [this, &sinkError](QByteArrayView piece) {
        if (m_onBody)
            sinkError = m_onBody(piece);
        // False stops the decoder, and the sink's own error is then reported below instead of a
        // damaged body.
        return !sinkError;
    });
    if (result == BodyDecoder::Result::ok)
        return true;
    finish(result == BodyDecoder::Result::corrupt
            ? std::optional(u"The playlist server sent a damaged compressed body."_s)
            : sinkError);
    return false;
}

void PlaylistHttpGet::endOfBody()
{
    // Even when the framing ended properly, a compressed stream that has not reached its own end
    // counts as cut short.
    finish(m_decoder && !m_decoder->isComplete() ? std::optional(cutShortMessage()) : std::nullopt);
}

void PlaylistHttpGet::onDisconnected()
{
    if (m_state == State::finished)
        return;
    // The last bytes may still be in the socket. Reading them can complete the head or the whole
    // body, so the state is tested again below.
    if (m_socket && m_socket->bytesAvailable() > 0)
        onReadyRead();
    // A close is the regular end only for a body framed by it; with a length or chunks it means
    // that data is missing. An empty buffer here means that no part of an awaited head came.
    if (m_state == State::awaitingHead)
        finish(m_buffer.isEmpty() ? u"The playlist server closed the connection without answering."_s
                                  : invalidResponseMessage());
    else if (m_state == State::readingBody && m_framing == Framing::untilClose)
        endOfBody();
    else if (m_state == State::readingBody)
        finish(cutShortMessage());
}

void PlaylistHttpGet::onSocketError()
{
    if (!m_socket || m_state == State::finished)
        return;
    // The end of the connection, orderly or not: what it means depends on the framing.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // The socket may also emit disconnected() for the same close; once finish() has run, that
        // second call has no effect.
        onDisconnected();
        return;
    }
    finish(m_socket->errorString());
}

void PlaylistHttpGet::finish(std::optional<QString> error)
{
    if (m_state == State::finished)
        return;
    // Set before anything else, so calls that come back in while closing or from a listener return
    // at once. An absent m_error means success.
    m_state = State::finished;
    m_error = std::move(error);
    m_responseTimer.stop();
    m_inactivityTimer.stop();
    closeSocket();
    // Comes last, when state and error are settled. Callers such as takeBody() still read m_state
    // afterwards, so a slot must not delete this object directly; deleteLater() is the way.
    emit finished();
}

void PlaylistHttpGet::closeSocket()
{
    if (!m_socket)
        return;
    // abort() can emit disconnected(), which would lead back into onDisconnected(), so the
    // connections go first. deleteLater() is needed because this may run inside one of the
    // socket's own signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

} // namespace zentavo
