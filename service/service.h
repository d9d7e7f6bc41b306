#pragma once

#include "api.h"
#include "clock.h"
#include "dashboard.h"
#include "httpserver.h"
#include "storage.h"

#include <QHostAddress>
#include <QObject>

#include <memory>
#include <optional>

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
    QList<QHostAddress> trustedProxies; // reverse proxies whose X-Forwarded-For is believed
};

// The whole service: storage, device API, dashboard, legal pages and, in demo mode, the
// demo streams, behind one HTTP server. Lives on the thread that runs its event loop.
class Service : public QObject
{
    Q_OBJECT
public:
    explicit Service(ServiceOptions options, QObject *parent = nullptr);
    ~Service() override;

    bool start(const QHostAddress &address, quint16 port, QString *error);
    [[nodiscard]] quint16 port() const;
    // Connections served at once, within what the process may open.
    [[nodiscard]] int maxConnections() const;
    [[nodiscard]] QString publicUrl() const { return m_options.publicUrl; }
    // The first-account link issued at start when no account exists yet.
    [[nodiscard]] std::optional<QString> setupLink() const { return m_setupLink; }
    [[nodiscard]] Storage &storage() { return m_storage; }
    // The demo media and playlist; null unless started with demo on.
    [[nodiscard]] DemoContent *demo() const { return m_demo.get(); }

    HttpResponse handle(const HttpRequest &request);
    static HttpResponse refusal(int status, const QString &path);

private:
    HttpResponse route(const HttpRequest &request);
    void linkDemoPlaylist(qint64 devicePk);

    ServiceOptions m_options;
    Storage m_storage;
    std::unique_ptr<DeviceApi> m_api;
    std::unique_ptr<Dashboard> m_dashboard;
    std::unique_ptr<DemoContent> m_demo;
    std::unique_ptr<HttpServer> m_server;
    std::optional<QString> m_setupLink;
};

} // namespace zentavo::service
