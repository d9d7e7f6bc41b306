#include "testhttpserver.h"
#include "testsupport.h"

#include "core/httpclient.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;
using zentavo::HttpError;
using zentavo::HttpHeader;
using zentavo::HttpRequest;
using zentavo::HttpResponse;
using Response = TestHttpServer::Response;
using Headers = QList<HttpHeader>;

// Lets these types be columns of a data table, whose cells QTest finds by meta type. The macro has
// to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(zentavo::HttpLimits)

namespace {

// What became of one transfer. After capture() has run to its end, finished is true and either
// response or error is set. If the task gave no value, for instance because its time ran out, all
// three keep their defaults, which is how a test tells a hang from a failure.
struct Outcome {
    bool finished = false;
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;

    // Empty without an error, so it can serve as the message of a QVERIFY2 whatever happened.
    [[nodiscard]] QString errorText() const { return error ? error->message() : QString(); }
};

// Catches HttpError alone; an exception of another type leaves through the task. The transfer is
// taken by pointer and used after the suspension, so it must outlive the task.
QCoro::Task<Outcome> capture(zentavo::HttpTransfer *transfer)
{
    Outcome outcome;
    try {
        outcome.response = co_await transfer->result();
    } catch (const HttpError &error) {
        outcome.error = error;
    }
    outcome.finished = true;
    co_return outcome;
}

// Blocks the test until the transfer ends, for 20 seconds at most, far beyond the short limits the
// failing rows set. A task without a value becomes a default Outcome, so callers needn't unwrap an
// optional. It also works on a transfer that has already ended, as the cancel test shows.
Outcome run(zentavo::HttpTransfer &transfer)
{
    const auto task = testsupport::runTask(capture(&transfer), 20s);
    return task.value.value_or(Outcome {});
}

// Never calls start(): awaiting the result is enough to get the transfer going. The transfer lives
// on this stack frame, so it is gone by the time the caller looks at the outcome.
Outcome fetch(HttpRequest request)
{
    zentavo::HttpTransfer transfer(std::move(request));
    return run(transfer);
}

// Sets the URL and headers and leaves method, body, limits and compression at their defaults;
// tests that need others change the returned request before sending it.
HttpRequest get(const QUrl &url, Headers headers = {})
{
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    return request;
}

Response answer(QByteArray body, int status = 200)
{
    return Response::withBody(std::move(body), status);
}

} // namespace

// The HTTP layer over libcurl, against real servers on the loopback interface: exactly the
// headers asked for, the redirect policy, time and size limits, compression, cancelling,
// proxies from the environment and transfers into files.
class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsExactlyItsHeaders_data();
    void sendsExactlyItsHeaders();
    void refusesUnsafeHeaders_data();
    void refusesUnsafeHeaders();
    void redirectsKeepOrDropTheBody_data();
    void redirectsKeepOrDropTheBody();
    void redirectToAnotherHostDropsCustomHeadersAndCredentials();
    void followsAtMostFiveRedirects();
    void decodesCompressedBodies_data();
    void decodesCompressedBodies();
    void failsWithItsKind_data();
    void failsWithItsKind();
    void cancelClosesTheConnection_data();
    void cancelClosesTheConnection();
    void proxyFromTheEnvironment();
    void ipv6Loopback();
    void downloadIntoAFile();
    void downloadNeverOverwritesAFile();

private:
    // One directory for the whole run, so tests that write here each need file names of their own.
    QTemporaryDir m_dir;
    // Answers stay registered by path. The tests use different paths, so one test's answer can't
    // stand in for another's.
    TestHttpServer m_server;
};

void TestHttpClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.listen());
}

// Runs before each data row, not just each test function, so checks such as "one request was
// received" count from zero.
void TestHttpClient::init()
{
    m_server.clearRequests();
}

// Runs after failed rows too. Some answers are silent or stall on purpose, and a connection left
// over from them would upset a later count of open connections.
void TestHttpClient::cleanup()
{
    m_server.closeAllConnections();
    m_server.setHandler({});
}

