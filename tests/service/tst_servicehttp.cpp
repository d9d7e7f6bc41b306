// The service's HTTP layer under hostile clients: requests read the same however their
// bytes arrive, a pipelined burst leaves room for everyone else, and (over real sockets
// on 127.0.0.1) slow and surplus connections are cut off with a clear answer.

#include "httpserver.h"
#include "servicetestsupport.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace zentavo::service;

namespace {

const QString kApi = QStringLiteral("/wp-json/zentavo/v1");

// Runs the event loop until done() holds or the bound passes; true when done() held.
template<typename Done>
bool spinUntil(Done done, int boundMs = 30'000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

// A client on a raw socket that counts the answers it has read.
class RawClient
{
public:
    explicit RawClient(quint16 port, const QHostAddress &from = {})
    {
        if (!from.isNull())
            m_socket.bind(from);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(5'000);
    }

    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    // Hands the bytes to the kernel before returning, without running the event loop.
    bool writeNow(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(5'000))
                return false;
        }
        return true;
    }
    // Writes and waits until the answers counted reach the given number.
    bool exchange(const QByteArray &bytes, int answersExpected)
    {
        write(bytes);
        return spinUntil([&] { return answers() >= answersExpected; });
    }
    [[nodiscard]] int answers() const { return int(m_received.count("HTTP/1.1 ")); }
    [[nodiscard]] bool closed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    [[nodiscard]] const QByteArray &received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Everything the reader makes of a byte stream delivered in chunks of the given size,
// one line per request or refusal.
QStringList readInChunks(const QByteArray &stream, qsizetype chunkSize)
{
    HttpRequestReader reader;
    QStringList results;
    for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
        reader.append(QByteArrayView(stream).sliced(at, qMin(chunkSize, stream.size() - at)));
        for (;;) {
            const HttpRequestReader::Next next = reader.next();
            if (next.kind == HttpRequestReader::Next::Kind::NeedMore)
                break;
            if (next.kind == HttpRequestReader::Next::Kind::Refusal) {
                results << QStringLiteral("refused %1 %2").arg(next.status).arg(next.path);
                return results;
            }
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

class ServiceHttpTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServiceHarness> m_harness;
    ServiceHarness &h() { return *m_harness; }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness = std::make_unique<ServiceHarness>();
        QString error;
        QVERIFY2(m_harness->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_harness.reset(); }

    void readerGivesTheSameRequestsHoweverTheBytesArrive_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        const QByteArray filler = "X-Filler: " + QByteArray(16 * 1024, 'a');
        QTest::addRow("two pipelined requests")
            << QByteArray("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
            << QStringList{"GET /a  keep", "POST /b {} keep"};
        QTest::addRow("bare line feeds") << QByteArray("GET /a HTTP/1.0\nConnection: keep-alive\n\n")
                                         << QStringList{"GET /a  keep"};
        QTest::addRow("line feeds, then an empty CRLF line") << QByteArray("GET /a HTTP/1.1\nHost: x\n\r\n")
                                                             << QStringList{"GET /a  keep"};
        QTest::addRow("body holding an empty line")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\na\r\n\r\nGET /q HTTP/1.1\r\n\r\n")
            << QStringList{"POST /p a\r\n\r\n keep", "GET /q  keep"};
        QTest::addRow("head and close") << QByteArray("HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n")
                                        << QStringList{"GET /h  close head"};
        QTest::addRow("HTTP/1.0 closes") << QByteArray("GET /o HTTP/1.0\r\n\r\n") << QStringList{"GET /o  close"};
        QTest::addRow("percent-encoded path") << QByteArray("GET /a%20b?q=1 HTTP/1.1\r\n\r\n")
                                              << QStringList{"GET /a b  keep"};
        QTest::addRow("headers just within the limit")
            << "GET /big HTTP/1.1\r\n" + filler.left(16 * 1024 - 20) + "\r\n\r\n" << QStringList{"GET /big  keep"};
        QTest::addRow("headers one byte over") << "GET /big HTTP/1.1\r\n" + filler.left(16 * 1024 - 19) + "\r\n\r\n"
                                               << QStringList{"refused 431 /big"};
        QTest::addRow("headers that never end") << "GET /slow HTTP/1.1\r\n" + filler + filler
                                                << QStringList{"refused 431 /slow"};
        QTest::addRow("refusal after a good request")
            << QByteArray("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/2.0\r\n\r\nGET /c HTTP/1.1\r\n\r\n")
            << QStringList{"GET /a  keep", "refused 505 /b"};
        QTest::addRow("request line without a path") << QByteArray("GET\r\n\r\n") << QStringList{"refused 400 "};
        QTest::addRow("folded header line") << QByteArray("GET /f HTTP/1.1\r\nA: b\r\n c\r\n\r\n")
                                            << QStringList{"refused 400 /f"};
        QTest::addRow("body over the limit") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 65537\r\n\r\n")
                                             << QStringList{"refused 413 /p"};
        QTest::addRow("two lengths") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab")
                                     << QStringList{"refused 400 /p"};
        QTest::addRow("chunked body") << QByteArray("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                      << QStringList{"refused 411 /p"};
    }
    void readerGivesTheSameRequestsHoweverTheBytesArrive()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        for (const qsizetype chunkSize : {stream.size(), qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(1000)})
            QCOMPARE(readInChunks(stream, chunkSize), expected);
    }

    void expectContinueIsAnsweredOnceBeforeTheBody()
    {
        HttpRequestReader reader;
        reader.append("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
        QCOMPARE(reader.next().kind, HttpRequestReader::Next::Kind::NeedMore);
        QVERIFY(reader.takeContinue());
        QVERIFY(!reader.takeContinue());
        reader.append("{}");
        const HttpRequestReader::Next next = reader.next();
        QCOMPARE(next.kind, HttpRequestReader::Next::Kind::Request);
        QCOMPARE(next.request.body, QByteArray("{}"));
        QCOMPARE(reader.pendingBytes(), 0);
    }

    void pipelinedBurstLeavesRoomForOthers()
    {
        // Both connections have their bytes waiting before the server looks at either: a
        // pipelined burst on the first and one request on the second. The second is taken
        // within the first turn's share of the burst instead of after all of it.
        QStringList handled;
        HttpServer server(
            [&](const HttpRequest &request, const HttpServer::Respond &respond) {
                handled << request.path;
                respond(HttpResponse::text(200, "text/plain", "ok"));
            },
            [](int status, const QString &) { return HttpResponse::text(status, "text/plain", "refused"); });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        RawClient burster(server.port());
        RawClient other(server.port());
        QVERIFY(burster.exchange("GET /warm-up HTTP/1.1\r\n\r\n", 1));
        QVERIFY(other.exchange("GET /warm-up HTTP/1.1\r\n\r\n", 1));

        constexpr int kBurst = 1'000;
        QByteArray burst;
        for (int i = 0; i < kBurst; ++i)
            burst += "GET /burst/" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n";
        // Written without running the event loop, so the server sees both at once.
        QVERIFY(burster.writeNow(burst));
        QVERIFY(other.writeNow("GET /other HTTP/1.1\r\n\r\n"));
        QVERIFY(spinUntil([&] { return burster.answers() == kBurst + 1 && other.answers() == 2; }));

        QVERIFY2(handled.indexOf("/other") <= 2 + HttpServer::kRequestsPerTurn, qPrintable(handled.mid(0, 40).join(' ')));
        // The burst itself is answered completely and in order.
        handled.removeAll("/warm-up");
        handled.removeAll("/other");
        QStringList expected;
        for (int i = 0; i < kBurst; ++i)
            expected << QStringLiteral("/burst/%1").arg(i);
        QCOMPARE(handled, expected);
    }

    void longPipelineIsAnsweredCompletely()
    {
        // Tens of thousands of pipelined requests (megabytes in one go) are parsed in
        // linear time and all answered, in order, on the real service.
        constexpr int kBurst = 40'000;
        const QByteArray one = "GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\n\r\n";
        QByteArray burst = one.repeated(kBurst - 1);
        burst += "GET /wp-json/zentavo/v1/playlists?last=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        RawClient client(h().service().port());
        client.write(burst);
        QVERIFY(spinUntil([&] { return client.closed(); }, 120'000));
        QCOMPARE(client.received().count("HTTP/1.1 401 Unauthorized"), qsizetype(kBurst));
        QCOMPARE(client.received().count("Connection: close"), qsizetype(1));
        QVERIFY(client.received().lastIndexOf("Connection: keep-alive") < client.received().indexOf("Connection: close"));
    }
};

QTEST_GUILESS_MAIN(ServiceHttpTest)
#include "tst_servicehttp.moc"
