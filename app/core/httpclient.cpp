/*
 * Carries out HTTP requests: an HttpTransfer on the caller's thread creates an HttpExchange, hands
 * it to CurlDriver's network thread and gets progress and outcome back through signals. The
 * exchange uses one libcurl handle per hop: startHop() sets it up, the callbacks judge and decode
 * the response, and hopDone() follows a redirect or ends the exchange. Callbacks can only stop a
 * hop, so they leave the reason in m_redirect, m_failure or m_skipBody, which hopDone() reads
 * before libcurl's own result. An outcome is reported through finish(), once, after which the
 * exchange deletes itself.
 */
#include "httpclient.h"

#include "bodydecoder.h"
#include "curldriver.h"

#include <QCoroSignal>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QTimer>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// The server may pick either encoding, so headersEnded() needs a decoder for both; one it does not
// know ends the exchange with unknownEncoding.
constexpr char kCompressionOffer[] = "gzip, deflate";

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttpScheme(const QUrl &url)
{
    return url.scheme() == "http"_L1 || url.scheme() == "https"_L1;
}

// A header name is an HTTP token; a value holds no control characters but tabs.
bool isToken(QByteArrayView name)
{
    static constexpr QByteArrayView extra = "!#$%&'*+-.^_`|~";
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !extra.contains(c))
            return false;
    }
    return true;
}