// The names column is the complete list in its exact order, so a header that libcurl adds by
// itself fails the row. Host comes first, then the caller's headers in their given order, then
// Accept-Encoding or Content-Length where they apply.
void TestHttpClient::sendsExactlyItsHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offerCompression");
    QTest::addColumn<QList<QByteArray>>("names"); // lower case, in the order sent
    QTest::addColumn<Headers>("values"); // a few values to check

    QTest::newRow("GET with two headers")
        << QByteArray("GET") << Headers {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}} << QByteArray() << false
        << QList<QByteArray> {"host", "accept", "user-agent"}
        << Headers {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}};
    QTest::newRow("GET offering compression")
        << QByteArray("GET") << Headers {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}} << QByteArray() << true
        << QList<QByteArray> {"host", "accept", "user-agent", "accept-encoding"}
        << Headers {{"Accept-Encoding", "gzip, deflate"}};
    QTest::newRow("GET without Accept gets none")
        << QByteArray("GET") << Headers {{"X-Zentavo-Token", "t0k3n"}} << QByteArray() << false
        << QList<QByteArray> {"host", "x-zentavo-token"} << Headers {{"X-Zentavo-Token", "t0k3n"}};
    // The body {"session_id":7} is 16 bytes long, which is the Content-Length expected below.
    QTest::newRow("POST with JSON") << QByteArray("POST")
                                    << Headers {{"Accept", "application/json"}, {"Content-Type", "application/json"},
                                           {"X-Zentavo-Token", "abc"}}
                                    << QByteArray(R"({"session_id":7})") << false
                                    << QList<QByteArray> {"host", "accept", "content-type", "x-zentavo-token",
                                           "content-length"}
                                    << Headers {{"Content-Type", "application/json"}, {"Content-Length", "16"}};
    // For a POST, libcurl would otherwise add a form Content-Type of its own, which would
    // misdescribe a JSON body.
    QTest::newRow("POST without Content-Type gets none")
        << QByteArray("POST") << Headers {{"Accept", "application/json"}} << QByteArray("{}") << false
        << QList<QByteArray> {"host", "accept", "content-length"} << Headers {{"Content-Length", "2"}};
    // A large body must not make libcurl ask "Expect: 100-continue" first.
    QTest::newRow("POST with a large body")
        << QByteArray("POST") << Headers {{"Content-Type", "application/json"}} << QByteArray(2 * 1024 * 1024, 'x')
        << false << QList<QByteArray> {"host", "content-type", "content-length"}
        << Headers {{"Content-Length", "2097152"}};
    // Needs care with libcurl: a header handed over as "X-Empty:" with nothing after the colon
    // means "remove this header", not "send it empty".
    QTest::newRow("an empty value is sent empty")
        << QByteArray("GET") << Headers {{"X-Empty", ""}, {"Accept", "*/*"}} << QByteArray() << false
        << QList<QByteArray> {"host", "x-empty", "accept"} << Headers {{"X-Empty", ""}};
}

void TestHttpClient::sendsExactlyItsHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(bool, offerCompression);
    QFETCH(QList<QByteArray>, names);
    QFETCH(Headers, values);
    m_server.setResponse("/echo", answer("ok"));
    HttpRequest request = get(m_server.url(u"/echo?x=1"_s), headers);
    request.method = method;
    request.body = body;
    request.offerCompression = offerCompression;

    const Outcome outcome = fetch(request);
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->status, 200);
    QCOMPARE(outcome.response->body, "ok");
    QCOMPARE(m_server.requests().size(), 1);
    const TestHttpServer::Request &received = m_server.requests().constFirst();
    QCOMPARE(received.method, method);
    QCOMPARE(received.target, "/echo?x=1");
    QCOMPARE(received.body, body);
    // Compares the whole list, so a surplus, missing or reordered header fails here; the loop
    // below then checks selected values.
    QCOMPARE(received.headerNames(), names);
    for (const HttpHeader &value : std::as_const(values))
        QCOMPARE(received.header(value.first), value.second);
}

void TestHttpClient::refusesUnsafeHeaders_data()
{
    QTest::addColumn<Headers>("headers");
    // Sent as it is, this value would end its line and put a second header, X-Injected, into the
    // request.
    QTest::newRow("line break in a value") << Headers {{"X-Token", "abc\r\nX-Injected: 1"}};
    QTest::newRow("bare line feed in a value") << Headers {{"X-Token", "abc\nX-Injected: 1"}};
    // The explicit length of 7 counts three letters, the NUL and three more letters. Without it
    // QByteArray would stop at the NUL and hold the harmless "abc".
    QTest::newRow("NUL in a value") << Headers {{"X-Token", QByteArray("abc\0def", 7)}};
    QTest::newRow("space in a name") << Headers {{"X Token", "abc"}};
    QTest::newRow("colon in a name") << Headers {{"X-Token:", "abc"}};
    QTest::newRow("empty name") << Headers {{"", "abc"}};
}

