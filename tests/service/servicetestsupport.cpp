/*
 * Runs the service inside the test process on a free loopback port and talks to it over real HTTP.
 * The constructor fills in the options, start() builds the service from them, and the request
 * methods then need it running. They wait in a nested event loop and return a TestReply; raw()
 * sends bytes as they are, and parseRawReply() turns what came back into the same type. storage()
 * opens the service's database directly, beside the HTTP interface.
 */
#include "servicetestsupport.h"

#include "secrets.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

using namespace zentavo::service;

namespace {

// Expects the body to be set. An array, an empty body or broken JSON leaves isJsonObject false and
// json empty.
void fillJson(TestReply &reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    reply.isJsonObject = error.error == QJsonParseError::NoError && document.isObject();
    reply.json = document.object();
}

} // namespace

ServiceHarness::ServiceHarness(const QString &databaseUrl, bool demo)
{
    m_options.dataDir = m_dir.path();
    m_options.databaseUrl = databaseUrl;
    m_options.demo = demo;
    m_options.demoLinkDelayMs = 100;
    // Tests run the housekeeping themselves, with the clock where they want it.
    m_options.maintenanceIntervalMs = 0;
    // Reads m_now on each call, so a test can move the service's time while it runs.
    m_options.clock = [this] { return m_now.load(); };
}

ServiceHarness::~ServiceHarness() = default;

// Port 0 lets the system pick a free one, which baseUrl() reads back. error must not be null.
bool ServiceHarness::start(QString *error)
{
    if (!secrets::initialize()) {
        *error = QStringLiteral("libsodium failed");
        return false;
    }
    m_service = std::make_unique<Service>(m_options);
    return m_service->start(QHostAddress::LocalHost, 0, error);
}

// Call it before start(), which hands the options to the service. The data folder still belongs to
// the other harness, so that one has to live longer.
void ServiceHarness::shareDatabaseWith(const ServiceHarness &other)
{
    m_options.dataDir = other.m_options.dataDir;
    m_options.databaseUrl = other.m_options.databaseUrl;
}

bool ServiceHarness::openDatabase(Storage &storage, QString *error) const
{
    return m_options.databaseUrl.isEmpty()
        ? storage.openSqlite(QDir(m_options.dataDir).filePath("zentavo.sqlite3"), error)
        : storage.openPostgres(m_options.databaseUrl, error);
}

// Opened on first use and then kept. Failure ends the whole test program, so callers get a usable
// reference or none.
zentavo::service::Storage &ServiceHarness::storage()
{
    if (!m_storage) {
        m_storage = std::make_unique<Storage>();
        QString error;
        if (!openDatabase(*m_storage, &error))
            qFatal("The test could not open the service's database: %s", qPrintable(error));
    }
    return *m_storage;
}

QString ServiceHarness::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_service->port());
}

TestReply ServiceHarness::get(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return send("GET", path, {}, headers);
}

TestReply ServiceHarness::post(const QString &path, const QByteArray &body,
                               const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QList<QPair<QByteArray, QByteArray>> all = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // The caller's headers come last because setRawHeader() replaces an earlier value: passing a
    // Content-Type overrides the JSON one.
    all += headers;
    return send("POST", path, body, all);
}

TestReply ServiceHarness::send(const QByteArray &method, const QString &path, const QByteArray &body,
                               const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return sendTo(QUrl(baseUrl() + path), method, body, headers);
}

TestReply ServiceHarness::sendTo(const QUrl &url, const QByteArray &method, const QByteArray &body,
                                 const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Qt would follow redirects by itself; tests need to see the 3xx status and its Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer::singleShot(15'000, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and the loop would wait the full 15
    // seconds.
    if (!reply->isFinished())
        loop.exec();
    TestReply result;
    if (!reply->isFinished()) {
        result.networkError = QStringLiteral("timed out");
        reply->abort();
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    result.body = reply->readAll();
    // Status 0 means that no HTTP answer came. A 404 or 500 is an answer and gets no error text
    // here.
    if (result.status == 0)
        result.networkError = reply->errorString();
    reply->deleteLater();
    fillJson(result);
    return result;
}

// Returns when the server closes the connection, or after 10 seconds with whatever has arrived.
// Requests that keep the connection open therefore cost the full wait.
QByteArray ServiceHarness::raw(const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_service->port());
    QByteArray received;
    QEventLoop loop;
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    loop.exec();
    // Picks up bytes that were still buffered when the loop ended.
    received += socket.readAll();
    socket.abort();
    return received;
}

TestReply parseRawReply(const QByteArray &bytes)
{
    TestReply reply;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Without the blank line the headers are incomplete, and the reply stays at its defaults.
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.insert(lines[i].left(colon).toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Cuts the body at Content-Length, so a second reply on the same connection is left out.
    // Without that header the length is 0 and the body empty.
    reply.body = bytes.mid(end + 4, reply.headers.value("content-length").toLongLong());
    fillJson(reply);
    return reply;
}
