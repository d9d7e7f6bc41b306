#include "testhttpserver.h"
#include "testsupport.h"

#include "core/debuglog.h"
#include "core/hostchannels.h"
#include "device/deviceservice.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

struct Page {
    int status = 0;
    QString html;
};

// Every line logged in the process: the player's own log and Qt's messages, debug included.
struct CapturedLog {
    QMutex mutex;
    QStringList lines;
    QtMessageHandler previous = nullptr;

    void append(const QString &line)
    {
        const QMutexLocker lock(&mutex);
        lines.append(line);
    }
};

CapturedLog &capturedLog()
{
    static CapturedLog log;
    return log;
}

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog().append(message);
    if (capturedLog().previous)
        capturedLog().previous(type, context, message);
}

} // namespace

// The player's service client against the reference service (the zentavo-service program,
// started here on the loopback interface): the device registers, pairs with the code the
// service issued, is linked and given a playlist by a person on the web dashboard (a browser
// with its cookies), then finds that playlist and reports a viewing session. Nothing here
// depends on the service's inner rules beyond the requests and answers the player relies on.
// All along, with debug logging on, no line the player or the service logs may hold the device
// token or the credentials in the playlist's URL.
class TestServiceLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registerPairLinkAndFetch();
    void logsHoldNoSecret();

private:
    // The dashboard as a browser sees it: a page fetched or a form sent (redirects followed).
    Page browse(const QString &path, const QList<std::pair<QString, QString>> &form = {});
    [[nodiscard]] static QString csrfToken(const Page &page);

    QTemporaryDir m_data;
    QTemporaryDir m_serviceData;
    QProcess m_service;
    QString m_origin;
    QString m_setupLink;
    QNetworkAccessManager m_browser;
    testsupport::TestHttpServer m_playlistServer; // the subscription's server
    QStringList m_secrets;
};

void TestServiceLink::initTestCase()
{
    QVERIFY2(qgetenv("ZENTAVO_TEST_KEYRING") == "running", "run through with-keyring.sh running");
    QVERIFY(m_data.isValid() && m_serviceData.isValid());
    testsupport::useDataFolder(m_data.path());
    QLoggingCategory::setFilterRules(u"*.debug=true"_s);
    capturedLog().previous = qInstallMessageHandler(captureMessage);
    zentavo::setLogObserver([](const QString &line) { capturedLog().append(line); });
    QVERIFY(m_playlistServer.listen());
    m_browser.setCookieJar(new QNetworkCookieJar(&m_browser));

    const quint16 port = freePort();
    QVERIFY(port != 0);
    m_origin = u"http://127.0.0.1:%1"_s.arg(port);
    // The provider runs on this machine: the dashboard checks such addresses only when told to.
    m_service.start(QStringLiteral(ZENTAVO_SERVICE_BIN),
        {u"--listen"_s, u"127.0.0.1:%1"_s.arg(port), u"--data"_s, m_serviceData.path(), u"--check-local-playlists"_s});
    QString output;
    for (int i = 0; i < 150 && !output.contains(u"listening on"_s) && m_service.state() != QProcess::NotRunning; ++i) {
        m_service.waitForReadyRead(200);
        output += QString::fromUtf8(m_service.readAllStandardOutput());
    }
    static const QRegularExpression linkPattern(uR"((http://\S+/dashboard/setup\?token=\S+))"_s);
    m_setupLink = linkPattern.match(output).captured(1);
    QVERIFY2(!m_setupLink.isEmpty(), qPrintable(output + QString::fromUtf8(m_service.readAllStandardError())));
}

void TestServiceLink::cleanupTestCase()
{
    zentavo::setLogObserver({});
    qInstallMessageHandler(capturedLog().previous);
    if (m_service.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_service.processId()), SIGTERM);
    if (!m_service.waitForFinished(10'000)) {
        m_service.kill();
        m_service.waitForFinished(10'000);
    }
}

Page TestServiceLink::browse(const QString &path, const QList<std::pair<QString, QString>> &form)
{
    QNetworkRequest request(QUrl(path.startsWith(u"http"_s) ? path : m_origin + path));
    QNetworkReply *reply = nullptr;
    if (form.isEmpty()) {
        reply = m_browser.get(request);
    } else {
        QUrlQuery fields;
        for (const auto &[name, value] : form)
            fields.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
        reply = m_browser.post(request, fields.toString(QUrl::FullyEncoded).toUtf8());
    }
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Page page {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), QString::fromUtf8(reply->readAll())};
    reply->deleteLater();
    return page;
}