// Bytes from 0x80 up pass, so UTF-8 values are accepted. A line break is refused because it would
// end the field early and let the rest of the value act as another header line.
bool isFieldValue(QByteArrayView value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

bool named(const HttpHeader &header, QByteArrayView name)
{
    return header.first.compare(name, Qt::CaseInsensitive) == 0;
}

// Headers that describe the client rather than the caller's identity: they may follow a
// redirect to another host.
bool travelsEverywhere(const HttpHeader &header)
{
    return named(header, "Accept") || named(header, "Accept-Encoding") || named(header, "Content-Type")
        || named(header, "User-Agent");
}

// A missing port counts as 443 for https and 80 otherwise. An https address with port 443 written
// out therefore matches one without, while http and https on the same host, both without a port,
// compare 80 with 443 and differ.
bool sameHost(const QUrl &a, const QUrl &b)
{
    const auto port = [](const QUrl &url) { return url.port(url.scheme() == "https"_L1 ? 443 : 80); };
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QByteArray headerValue(const QList<HttpHeader> &headers, QByteArrayView name)
{
    QByteArray value;
    for (const HttpHeader &header : headers) {
        if (named(header, name))
            value = value.isEmpty() ? header.second : value + ", " + header.second;
    }
    return value;
}

// startHop() asks this on every hop, so a redirect's target passes the same checks as the caller's
// address.
std::optional<QString> requestProblem(const HttpRequest &request)
{
    if (!request.url.isValid() || !isHttpScheme(request.url) || request.url.host().isEmpty())
        return u"the address is not an http or https URL"_s;
    if (request.method != "GET" && request.method != "POST")
        return u"the method %1 is not supported"_s.arg(QString::fromLatin1(request.method));
    for (const HttpHeader &header : request.headers) {
        if (!isToken(header.first) || !isFieldValue(header.second))
            return u"a header holds a line break or another character headers may not hold"_s;
    }
    return std::nullopt;
}

HttpError makeError(HttpError::Kind kind, const QString &detail, const HttpLimits &limits)
{
    using Kind = HttpError::Kind;
    switch (kind) {
    case Kind::invalidRequest:
        return {kind, u"The request cannot be sent: %1."_s.arg(detail), detail};
    case Kind::connection:
        return {kind, u"The connection to the server failed: %1"_s.arg(detail), detail};
    case Kind::proxy:
        return {kind, u"The proxy server failed: %1"_s.arg(detail), detail};
    case Kind::tls:
        return {kind, u"The secure connection to the server failed: %1"_s.arg(detail), detail};
    case Kind::noResponse:
        return {kind, u"The server did not respond in time."_s};
    case Kind::stalled:
        return {kind, u"The transfer stopped: no data arrived in time."_s};
    case Kind::tooSlow:
        return {kind,
            u"The transfer was too slow: under %1 bytes per second for %2 seconds."_s.arg(limits.lowSpeedBytesPerSecond)
                .arg(limits.lowSpeedTime.count())};
    case Kind::timedOut:
        return {kind, u"The server did not answer within %1 seconds."_s.arg(double(limits.total.count()) / 1000.0)};
    case Kind::cutShort:
        return {kind, u"The connection closed before the whole answer arrived."_s};
    case Kind::invalidResponse:
        return {kind, u"The server sent an invalid response."_s, detail};
    case Kind::headTooLarge:
        return {kind,
            u"The server's headers are larger than %1, the most the player reads."_s.arg(
                QLocale::c().formattedDataSize(kHttpMaxHeadBytes, 0))};
    case Kind::noAnswer:
        return {kind, u"The server closed the connection without answering."_s};
    case Kind::damagedBody:
        return {kind, u"The server sent a damaged compressed body."_s};
    case Kind::unknownEncoding:
        return {kind, u"The server sent its answer in an encoding the player cannot read (%1)."_s.arg(detail), detail};
    case Kind::tooLarge:
        return {kind,
            u"The answer is larger than %1, the most the player accepts."_s.arg(
                QLocale::c().formattedDataSize(limits.maxBodyBytes, 0)),
            detail};
    case Kind::saveFailed:
        return {kind, u"Could not save the download: %1"_s.arg(detail), detail};
    case Kind::cancelled:
        return {kind, u"The transfer was cancelled."_s};
    }
    return {kind, detail, detail};
}

// Codes not listed, such as an unresolved host name, count as connection failures. hopDone() comes
// here only after the reasons recorded by the callbacks, so a deliberate stop is not reported as a
// write error.
HttpError::Kind kindOf(CURLcode code, long systemError)
{
    using Kind = HttpError::Kind;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return Kind::proxy;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return Kind::tls;
    case CURLE_PARTIAL_FILE:
        return Kind::cutShort;
    case CURLE_GOT_NOTHING:
        return Kind::noAnswer;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: // an HTTP/0.9 answer: no status line at all
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Kind::invalidResponse;
    case CURLE_RECV_ERROR:
        // A failing socket carries the system's error; broken chunked framing does not.
        return systemError != 0 ? Kind::connection : Kind::invalidResponse;
    case CURLE_OPERATION_TIMEDOUT: // only the low-speed limit is left to libcurl
        return Kind::tooSlow;
    case CURLE_URL_MALFORMAT:
        return Kind::invalidRequest;
    default:
        return Kind::connection;
    }
}

quint64 nextTransferId()
{
    static std::atomic<quint64> next {1};
    return next++;
}

// Each transfer copies the value when it starts, so a change affects only later transfers. While
// it is empty, startHop() leaves libcurl's default certificates in place.
QByteArray &certificateAuthorities()
{
    static QByteArray pem;
    return pem;
}

} // namespace

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return headerValue(headers, name);
}

void setHttpCertificateAuthorities(QByteArray pem)
{
    certificateAuthorities() = std::move(pem);
}