void TestHttpClient::refusesUnsafeHeaders()
{
    QFETCH(Headers, headers);
    m_server.setResponse("/unsafe", answer("ok"));
    const Outcome outcome = fetch(get(m_server.url(u"/unsafe"_s), headers));
    QVERIFY(outcome.finished);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), HttpError::Kind::invalidRequest);
    // The refusal has to come before anything is sent: an error reported after the request had
    // gone out would still fail here.
    QCOMPARE(m_server.requests().size(), 0);
}

// For a POST, 301, 302 and 303 lead to a GET without a body, while 307 and 308 repeat the method
// and the body unchanged.
void TestHttpClient::redirectsKeepOrDropTheBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("method"); // of the second request
    QTest::newRow("301") << 301 << QByteArray("GET");
    QTest::newRow("302") << 302 << QByteArray("GET");
    QTest::newRow("303") << 303 << QByteArray("GET");
    QTest::newRow("307") << 307 << QByteArray("POST");
    QTest::newRow("308") << 308 << QByteArray("POST");
}

void TestHttpClient::redirectsKeepOrDropTheBody()
{
    QFETCH(int, status);
    QFETCH(QByteArray, method);
    m_server.setResponse("/post", Response::redirect(status, "/landed"));
    m_server.setResponse("/landed", answer(R"({"success":true})"));
    HttpRequest request
        = get(m_server.url(u"/post"_s), {{"Accept", "application/json"}, {"Content-Type", "application/json"}});
    request.method = "POST";
    request.body = R"({"device_id":"1"})";

    const Outcome outcome = fetch(request);
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->body, R"({"success":true})");
    QCOMPARE(m_server.requests().size(), 2);
    const TestHttpServer::Request &second = m_server.requests().at(1);
    QCOMPARE(second.method, method);
    QCOMPARE(second.path(), "/landed");
    // Content-Type describes the body, so it has to go when the body goes; Accept describes the
    // wanted answer and stays in both cases.
    const bool keepsBody = method == "POST";
    QCOMPARE(second.body, keepsBody ? request.body : QByteArray());
    QCOMPARE(second.header("Content-Type"), keepsBody ? "application/json" : "");
    QCOMPARE(second.header("Accept"), "application/json");
}

void TestHttpClient::redirectToAnotherHostDropsCustomHeadersAndCredentials()
{
    // Both servers listen on the loopback interface and differ by port, so a different port is
    // enough to count as another host here.
    TestHttpServer other;
    QVERIFY(other.listen());
    // Origin -> another host -> back to the origin.
    m_server.setResponse("/start", Response::redirect(302, other.url(u"/away"_s).toEncoded()));
    other.setResponse("/away", Response::redirect(302, m_server.url(u"/home"_s).toEncoded()));
    m_server.setResponse("/home", answer("home"));
    QUrl start = m_server.url(u"/start"_s);
    // User info in the URL goes out as a Basic Authorization header, checked on the first request
    // below.
    start.setUserInfo(u"viewer:secret"_s);
    const Headers headers {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}, {"X-Zentavo-Token", "t0k3n"}};

    const Outcome outcome = fetch(get(start, headers));
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->body, "home");
    QCOMPARE(m_server.requests().size(), 2);
    QCOMPARE(other.requests().size(), 1);
    const TestHttpServer::Request &first = m_server.requests().at(0);
    QCOMPARE(first.header("X-Zentavo-Token"), "t0k3n");
    QCOMPARE(first.header("Authorization"), "Basic " + QByteArray("viewer:secret").toBase64());
    const TestHttpServer::Request &away = other.requests().at(0);
    // The exact list proves that both X-Zentavo-Token and Authorization are gone, while the
    // harmless Accept and User-Agent are still sent.
    QCOMPARE(away.headerNames(), (QList<QByteArray> {"host", "accept", "user-agent"}));
    QCOMPARE(away.header("User-Agent"), "Zentavo/1.0");
    // Back at the host the request named, its own headers are welcome again.
    QCOMPARE(m_server.requests().at(1).header("X-Zentavo-Token"), "t0k3n");
}

