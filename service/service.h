#pragma once

#include "clock.h"
#include "dashboard.h"
#include "deviceapi.h"
#include "httpserver.h"
#include "lane.h"
#include "maintenance.h"
#include "playlistcheck.h"
#include "ratelimit.h"
#include "sessionwriter.h"
#include "storage.h"

#include <QHostAddress>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace zentavo::service {

class DemoContent;

struct ServiceOptions
{
    QString dataDir;      // holds the SQLite file and the demo media
    QString databaseUrl;  // empty: SQLite in dataDir; else a postgresql:// URL
    QString publicUrl;    // origin shown in links; empty: http://<listen address>
    bool demo = false;
    Clock clock = systemClock();
    int demoLinkDelayMs = 3000; // a paired device gets the demo playlist this much later
    HttpLimits http;
    RateLimit::Rule registrations; // devices one client network may register, and how fast
    QList<QHostAddress> trustedProxies; // reverse proxies whose X-Forwarded-For is believed
    // Password checks (sign-ins, account creation) one client network may ask this instance
    // for, and how fast: they cost this instance's CPU, so each instance guards its own.
    RateLimit::Rule passwordChecks {.burst = 20, .intervalMs = 3'000};
    SignInRules signIn;
    // Dashboard requests waiting for their lane beyond which more are answered 503.
    int dashboardQueue = 64;
    // Device-API workers, each with its own database connection; 0: one per core, at most
    // kMaxDeviceWorkers.
    int deviceWorkers = 0;
    // Session writers (see SessionWriter); 0: one on SQLite, kPostgresSessionWriters on PostgreSQL.
    int sessionWriters = 0;
    RetentionRules retention;
    // How often the housekeeping runs; 0: only when asked (tests).
    int maintenanceIntervalMs = 60'000;
    // Also check playlist addresses on this machine and in private networks when they are
    // added (off: the service fetches no address it should not reach from outside).
    bool checkLocalPlaylists = false;
};

// The whole service: storage, device API, dashboard, legal pages and, in demo mode, the
// demo streams, behind one HTTP server. Lives on the thread that runs its event loop,
// which does nothing that can block: the device API runs on a pool of worker lanes, the
// dashboard (with its password hashing) on a lane of its own, session heartbeats and stops
// are written in batches by the session writer and the housekeeping runs on another lane,
// each with its own database connection, so a device is answered while sign-ins run.
// Pages and demo media are answered on the loop.
//
// Nothing that decides an answer lives only in this instance, so several can share one
// PostgreSQL database behind a proxy; the exceptions (connection caps, the password-check
// allowance that guards this instance's CPU, the memory of when a device was last written
// as seen) only ever protect this instance.
class Service : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxDeviceWorkers = 16;
    static constexpr int kPostgresSessionWriters = 4;

    explicit Service(ServiceOptions options, QObject *parent = nullptr);
    ~Service() override;

    bool start(const QHostAddress &address, quint16 port, QString *error);
    [[nodiscard]] quint16 port() const;
    // Connections served at once, within what the process may open.
    [[nodiscard]] int maxConnections() const;
    [[nodiscard]] QString publicUrl() const { return m_options.publicUrl; }
    // The first-account link issued at start when no account exists yet.
    [[nodiscard]] std::optional<QString> setupLink() const { return m_setupLink; }
    // The demo media and playlist; null unless started with demo on.
    [[nodiscard]] DemoContent *demo() const { return m_demo.get(); }

    void handle(const HttpRequest &request, const HttpServer::Respond &respond);
    static HttpResponse refusal(int status, const QString &path);
    // Runs the housekeeping now and waits for it (it also runs on its own timer).
    Maintenance::Report runMaintenance();
    [[nodiscard]] int deviceWorkers() const { return int(m_deviceLanes.size()); }

private:
    bool openStorage(Storage &storage, QString *error) const;
    HttpResponse answer(const HttpRequest &request, const std::function<HttpResponse()> &produce);
    static HttpResponse storageUnavailable(const HttpRequest &request);
    HttpResponse route(const HttpRequest &request);
    using LaneHandler = std::function<void(int lane, const HttpRequest &, const Reply &)>;
    void onLane(
        Lane &lane, int index, const HttpRequest &request, LaneHandler handler, const HttpServer::Respond &respond);
    void deliver(const HttpResponse &response, const HttpServer::Respond &respond);
    void checkPlaylistThenAsk(const HttpRequest &request, const QString &url, const HttpServer::Respond &respond);
    void onDashboardLane(const HttpRequest &request, const HttpServer::Respond &respond);
    [[nodiscard]] int leastBusyDeviceLane() const;
    void linkDemoPlaylist(qint64 devicePk);

    ServiceOptions m_options;
    std::vector<std::unique_ptr<DeviceApi>> m_apis; // one per device lane
    std::unique_ptr<Dashboard> m_dashboard;
    std::unique_ptr<Maintenance> m_maintenance;
    std::unique_ptr<DemoContent> m_demo;
    std::unique_ptr<HttpServer> m_server;
    // After the server, so gone before it: a check finishing meanwhile still finds it.
    std::unique_ptr<PlaylistCheck> m_playlistCheck;
    std::optional<QString> m_setupLink;
    RateLimit m_passwordChecks; // on the server's thread
    // Declared last, so stopped first: no job outlives what it uses or answers to. The
    // writer goes after the lanes that hand it changes, writing what they handed it.
    std::unique_ptr<SessionWriter> m_writer;
    std::vector<std::unique_ptr<Lane>> m_deviceLanes;
    std::unique_ptr<Lane> m_dashboardLane;
    std::unique_ptr<Lane> m_maintenanceLane;
};

} // namespace zentavo::service