// The network thread's side of one exchange: its libcurl handle hop by hop, the redirect
// policy, the body's decoding and where it goes. Made on the caller's thread, then lives on
// the network thread until it has reported its outcome.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    // The timers and the file are children of this object, so they move with it when the driver
    // adopts it. The timers are armed later, on the network thread, because a QTimer must be
    // started in the thread it lives in.
    HttpExchange(quint64 id, HttpRequest request, QString filePath, qint64 progressUnit, QByteArray authorities)
        : m_id(id), m_request(std::move(request)), m_origin(m_request.url), m_originalHeaders(m_request.headers),
          m_filePath(std::move(filePath)), m_progressUnit(progressUnit), m_authorities(std::move(authorities))
    {
        for (QTimer *timer : {&m_responseTimer, &m_inactivityTimer, &m_totalTimer})
            timer->setSingleShot(true);
        connect(&m_responseTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::noResponse); });
        connect(&m_inactivityTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::stalled); });
        connect(&m_totalTimer, &QTimer::timeout, this, [this] { fail(HttpError::Kind::timedOut); });
    }

    // After finish() both steps find nothing to do. They matter for an exchange deleted without
    // it, which would otherwise leave a dangling pointer in running() and a handle whose callbacks
    // point to freed memory.
    ~HttpExchange() override
    {
        running().remove(m_id);
        stopHop();
    }

    // Network thread: the exchanges under way, by id, for cancelling.
    static QHash<quint64, HttpExchange *> &running()
    {
        static QHash<quint64, HttpExchange *> exchanges;
        return exchanges;
    }

    void start()
    {
        // Registered first, so that cancelling can find the exchange by its id. The total timer
        // starts once and runs on across redirects, unlike the response timer; a total of zero
        // sets no limit.
        running().insert(m_id, this);
        if (m_request.limits.total.count() > 0)
            m_totalTimer.start(m_request.limits.total);
        startHop();
    }

    void cancel() { fail(HttpError::Kind::cancelled); }

signals:
    void progressed(qint64 bytes);
    void finished(const zentavo::HttpOutcome &outcome);

