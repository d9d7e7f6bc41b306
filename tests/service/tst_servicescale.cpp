// The service at scale, kept small: acknowledged heartbeats survive kill -9 of the program in
// the middle of batched writes, devices stay apart under concurrent traffic through two
// instances on one database, batched heartbeats and stops keep their meaning, and the
// housekeeping closes stale sessions, rolls them up and deletes what has outlived its
// retention, with the clock moved by hand. Runs on SQLite, or on a PostgreSQL server it
// starts itself when ZENTAVO_TEST_DATABASE=postgres.

#include "servicetestsupport.h"
#include "testpostgres.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

using namespace zentavo::service;

namespace {

const QString kApi = QStringLiteral("/wp-json/zentavo/v1");
constexpr int kWaitMs = 30'000;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct Device {
    QString id;
    QByteArray token;
    qint64 session = 0;
};

// Requests in flight at once on a service's own client; each answer goes to its callback.
class Flights {
public:
    Flights(QNetworkAccessManager &network, QString baseUrl) : m_network(network), m_baseUrl(std::move(baseUrl)) { }
    void send(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &token,
        std::function<void(int, const QJsonObject &)> done)
    {
        QNetworkRequest request(QUrl(m_baseUrl + path));
        request.setRawHeader("Content-Type", "application/json");
        if (!token.isEmpty())
            request.setRawHeader("X-Zentavo-Token", token);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        ++m_inFlight;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done)] {
            --m_inFlight;
            done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object());
            reply->deleteLater();
        });
    }
    [[nodiscard]] int inFlight() const { return m_inFlight; }

private:
    QNetworkAccessManager &m_network;
    QString m_baseUrl;
    int m_inFlight = 0;
};