void TestHttpClient::followsAtMostFiveRedirects()
{
    for (int hop = 0; hop < 7; ++hop)
        m_server.setResponse(
            "/hop" + QByteArray::number(hop), Response::redirect(302, "/hop" + QByteArray::number(hop + 1)));
    const Outcome outcome = fetch(get(m_server.url(u"/hop0"_s)));
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    // The redirect that may not be followed is the answer, marked as one of a loop.
    QCOMPARE(outcome.response->status, 302);
    QCOMPARE(outcome.response->header("Location"), "/hop6");
    QVERIFY(outcome.response->redirectsExhausted);
    QCOMPARE(m_server.requests().size(), 6);
    // Five are followed: no mark when the fifth leads to the answer.
    m_server.setResponse("/hop5", Response::withBody("end"));
    const Outcome fifth = fetch(get(m_server.url(u"/hop0"_s)));
    QVERIFY2(fifth.response, qPrintable(fifth.errorText()));
    QCOMPARE(fifth.response->status, 200);
    QVERIFY(!fifth.response->redirectsExhausted);
    // A redirect without a place to go is an answer, not a loop.
    m_server.setResponse("/nowhere", Response::withBody("Moved", 302));
    const Outcome nowhere = fetch(get(m_server.url(u"/nowhere"_s)));
    QVERIFY2(nowhere.response, qPrintable(nowhere.errorText()));
    QVERIFY(!nowhere.response->redirectsExhausted);
}

namespace {
// Rows of limits that end an exchange.
void addLimitRows()
{
    const QByteArray body(200 * 1024, 'x');
    // Both waits are equally short, so the kind reported depends on how far the answer got: with
    // nothing received it is noResponse, after the first 1000 bytes it is stalled.
    zentavo::HttpLimits quick;
    quick.response = 300ms;
    quick.inactivity = 300ms;

    Response silent = answer(body);
    silent.neverAnswer = true;
    QTest::newRow("no response") << silent << quick << HttpError::Kind::noResponse;
    Response stalled = answer(body);
    stalled.stallAfter = 1000;
    QTest::newRow("stalls mid-body") << stalled << quick << HttpError::Kind::stalled;
    // Every piece comes in time, the whole far too late.
    Response trickle = answer(body);
    // 100 bytes every 50 ms is about 2000 bytes a second, so 200 KiB would take over 100 seconds.
    // The 50 ms gaps stay well inside the 300 ms inactivity limit, which leaves the total of 400
    // ms to end it.
    trickle.pieceSize = 100;
    trickle.pieceDelay = 50ms;
    zentavo::HttpLimits total = quick;
    total.total = 400ms;
    QTest::newRow("over the total time") << trickle << total << HttpError::Kind::timedOut;
    // Starts from the default limits rather than the quick ones, so that the speed check is what
    // ends it: about 2000 bytes a second against a required 1 MiB a second, held for one second.
    zentavo::HttpLimits slow;
    slow.lowSpeedBytesPerSecond = 1024 * 1024;
    slow.lowSpeedTime = 1s;
    QTest::newRow("below the low speed") << trickle << slow << HttpError::Kind::tooSlow;

    // The same cap of 1000 bytes is reached in three ways: by the announced length, by counting
    // chunks that announce no total, and by counting decoded bytes.
    zentavo::HttpLimits small;
    small.maxBodyBytes = 1000;
    QTest::newRow("length over the cap") << answer(body) << small << HttpError::Kind::tooLarge;
    Response chunked = answer(body);
    chunked.chunked = true;
    QTest::newRow("chunks over the cap") << chunked << small << HttpError::Kind::tooLarge;
    // Counted after decoding: a small compressed body that inflates past the cap.
    Response bomb = answer(body);
    bomb.encoding = TestHttpServer::Encoding::gzip;
    QTest::newRow("decoded over the cap") << bomb << small << HttpError::Kind::tooLarge;
}
} // namespace

namespace {
// Two playlist lines of 52 bytes together, repeated to 104000 bytes. It returns the same text on
// each call, so the test can rebuild the expected body instead of carrying it in the table.
QByteArray compressible()
{
    return QByteArray("#EXTINF:-1,Channel\nhttp://streams.example/live/1.ts\n").repeated(2000);
}
} // namespace

