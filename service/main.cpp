// zentavo-service: the reference Zentavo service (device API, dashboard, demo streams).

#include "epolleventdispatcher.h"
#include "secrets.h"
#include "service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace zentavo::service;

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the database closes cleanly.
void quitOnTerminationSignals(QCoreApplication &app)
{
    if (::pipe(g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onTerminationSignal);
    std::signal(SIGTERM, onTerminationSignal);
}

bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    if (!ok || number > 65535 || !address->setAddress(host))
        return false;
    *port = quint16(number);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The loop that serves connections wakes for what is ready, not for every socket open.
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentavo-service"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zentavo"));
    // Full buffering with explicit flushes: each message leaves in one write.
    std::setvbuf(stdout, nullptr, _IOFBF, 16 * 1024);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference Zentavo service: device API, dashboard and demo streams."));
    parser.addHelpOption();
    const QCommandLineOption listenOption("listen", "Address and port to listen on (default 127.0.0.1:8787).",
                                          "HOST:PORT", "127.0.0.1:8787");
    const QCommandLineOption dataOption("data", "Folder for the SQLite database and demo media.", "DIR");
    const QCommandLineOption databaseOption(
        "database", "PostgreSQL URL postgresql://user:password@host:port/db (or set ZENTAVO_DATABASE_URL).", "URL");
    const QCommandLineOption publicUrlOption(
        "public-url", "Origin the service is reached at, e.g. https://tv.example.com behind a reverse proxy.", "URL");
    const QCommandLineOption demoOption("demo", "Serve demo streams and give each newly paired device a demo playlist.");
    const QCommandLineOption trustedProxyOption(
        "trusted-proxy", "Address of a reverse proxy whose X-Forwarded-For names the client (may be repeated).",
        "ADDRESS");
    const QCommandLineOption checkLocalOption("check-local-playlists",
        "Also check playlist addresses on this machine and in private networks when they are added.");
    parser.addOptions(
        {listenOption, dataOption, databaseOption, publicUrlOption, demoOption, trustedProxyOption, checkLocalOption});
    parser.process(app);

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(parser.value(listenOption), &address, &port)) {
        std::fprintf(stderr, "--listen wants HOST:PORT, for example 127.0.0.1:8787.\n");
        return 2;
    }
    if (!secrets::initialize()) {
        std::fprintf(stderr, "libsodium could not be initialised.\n");
        return 1;
    }

    ServiceOptions options;
    options.dataDir = parser.isSet(dataOption)
        ? QDir(parser.value(dataOption)).absolutePath()
        : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    options.databaseUrl = parser.isSet(databaseOption) ? parser.value(databaseOption)
                                                       : qEnvironmentVariable("ZENTAVO_DATABASE_URL");
    options.publicUrl = parser.value(publicUrlOption);
    options.demo = parser.isSet(demoOption);
    options.checkLocalPlaylists = parser.isSet(checkLocalOption);
    if (!options.publicUrl.isEmpty() && !options.publicUrl.startsWith("http://")
        && !options.publicUrl.startsWith("https://")) {
        std::fprintf(stderr, "--public-url must start with http:// or https://.\n");
        return 2;
    }

    for (const QString &text : parser.values(trustedProxyOption)) {
        QHostAddress proxy;
        if (!proxy.setAddress(text)) {
            std::fprintf(stderr, "--trusted-proxy wants an IP address, for example 127.0.0.1.\n");
            return 2;
        }
        options.trustedProxies.append(proxy);
    }

    quitOnTerminationSignals(app);
    Service service(options);
    QString error;
    if (!service.start(address, port, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // One write, so whoever reads the output sees the address and the link together.
    QString banner = QStringLiteral("Zentavo service listening on %1 (data in %2, %3)\n")
                         .arg(service.publicUrl(), QDir::toNativeSeparators(options.dataDir),
                              options.databaseUrl.isEmpty() ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"));
    if (const auto link = service.setupLink()) {
        banner += QStringLiteral("No account exists yet. Create the first one within 24 hours with this one-time link:\n  %1\n")
                      .arg(*link);
    }
    if (service.maxConnections() < options.http.maxConnections) {
        banner += QStringLiteral("The open-file limit allows %1 connections at once; raise it (ulimit -Hn) for more.\n")
                      .arg(service.maxConnections());
    }
    std::fputs(qPrintable(banner), stdout);
    std::fflush(stdout);
    return app.exec();
}