// A keep-alive connection that sends one request after the other and counts what it reads.
class KeepAlive {
public:
    KeepAlive(quint16 port, std::function<QByteArray()> next, std::function<void(int status)> answered)
        : m_next(std::move(next)), m_answered(std::move(answered))
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket, [this] { sendNext(); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { read(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void stop() { m_stopped = true; }

private:
    void sendNext()
    {
        if (!m_stopped)
            m_socket.write(m_next());
    }
    void read()
    {
        m_buffer += m_socket.readAll();
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const TestReply head = parseRawReply(m_buffer.left(end + 4));
            const qsizetype total = end + 4 + head.headers.value("content-length").toLongLong();
            if (m_buffer.size() < total)
                return;
            m_buffer.remove(0, total);
            m_answered(head.status);
            sendNext();
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    std::function<QByteArray()> m_next;
    std::function<void(int)> m_answered;
    bool m_stopped = false;
};

QByteArray heartbeatRequest(const Device &device, bool playing)
{
    const QByteArray body = json({{"session_id", device.session}, {"is_playing", playing}});
    return "POST /wp-json/zentavo/v1/analytics/playback/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "application/json\r\nX-Zentavo-Token: "
        + device.token + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

quint16 freePort();

// nginx as a reverse proxy on a free loopback port in front of the given ports, in a
// temporary folder of its own, stopped by its process id.
class TestNginx
{
public:
    ~TestNginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(10'000)) {
                m_process.kill();
                m_process.waitForFinished(5'000);
            }
        }
    }
    bool start(const QList<quint16> &upstreams, QString *error)
    {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
        if (nginx.isEmpty()) {
            *error = QStringLiteral("nginx is not installed");
            return false;
        }
        m_port = freePort();
        QString servers;
        for (const quint16 upstream : upstreams)
            servers += QStringLiteral("server 127.0.0.1:%1; ").arg(upstream);
        const QString dir = m_dir.path();
        QFile config(dir + "/nginx.conf");
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral(
                         "worker_processes 1; pid %1/nginx.pid; error_log %1/error.log warn;\n"
                         "events { worker_connections 256; }\n"
                         "http { access_log off; client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                         "  fastcgi_temp_path %1/fastcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                         "  upstream zentavo { %2 }\n"
                         "  server { listen 127.0.0.1:%3;\n"
                         "    location / { proxy_pass http://zentavo; proxy_http_version 1.1;\n"
                         "      proxy_set_header Connection \"\"; proxy_set_header Host $host;\n"
                         "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for; } } }\n")
                         .arg(dir, servers)
                         .arg(m_port)
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(nginx, {"-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"});
        if (!m_process.waitForStarted(10'000)) {
            *error = QStringLiteral("nginx did not start");
            return false;
        }
        const bool listening = QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(200);
            },
            10'000);
        if (!listening)
            *error = QStringLiteral("nginx does not listen");
        return listening;
    }
    [[nodiscard]] QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// The first value a PRAGMA gives on a connection of the test's own to a SQLite file.
QString sqlitePragma(const QString &file, const QString &pragma)
{
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "pragma");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec("PRAGMA " + pragma) && query.next())
                value = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("pragma");
    return value;
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class ServiceScaleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<ServiceHarness> m_harness;
    QString m_databaseUrl;
    ServiceHarness &h() { return *m_harness; }

    // A device registered through one instance and paired through the other, with a
    // viewing session started.
    Device pairedDevice(ServiceHarness &registerAt, ServiceHarness &pairAt)
    {
        const TestReply registered = registerAt.post(kApi + "/devices/register", "{}");
        const TestReply paired = pairAt.post(kApi + "/devices/pair",
            json({{"device_id", registered.json.value("device_id")},
                {"pairing_code", registered.json.value("pairing_code")}}));
        Device device {registered.json.value("device_id").toString(), paired.json.value("token").toString().toLatin1()};
        const TestReply started = registerAt.post(kApi + "/analytics/playback/start",
            json({{"channel_name", "News " + device.id}, {"channel_key", "bmV3cw"}}),
            {{"X-Zentavo-Token", device.token}});
        device.session = started.json.value("session_id").toInteger();
        return device;
    }

    TestReply heartbeat(const Device &device, bool playing = true)
    {
        return h().post(kApi + "/analytics/playback/heartbeat",
            json({{"session_id", device.session}, {"is_playing", playing}}), {{"X-Zentavo-Token", device.token}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        m_postgres = TestPostgres::startIfWanted(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_harness.reset();
        m_postgres.reset();
    }

    void init()
    {
        m_databaseUrl.clear();
        if (m_postgres) {
            QString error;
            m_databaseUrl = m_postgres->createDatabase(&error);
            QVERIFY2(!m_databaseUrl.isEmpty(), qPrintable(error));
        }
        m_harness = std::make_unique<ServiceHarness>(m_databaseUrl);
        h().options().registrations = {.burst = 100'000};
        QString error;
        QVERIFY2(h().start(&error), qPrintable(error));
    }

    void cleanup() { m_harness.reset(); }

    void acknowledgedHeartbeatsSurviveKillDuringBatchedWrites()
    {
        // The program itself, on the test's database: 24 connections send heartbeats for 12
        // sessions as fast as they are answered, and the process is killed with SIGKILL in
        // the middle. Every heartbeat answered 200 is in the database, which is intact.
        m_harness.reset(); // the program opens the database alone
        QTemporaryDir data;
        const quint16 port = freePort();
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--data", data.path()};
        if (!m_databaseUrl.isEmpty())
            arguments << "--database" << m_databaseUrl;
        service.start(ZENTAVO_SERVICE_BIN, arguments);
        QString output;
        for (int i = 0; i < 150 && !output.contains("listening on") && service.state() != QProcess::NotRunning; ++i) {
            service.waitForReadyRead(200);
            output += QString::fromUtf8(service.readAllStandardOutput());
        }
        QVERIFY2(output.contains("listening on"), qPrintable(output));
        ServiceHarness client; // only its HTTP client, aimed at the program
        const auto call = [&](const QString &path, const QJsonObject &body, const QByteArray &token = {}) {
            QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
            if (!token.isEmpty())
                headers.append({"X-Zentavo-Token", token});
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + kApi + path));
            for (const auto &[name, value] : headers)
                request.setRawHeader(name, value);
            QNetworkReply *reply = client.network().post(request, json(body));
            if (!QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs))
                qWarning() << "no answer in time from" << path;
            reply->deleteLater();
            return QJsonDocument::fromJson(reply->readAll()).object();
        };
        std::vector<Device> devices;
        for (int i = 0; i < 12; ++i) {
            const QJsonObject registered = call("/devices/register", {});
            Device device;
            device.id = registered.value("device_id").toString();
            device.token
                = call("/devices/pair", {{"device_id", device.id}, {"pairing_code", registered.value("pairing_code")}})
                      .value("token")
                      .toString()
                      .toLatin1();
            device.session
                = call("/analytics/playback/start", {{"channel_name", "A"}, {"channel_key", "YQ"}}, device.token)
                      .value("session_id")
                      .toInteger();
            QVERIFY(device.session > 0);
            devices.push_back(device);
        }

        std::vector<int> acknowledged(devices.size(), 0);
        int answered = 0;
        int failed = 0;
        std::vector<std::unique_ptr<KeepAlive>> connections;
        for (size_t i = 0; i < 2 * devices.size(); ++i) {
            const size_t which = i % devices.size();
            connections.push_back(std::make_unique<KeepAlive>(
                port, [&, which] { return heartbeatRequest(devices[which], true); },
                [&, which](int status) {
                    ++answered;
                    if (status == 200)
                        ++acknowledged[which];
                    else
                        ++failed;
                }));
        }
        QVERIFY(QTest::qWaitFor([&] { return answered >= 2'000; }, kWaitMs));
        service.kill(); // SIGKILL: no chance to finish a batch
        QVERIFY(service.waitForFinished(10'000));
        QTest::qWait(100); // answers already on their way are still counted
        for (const auto &connection : connections)
            connection->stop();
        QCOMPARE(failed, 0);

        ServiceHarness reader(m_databaseUrl);
        reader.options().dataDir = data.path();
        Storage &storage = reader.storage();
        if (m_databaseUrl.isEmpty())
            QCOMPARE(sqlitePragma(data.path() + "/zentavo.sqlite3", "integrity_check"), QStringLiteral("ok"));
        int total = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            const auto session = storage.playbackSession(devices[i].session);
            QVERIFY(session);
            QVERIFY2(session->heartbeats >= acknowledged[i],
                qPrintable(QStringLiteral("session %1: %2 written, %3 acknowledged")
                               .arg(i)
                               .arg(session->heartbeats)
                               .arg(acknowledged[i])));
            total += acknowledged[i];
        }
        QVERIFY(total >= 2'000);
    }

    void devicesStayApartAcrossInstancesUnderLoad()
    {
        // Two instances on one database; twelve devices each registered through one and
        // paired through the other. At once, through both instances: every device reads its
        // playlists, sends five heartbeats and stops its session, and tries the same on the
        // session of the device after it.
        ServiceHarness second;
        second.shareDatabaseWith(h());
        QString error;
        QVERIFY2(second.start(&error), qPrintable(error));
        ServiceHarness *instances[] = {&h(), &second};
        std::vector<Device> devices;
        for (int i = 0; i < 12; ++i) {
            devices.push_back(pairedDevice(*instances[i % 2], *instances[(i + 1) % 2]));
            QVERIFY(devices.back().session > 0);
            h().storage().addPlaylist(h().storage().deviceByPublicId(devices.back().id)->id, "Own " + devices.back().id,
                "http://example.test/" + devices.back().id + ".m3u", false, h().now());
        }

        Flights flights[] = {{h().network(), h().baseUrl()}, {second.network(), second.baseUrl()}};
        QStringList problems;
        const auto expect = [&problems](const QString &what, int wanted) {
            return [&problems, what, wanted](int status, const QJsonObject &) {
                if (status != wanted)
                    problems << QStringLiteral("%1: %2 instead of %3").arg(what).arg(status).arg(wanted);
            };
        };
        for (size_t i = 0; i < devices.size(); ++i) {
            const Device &own = devices[i];
            const Device &other = devices[(i + 1) % devices.size()];
            Flights &via = flights[i % 2];
            Flights &otherVia = flights[(i + 1) % 2];
            via.send("GET", kApi + "/playlists", {}, own.token, [&problems, own](int status, const QJsonObject &body) {
                const QJsonArray list = body.value("playlists").toArray();
                if (status != 200 || list.size() != 1 || list[0].toObject().value("name").toString() != "Own " + own.id)
                    problems << "playlists of " + own.id + ": " + QJsonDocument(body).toJson(QJsonDocument::Compact);
            });
            for (int beat = 0; beat < 5; ++beat) {
                (beat % 2 ? via : otherVia)
                    .send("POST", kApi + "/analytics/playback/heartbeat",
                        json({{"session_id", own.session}, {"is_playing", true}}), own.token,
                        expect("heartbeat of " + own.id, 200));
            }
            otherVia.send("POST", kApi + "/analytics/playback/heartbeat",
                json({{"session_id", other.session}, {"is_playing", false}}), own.token,
                expect("foreign heartbeat from " + own.id, 404));
            via.send("POST", kApi + "/analytics/playback/stop", json({{"session_id", other.session}}), own.token,
                expect("foreign stop from " + own.id, 404));
        }
        QVERIFY(QTest::qWaitFor([&] { return flights[0].inFlight() == 0 && flights[1].inFlight() == 0; }, kWaitMs));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

        for (const Device &device : devices) {
            const auto session = h().storage().playbackSession(device.session);
            QCOMPARE(session->heartbeats, 5);
            QCOMPARE(session->stoppedAt, 0);
            QVERIFY(session->isPlaying);
        }
    }

    void twoInstancesBeatTheSameSessionsAtOnce()
    {
        // The writers of two instances change the same sessions in nearly every batch, each
        // connection walking them in an order of its own: no batch fails (on PostgreSQL two
        // writers locking rows in different orders would deadlock), and every heartbeat is
        // counted once.
        ServiceHarness second;
        second.shareDatabaseWith(h());
        QString error;
        QVERIFY2(second.start(&error), qPrintable(error));
        std::vector<Device> devices;
        for (int i = 0; i < 16; ++i)
            devices.push_back(pairedDevice(h(), second));
        std::vector<int> acknowledged(devices.size(), 0);
        int answered = 0;
        int refused = 0;
        bool stopping = false;
        std::vector<std::unique_ptr<KeepAlive>> connections;
        for (int i = 0; i < 24; ++i) {
            const quint16 port = i % 2 ? h().service().port() : second.service().port();
            auto step = std::make_shared<size_t>(size_t(i));
            auto last = std::make_shared<size_t>(0);
            connections.push_back(std::make_unique<KeepAlive>(
                port,
                [&devices, &stopping, step, last, stride = size_t(1 + i % 7)] {
                    *last = (*step += stride) % devices.size();
                    return stopping ? QByteArray() : heartbeatRequest(devices[*last], true);
                },
                [&, last](int status) {
                    ++answered;
                    if (status == 200)
                        ++acknowledged[*last];
                    else
                        ++refused;
                }));
        }
        QVERIFY(QTest::qWaitFor([&] { return answered >= 1'500; }, kWaitMs));
        stopping = true;
        QTest::qWait(200); // what is on its way is answered
        QCOMPARE(refused, 0);
        for (size_t i = 0; i < devices.size(); ++i)
            QCOMPARE(h().storage().playbackSession(devices[i].session)->heartbeats, acknowledged[i]);
    }

    void instancesBehindNginxShareWhatDecidesAnswers()
    {
        // Two instances behind nginx, which spreads requests over both in turn. What one
        // instance counted, the other knows: the allowance of registrations of a client
        // network and the failed sign-ins for an address; a sign-in session made through one
        // is valid on the other; devices register, pair and beat through the proxy.
        const auto configure = [](ServiceOptions &options) {
            options.trustedProxies = {QHostAddress::LocalHost};
            options.registrations = {.burst = 3, .intervalMs = 60'000};
            options.signIn = {.failuresPerNetwork = 3};
        };
        m_harness.reset();
        m_harness = std::make_unique<ServiceHarness>(m_databaseUrl);
        configure(h().options());
        QString error;
        QVERIFY2(h().start(&error), qPrintable(error));
        ServiceHarness second;
        second.shareDatabaseWith(h());
        configure(second.options());
        QVERIFY2(second.start(&error), qPrintable(error));
        TestNginx proxy;
        QVERIFY2(proxy.start({h().service().port(), second.service().port()}, &error), qPrintable(error));

        const QList<QPair<QByteArray, QByteArray>> jsonHeaders = {{"Content-Type", "application/json"}};
        QList<QJsonObject> registered;
        for (int i = 0; i < 3; ++i) {
            const TestReply reply = h().sendTo(proxy.url(kApi + "/devices/register"), "POST", "{}", jsonHeaders);
            QCOMPARE(reply.status, 200);
            registered << reply.json;
        }
        const TestReply fourth = h().sendTo(proxy.url(kApi + "/devices/register"), "POST", "{}", jsonHeaders);
        QCOMPARE(fourth.status, 429); // each instance alone would have let two more through
        const TestReply paired = h().sendTo(proxy.url(kApi + "/devices/pair"), "POST",
                                            json({{"device_id", registered[0].value("device_id")},
                                                  {"pairing_code", registered[0].value("pairing_code")}}),
                                            jsonHeaders);
        QCOMPARE(paired.status, 200);
        const QByteArray token = paired.json.value("token").toString().toLatin1();
        QList<QPair<QByteArray, QByteArray>> auth = jsonHeaders;
        auth.append({"X-Zentavo-Token", token});
        const TestReply started = h().sendTo(proxy.url(kApi + "/analytics/playback/start"), "POST",
                                             json({{"channel_name", "A"}, {"channel_key", "YQ"}}), auth);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(h().sendTo(proxy.url(kApi + "/analytics/playback/heartbeat"), "POST",
                                json({{"session_id", started.json.value("session_id")}, {"is_playing", true}}), auth)
                         .status,
                     200);
        }
        QCOMPARE(h().storage().playbackSession(started.json.value("session_id").toInteger())->heartbeats, 4);

        // The first account, through the proxy.
        static const QRegularExpression csrfField(R"re(name="csrf_token" value="([0-9a-f]+)")re");
        const auto csrfVia = [&](const QString &path) {
            return csrfField.match(QString::fromUtf8(h().sendTo(proxy.url(path), "GET", {}, {}).body)).captured(1);
        };
        const QString setup = QUrl(*second.service().setupLink()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const QString token0 = QUrlQuery(QUrl(*second.service().setupLink())).queryItemValue("token");
        const QList<QPair<QByteArray, QByteArray>> formHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};
        const auto formBody = [](const QList<QPair<QString, QString>> &fields) {
            QUrlQuery query;
            for (const auto &[name, value] : fields)
                query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
            return query.toString(QUrl::FullyEncoded).toLatin1();
        };
        QCOMPARE(h().sendTo(proxy.url("/dashboard/setup"), "POST",
                            formBody({{"csrf_token", csrfVia(setup)}, {"token", token0}, {"email", "owner@example.test"},
                                      {"password", "a long enough password"},
                                      {"password_repeat", "a long enough password"}}),
                            formHeaders)
                     .status,
                 303);
        for (int i = 0; i < 6; ++i) // the session cookie works on whichever instance answers
            QVERIFY(h().sendTo(proxy.url("/dashboard/"), "GET", {}, {}).body.contains("Signed in as"));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(h().sendTo(proxy.url("/dashboard/login"), "POST",
                                formBody({{"csrf_token", csrfVia("/dashboard/")}, {"email", "owner@example.test"},
                                          {"password", "wrong " + QString::number(i)}}),
                                formHeaders)
                         .status,
                     401);
        }
        QCOMPARE(h().sendTo(proxy.url("/dashboard/login"), "POST",
                            formBody({{"csrf_token", csrfVia("/dashboard/")}, {"email", "owner@example.test"},
                                      {"password", "a long enough password"}}),
                            formHeaders)
                     .status,
                 429);
    }

    void batchedChangesKeepTheirMeaning()
    {
        // Heartbeats from many connections at once land in shared batches: every one is
        // counted, and a stop followed by heartbeats answers those 409.
        const Device device = pairedDevice(h(), h());
        const Device other = pairedDevice(h(), h());
        constexpr int kConnections = 16;
        constexpr int kPerConnection = 25;
        int answered = 0;
        int refused = 0;
        std::vector<std::unique_ptr<KeepAlive>> connections;
        std::vector<int> sent(kConnections, 0);
        for (int i = 0; i < kConnections; ++i) {
            connections.push_back(std::make_unique<KeepAlive>(
                h().service().port(),
                [&, i] {
                    if (++sent[i] >= kPerConnection)
                        connections[i]->stop();
                    return heartbeatRequest(i % 2 ? device : other, sent[i] % 2);
                },
                [&](int status) {
                    ++answered;
                    refused += status != 200;
                }));
        }
        QVERIFY(QTest::qWaitFor([&] { return answered == kConnections * kPerConnection; }, kWaitMs));
        QCOMPARE(refused, 0);
        QCOMPARE(h().storage().playbackSession(device.session)->heartbeats, kConnections / 2 * kPerConnection);
        QCOMPARE(h().storage().playbackSession(other.session)->heartbeats, kConnections / 2 * kPerConnection);

        const QList<QPair<QByteArray, QByteArray>> auth = {{"X-Zentavo-Token", device.token}};
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", device.session}}), auth).status, 200);
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", device.session}}), auth).status, 200);
        QCOMPARE(heartbeat(device).status, 409);
        QCOMPARE(heartbeat(device).json.value("code").toString(), QStringLiteral("session_stopped"));
        Device unknown = device;
        unknown.session = 987'654'321;
        QCOMPARE(heartbeat(unknown).status, 404);
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", 987'654'321}}), auth).status, 404);
    }

    void housekeepingClosesStaleSessionsAndKeepsDailySums()
    {
        const qint64 start = h().now();
        const Device quiet = pairedDevice(h(), h()); // two heartbeats, then nothing
        const Device stopped = pairedDevice(h(), h()); // stopped after 100 s
        const Device busy = pairedDevice(h(), h()); // heartbeats all along
        h().advanceSeconds(30);
        QCOMPARE(heartbeat(quiet).status, 200);
        QCOMPARE(heartbeat(busy).status, 200);
        h().advanceSeconds(30);
        QCOMPARE(heartbeat(quiet, false).status, 200);
        h().advanceSeconds(40);
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", stopped.session}}),
                        {{"X-Zentavo-Token", stopped.token}})
                     .status,
            200);
        const qint64 quietLastBeat = start + 60'000;
        // Five minutes after the quiet session's last heartbeat, less a second: still open.
        h().advanceSeconds(quietLastBeat / 1000 + 300 - 1 - h().now() / 1000);
        QCOMPARE(heartbeat(busy).status, 200);
        Maintenance::Report report = h().service().runMaintenance();
        QCOMPARE(report.closed, 0);
        QCOMPARE(report.rolledUp, 1); // the stopped one
        QCOMPARE(h().storage().playbackSession(quiet.session)->stoppedAt, 0);
        h().advanceSeconds(1);
        report = h().service().runMaintenance();
        QCOMPARE(report.closed, 1);
        QCOMPARE(report.rolledUp, 1);
        QCOMPARE(h().storage().playbackSession(quiet.session)->stoppedAt, quietLastBeat);
        QCOMPARE(h().storage().playbackSession(busy.session)->stoppedAt, 0);
        QCOMPARE(heartbeat(quiet).status, 409);

        const qint64 day = Storage::dayOf(start);
        const auto sums = [&](const Device &device) {
            return h().storage().dailyViewing(h().storage().deviceByPublicId(device.id)->id);
        };
        QCOMPARE(sums(quiet).size(), 1);
        QCOMPARE(sums(quiet)[0].day, day);
        QCOMPARE(sums(quiet)[0].sessions, 1);
        QCOMPARE(sums(quiet)[0].watchedMs, 60'000);
        QCOMPARE(sums(quiet)[0].channelName, "News " + quiet.id);
        QCOMPARE(sums(stopped)[0].watchedMs, 100'000);
        QVERIFY(sums(busy).isEmpty());
        // A run with nothing new adds nothing twice.
        QCOMPARE(h().service().runMaintenance().rolledUp, 0);
        QCOMPARE(sums(quiet)[0].sessions, 1);

        // A second session of the same channel on the same day joins the sum.
        const TestReply again = h().post(kApi + "/analytics/playback/start",
            json({{"channel_name", "News " + quiet.id}, {"channel_key", "bmV3cw"}}),
            {{"X-Zentavo-Token", quiet.token}});
        const qint64 secondSession = again.json.value("session_id").toInteger();
        h().advanceSeconds(20);
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", secondSession}}),
                        {{"X-Zentavo-Token", quiet.token}})
                     .status,
            200);
        h().service().runMaintenance();
        QCOMPARE(sums(quiet)[0].sessions, 2);
        QCOMPARE(sums(quiet)[0].watchedMs, 80'000);

        // After 90 days the sessions go, counted; the sums and the open session stay.
        h().advanceSeconds(90LL * 24 * 3600);
        QCOMPARE(heartbeat(busy).status, 200);
        report = h().service().runMaintenance();
        QCOMPARE(report.deleted, 3);
        QVERIFY(!h().storage().playbackSession(quiet.session));
        QVERIFY(!h().storage().playbackSession(stopped.session));
        QVERIFY(h().storage().playbackSession(busy.session));
        QCOMPARE(sums(quiet)[0].sessions, 2);
        QCOMPARE(sums(stopped)[0].sessions, 1);
    }

    void housekeepingEmptiesTheWriteAheadLog()
    {
        if (m_postgres)
            QSKIP("SQLite only");
        const Device device = pairedDevice(h(), h());
        for (int i = 0; i < 200; ++i)
            h().storage().addPlaylist(h().storage().deviceByPublicId(device.id)->id, QString(200, u'x'),
                "http://example.test/list.m3u", false, h().now());
        const QFileInfo wal(h().dataDir() + "/zentavo.sqlite3-wal");
        QVERIFY(wal.exists() && wal.size() > 0);
        h().service().runMaintenance();
        QFileInfo after(wal.filePath());
        after.refresh();
        QCOMPARE(after.size(), 0);
        QCOMPARE(sqlitePragma(h().dataDir() + "/zentavo.sqlite3", "journal_mode"), QStringLiteral("wal"));
    }
};

QTEST_GUILESS_MAIN(ServiceScaleTest)
#include "tst_servicescale.moc"