private:
    [[nodiscard]] HttpError error(HttpError::Kind kind, const QString &detail = {}) const
    {
        return makeError(kind, detail, m_request.limits);
    }

    void startHop()
    {
        m_status = 0;
        m_headers.clear();
        m_headBytes = 0;
        m_redirect.reset();
        m_skipBody = false;
        m_decoder.reset();
        m_failure.reset();
        m_errorText[0] = '\0';
        if (const std::optional<QString> problem = requestProblem(m_request)) {
            finish(error(HttpError::Kind::invalidRequest, *problem));
            return;
        }
        m_easy = curl_easy_init();
        if (!m_easy) {
            finish(error(HttpError::Kind::connection, u"libcurl could not start a transfer."_s));
            return;
        }
        const HttpLimits &limits = m_request.limits;
        // libcurl copies the URL, so the temporary may go at once. The error buffer below is not
        // copied: it is a member because it must outlive the handle.
        curl_easy_setopt(m_easy, CURLOPT_URL, m_request.url.toEncoded().constData());
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpExchange::onHeader);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpExchange::onBody);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        // Without this, a proxy's answer to CONNECT would reach onHeader() and be taken for the
        // server's response.
        curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Redirects and decoding are ours: libcurl would carry custom headers to other hosts and
        // take a compressed body cut short for a whole one.
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, long(limits.lowSpeedBytesPerSecond));
        curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, long(limits.lowSpeedTime.count()));
        if (!m_authorities.isEmpty()) {
            // Copied by libcurl: the blob only lends it the bytes.
            curl_blob blob {
                const_cast<char *>(m_authorities.constData()), size_t(m_authorities.size()), CURL_BLOB_COPY};
            curl_easy_setopt(m_easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        // libcurl keeps only a pointer to this list, so it must stay alive as long as the handle
        // uses it; hopDone() and stopHop() free the handle first, then the list.
        m_headerList = headerList();
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);
        if (m_request.method == "POST") {
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            // The size has to be set before the body: CURLOPT_COPYPOSTFIELDS copies as many bytes
            // as the size set so far, and without one would stop at the first zero byte.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
            curl_easy_setopt(m_easy, CURLOPT_COPYPOSTFIELDS, m_request.body.constData());
        } else {
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        }
        // Covers connecting, sending and waiting until the final response's headers are complete;
        // interim responses do not stop it. Each hop gets the full time again.
        m_responseTimer.start(limits.response);
        if (!CurlDriver::instance().add(m_easy, [this](CURLcode code) { hopDone(code); }))
            finish(error(HttpError::Kind::connection, u"libcurl could not start a transfer."_s));
    }

    // The request's headers exactly: libcurl's own defaults (Accept, a form Content-Type,
    // Expect) are switched off unless the caller gave them.
    curl_slist *headerList() const
    {
        curl_slist *list = nullptr;
        const auto append = [&list](const QByteArray &line) { list = curl_slist_append(list, line.constData()); };
        for (const HttpHeader &header : m_request.headers) {
            // "Name:" alone would remove the header; "Name;" sends it empty.
            append(header.second.isEmpty() ? header.first + ';' : header.first + ": " + header.second);
        }
        const auto given = [this](QByteArrayView name) {
            return std::any_of(m_request.headers.cbegin(), m_request.headers.cend(),
                [name](const HttpHeader &header) { return named(header, name); });
        };
        if (!given("Accept"))
            append("Accept:");
        if (m_request.method == "POST") {
            if (!given("Content-Type"))
                append("Content-Type:");
            append("Expect:");
        }
        if (m_request.offerCompression && !given("Accept-Encoding"))
            append(QByteArray("Accept-Encoding: ") + kCompressionOffer);
        return list;
    }

    // Takes the handle out of the driver (it never reports) and frees it.
    void stopHop()
    {
        if (!m_easy)
            return;
        // libcurl wants an easy handle out of its multi handle before cleanup. It also forbids
        // removing one from inside its callbacks, so this must run from the event loop.
        CurlDriver::instance().remove(m_easy);
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headerList);
        m_easy = nullptr;
        m_headerList = nullptr;
    }

    // Returning fewer bytes than given makes libcurl end the transfer with a write error;
    // hopDone() then finds the real reason in the members set by takeHeaderLine().
    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        const size_t bytes = size * count;
        return static_cast<HttpExchange *>(self)->takeHeaderLine(QByteArrayView(data, qsizetype(bytes))) ? bytes : 0;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        const size_t bytes = size * count;
        return static_cast<HttpExchange *>(self)->takeBody(QByteArrayView(data, qsizetype(bytes))) ? bytes : 0;
    }

    bool takeHeaderLine(QByteArrayView line)
    {
        // Counts everything in the hop, interim responses included, so a long run of those cannot
        // get past the limit either.
        m_headBytes += line.size();
        if (m_headBytes > kHttpMaxHeadBytes) {
            m_failure = error(HttpError::Kind::headTooLarge);
            return false;
        }
        const QByteArrayView text = line.trimmed();
        if (text.startsWith("HTTP/")) { // the status line of a response, interim or final
            // An interim response such as 103 can bring fields of its own; clearing here leaves
            // just the final response's fields.
            m_headers.clear();
            return true;
        }
        if (!text.isEmpty()) {
            const qsizetype colon = text.indexOf(':');
            if (colon > 0)
                m_headers.append(
                    {text.first(colon).trimmed().toByteArray(), text.sliced(colon + 1).trimmed().toByteArray()});
            return true;
        }
        // The empty line ends a head, and only now is the status judged: 103 waits for the next
        // status line, 200 goes on to headersEnded().
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200)
            return true; // an interim response: the real one follows
        return headersEnded(int(status));
    }

    // The final response of this hop has its headers. False stops the hop here.
    bool headersEnded(int status)
    {
        m_responseTimer.stop();
        m_status = status;
        const HttpLimits &limits = m_request.limits;
        if (isRedirect(status)) {
            const QByteArray location = headerValue(m_headers, "location");
            const QUrl target = m_request.url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
            const bool downgrade = m_request.url.scheme() == "https"_L1 && target.scheme() != "https"_L1;
            // A redirect that may not be followed, such as one from https to http or one without a
            // Location, is no failure: the response goes on below like an ordinary answer.
            if (!location.isEmpty() && target.isValid() && isHttpScheme(target) && !target.host().isEmpty()
                && !downgrade) {
                if (m_redirectsLeft > 0) {
                    // Refusing the headers spares reading the redirect's body; hopDone() follows
                    // the target once libcurl has let go of the handle.
                    m_redirect = target;
                    return false;
                }
                m_redirectsExhausted = true;
            }
        }
        // Only a 2xx body may become the file. Another status ends the hop before a file is
        // created, and the caller gets status and headers in a response without an error.
        if (!m_filePath.isEmpty() && !(status >= 200 && status <= 299)) {
            m_skipBody = true;
            return false;
        }
        const QByteArray encoding = headerValue(m_headers, "content-encoding").trimmed().toLower();
        if (encoding.isEmpty() || encoding == "identity") {
            bool numeric = false;
            // Refuses an oversized body before reading it. This works only for unencoded bodies,
            // where Content-Length is the size keep() will count; without a numeric length, keep()
            // alone enforces the limit.
            const qint64 length = headerValue(m_headers, "content-length").toLongLong(&numeric);
            if (numeric && length > limits.maxBodyBytes) {
                m_failure = error(HttpError::Kind::tooLarge);
                return false;
            }
            m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::identity);
        } else if (encoding == "gzip" || encoding == "x-gzip") {
            m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::gzip);
        } else if (encoding == "deflate") {
            m_decoder = std::make_unique<BodyDecoder>(BodyDecoder::Kind::deflate);
        } else {
            m_failure = error(HttpError::Kind::unknownEncoding, QString::fromLatin1(encoding));
            return false;
        }
        m_inactivityTimer.start(limits.inactivity);
        return true;
    }

    bool takeBody(QByteArrayView encoded)
    {
        // Each piece restarts the clock, even one that decodes to nothing yet. A slow but steady
        // transfer is therefore left to the low-speed limit and the total timer.
        m_inactivityTimer.start(m_request.limits.inactivity);
        if (!m_decoder)
            return false;
        switch (m_decoder->decode(encoded, [this](QByteArrayView piece) { return keep(piece); })) {
        case BodyDecoder::Result::ok:
            return true;
        case BodyDecoder::Result::corrupt:
            m_failure = error(HttpError::Kind::damagedBody);
            return false;
        case BodyDecoder::Result::stopped: // keep() has said why
            return false;
        }
        return false;
    }

    bool keep(QByteArrayView piece)
    {
        // Counts decoded bytes, so a small compressed body that expands enormously is stopped too.
        // Reaching the limit exactly is allowed: with a limit of 100 and 90 held, a piece of 10 is
        // kept and one of 11 is refused whole.
        if (m_bodyBytes + piece.size() > m_request.limits.maxBodyBytes) {
            m_failure = error(HttpError::Kind::tooLarge);
            return false;
        }
        if (m_filePath.isEmpty()) {
            m_body.append(piece);
        } else {
            if (!m_file.isOpen() && !openFile())
                return false;
            if (m_file.write(piece.data(), piece.size()) != piece.size()) {
                m_failure = error(HttpError::Kind::saveFailed, m_file.errorString());
                return false;
            }
        }
        m_bodyBytes += piece.size();
        // Reports when the total enters a new unit, at most once per piece. With a unit of 1000
        // and pieces of 600, the totals 600, 1200, 1800 and 2400 give reports at 1200 and 2400. A
        // unit of zero turns reports off.
        if (m_progressUnit > 0 && m_bodyBytes / m_progressUnit > m_reportedUnits) {
            m_reportedUnits = m_bodyBytes / m_progressUnit;
            emit progressed(m_bodyBytes);
        }
        return true;
    }

    bool openFile()
    {
        m_file.setFileName(m_filePath);
        // NewOnly: a transfer never writes into a file it did not create.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        m_failure = error(HttpError::Kind::saveFailed, m_file.errorString());
        return false;
    }

    // The driver has already taken the handle out of the multi handle, so it is cleaned up
    // directly; clearing m_easy keeps stopHop() from freeing it again. The system error must be
    // read before the cleanup.
    void hopDone(CURLcode code)
    {
        long systemError = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &systemError);
        const QString detail
            = m_errorText[0] ? QString::fromLocal8Bit(m_errorText) : QString::fromLatin1(curl_easy_strerror(code));
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headerList);
        m_easy = nullptr;
        m_headerList = nullptr;
        m_responseTimer.stop();
        m_inactivityTimer.stop();

        // What the callbacks recorded comes before code: after a deliberate stop, code holds
        // merely the write error that the refusal produced.
        if (m_redirect) {
            follow(*m_redirect);
            return;
        }
        if (m_failure) {
            finish(*m_failure);
            return;
        }
        HttpOutcome outcome;
        outcome.response = HttpResponse {m_status, m_headers, m_body, m_bodyBytes, m_redirectsExhausted};
        if (m_skipBody) {
            finish(std::move(outcome));
            return;
        }
        if (code != CURLE_OK) {
            // libcurl keeps one header line of at most 100 KB: a longer one ends the hop "out of
            // memory" before the line reaches this exchange.
            if (code == CURLE_OUT_OF_MEMORY && m_status == 0) {
                finish(error(HttpError::Kind::headTooLarge));
                return;
            }
            finish(error(kindOf(code, systemError), detail));
            return;
        }
        // A success from libcurl is not enough, because a compressed stream can end early although
        // the transfer itself was whole. Without a decoder, no final response was accepted at all.
        if (!m_decoder || !m_decoder->isComplete()) {
            finish(error(m_decoder ? HttpError::Kind::cutShort : HttpError::Kind::invalidResponse));
            return;
        }
        if (!m_filePath.isEmpty()) {
            // An empty body never reaches keep(), so the file is created here and an empty
            // download still gives an empty file.
            if (!m_file.isOpen() && !openFile()) {
                finish(*m_failure);
                return;
            }
            const bool flushed = m_file.flush();
            const QString fileError = m_file.errorString();
            m_file.close();
            if (!flushed || m_file.error() != QFileDevice::NoError) {
                finish(error(HttpError::Kind::saveFailed, fileError));
                return;
            }
        }
        finish(std::move(outcome));
    }

    // The target refers to m_redirect, which startHop() resets, so nothing may use it after that
    // call.
    void follow(const QUrl &target)
    {
        --m_redirectsLeft;
        // A browser turns these into a GET without body; 307 and 308 keep method and body.
        if (m_request.method == "POST" && m_status != 307 && m_status != 308) {
            m_request.method = "GET";
            m_request.body.clear();
            // Stays set for later hops, because the headers are rebuilt each time from
            // m_originalHeaders, which still holds Content-Type.
            m_bodyDropped = true;
        }
        m_request.url = target;
        m_request.headers.clear();
        // Compared with the first address, not the previous hop: going from host A to B and back
        // to A drops a header such as Authorization at B and sends it again at A.
        const bool toOrigin = sameHost(m_origin, target);
        for (const HttpHeader &header : std::as_const(m_originalHeaders)) {
            if (m_bodyDropped && named(header, "Content-Type"))
                continue;
            if (toOrigin || travelsEverywhere(header))
                m_request.headers.append(header);
        }
        startHop();
    }

    // From the event loop only (timers, cancelling): never inside a libcurl callback.
    void fail(HttpError::Kind kind) { finish(error(kind)); }

    // Only the first call counts. The hop is stopped before the signal, so no callback follows the
    // outcome. Deletion is deferred because this can run inside a slot of the exchange's own
    // timers. An open file is closed but not deleted, so after a failure it keeps the pieces
    // already written.
    void finish(HttpOutcome outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_responseTimer.stop();
        m_inactivityTimer.stop();
        m_totalTimer.stop();
        stopHop();
        if (m_file.isOpen())
            m_file.close();
        running().remove(m_id);
        emit finished(outcome);
        deleteLater();
    }

    void finish(const HttpError &failure) { finish(HttpOutcome {{}, failure}); }

    const quint64 m_id;
    HttpRequest m_request; // as sent in the current hop
    // The constructor fills this and the original headers from m_request, so both must stay
    // declared after it.
    const QUrl m_origin;
    const QList<HttpHeader> m_originalHeaders;
    const QString m_filePath;
    const qint64 m_progressUnit;
    const QByteArray m_authorities;
    int m_redirectsLeft = kHttpMaxRedirects;
    bool m_bodyDropped = false;
    bool m_finished = false;

    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    char m_errorText[CURL_ERROR_SIZE] {};
    QTimer m_responseTimer {this};
    QTimer m_inactivityTimer {this};
    QTimer m_totalTimer {this};

    // The current hop's response.
    int m_status = 0;
    QList<HttpHeader> m_headers;
    qint64 m_headBytes = 0;
    std::optional<QUrl> m_redirect;
    bool m_redirectsExhausted = false;
    bool m_skipBody = false;
    std::unique_ptr<BodyDecoder> m_decoder;
    std::optional<HttpError> m_failure; // decided inside a libcurl callback

    QByteArray m_body;
    QFile m_file {this};
    qint64 m_bodyBytes = 0;
    qint64 m_reportedUnits = 0;
};