void TestHttpClient::decodesCompressedBodies_data()
{
    QTest::addColumn<Response>("response");
    const QByteArray text = compressible();
    Response gzip = answer(text);
    gzip.encoding = TestHttpServer::Encoding::gzip;
    QTest::newRow("gzip") << gzip;
    Response deflate = answer(text);
    deflate.encoding = TestHttpServer::Encoding::deflate;
    deflate.chunked = true;
    QTest::newRow("deflate in chunks") << deflate;
    // The body is already compressed, so the header is set by hand and the server's own encoding
    // is left alone. Strictly, "deflate" means a zlib wrapper around the data, but some servers
    // send the bare stream, and both must decode.
    Response rawDeflate = answer(TestHttpServer::rawDeflate(text));
    rawDeflate.headers = {{"Content-Encoding", "deflate"}};
    QTest::newRow("deflate without its wrapper") << rawDeflate;
    QTest::newRow("identity") << answer(text);
}

void TestHttpClient::decodesCompressedBodies()
{
    QFETCH(Response, response);
    m_server.setResponse("/compressed", response);
    HttpRequest request = get(m_server.url(u"/compressed"_s));
    request.offerCompression = true;
    const Outcome outcome = fetch(request);
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->body, compressible());
    // bodyBytes counts decoded bytes, 104000 here, not the fewer that crossed the network.
    QCOMPARE(outcome.response->bodyBytes, compressible().size());
    QCOMPARE(m_server.requests().constFirst().header("Accept-Encoding"), "gzip, deflate");
}

void TestHttpClient::failsWithItsKind_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<zentavo::HttpLimits>("limits");
    QTest::addColumn<HttpError::Kind>("kind");
    addLimitRows();
    const QByteArray text = compressible();
    const zentavo::HttpLimits standard;
    const QByteArray cut = TestHttpServer::gzip(text).chopped(10);
    Response cutWithLength = answer(cut);
    cutWithLength.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("gzip stream cut short, length intact") << cutWithLength << standard << HttpError::Kind::cutShort;
    Response cutByClose;
    cutByClose.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + cut;
    QTest::newRow("gzip cut by the connection closing") << cutByClose << standard << HttpError::Kind::cutShort;
    Response cutChunks;
    cutChunks.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(text.size(), 16)
        + "\r\n" + text + "\r\n";
    QTest::newRow("chunked without its last chunk") << cutChunks << standard << HttpError::Kind::cutShort;
    Response shortBody;
    shortBody.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + text.left(100);
    QTest::newRow("shorter than its length") << shortBody << standard << HttpError::Kind::cutShort;
    Response notGzip = answer(text);
    notGzip.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("not really gzip") << notGzip << standard << HttpError::Kind::damagedBody;
    Response brotli = answer(text);
    brotli.headers = {{"Content-Encoding", "br"}};
    QTest::newRow("an encoding never offered") << brotli << standard << HttpError::Kind::unknownEncoding;
    Response badChunk;
    badChunk.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n#EXTM3U\r\n0\r\n\r\n";
    QTest::newRow("bad chunk size") << badChunk << standard << HttpError::Kind::invalidResponse;
    Response notHttp;
    notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
    QTest::newRow("not http") << notHttp << standard << HttpError::Kind::invalidResponse;
    Response endlessHead = answer(text);
    endlessHead.headers = {{"X-Padding", QByteArray(70 * 1024, 'x')}};
    QTest::newRow("endless headers") << endlessHead << standard << HttpError::Kind::headTooLarge;
    Response hugeHeader;
    hugeHeader.raw = "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(200'000, 'x') + "\r\n\r\n" + text;
    QTest::newRow("a header longer than libcurl keeps") << hugeHeader << standard << HttpError::Kind::headTooLarge;
    Response endlessHeaders;
    endlessHeaders.raw = "HTTP/1.1 200 OK\r\n";
    endlessHeaders.rawRepeated = "X-More: header\r\n";
    QTest::newRow("headers without end") << endlessHeaders << standard << HttpError::Kind::headTooLarge;
    Response endlessInterim;
    endlessInterim.raw = "HTTP/1.1 100 Continue\r\n\r\n";
    endlessInterim.rawRepeated = "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("interim answers without end") << endlessInterim << standard << HttpError::Kind::headTooLarge;
    Response hangUp;
    hangUp.raw = QByteArray();
    QTest::newRow("closes without answering") << hangUp << standard << HttpError::Kind::noAnswer;
}

