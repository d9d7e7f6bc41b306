// The service under hostile clients: requests read the same however their bytes arrive; over
// real sockets on 127.0.0.1, a pipelined burst leaves room for everyone else, slow and surplus
// connections are cut off with a clear answer, and devices are answered while sign-ins run.

#include "epolleventdispatcher.h"
#include "httpserver.h"
#include "servicetestsupport.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <vector>

using namespace zentavo::service;

namespace {

// The tests that write raw requests spell this prefix out in their bytes, so a change here has to
// be made there as well.
const QString kApi = QStringLiteral("/wp-json/zentavo/v1");
// The bound of a wait for something that should happen at once.
constexpr int kWaitMs = 30'000;

// A client on a raw socket that counts the answers it has read.
class RawClient
{
public:
    // Blocks until the connection stands but runs no event loop. That works with a server in the
    // same thread because the kernel completes the handshake before the server accepts. A failure
    // is not reported here; callers ask connected().
    explicit RawClient(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            m_socket.bind(from);
        // Bytes are kept for the whole life of the connection, so the number of answers is a
        // running total. The lambda holds this object's address, which is why collections store
        // clients through unique_ptr.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5'000);
    }

    // Only queues the bytes in the socket; they leave when the event loop runs. Use writeNow()
    // where the server must find them already waiting.
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    // Hands the bytes to the kernel before returning, without running the event loop.
    bool writeNow(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // One wait may flush only part of the buffer, so it repeats until nothing is left. A
        // server in this thread cannot read meanwhile, so the bytes must fit into the kernel's
        // socket buffers.
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(5'000))
                return false;
        }
        return true;
    }
    // Writes and waits until the answers counted reach the given number.
    bool exchange(const QByteArray &bytes, int answersExpected)
    {
        // The expected number counts from the start of the connection: a second exchange on the
        // same client has to ask for 2, not 1.
        write(bytes);
        return QTest::qWaitFor([&] { return answers() >= answersExpected; }, kWaitMs);
    }
    // Counts status lines, so an answer is included as soon as its first line is in, whether or
    // not its body has followed.
    [[nodiscard]] int answers() const { return int(m_received.count("HTTP/1.1 ")); }
    // A socket that failed to connect is in this state too, so tests that depend on a standing
    // connection check connected() as well.
    [[nodiscard]] bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    // Runs the event loop until the server has closed the connection, for at most boundMs.
    bool waitUntilClosed(int boundMs)
    {
        QSignalSpy disconnected(&m_socket, &QTcpSocket::disconnected);
        // If the connection is already closed, the signal has been and gone and waiting for it
        // would use up the whole bound. The last check covers a state that changed without the spy
        // seeing the signal.
        return closed() || disconnected.wait(boundMs) || closed();
    }
    [[nodiscard]] const QByteArray &received() const { return m_received; }
    [[nodiscard]] bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void abort() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Everything the reader makes of a byte stream delivered in chunks of the given size,
// one line per request or refusal.
QStringList readInChunks(const QByteArray &stream, qsizetype chunkSize)
{
    // One reader takes the whole stream, as it would for one connection, so whatever it keeps
    // between chunks is part of what is tested.
    HttpRequestReader reader;
    QStringList results;
    // The last chunk is cut to what is left: 10 bytes in chunks of 7 arrive as 7 and 3. The size
    // must be positive, or the loop would not advance.
    for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
        reader.append(QByteArrayView(stream).sliced(at, qMin(chunkSize, stream.size() - at)));
        // One chunk can complete several requests, so the reader is asked again until it wants
        // more bytes.
        for (;;) {
            const HttpRequestReader::Next next = reader.next();
            if (next.kind == HttpRequestReader::Next::Kind::NeedMore)
                break;
            if (next.kind == HttpRequestReader::Next::Kind::Refusal) {
                results << QStringLiteral("refused %1 %2").arg(next.status).arg(next.path);
                // A refusal ends the stream: what follows it is not fed in, just as a refused
                // connection is not read any further.
                return results;
            }
            // An empty body leaves two spaces in a row, as in "GET /a  keep". All values go in
            // through a single arg() call, so a percent sign in a path or body is not taken for a
            // place marker.
            results << QStringLiteral("%1 %2 %3 %4%5")
                           .arg(QString::fromLatin1(next.request.method), next.request.path,
                                QString::fromLatin1(next.request.body),
                                next.keepAlive ? QStringLiteral("keep") : QStringLiteral("close"),
                                next.headOnly ? QStringLiteral(" head") : QString());
        }
    }
    return results;
}

} // namespace

// Tests that need no special limits share one running service; the others start their own with
// startService() or a harness, so their caps and deadlines do not affect the rest.
class ServiceHttpTest : public QObject
{
    Q_OBJECT

private:
    // Exists from initTestCase() to cleanupTestCase(). Its database and clients are shared, so a
    // test must leave no lock or open setting behind on it.
    std::unique_ptr<ServiceHarness> m_harness;
    ServiceHarness &h() { return *m_harness; }