HttpTransfer::HttpTransfer(HttpRequest request, QObject *parent) : QObject(parent), m_request(std::move(request))
{ }

HttpTransfer::HttpTransfer(HttpRequest request, QString filePath, qint64 progressUnit, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_filePath(std::move(filePath)), m_progressUnit(progressUnit)
{ }

HttpTransfer::~HttpTransfer()
{
    if (m_started && !m_finished)
        stopExchange();
}

// The id is looked up on the network thread, where exchanges end and delete themselves; a pointer
// kept here could be stale by then. An id no longer listed leaves nothing to cancel.
void HttpTransfer::stopExchange() const
{
    CurlDriver::instance().post([id = m_id] {
        if (HttpExchange *exchange = HttpExchange::running().value(id))
            exchange->cancel();
    });
}

void HttpTransfer::start()
{
    if (m_started)
        return;
    m_started = true;
    // The outcome crosses threads, so Qt queues the signal and needs the type registered to copy
    // its argument.
    static const int outcomeType = qRegisterMetaType<HttpOutcome>();
    Q_UNUSED(outcomeType);
    m_id = nextTransferId();
    // The request is moved out, so a transfer can start just once. The exchange has no parent, as
    // adopt() requires, and deletes itself in finish().
    auto *exchange = new HttpExchange(m_id, std::move(m_request), m_filePath, m_progressUnit, certificateAuthorities());
    connect(exchange, &HttpExchange::progressed, this, [this](qint64 bytes) {
        // Reports already queued when cancel() was called still arrive and are dropped here.
        if (!m_finished)
            emit progress(bytes);
    });
    connect(exchange, &HttpExchange::finished, this, &HttpTransfer::onFinished);
    CurlDriver &driver = CurlDriver::instance();
    driver.adopt(exchange);
    driver.post([exchange] { exchange->start(); });
}

// Settles the transfer at once, without waiting for the exchange, whose own outcome onFinished()
// later ignores. Setting m_started even when nothing ran turns a later start() into a no-op, so
// result() throws the cancellation.
void HttpTransfer::cancel()
{
    if (m_finished)
        return;
    if (m_started)
        stopExchange();
    m_started = true;
    onFinished(HttpOutcome {{}, makeError(HttpError::Kind::cancelled, {}, m_request.limits)});
}

void HttpTransfer::onFinished(const HttpOutcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    // Stored before the signal, because result() reads it as soon as the signal resumes it.
    m_outcome = outcome;
    emit finished();
}

// Starts the transfer if needed; on a finished one it answers from the stored outcome. The
// exchange's outcome arrives through the caller's event loop, so it cannot slip in between the
// check and the await.
QCoro::Task<HttpResponse> HttpTransfer::result()
{
    start();
    if (!m_finished)
        co_await qCoro(this, &HttpTransfer::finished);
    if (m_outcome.error)
        throw *m_outcome.error;
    co_return m_outcome.response;
}

// The transfer lives in the coroutine's frame and so lasts through the await.
QCoro::Task<HttpResponse> httpFetch(HttpRequest request)
{
    HttpTransfer transfer(std::move(request));
    co_return co_await transfer.result();
}

} // namespace zentavo

#include "httpclient.moc"
