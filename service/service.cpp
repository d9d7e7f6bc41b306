#include "service.h"

#include "demo.h"
#include "html.h"

#include <QDir>
#include <QTimer>

#include <cstdio>

namespace zentavo::service {

namespace {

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

Service::Service(ServiceOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_passwordChecks(m_options.passwordChecks)
{
}

Service::~Service() = default;

bool Service::openStorage(Storage &storage, QString *error) const
{
    if (!m_options.databaseUrl.isEmpty())
        return storage.openPostgres(m_options.databaseUrl, error);
    return storage.openSqlite(QDir(m_options.dataDir).filePath("zentavo.sqlite3"), error);
}

bool Service::start(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_options.databaseUrl.isEmpty() && !QDir().mkpath(m_options.dataDir)) {
        *error = QStringLiteral("Could not create the data folder %1.").arg(m_options.dataDir);
        return false;
    }
    m_deviceLane = std::make_unique<Lane>(QStringLiteral("device lane"));
    m_dashboardLane = std::make_unique<Lane>(QStringLiteral("dashboard lane"), m_options.dashboardQueue);
    const auto opener = [this](Storage &storage, QString *openError) { return openStorage(storage, openError); };
    if (!m_deviceLane->open(opener, error) || !m_dashboardLane->open(opener, error))
        return false;

    m_server = std::make_unique<HttpServer>(
        [this](const HttpRequest &request, const HttpServer::Respond &respond) { handle(request, respond); },
        &Service::refusal, m_options.http);
    m_server->setTrustedProxies(m_options.trustedProxies);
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

    m_api = std::make_unique<DeviceApi>(m_deviceLane->storage(), m_options.clock, m_options.registrations);
    m_dashboard = std::make_unique<Dashboard>(m_dashboardLane->storage(), m_options.clock, m_options.publicUrl,
                                              m_options.signIn);
    if (m_options.demo) {
        m_demo = std::make_unique<DemoContent>(m_options.dataDir, m_options.publicUrl, m_options.clock);
        m_demo->prepare();
        m_api->setPairedCallback([this](qint64 devicePk) {
            // A short pause, so the player's first-run screen is seen waiting for a playlist.
            QTimer::singleShot(m_options.demoLinkDelayMs, m_deviceLane->context(),
                               [this, devicePk] { linkDemoPlaylist(devicePk); });
        });
    }
    bool issued = true;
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

quint16 Service::port() const
{
    return m_server ? m_server->port() : 0;
}

int Service::maxConnections() const
{
    return m_server ? m_server->maxConnections() : 0;
}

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
        onLane(*m_deviceLane, request, [this](const HttpRequest &r) { return m_api->handle(r); }, respond);
    } else if (Dashboard::owns(request.path)) {
        // Refused before it is queued: a flood of password checks must not fill the lane.
        if (Dashboard::checksPassword(request)) {
            if (const qint64 waitMs = m_passwordChecks.take(clientNetworkKey(request.peer), m_options.clock()))
                return respond(answer(request, [&] { return Dashboard::tooManyAttempts(waitMs); }));
        }
        onLane(*m_dashboardLane, request, [this](const HttpRequest &r) { return m_dashboard->handle(r); }, respond);
    } else {
        respond(answer(request, [&] { return route(request); }));
    }
}

void Service::onLane(Lane &lane, const HttpRequest &request,
                     std::function<std::optional<HttpResponse>(const HttpRequest &)> handler,
                     const HttpServer::Respond &respond)
{
    const bool queued = lane.run<std::optional<HttpResponse>>(
        [this, request, handler = std::move(handler)]() -> std::optional<HttpResponse> {
            // A client that hung up while its request waited would never read the answer.
            if (request.clientHasGone())
                return std::nullopt;
            return answer(request, [&] { return *handler(request); });
        },
        m_server.get(),
        [this, respond](const std::optional<HttpResponse> &response) {
            if (response)
                deliver(*response, respond);
        });
    if (!queued)
        respond(refusal(503, request.path));
}

void Service::deliver(const HttpResponse &response, const HttpServer::Respond &respond)
{
    if (response.holdBackMs <= 0)
        return respond(response);
    QTimer::singleShot(response.holdBackMs, m_server.get(), [respond, response] { respond(response); });
}

HttpResponse Service::answer(const HttpRequest &request, const std::function<HttpResponse()> &produce)
{
    HttpResponse response;
    try {
        response = produce();
    } catch (const StorageError &e) {
        std::fprintf(stderr, "Storage error: %s\n", e.what());
        if (request.path.startsWith(QLatin1String(DeviceApi::kPrefix)))
            response = DeviceApi::jsonError(503, "storage_unavailable", "The service is temporarily unavailable.");
        else
            response = htmlPage(503, html::page("Temporarily unavailable",
                                                "<section><p>Please try again in a moment.</p></section>"));
    }
    addPageHeaders(response);
    return response;
}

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

void Service::linkDemoPlaylist(qint64 devicePk)
{
    try {
        m_deviceLane->storage().addPlaylist(devicePk, QStringLiteral("Zentavo Demo"), m_demo->playlistUrl(), false,
                                            m_options.clock());
    } catch (const StorageError &e) {
        std::fprintf(stderr, "Could not link the demo playlist: %s\n", e.what());
    }
}

} // namespace zentavo::service