    static std::unique_ptr<ServiceHarness> startService(const HttpLimits &limits,
                                                        const QList<QHostAddress> &trustedProxies = {})
    {
        // The options are filled in before the start, which is when the service is set up with
        // them. Limits a caller does not name keep their defaults. A failed start yields null,
        // which callers must check.
        auto harness = std::make_unique<ServiceHarness>();
        harness->options().http = limits;
        harness->options().trustedProxies = trustedProxies;
        QString error;
        if (!harness->start(&error)) {
            qWarning() << error;
            return nullptr;
        }
        return harness;
    }

    // A device as the player drives it: registers, pairs and reads its playlists.
    static void expectDeviceServed(ServiceHarness &service)
    {
        // Each step needs the answer to the one before: the id and code from registering buy the
        // token, and the token opens the playlists. A failed check leaves only this helper, so
        // callers have to look at QTest::currentTestFailed() before going on.
        const TestReply registered = service.post(kApi + "/devices/register", "{}");
        QCOMPARE(registered.status, 200);
        const TestReply paired = service.post(kApi + "/devices/pair",
                                              QJsonDocument(QJsonObject{{"device_id", registered.json.value("device_id")},
                                                                        {"pairing_code", registered.json.value("pairing_code")}})
                                                  .toJson());
        // The body says which check refused the pairing, should one ever do so.
        QVERIFY2(paired.status == 200, paired.body.constData());
        // Without the token header the same address answers 401, which other tests use as a cheap
        // sign that a request got through to the service.
        const TestReply playlists = service.get(kApi + "/playlists",
                                                {{"X-Zentavo-Token", paired.json.value("token").toString().toLatin1()}});
        QCOMPARE(playlists.status, 200);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness = std::make_unique<ServiceHarness>();
        QString error;
        // A failure here makes Qt Test skip the test functions, so none of them meets a harness
        // that did not start.
        QVERIFY2(m_harness->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_harness.reset(); }

    void readerGivesTheSameRequestsHoweverTheBytesArrive_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // Ten bytes of header name and 16,384 of value, long enough for the rows below to cut it
        // to the exact length they need.
        const QByteArray filler = "X-Filler: " + QByteArray(16 * 1024, 'a');
        QTest::addRow("two pipelined requests") << QByteArray(
            "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
                                                << QStringList {"GET /a  keep", "POST /b {} keep"};
        // Two rules in one row: lines may end in a line feed alone, and HTTP/1.0 keeps the
        // connection open only when asked to, as the later row without the header shows.
        QTest::addRow("bare line feeds") << QByteArray("GET /a HTTP/1.0\nConnection: keep-alive\n\n")
                                         << QStringList{"GET /a  keep"};
        QTest::addRow("line feeds, then an empty CRLF line") << QByteArray("GET /a HTTP/1.1\nHost: x\n\r\n")
                                                             << QStringList{"GET /a  keep"};
        // The length decides where the body ends: "a" and two line ends make up the 5 bytes, and
        // the empty line inside must not be taken for the end of a request.
        QTest::addRow("body holding an empty line") << QByteArray(
            "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\na\r\n\r\nGET /q HTTP/1.1\r\nHost: x\r\n\r\n")
                                                    << QStringList {"POST /p a\r\n\r\n keep", "GET /q  keep"};
        // A HEAD request is reported as GET with a flag, so handlers see the one method while the
        // answer goes out without its body.
        QTest::addRow("head and close") << QByteArray("HEAD /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                        << QStringList {"GET /h  close head"};
        QTest::addRow("HTTP/1.0 closes") << QByteArray("GET /o HTTP/1.0\r\n\r\n") << QStringList{"GET /o  close"};
        // The path comes out decoded and without its query.
        QTest::addRow("percent-encoded path")
            << QByteArray("GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n") << QStringList {"GET /a b  keep"};
        QTest::addRow("headers just within the limit")
            << "GET /big HTTP/1.1\r\nHost: x\r\n" + filler.left(16 * 1024 - 29) + "\r\n\r\n"
            << QStringList {"GET /big  keep"};
        QTest::addRow("headers one byte over") << "GET /big HTTP/1.1\r\nHost: x\r\n" + filler.left(16 * 1024 - 28)
                + "\r\n\r\n" << QStringList {"refused 431 /big"};
        // No empty line ever comes, so the reader has to refuse on size alone instead of waiting
        // for the end of the headers.
        QTest::addRow("headers that never end") << "GET /slow HTTP/1.1\r\n" + filler + filler
                                                << QStringList{"refused 431 /slow"};
        // The version of the second request is refused with 505, and the third, though well
        // formed, is no longer looked at.
        QTest::addRow("refusal after a good request")
            << QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/2.0\r\n\r\nGET /c HTTP/1.1\r\nHost: x\r\n\r\n")
            << QStringList {"GET /a  keep", "refused 505 /b"};
        // There is no path to report, so the expected line ends in a space.
        QTest::addRow("request line without a path") << QByteArray("GET\r\n\r\n") << QStringList{"refused 400 "};
        QTest::addRow("folded header line")
            << QByteArray("GET /f HTTP/1.1\r\nHost: x\r\nA: b\r\n c\r\n\r\n") << QStringList {"refused 400 /f"};
        // One byte more than 64 KiB is announced and no body is sent: the refusal must rest on the
        // declared length, before anything is buffered.
        QTest::addRow("body over the limit")
            << QByteArray("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n")
            << QStringList {"refused 413 /p"};
        // Refused even though both lengths agree; a repeated length is not resolved by picking
        // one.
        QTest::addRow("two lengths") << QByteArray(
            "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab")
                                     << QStringList {"refused 400 /p"};
        QTest::addRow("chunked body") << QByteArray(
            "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                      << QStringList {"refused 411 /p"};
        QTest::addRow("bare CR inside a header value")
            << QByteArray("GET /cr HTTP/1.1\r\nHost: x\r\nX-A: one\rX-B: two\r\n\r\n")
            << QStringList {"refused 400 /cr"};
        QTest::addRow("CR doubled before the line feed")
            << QByteArray("GET /cr HTTP/1.1\r\nHost: x\r\r\n\r\n") << QStringList {"refused 400 /cr"};
        // The length of 40 is given because the literal holds a NUL, where a plain conversion from
        // a C string would stop. It has to be recounted whenever the text changes.
        QTest::addRow("NUL inside a header value")
            << QByteArray("GET /nul HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 40) << QStringList {"refused 400 /nul"};
        // The path is reported with the stray CR still in it, since the refusal carries what was
        // read between the spaces.
        QTest::addRow("CR inside the request line")
            << QByteArray("GET /a\rb HTTP/1.1\r\nHost: x\r\n\r\n") << QStringList {"refused 400 /a\rb"};
        QTest::addRow("HTTP/1.1 without Host")
            << QByteArray("GET /nohost HTTP/1.1\r\nAccept: */*\r\n\r\n") << QStringList {"refused 400 /nohost"};
        QTest::addRow("two Host headers")
            << QByteArray("GET /twohosts HTTP/1.1\r\nHost: a.example\r\nHost: b.example\r\n\r\n")
            << QStringList {"refused 400 /twohosts"};
        // Header names are compared without regard to case, so these count as two Host headers,
        // and equal values do not excuse them.
        QTest::addRow("Host differing only in case, twice")
            << QByteArray("GET /twohosts HTTP/1.1\r\nHost: a\r\nhOST: a\r\n\r\n")
            << QStringList {"refused 400 /twohosts"};
        QTest::addRow("empty Host is allowed")
            << QByteArray("GET /empty HTTP/1.1\r\nHost:\r\n\r\n") << QStringList {"GET /empty  keep"};
        QTest::addRow("HTTP/1.0 without Host")
            << QByteArray("GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << QStringList {"GET /old  keep"};
        QTest::addRow("tab inside a value is fine")
            << QByteArray("GET /tab HTTP/1.1\r\nHost: x\r\nX-A: a\tb\r\n\r\n") << QStringList {"GET /tab  keep"};
    }
    void readerGivesTheSameRequestsHoweverTheBytesArrive()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        // The whole stream at once, then sizes that cut it in different places: single bytes
        // separate every CR from its line feed, while 1,000 cuts only the long streams.
        for (const qsizetype chunkSize : {stream.size(), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(1000)})
            QCOMPARE(readInChunks(stream, chunkSize), expected);
    }

    void expectContinueIsAnsweredOnceBeforeTheBody()
    {
        HttpRequestReader reader;
        reader.append("POST /p HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
        // The headers are complete but the body is not, which is the moment a client that sent
        // Expect is waiting for the go-ahead.
        QCOMPARE(reader.next().kind, HttpRequestReader::Next::Kind::NeedMore);
        QVERIFY(reader.takeContinue());
        // Asking takes the go-ahead with it, so the server can ask after every read without
        // sending it twice.
        QVERIFY(!reader.takeContinue());
        reader.append("{}");
        const HttpRequestReader::Next next = reader.next();
        QCOMPARE(next.kind, HttpRequestReader::Next::Kind::Request);
        QCOMPARE(next.request.body, QByteArray("{}"));
        // Nothing may stay behind, because leftover bytes would be read as the start of the next
        // request.
        QCOMPARE(reader.pendingBytes(), 0);
    }

    void pipelinedBurstLeavesRoomForOthers()
    {
        // Both connections have their bytes waiting before the server looks at either: a
        // pipelined burst on the first and one request on the second. The second is taken
        // within the first turn's share of the burst instead of after all of it.
        QStringList handled;
        // A bare server whose handler answers on the spot, so the order of handling depends only
        // on how the server divides its turns between connections.
        HttpServer server(
            [&](const HttpRequest &request, const HttpServer::Respond &respond) {
                handled << request.path;
                respond(HttpResponse::text(200, "text/plain", "ok"));
            },
            [](int status, const QString &) { return HttpResponse::text(status, "text/plain", "refused"); });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient burster(server.port());
        RawClient other(server.port());
        // After the warm-up both connections are accepted and known to the server, so the order
        // measured below is not decided by which one was accepted first.
        QVERIFY(burster.exchange("GET /warm-up HTTP/1.1\r\nHost: x\r\n\r\n", 1));
        QVERIFY(other.exchange("GET /warm-up HTTP/1.1\r\nHost: x\r\n\r\n", 1));

        constexpr int kBurst = 1'000;
        QByteArray burst;
        // About 36 bytes per request, 36 KB in all, which the kernel has to hold while the server
        // cannot run.
        for (int i = 0; i < kBurst; ++i)
            burst += "GET /burst/" + QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        // Written without running the event loop, so the server sees both at once.
        QVERIFY(burster.writeNow(burst));
        QVERIFY(other.writeNow("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The totals include the warm-up, hence one more than was sent after it on each
        // connection.
        QVERIFY(QTest::qWaitFor([&] { return burster.answers() == kBurst + 1 && other.answers() == 2; }, kWaitMs));

        // Two warm-ups come first, then at most one turn's share of the burst. A missing entry
        // would give -1 and pass, but the wait above has already seen the second connection
        // answered.
        QVERIFY2(handled.indexOf("/other") <= 2 + HttpServer::kRequestsPerTurn, qPrintable(handled.mid(0, 40).join(' ')));
        // The burst itself is answered completely and in order.
        handled.removeAll("/warm-up");
        handled.removeAll("/other");
        QStringList expected;
        for (int i = 0; i < kBurst; ++i)
            expected << QStringLiteral("/burst/%1").arg(i);
        QCOMPARE(handled, expected);
    }

    // A status of 0 stands for a connection closed without an answer. That is expected where no
    // request has begun: on a connection that sent nothing and on one idle after its answer.
    void slowRequestsAreCutOffAtTheirDeadline_data()
    {
        QTest::addColumn<QByteArray>("opening");
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<int>("answersBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addRow("request trickled byte by byte")
            << QByteArray("GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n") << true << 0 << 408
            << QByteArray("application/json");
        // The path in the request line decides the form of the refusal, even though the request is
        // incomplete: JSON for the API, HTML for a page.
        QTest::addRow("page request trickled")
            << QByteArray("GET /dashboard/ HTTP/1.1\r\nHost: x\r\n") << true << 0 << 408 << QByteArray("text/html");
        // Three of the ten announced bytes arrive, so the deadline has to cover the body as well
        // as the headers.
        QTest::addRow("body stops short") << QByteArray(
            "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n{\"a")
                                          << false << 0 << 408 << QByteArray("application/json");
        QTest::addRow("nothing sent") << QByteArray() << false << 0 << 0 << QByteArray();
        QTest::addRow("idle after an answer")
            << QByteArray("GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n\r\n") << false << 1 << 0
            << QByteArray();
    }
    void slowRequestsAreCutOffAtTheirDeadline()
    {
        QFETCH(QByteArray, opening);
        QFETCH(bool, trickle);
        QFETCH(int, answersBefore);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        // Both limits are equally short, since the rows exercise the request deadline in some
        // cases and the idle timeout in others.
        const auto service = startService({.requestDeadlineMs = 400, .idleTimeoutMs = 400});
        QVERIFY(service);
        RawClient client(service->service().port());
        client.write(opening);
        // One more header byte every 20 ms, far longer than the deadline if nothing stops it.
        constexpr int kMaxTrickleSteps = 1'000;
        int steps = 0;
        QTimer trickler;
        connect(&trickler, &QTimer::timeout, this, [&] {
            // Thirteen steps spell one complete header line, so the request stays well formed and
            // simply never ends. A deadline that restarted with each byte received would not cut
            // it off. Trickling stops once an answer has begun to arrive.
            if (client.connected() && client.received().isEmpty() && steps < kMaxTrickleSteps)
                client.write(QByteArray(1, "X-Slow: yes\r\n"[steps++ % 13]));
        });
        if (trickle)
            trickler.start(20);

        QVERIFY(client.waitUntilClosed(15'000));
        QVERIFY2(steps < kMaxTrickleSteps, "the trickle ran out before the server cut it off");
        // The count is exact: the idle row must end with the one answer it had, without a parting
        // 408, while the other refused rows go from 0 to 1.
        QCOMPARE(client.answers(), answersBefore + (status ? 1 : 0));
        if (!status)
            return;
        // The rows with a status have no earlier answer, so the bytes received hold this one reply
        // alone.
        const TestReply reply = parseRawReply(client.received());
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        QVERIFY2(reply.headers.value("content-type").startsWith(contentType), reply.headers.value("content-type"));
        if (contentType == "application/json")
            QCOMPARE(reply.json.value("code").toString(), QStringLiteral("request_timeout"));
    }

    void connectionsOverTheCapsAreRefused_data()
    {
        QTest::addColumn<int>("maxConnections");
        QTest::addColumn<int>("maxPerClient");
        QTest::addColumn<QString>("trustedProxy");
        QTest::addColumn<QStringList>("holders");
        QTest::addColumn<bool>("holdersBusy");
        QTest::addColumn<QString>("newcomer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The per-address cap of 64 is out of reach here, so only the total of 4 can refuse
        // anyone; the rows on the address cap swap the two numbers' roles.
        QTest::addRow("over the total cap, every place busy")
            << 4 << 64 << "" << QStringList {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"} << true << "127.0.0.4"
            << 503 << "service_busy";
        // Status 401 with missing_token means the newcomer was let in: its request reached the API
        // and failed only for want of a token.
        QTest::addRow("over the total cap, an idle place given up")
            << 4 << 64 << "" << QStringList {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"} << false << "127.0.0.4"
            << 401 << "missing_token";
        // The holders are not busy, yet none of their places is given up: a client at its own cap
        // is refused even when the service as a whole has room.
        QTest::addRow("over the cap of one address")
            << 64 << 3 << "" << QStringList {"127.0.0.2", "127.0.0.2", "127.0.0.2"} << false << "127.0.0.2" << 429
            << "too_many_connections";
        QTest::addRow("another address is let in")
            << 64 << 3 << "" << QStringList {"127.0.0.2", "127.0.0.2", "127.0.0.2"} << false << "127.0.0.3" << 401
            << "missing_token";
        // Many clients may share the address of a trusted proxy, so the fourth connection, refused
        // two rows above, is let in.
        QTest::addRow("a trusted proxy is not capped per address")
            << 64 << 3 << "127.0.0.2" << QStringList {"127.0.0.2", "127.0.0.2", "127.0.0.2"} << false << "127.0.0.2"
            << 401 << "missing_token";
    }
    void connectionsOverTheCapsAreRefused()
    {
        QFETCH(int, maxConnections);
        QFETCH(int, maxPerClient);
        QFETCH(QString, trustedProxy);
        QFETCH(QStringList, holders);
        QFETCH(bool, holdersBusy);
        QFETCH(QString, newcomer);
        QFETCH(int, status);
        QFETCH(QString, code);
        QList<QHostAddress> proxies;
        if (!trustedProxy.isEmpty())
            proxies << QHostAddress(trustedProxy);
        const auto service = startService({.maxConnections = maxConnections, .maxConnectionsPerClient = maxPerClient}, proxies);
        QVERIFY(service);
        const quint16 port = service->service().port();
        const QByteArray request = "GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n\r\n";
        std::vector<std::unique_ptr<RawClient>> held;
        // The order matters later: the last holder is the one that gets an answer and goes idle,
        // and the first stays connected without having sent a request.
        for (const QString &address : holders) {
            held.push_back(std::make_unique<RawClient>(port, QHostAddress(address)));
            QVERIFY(held.back()->connected());
        }
        // Busy holders each have a registration with the handler, held up by another
        // connection's write lock on the database: none of their places can be given up.
        QSqlDatabase lockHolder;
        if (holdersBusy) {
            lockHolder = QSqlDatabase::addDatabase("QSQLITE", "cap-lock-holder");
            lockHolder.setDatabaseName(service->dataDir() + "/zentavo.sqlite3");
            QVERIFY(lockHolder.open());
            // IMMEDIATE takes the write lock at once, without a write of its own, so the
            // registrations below have to wait for it.
            QVERIFY(QSqlQuery(lockHolder).exec("BEGIN IMMEDIATE"));
            for (const auto &holder : held)
                holder->write(
                    "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
            // The waiting registrations show no outward sign, so a fixed pause gives them time to
            // reach the handler before the newcomer arrives.
            QTest::qWait(300);
        } else {
            // Every holder is accepted and counted before the newcomer arrives.
            QVERIFY(held.back()->exchange(request, 1));
        }

        RawClient surplus(port, QHostAddress(newcomer));
        surplus.write(request);
        QVERIFY(QTest::qWaitFor([&] { return surplus.answers() == 1; }, kWaitMs));
        // The lock is released only after the newcomer has its answer; any earlier, finished
        // registrations would free places and the cap would no longer be full.
        if (holdersBusy) {
            QVERIFY(QSqlQuery(lockHolder).exec("ROLLBACK"));
            lockHolder.close();
            // Qt allows a named connection to be removed only once no handle refers to it, so the
            // variable is emptied first.
            lockHolder = QSqlDatabase();
            QSqlDatabase::removeDatabase("cap-lock-holder");
            QVERIFY(QTest::qWaitFor([&] { return held.back()->answers() == 1; }, kWaitMs));
        }
        const TestReply reply = parseRawReply(surplus.received());
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.json.value("code").toString(), code);
        if (status != 429 && status != 503) {
            // Over the total cap, the one idle holder made way; those receiving a request stay.
            if (maxConnections == int(holders.size())) {
                // Equal numbers single out the row on the total cap, 4 places and 4 holders; in
                // the rows with 64 places nobody had to make way.
                QVERIFY(held.back()->waitUntilClosed(kWaitMs));
                QVERIFY(held.front()->connected());
            }
            return;
        }
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        QCOMPARE(reply.headers.value("retry-after"), QByteArray("5"));
        QVERIFY(surplus.waitUntilClosed(kWaitMs));

        // Once a holder leaves, its place is free again.
        held.front()->abort();
        // The answer also proves that the loop has run since the abort, giving the server the
        // chance to notice the free place. Two is the running total, as this holder had one answer
        // before in either case.
        QVERIFY(held.back()->exchange(request, 2));
        RawClient later(port, QHostAddress(newcomer));
        QVERIFY(later.exchange(request, 1));
        // Being refused for a missing token, and no longer for the cap, shows that the newcomer's
        // address is admitted again.
        QCOMPARE(parseRawReply(later.received()).status, 401);
    }

    void deviceTrafficIsAnsweredWhileThousandsOfConnectionsTrickle()
    {
        // 2,000 connections from 40 addresses each send a request one byte at a time and
        // never finish it; a device registers, pairs and reads its playlists meanwhile.
        const auto service = startService({.requestDeadlineMs = 120'000});
        QVERIFY(service);
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Each connection takes a descriptor on both ends, all in this process.
        const int count = int(qMin<rlim_t>(2'000, (limit.rlim_cur - 300) / 2));
        if (count < 2'000)
            qWarning() << "the descriptor limit allows" << count << "trickling connections only";
        // More connections than the service admits would be refused, and the test would then
        // measure the cap instead of the load.
        QVERIFY(count <= service->service().maxConnections());
        constexpr int kPerAddress = 50;
        std::vector<std::unique_ptr<QTcpSocket>> tricklers;
        int connected = 0;
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / kPerAddress))));
            // The pointer is captured apart from the unique_ptr, which moves into the vector; the
            // socket itself stays where it is.
            connect(socket.get(), &QTcpSocket::connected, this, [&connected, raw = socket.get()] {
                ++connected;
                raw->write("GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n");
            });
            socket->connectToHost(QHostAddress::LocalHost, service->service().port());
            tricklers.push_back(std::move(socket));
        }
        QVERIFY(QTest::qWaitFor([&] { return connected == count; }, 60'000));
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            // Each X lengthens one unfinished header line. At ten bytes a second the headers stay
            // far below the reader's size limit for as long as the test runs.
            for (const auto &socket : tricklers)
                socket->write("X");
        });
        trickle.start(100);

        expectDeviceServed(*service);
        if (QTest::currentTestFailed())
            return;

        trickle.stop();
        int stillOpen = 0;
        for (const auto &socket : tricklers) {
            // Bytes waiting to be read would be a refusal or a timeout, so a connection counts
            // only if it is open and has been told nothing. The device must not be served at the
            // others' expense.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                ++stillOpen;
        }
        QCOMPARE(stillOpen, count);
        for (const auto &socket : tricklers)
            socket->abort();
    }

    void wellBehavedClientsAreServedWhenSlowClientsHoldEveryPlace()
    {
        // Slow clients from four addresses hold every place and take a new one whenever they
        // lose one. A device registers, pairs and reads its playlists three times over, and
        // the slow clients are cut off at the short crowded deadline, not their own.
        constexpr int kCap = 32;
        // The slow clients' own deadlines of 60 s lie beyond every wait in the test, so a place
        // that frees up sooner was taken back because the service was crowded.
        const auto service = startService(
            {.requestDeadlineMs = 60'000, .idleTimeoutMs = 60'000, .maxConnections = kCap, .crowdedDeadlineMs = 1'000});
        QVERIFY(service);
        const quint16 port = service->service().port();
        std::vector<std::unique_ptr<RawClient>> slow;
        int opened = 0;
        bool refill = true;
        const auto openSlow = [&] {
            auto client
                = std::make_unique<RawClient>(port, QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + opened++ % 4)));
            client->write("GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n");
            slow.push_back(std::move(client));
        };
        for (int i = 0; i < kCap; ++i)
            openSlow();
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            for (auto &client : slow) {
                if (client->connected())
                    client->write("X");
            }
            // Closed clients are removed here, in the timer's handler, and not from a signal of
            // their own socket, which would delete the socket while it is still emitting.
            std::erase_if(slow, [](const auto &client) { return client->closed(); });
            // Lost places are taken again at once, up to the cap. The limit of 2,000 ends the
            // refilling should the server drop connections as fast as they open.
            while (refill && slow.size() < size_t(kCap) && opened < 2'000)
                openSlow();
        });
        trickle.start(50);
        QTest::qWait(300); // every slow client is accepted and holds its place

        for (int round = 0; round < 3; ++round) {
            expectDeviceServed(*service);
            if (QTest::currentTestFailed())
                return;
        }

        // The timer has to keep running after this, since its handler is what removes closed
        // clients from the list the wait below looks at.
        refill = false;
        QVERIFY2(QTest::qWaitFor([&] { return slow.empty(); }, 15'000), "slow clients kept their places");
    }

    void deviceRequestsAreAnsweredWhileSignInsRun()
    {
        // Eight sign-ins queue up password checks that take a while each. Once the first
        // is answered, a device registers, pairs and reads its playlists, and all three
        // answers come back while sign-ins are still being checked.
        QNetworkAccessManager browser; // connections of its own, apart from the device's
        const auto pageOf = [&](QNetworkReply *reply) {
            // No answer in time: an empty page, which the checks below reject.
            const bool answered = QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs);
            // The reply is deleted only when control returns to the event loop, so it can still be
            // read in the next statement.
            reply->deleteLater();
            return answered ? reply->readAll() : QByteArray();
        };
        static const QRegularExpression csrfField(R"re(name="csrf_token" value="([0-9a-f]+)")re");
        // The setup page carries a form, and with it the token every form of this browser sends.
        QVERIFY(h().service().setupLink());
        const QString csrf = csrfField.match(QString::fromUtf8(pageOf(browser.get(QNetworkRequest(QUrl(*h().service().setupLink()))))))
                                 .captured(1);
        QVERIFY(!csrf.isEmpty());

        constexpr int kSignIns = 8;
        int signInsAnswered = 0;
        for (int i = 0; i < kSignIns; ++i) {
            QNetworkRequest request(QUrl(h().baseUrl() + "/dashboard/login"));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            QNetworkReply *reply = browser.post(request, QStringLiteral("csrf_token=%1&email=nobody%2%40example.test&password=wrong+password")
                                                             .arg(csrf)
                                                             .arg(i)
                                                             .toLatin1());
            // A failed comparison leaves only this lambda, before the count goes up, so the wait
            // for all sign-ins below would fail too.
            connect(reply, &QNetworkReply::finished, this, [&signInsAnswered, reply] {
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
                ++signInsAnswered;
                reply->deleteLater();
            });
        }
        // Waiting for the first answer makes sure that password checks are under way before the
        // device starts; otherwise it might be served before any had begun.
        QVERIFY(QTest::qWaitFor([&] { return signInsAnswered > 0; }, 60'000));

        expectDeviceServed(h());
        if (QTest::currentTestFailed())
            return;
        // Taken as soon as the device is done but judged only at the end, once every sign-in has
        // been answered and no reply is left open on the shared service.
        const int signInsAnsweredBeforeDevice = signInsAnswered;

        QVERIFY(QTest::qWaitFor([&] { return signInsAnswered == kSignIns; }, 120'000));
        QVERIFY2(signInsAnsweredBeforeDevice < kSignIns, "the device waited for every sign-in");
    }

    void lockedDatabaseHoldsUpOnlyTheRequestsThatNeedIt()
    {
        // Another connection holds the database's write lock. A registration waits for it
        // on its lane while the event loop goes on answering pages; once the lock is
        // released, the registration goes through.
        QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "lock-holder");
        // A second connection to the very file the service uses, so its lock stands in the way of
        // the service's own writes.
        holder.setDatabaseName(h().dataDir() + "/zentavo.sqlite3");
        QVERIFY(holder.open());
        QVERIFY(QSqlQuery(holder).exec("BEGIN IMMEDIATE"));

        RawClient device(h().service().port());
        // The registration is with the kernel before the page is requested, so the server has it
        // waiting when the loop next runs.
        QVERIFY(device.writeNow(
            "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
        QCOMPARE(h().get("/privacy-policy/").status, 200);
        // Noted here and compared only after the lock is released: a failure at this point would
        // leave the function with the shared service's database still locked.
        const int answersWhileLocked = device.answers();

        QVERIFY(QSqlQuery(holder).exec("ROLLBACK"));
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase("lock-holder");
        QVERIFY(QTest::qWaitFor([&] { return device.answers() == 1; }, kWaitMs));
        QCOMPARE(answersWhileLocked, 0);
        QCOMPARE(parseRawReply(device.received()).status, 200);
    }

    void registrationsAreLimitedPerClientNetwork_data()
    {
        // Steps: "FROM FORWARDED-FOR STATUS" sends a registration from the address FROM with
        // that X-Forwarded-For ("-" for none) and expects STATUS; "wait N" moves the clock.
        QTest::addColumn<QString>("trustedProxy");
        QTest::addColumn<QStringList>("steps");
        // Three registrations are allowed at once and one more comes back every 30 s. At 29 s the
        // address is still refused, at 30 s it gets exactly one, so the refused attempt in between
        // neither costs nor delays anything.
        QTest::addRow("one address, then another")
            << "" << QStringList{"127.0.0.2 - 200", "127.0.0.2 - 200", "127.0.0.2 - 200", "127.0.0.2 - 429",
                                 "127.0.0.3 - 200", "wait 29",         "127.0.0.2 - 429", "wait 1",
                                 "127.0.0.2 - 200", "127.0.0.2 - 429"};
        // After 90 s all three are back, 90 / 30 = 3, and the fourth in a row is refused again.
        QTest::addRow("a whole burst comes back in time")
            << "" << QStringList{"127.0.0.2 - 200", "127.0.0.2 - 200", "127.0.0.2 - 200", "wait 90",
                                 "127.0.0.2 - 200", "127.0.0.2 - 200", "127.0.0.2 - 200", "127.0.0.2 - 429"};
        QTest::addRow("clients behind a trusted proxy")
            << "127.0.0.2" << QStringList{"127.0.0.2 198.51.100.1 200", "127.0.0.2 198.51.100.1 200",
                                          "127.0.0.2 198.51.100.1 200", "127.0.0.2 198.51.100.1 429",
                                          "127.0.0.2 198.51.100.2 200", "127.0.0.2 10.0.0.1,198.51.100.1 429",
                                          "127.0.0.2 198.51.100.1,10.0.0.1 200"};
        QTest::addRow("forwarded address from anybody else is ignored")
            << "127.0.0.9" << QStringList{"127.0.0.2 198.51.100.1 200", "127.0.0.2 198.51.100.2 200",
                                          "127.0.0.2 198.51.100.3 200", "127.0.0.2 198.51.100.4 429"};
    }
    void registrationsAreLimitedPerClientNetwork()
    {
        QFETCH(QString, trustedProxy);
        QFETCH(QStringList, steps);
        auto service = std::make_unique<ServiceHarness>();
        service->options().registrations = {.burst = 3, .intervalMs = 30'000};
        if (!trustedProxy.isEmpty())
            service->options().trustedProxies = {QHostAddress(trustedProxy)};
        QString error;
        QVERIFY2(service->start(&error), qPrintable(error));
        for (const QString &step : steps) {
            const QStringList parts = step.split(' ');
            if (parts[0] == "wait") {
                // Moves the harness's clock instead of sleeping, so steps of up to 90 s take no
                // real time.
                service->advanceSeconds(parts[1].toInt());
                continue;
            }
            QByteArray request
                = "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n";
            if (parts[1] != "-")
                request += "X-Forwarded-For: " + parts[1].toLatin1() + "\r\n";
            // Every step opens a connection of its own, so what is remembered between steps
            // belongs to the address and not to the connection.
            RawClient client(service->service().port(), QHostAddress(parts[0]));
            QVERIFY2(client.exchange(request + "\r\n{}", 1), qPrintable(step));
            const TestReply reply = parseRawReply(client.received());
            QVERIFY2(reply.status == parts[2].toInt(), qPrintable(step + ": " + QString::number(reply.status)));
            if (reply.status == 429) {
                QCOMPARE(reply.json.value("code").toString(), QStringLiteral("too_many_registrations"));
                QVERIFY(reply.headers.value("retry-after").toInt() > 0);
            }
        }
    }

    void longPipelineIsAnsweredCompletely()
    {
        // Tens of thousands of pipelined requests (megabytes in one go) are parsed in
        // linear time and all answered, in order, on the real service.
        constexpr int kBurst = 40'000;
        // At 55 bytes each, 40,000 of these come to about 2.2 MB. They carry no token, so each is
        // answered with 401.
        const QByteArray one = "GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n\r\n";
        QByteArray burst = one.repeated(kBurst - 1);
        // Only the last request asks for the connection to be closed, so its closing marks the end
        // of the whole burst.
        burst += "GET /wp-json/zentavo/v1/playlists?last=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        RawClient client(h().service().port());
        // Queued rather than written at once: this much would not fit the kernel's buffers, and
        // the server needs the same thread's event loop to read it.
        client.write(burst);
        QVERIFY(client.waitUntilClosed(120'000));
        QCOMPARE(client.received().count("HTTP/1.1 401 Unauthorized"), qsizetype(kBurst));
        QCOMPARE(client.received().count("Connection: close"), qsizetype(1));
        // The one closing answer must come after the last that keeps the connection open, so it
        // was not sent ahead of earlier answers.
        QVERIFY(client.received().lastIndexOf("Connection: keep-alive") < client.received().indexOf("Connection: close"));
    }
};

ZENTAVO_EPOLL_TEST_MAIN(ServiceHttpTest)
#include "tst_servicehttp.moc"