QString TestServiceLink::csrfToken(const Page &page)
{
    static const QRegularExpression field(uR"re(name="csrf_token" value="([^"]+)")re"_s);
    return field.match(page.html).captured(1);
}

void TestServiceLink::registerPairLinkAndFetch()
{
    DeviceService::Settings settings;
    settings.serviceBaseUrl = m_origin;
    settings.secureStoreService = u"Zentavo link test"_s;
    const DeviceService service(settings);

    // The device registers and pairs with the code it was given.
    const auto registered = testsupport::runTask(service.registerDevice(), 30s);
    QVERIFY2(registered.succeeded(), qPrintable(registered.error.value_or(QString())));
    const DeviceRegistration &device = *registered.value;
    QVERIFY(!device.deviceId.isEmpty());
    QVERIFY(!device.pairingCode.isEmpty());
    const auto saved = testsupport::runTask(service.loadSavedDevice(), 10s);
    QVERIFY(saved.succeeded());
    QCOMPARE(saved.value->deviceId.value_or(QString()), device.deviceId);
    QCOMPARE(saved.value->pairingCode.value_or(QString()), device.pairingCode);
    QVERIFY(!saved.value->token);

    const auto paired = testsupport::runTask(service.pairDevice(device.deviceId, device.pairingCode), 30s);
    QVERIFY2(paired.succeeded(), qPrintable(paired.error.value_or(QString())));
    const auto token = testsupport::runTask(service.deviceToken(), 10s);
    QVERIFY(token.value && *token.value && !(*token.value)->isEmpty());
    m_secrets << **token.value;

    // A person creates the first account and, signed in, links the device and adds a playlist.
    const Page setup = browse(m_setupLink);
    QCOMPARE(setup.status, 200);
    const QString setupToken = QUrlQuery(QUrl(m_setupLink)).queryItemValue(u"token"_s);
    const Page created = browse(u"/dashboard/setup"_s,
        {{u"csrf_token"_s, csrfToken(setup)}, {u"token"_s, setupToken}, {u"email"_s, u"owner@example.test"_s},
            {u"password"_s, u"correct horse battery"_s}, {u"password_repeat"_s, u"correct horse battery"_s}});
    QCOMPARE(created.status, 200);
    const Page devicePage
        = browse(u"/dashboard/?device_id="_s + QString::fromLatin1(QUrl::toPercentEncoding(device.deviceId)));
    QCOMPARE(devicePage.status, 200);
    const QString csrf = csrfToken(devicePage);
    QVERIFY(!csrf.isEmpty());
    QCOMPARE(
        browse(u"/dashboard/devices/link"_s, {{u"csrf_token"_s, csrf}, {u"device_id"_s, device.deviceId}}).status, 200);
    // The subscription's credentials, in the URL's user information and in its query.
    const QString playlistUrl
        = u"http://viewer:pw-S3cret@127.0.0.1:%1/get.php?username=viewer&password=Q-secret-77"_s.arg(
            m_playlistServer.port());
    m_secrets << u"pw-S3cret"_s << u"Q-secret-77"_s << u"stream-pw-5"_s;
    m_playlistServer.setResponse("/get.php",
        testsupport::TestHttpServer::Response::withBody(
            "#EXTM3U\n#EXTINF:-1 tvg-id=\"family.one\",Family One\n"
            "http://viewer:stream-pw-5@127.0.0.1:9/live/1.ts?password=stream-pw-5\n"));
    QCOMPARE(browse(u"/dashboard/playlists/add"_s,
                 {{u"csrf_token"_s, csrf}, {u"device_id"_s, device.deviceId}, {u"name"_s, u"Family"_s},
                     {u"playlist_url"_s, playlistUrl}, {u"is_pin_protected"_s, u"1"_s}})
                 .status,
        200);

    // The player finds the playlist with its token.
    const auto playlists = testsupport::runTask(service.fetchPlaylists(), 30s);
    QVERIFY2(playlists.succeeded(), qPrintable(playlists.error.value_or(QString())));
    QCOMPARE(playlists.value->size(), 1);
    const QJsonObject &playlist = playlists.value->constFirst();
    QCOMPARE(playlist.value("name"_L1).toString(), u"Family"_s);
    QCOMPARE(playlist.value("playlist_url"_L1).toString(), playlistUrl);
    QCOMPARE(playlist.value("is_pin_protected"_L1), QJsonValue(true));

    // Its channels come from the subscription's server, with the credentials it was given.
    const auto channels = testsupport::runTask(service.fetchM3UChannels(playlistUrl, {}), 30s);
    QVERIFY2(channels.succeeded(), qPrintable(channels.error.value_or(QString())));
    QCOMPARE(channels.value->size(), 1);
    QCOMPARE(m_playlistServer.requests().constLast().header("Authorization"),
        "Basic " + QByteArray("viewer:pw-S3cret").toBase64());
    // Failing downloads: the server does not know the list, or nothing answers.
    for (const QString &failing : {QString(playlistUrl).replace(u"get.php"_s, u"gone.php"_s),
             QString(playlistUrl).replace(u":%1/"_s.arg(m_playlistServer.port()), u":9/"_s)}) {
        const auto failed = testsupport::runTask(service.fetchM3UChannels(failing, {}), 30s);
        QVERIFY(failed.finished && !failed.succeeded());
        // A screen shows the message as it is.
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!failed.error->contains(secret), qPrintable(*failed.error));
    }

    // And reports what it plays.
    M3UChannel channel;
    channel.channelName = u"Family One"_s;
    channel.tvgId = u"family.one"_s;
    const auto session = testsupport::runTask(
        service.startViewingSession(DeviceService::viewingChannelKey(channel), channel.channelName), 30s);
    QVERIFY2(session.succeeded(), qPrintable(session.error.value_or(QString())));
    const qint64 sessionId = *session.value;
    const auto heartbeat = testsupport::runTask(service.updateViewingSession(sessionId, false), 30s);
    QVERIFY2(heartbeat.succeeded(), qPrintable(heartbeat.error.value_or(QString())));
    const auto stopped = testsupport::runTask(service.stopViewingSession(sessionId), 30s);
    QVERIFY2(stopped.succeeded(), qPrintable(stopped.error.value_or(QString())));
}

void TestServiceLink::logsHoldNoSecret()
{
    QVERIFY(m_secrets.size() > 3);
    // The service's own log as well.
    const QString serviceLog
        = QString::fromUtf8(m_service.readAllStandardOutput()) + QString::fromUtf8(m_service.readAllStandardError());
    const QMutexLocker lock(&capturedLog().mutex);
    QVERIFY(!capturedLog().lines.isEmpty());
    for (const QString &line : std::as_const(capturedLog().lines) + serviceLog.split(u'\n')) {
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestServiceLink)
#include "tst_servicelink.moc"