void TestHttpClient::failsWithItsKind()
{
    QFETCH(Response, response);
    QFETCH(zentavo::HttpLimits, limits);
    QFETCH(HttpError::Kind, kind);
    m_server.setResponse("/failing", response);
    HttpRequest request = get(m_server.url(u"/failing"_s));
    // Makes gzip an encoding the client asked for, so those rows fail for their damaged or
    // oversized bodies, while "br" remains one it did not ask for.
    request.offerCompression = true;
    request.limits = limits;
    const Outcome outcome = fetch(request);
    QVERIFY(outcome.finished);
    // If the transfer unexpectedly succeeded, the failure message shows how many bytes it took.
    QVERIFY2(outcome.error, outcome.response ? qPrintable(QString::number(outcome.response->bodyBytes)) : "");
    QCOMPARE(outcome.error->kind(), kind);
    QVERIFY(!outcome.error->message().isEmpty());
}

void TestHttpClient::cancelClosesTheConnection_data()
{
    QTest::addColumn<bool>("deleteHandle"); // else cancel()
    QTest::newRow("cancel") << false;
    QTest::newRow("handle deleted") << true;
}

void TestHttpClient::cancelClosesTheConnection()
{
    QFETCH(bool, deleteHandle);
    Response silent;
    silent.neverAnswer = true;
    m_server.setResponse("/silent", silent);
    auto transfer = std::make_unique<zentavo::HttpTransfer>(get(m_server.url(u"/silent"_s)));
    // Attached before start(), so no emission can be missed.
    QSignalSpy finished(transfer.get(), &zentavo::HttpTransfer::finished);
    transfer->start();
    // Waits until the server has the request. Cancelling earlier could stop the transfer before it
    // ever connected, and the check for a closed connection would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 10'000);
    QCOMPARE(m_server.openConnections(), 1);
    if (deleteHandle) {
        transfer.reset();
    } else {
        // finished must be emitted from within cancel(): the event loop does not run before the
        // next check. Asking for the result afterwards still gives the cancelled error instead of
        // waiting.
        transfer->cancel();
        QCOMPARE(finished.size(), 1);
        QVERIFY(transfer->isFinished());
        const Outcome outcome = run(*transfer);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), HttpError::Kind::cancelled);
    }
    // The network thread lets go of the connection; the server sees it closed.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 10'000);
}

void TestHttpClient::proxyFromTheEnvironment()
{
    TestHttpServer proxy;
    QVERIFY(proxy.listen());
    // A proxy answers requests for any host; this one does not exist anywhere.
    proxy.setResponse("http://playlists.zentavo.invalid/list.m3u", answer("via proxy"));
    // The lower-case name matters, as libcurl ignores HTTP_PROXY in capitals. no_proxy is
    // overridden as well, so that a value inherited from the machine can't decide the outcome.
    const testsupport::ScopedEnvironment proxyVariable("http_proxy", proxy.url(QString()).toEncoded());
    const testsupport::ScopedEnvironment noProxyVariable("no_proxy", "");

    const Outcome viaProxy
        = fetch(get(QUrl(u"http://playlists.zentavo.invalid/list.m3u"_s), {{"User-Agent", "Zentavo/1.0"}}));
    QVERIFY2(viaProxy.response, qPrintable(viaProxy.errorText()));
    QCOMPARE(viaProxy.response->body, "via proxy");
    QCOMPARE(proxy.requests().size(), 1);
    // A proxy is sent the full URL as its target, not just the path, which is also why its answer
    // was registered under the full URL.
    QCOMPARE(proxy.requests().constFirst().target, "http://playlists.zentavo.invalid/list.m3u");
    QCOMPARE(proxy.requests().constFirst().header("User-Agent"), "Zentavo/1.0");

    // Hosts in no_proxy are reached directly.
    qputenv("no_proxy", "127.0.0.1");
    m_server.setResponse("/direct", answer("direct"));
    // The environment changed after the first transfer, so this passes only if a new transfer
    // takes up the current value. The proxy's count staying at 1 confirms that it was bypassed.
    const Outcome direct = fetch(get(m_server.url(u"/direct"_s)));
    QVERIFY2(direct.response, qPrintable(direct.errorText()));
    QCOMPARE(direct.response->body, "direct");
    QCOMPARE(proxy.requests().size(), 1);
}

