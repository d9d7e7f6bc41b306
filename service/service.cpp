/*
 * Builds the service's parts in the order they depend on each other and passes each request to the
 * thread that may answer it. handle() runs on the server's thread and sends device and dashboard
 * requests to lanes through onLane(), answering everything else in place through answer() and
 * route(). A lane's reply is queued back to the server's thread, where it is sent, held back for a
 * while, or traded for a playlist check. After such a check the same request goes to the dashboard
 * lane a second time with the outcome added to its body. Storage errors in request handling become
 * a 503 answer instead of leaving the lane or the event loop.
 */
#include "service.h"

#include "democontent.h"
#include "html.h"

#include <QDir>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace zentavo::service {

namespace {

// Other content types pass through unchanged, so it can be called on any response; the stylesheet
// keeps its own Cache-Control this way.
void addPageHeaders(HttpResponse &response)
{
    if (!response.headerValue("Content-Type").startsWith("text/html"))
        return;
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
                       "frame-ancestors 'none'; base-uri 'none'");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Cache-Control", "no-store");
}

HttpResponse htmlPage(int status, const QByteArray &page)
{
    return HttpResponse::text(status, "text/html; charset=utf-8", page);
}

} // namespace

// The limiter reads m_options, not the parameter, which has been moved from by then. This works
// because m_options is declared before m_passwordChecks.
Service::Service(ServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_passwordChecks(m_options.passwordChecks)
{
}

// Defined here because the header only forward-declares DemoContent, and unique_ptr needs the
// complete type to delete it.
Service::~Service() = default;

// Every lane and the session writer open their connections through this, so they all reach the
// same database.
bool Service::openStorage(Storage &storage, QString *error) const
{
    if (!m_options.databaseUrl.isEmpty())
        return storage.openPostgres(m_options.databaseUrl, error);
    return storage.openSqlite(QDir(m_options.dataDir).filePath("zentavo.sqlite3"), error);
}

// Call it on the thread that runs the event loop. On failure it returns false at once with error
// set, and the parts already built stay until the Service is destroyed.
bool Service::start(const QHostAddress &address, quint16 port, QString *error)
{
    // Only SQLite needs the folder created here; with a database URL this step is passed over.
    if (m_options.databaseUrl.isEmpty() && !QDir().mkpath(m_options.dataDir)) {
        *error = QStringLiteral("Could not create the data folder %1.").arg(m_options.dataDir);
        return false;
    }
    const auto opener = [this](Storage &storage, QString *openError) { return openStorage(storage, openError); };
    // The first connection brings the schema up to date before the others open.
    m_dashboardLane = std::make_unique<Lane>(QStringLiteral("dashboard lane"), m_options.dashboardQueue);
    if (!m_dashboardLane->open(opener, error))
        return false;
    // An explicit setting wins; otherwise SQLite gets one writer and PostgreSQL
    // kPostgresSessionWriters.
    const int writers = m_options.sessionWriters > 0 ? m_options.sessionWriters
        : m_options.databaseUrl.isEmpty()            ? 1
                                                     : kPostgresSessionWriters;
    m_writer = std::make_unique<SessionWriter>(opener, writers);
    if (!m_writer->open(error))
        return false;
    // idealThreadCount can be 1 or lower, and the lower bound guarantees at least one lane, which
    // leastBusyDeviceLane() and the demo code rely on. A machine with 32 cores gets 16 workers.
    const int workers = m_options.deviceWorkers > 0 ? m_options.deviceWorkers
                                                    : qBound(1, QThread::idealThreadCount(), kMaxDeviceWorkers);
    for (int i = 0; i < workers; ++i) {
        auto lane = std::make_unique<Lane>(QStringLiteral("device lane %1").arg(i));
        if (!lane->open(opener, error))
            return false;
        // m_apis and m_deviceLanes grow together, so one index picks a lane and the API bound to
        // that lane's storage. Moving the unique_ptr afterwards does not move the Lane, so the
        // storage passed here stays where it is.
        m_apis.push_back(
            std::make_unique<DeviceApi>(lane->storage(), *m_writer, m_options.clock, m_options.registrations));
        m_deviceLanes.push_back(std::move(lane));
    }
    m_maintenanceLane = std::make_unique<Lane>(QStringLiteral("maintenance lane"));
    if (!m_maintenanceLane->open(opener, error))
        return false;
    m_maintenance = std::make_unique<Maintenance>(
        m_maintenanceLane->storage(), m_options.clock, m_options.retention, m_options.registrations);
    if (m_options.maintenanceIntervalMs > 0) {
        Lane *lane = m_maintenanceLane.get();
        // The timer is created inside the lane's job so that it belongs to the lane's thread and
        // the housekeeping runs there, on the connection it was given.
        m_maintenanceLane->runAndWait([this, lane] {
            auto *timer = new QTimer(lane->context());
            QObject::connect(timer, &QTimer::timeout, lane->context(), [this] {
                // An exception must not escape a slot into Qt's event loop. After a failure the
                // timer keeps going, so the next interval tries again.
                try {
                    m_maintenance->run();
                } catch (const StorageError &e) {
                    std::fprintf(stderr, "Storage error during housekeeping: %s\n", e.what());
                }
            });
            timer->start(m_options.maintenanceIntervalMs);
        });
    }

    m_server = std::make_unique<HttpServer>(
        [this](const HttpRequest &request, const HttpServer::Respond &respond) { handle(request, respond); },
        &Service::refusal, m_options.http);
    m_server->setTrustedProxies(m_options.trustedProxies);
    // The reader needs the limit before the body has arrived, so it is chosen by path alone.
    m_server->setBodyLimit([](const QString &path) {
        return Dashboard::owns(path) ? Dashboard::kMaxBodyBytes : HttpRequestReader::kMaxBodyBytes;
    });
    if (!m_server->listen(address, port)) {
        *error = QStringLiteral("Could not listen on %1:%2: %3").arg(address.toString()).arg(port).arg(m_server->errorString());
        return false;
    }
    if (m_options.publicUrl.isEmpty()) {
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                                                : address.toString();
        m_options.publicUrl = QStringLiteral("http://%1:%2").arg(host).arg(m_server->port());
    }
    while (m_options.publicUrl.endsWith(u'/'))
        m_options.publicUrl.chop(1);

    // Built after the public URL has its final form, since the dashboard and the demo content are
    // both handed it.
    m_dashboard = std::make_unique<Dashboard>(
        m_dashboardLane->storage(), m_options.clock, m_options.publicUrl, m_options.signIn);
    m_playlistCheck = std::make_unique<PlaylistCheck>(m_options.checkLocalPlaylists);
    if (m_options.demo) {
        m_demo = std::make_unique<DemoContent>(m_options.dataDir, m_options.publicUrl, m_options.clock);
        m_demo->prepare();
        for (const auto &api : m_apis) {
            // Whichever lane paired the device, the timer fires in the first device lane's
            // context, because linkDemoPlaylist() uses that lane's storage.
            api->setPairedCallback([this](qint64 devicePk) {
                // A short pause, so the player's first-run screen is seen waiting for a playlist.
                QTimer::singleShot(m_options.demoLinkDelayMs, m_deviceLanes.front()->context(),
                    [this, devicePk] { linkDemoPlaylist(devicePk); });
            });
        }
    }
    bool issued = true;
    // Runs on the dashboard lane because m_dashboard works on that lane's storage. Waiting for it
    // keeps the locals captured by reference alive.
    m_dashboardLane->runAndWait([&] {
        try {
            m_setupLink = m_dashboard->issueSetupLinkIfNeeded();
        } catch (const StorageError &e) {
            *error = QString::fromUtf8(e.what());
            issued = false;
        }
    });
    return issued;
}

// Shares the lane with the timer, so the two never run m_maintenance at the same time. Needs a
// start() that got as far as creating the housekeeping.
Maintenance::Report Service::runMaintenance()
{
    Maintenance::Report report;
    m_maintenanceLane->runAndWait([&] { report = m_maintenance->run(); });
    return report;
}

quint16 Service::port() const
{
    return m_server ? m_server->port() : 0;
}

int Service::maxConnections() const
{
    return m_server ? m_server->maxConnections() : 0;
}

// Static, so the server can use it without a Service; onLane() also calls it when a queue is full.
// A status not in the table keeps its number but gets the bad_request wording.
HttpResponse Service::refusal(int status, const QString &path)
{
    static const QHash<int, QPair<QString, QString>> reasons = {
        {400, {"bad_request", "The request could not be read."}},
        {408, {"request_timeout", "The request did not arrive in time."}},
        {411, {"length_required", "Send the request body with a Content-Length."}},
        {413, {"payload_too_large", "The request body is too large."}},
        {429, {"too_many_connections", "Too many connections from your network. Please try again in a moment."}},
        {431, {"headers_too_large", "The request headers are too large."}},
        {503, {"service_busy", "The service is busy. Please try again in a moment."}},
        {505, {"http_version_not_supported", "Only HTTP/1.0 and HTTP/1.1 are spoken here."}},
    };
    const auto reason = reasons.value(status, {"bad_request", "The request could not be read."});
    // A client that named no path is a program, not a browser: it gets JSON.
    HttpResponse response;
    if (path.isEmpty() || path.startsWith(QLatin1String(DeviceApi::kPrefix))) {
        response = DeviceApi::jsonError(status, reason.first, reason.second);
    } else {
        response = htmlPage(status, html::page("Request refused",
                                               "<section><p>" + html::escape(reason.second) + "</p></section>"));
        addPageHeaders(response);
    }
    if (status == 429 || status == 503)
        response.setHeader("Retry-After", "5");
    return response;
}

void Service::handle(const HttpRequest &request, const HttpServer::Respond &respond)
{
    if (DeviceApi::owns(request.path)) {
        const int index = leastBusyDeviceLane();
        onLane(
            *m_deviceLanes[index], index, request,
            [this](int lane, const HttpRequest &r, const Reply &reply) { m_apis[lane]->handle(r, reply); }, respond);
    } else if (Dashboard::owns(request.path)) {
        // Refused before it is queued: a flood of password checks must not fill the lane.
        if (Dashboard::checksPassword(request)) {
            // take() returns 0 when the check is allowed; any other value is the wait, which the
            // refusal passes on. A refused request never reaches the lane.
            if (const qint64 waitMs = m_passwordChecks.take(clientNetworkKey(request.peer), m_options.clock()))
                return respond(answer(request, [&] { return Dashboard::tooManyAttempts(waitMs); }));
        }
        onDashboardLane(request, respond);
    } else {
        respond(answer(request, [&] { return route(request); }));
    }
}

// The strict comparison gives ties to the lowest index: queues of 2, 1 and 1 choose lane 1. The
// lengths may change while they are read, which only makes the choice less even.
int Service::leastBusyDeviceLane() const
{
    int best = 0;
    for (int i = 1; i < int(m_deviceLanes.size()); ++i) {
        if (m_deviceLanes[i]->queued() < m_deviceLanes[best]->queued())
            best = i;
    }
    return best;
}

// Queues a request on a lane and brings its answer back to the server's thread. Everything the job
// and the reply need is captured by value, because this function returns long before they run.
void Service::onLane(
    Lane &lane, int index, const HttpRequest &request, LaneHandler handler, const HttpServer::Respond &respond)
{
    // The answer may come from the lane or from the session writer; it is sent from here.
    const QPointer<HttpServer> server(m_server.get());
    const Reply reply = [this, server, request, respond](HttpResponse response) {
        addPageHeaders(response);
        QMetaObject::invokeMethod(
            server.data(),
            [this, request, respond, response] {
                // A response carrying a URL to check is not sent; the check runs first and the
                // dashboard is asked again for the real answer.
                if (!response.checkPlaylistUrl.isEmpty())
                    return checkPlaylistThenAsk(request, response.checkPlaylistUrl, respond);
                deliver(response, respond);
            },
            Qt::QueuedConnection);
    };
    const bool queued = lane.post([request, index, handler = std::move(handler), reply] {
        // A client that hung up while its request waited would never read the answer.
        if (request.clientHasGone())
            return;
        // The handler runs on the lane's thread, so the error is caught there and answered through
        // the same reply path as a normal response.
        try {
            handler(index, request, reply);
        } catch (const StorageError &e) {
            std::fprintf(stderr, "Storage error: %s\n", e.what());
            reply(storageUnavailable(request));
        }
    });
    // Still on the server's thread here, so the refusal can be sent directly. The job was not
    // accepted, so nothing else will answer this request.
    if (!queued)
        respond(refusal(503, request.path));
}

void Service::onDashboardLane(const HttpRequest &request, const HttpServer::Respond &respond)
{
    // The index is unused because there is a single dashboard lane. The result is dereferenced
    // untested, so Dashboard must produce a response for each request sent here.
    onLane(
        *m_dashboardLane, 0, request,
        [this](int, const HttpRequest &r, const Reply &reply) { reply(*m_dashboard->handle(r)); }, respond);
}

// The outcome may arrive on a pool thread, or on this one straight away when the check is busy;
// queueing it to the server brings both cases to the same place. The second pass goes directly to
// onDashboardLane(), so it is not charged against the password-check allowance again.
void Service::checkPlaylistThenAsk(const HttpRequest &request, const QString &url, const HttpServer::Respond &respond)
{
    const QPointer<HttpServer> server(m_server.get());
    m_playlistCheck->check(url, [this, server, request, respond](const QString &outcome) {
        if (!server)
            return; // the service is stopping
        QMetaObject::invokeMethod(
            server.data(),
            [this, request, respond, outcome] {
                HttpRequest again = request;
                // Percent-encoding keeps the outcome one form field: "status:404" is appended as
                // &check_outcome=status%3A404, and a "&" in a libcurl reason cannot start another
                // field.
                again.body += "&check_outcome=" + QUrl::toPercentEncoding(outcome);
                if (!again.clientHasGone())
                    onDashboardLane(again, respond);
            },
            Qt::QueuedConnection);
    });
}

// A delayed answer waits on a timer, so neither a lane nor the event loop is held up meanwhile.
// With the server as context, the timer is dropped if the server goes first.
void Service::deliver(const HttpResponse &response, const HttpServer::Respond &respond)
{
    if (response.holdBackMs <= 0)
        return respond(response);
    QTimer::singleShot(response.holdBackMs, m_server.get(), [respond, response] { respond(response); });
}

// Uses no members, so it can be called from a lane's thread as well as from the event loop.
HttpResponse Service::storageUnavailable(const HttpRequest &request)
{
    HttpResponse response;
    if (request.path.startsWith(QLatin1String(DeviceApi::kPrefix)))
        response = DeviceApi::jsonError(503, "storage_unavailable", "The service is temporarily unavailable.");
    else
        response = htmlPage(
            503, html::page("Temporarily unavailable", "<section><p>Please try again in a moment.</p></section>"));
    addPageHeaders(response);
    return response;
}

// For responses made on the event loop. produce runs before this returns, so callers may capture
// locals by reference.
HttpResponse Service::answer(const HttpRequest &request, const std::function<HttpResponse()> &produce)
{
    HttpResponse response;
    try {
        response = produce();
    } catch (const StorageError &e) {
        std::fprintf(stderr, "Storage error: %s\n", e.what());
        return storageUnavailable(request);
    }
    addPageHeaders(response);
    return response;
}

// The order matters: demo content sees the request first, with any method, and the redirects apply
// before the GET test. A POST to an unknown path therefore gets 405, not 404.
HttpResponse Service::route(const HttpRequest &request)
{
    if (m_demo) {
        if (auto answer = m_demo->handle(request))
            return *answer;
    }
    const QString &path = request.path;
    if (path == "/")
        return HttpResponse::redirect("/dashboard/");
    if (path == "/privacy-policy" || path == "/terms-of-service")
        return HttpResponse::redirect((path + "/").toUtf8());
    if (request.method != "GET")
        return htmlPage(405, html::page("Not allowed", "<section><p>This page only answers GET.</p></section>"));
    if (path == "/privacy-policy/")
        return htmlPage(200, html::privacyPolicyPage());
    if (path == "/terms-of-service/")
        return htmlPage(200, html::termsOfServicePage());
    if (path == "/assets/zentavo.css") {
        HttpResponse response = HttpResponse::text(200, "text/css; charset=utf-8", html::stylesheet());
        response.setHeader("Cache-Control", "public, max-age=3600");
        return response;
    }
    return htmlPage(404, html::page("Page not found", "<section><p>There is no such page.</p></section>"));
}

// Called from the timer set in start(), on the first device lane. A storage error is only logged:
// the device stays paired, just without the demo playlist.
void Service::linkDemoPlaylist(qint64 devicePk)
{
    try {
        m_deviceLanes.front()->storage().addPlaylist(
            devicePk, QStringLiteral("Zentavo Demo"), m_demo->playlistUrl(), false, m_options.clock());
    } catch (const StorageError &e) {
        std::fprintf(stderr, "Could not link the demo playlist: %s\n", e.what());
    }
}

} // namespace zentavo::service