void TestHttpClient::ipv6Loopback()
{
    TestHttpServer server6;
    if (!server6.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
        QSKIP("This machine has no IPv6 loopback");
    server6.setResponse("/six", answer("six"));
    const QUrl url = server6.url(u"/six"_s);
    // QUrl gives the host without brackets, but the Host header needs them to separate the address
    // from the port's colon.
    QCOMPARE(url.host(), u"::1"_s);
    const Outcome outcome = fetch(get(url));
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->body, "six");
    QCOMPARE(server6.requests().constFirst().header("Host"), "[::1]:" + QByteArray::number(server6.port()));
}

void TestHttpClient::downloadIntoAFile()
{
    const QByteArray body = QByteArray("0123456789abcdef").repeated(160 * 1024); // 2.5 MiB
    Response chunked = answer(body);
    chunked.chunked = true;
    m_server.setResponse("/file", chunked);
    m_server.setResponse("/missing", answer("not here", 404));
    const QString path = m_dir.filePath(u"download.bin"_s);
    QThread *const testThread = QThread::currentThread();

    // The last argument is the step between progress reports, here 1 MiB.
    zentavo::HttpTransfer transfer(get(m_server.url(u"/file"_s)), path, 1024 * 1024);
    QList<qint64> progress;
    bool progressOnTestThread = true;
    // With this as the context object, the slot runs on the test's thread even if the signal came
    // from another. Once false, the flag stays false, so a single stray call is caught.
    connect(&transfer, &zentavo::HttpTransfer::progress, this, [&](qint64 bytes) {
        progress.append(bytes);
        progressOnTestThread &= QThread::currentThread() == testThread;
    });
    const Outcome outcome = run(transfer);
    QVERIFY2(outcome.response, qPrintable(outcome.errorText()));
    QCOMPARE(outcome.response->status, 200);
    QCOMPARE(outcome.response->bodyBytes, body.size());
    // The bytes went to the file, so the body in memory stays empty while bodyBytes still counts
    // them.
    QVERIFY(outcome.response->body.isEmpty());
    QCOMPARE(progress.size(), 2); // once per whole mebibyte
    // Data arrives in pieces, so a report may come somewhat past its mark, hence ranges instead of
    // exact values. The last half mebibyte reaches no further mark and brings no third report.
    QVERIFY(progress[0] >= 1024 * 1024 && progress[0] < 2 * 1024 * 1024);
    QVERIFY(progress[1] >= 2 * 1024 * 1024);
    QVERIFY(progressOnTestThread);
    // Read right after the result arrived, so the file must be complete on disk by then.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), body);

    // Another status answers without reading its body, and makes no file.
    const QString missingPath = m_dir.filePath(u"missing.bin"_s);
    zentavo::HttpTransfer missing(get(m_server.url(u"/missing"_s)), missingPath, 1024 * 1024);
    const Outcome notFound = run(missing);
    QVERIFY2(notFound.response, qPrintable(notFound.errorText()));
    QCOMPARE(notFound.response->status, 404);
    QVERIFY(!QFile::exists(missingPath));

    // An empty success still makes its (empty) file.
    m_server.setResponse("/empty", answer({}));
    const QString emptyPath = m_dir.filePath(u"empty.bin"_s);
    zentavo::HttpTransfer empty(get(m_server.url(u"/empty"_s)), emptyPath, 1024 * 1024);
    QVERIFY(run(empty).response);
    QVERIFY(QFile::exists(emptyPath));
    QCOMPARE(QFileInfo(emptyPath).size(), 0);
}

void TestHttpClient::downloadNeverOverwritesAFile()
{
    m_server.setResponse("/again", answer("new content"));
    const QString path = m_dir.filePath(u"taken.bin"_s);
    {
        // The inner scope closes the file, which puts its content on disk before the transfer
        // meets it.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old content");
    }
    zentavo::HttpTransfer transfer(get(m_server.url(u"/again"_s)), path, 0);
    const Outcome outcome = run(transfer);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), HttpError::Kind::saveFailed);
    // Only the start of the message is compared; what follows it is left open.
    QVERIFY(outcome.error->message().startsWith(u"Could not save the download: "_s));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Failing is not enough: the existing file must not have been emptied or partly written on the
    // way.
    QCOMPARE(file.readAll(), "old content");
}

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
