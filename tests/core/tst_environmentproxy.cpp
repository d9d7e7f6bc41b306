#include "testsupport.h"

#include "core/environmentproxy.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QList<const char *> kVariables {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
}

// The proxy rules of the environment as libcurl reads them, for the requests that go through
// Qt's network stack (posters): which variable counts for which address, no_proxy, and how a
// proxy is written.
class TestEnvironmentProxy : public QObject {
    Q_OBJECT

private slots:
    void proxyFor_data();
    void proxyFor();
};

void TestEnvironmentProxy::proxyFor_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // type://user:password@host:port, or "none"

    const QString poster = u"http://images.example.com/p/1.jpg"_s;
    const QString securePoster = u"https://images.example.com/p/1.jpg"_s;
    QTest::newRow("nothing set") << QStringList() << poster << u"none"_s;
    QTest::newRow("http_proxy") << QStringList {u"http_proxy=http://proxy.lan:3128"_s} << poster
                                << u"http://proxy.lan:3128"_s;
    QTest::newRow("HTTP_PROXY is ignored")
        << QStringList {u"HTTP_PROXY=http://proxy.lan:3128"_s} << poster << u"none"_s;
    QTest::newRow("http_proxy leaves https alone")
        << QStringList {u"http_proxy=http://proxy.lan:3128"_s} << securePoster << u"none"_s;
    QTest::newRow("HTTPS_PROXY") << QStringList {u"HTTPS_PROXY=proxy.lan:8080"_s} << securePoster
                                 << u"http://proxy.lan:8080"_s;
    QTest::newRow("https_proxy before HTTPS_PROXY")
        << QStringList {u"https_proxy=http://first:1"_s, u"HTTPS_PROXY=http://second:2"_s} << securePoster
        << u"http://first:1"_s;
    QTest::newRow("all_proxy as the fallback")
        << QStringList {u"ALL_PROXY=socks5h://gate:9050"_s} << poster << u"socks5://gate:9050"_s;
    QTest::newRow("default port and credentials")
        << QStringList {u"http_proxy=http://me:p%40ss@proxy.lan"_s} << poster << u"http://me:p@ss@proxy.lan:1080"_s;
    QTest::newRow("a kind not spoken here") << QStringList {u"http_proxy=socks4://gate:1080"_s} << poster << u"none"_s;
    QTest::newRow("no_proxy domain") << QStringList {u"http_proxy=http://proxy.lan:3128"_s, u"no_proxy=example.com"_s}
                                     << poster << u"none"_s;
    QTest::newRow("no_proxy with a leading dot")
        << QStringList {u"http_proxy=http://proxy.lan:3128"_s, u"no_proxy=localhost, .EXAMPLE.com"_s} << poster
        << u"none"_s;
    QTest::newRow("no_proxy is no suffix of a name") << QStringList {u"http_proxy=http://proxy.lan:3128"_s,
        u"no_proxy=ample.com"_s} << poster << u"http://proxy.lan:3128"_s;
    QTest::newRow("NO_PROXY star") << QStringList {u"http_proxy=http://proxy.lan:3128"_s, u"NO_PROXY=*"_s} << poster
                                   << u"none"_s;
    QTest::newRow("no_proxy network") << QStringList {u"http_proxy=http://proxy.lan:3128"_s,
        u"no_proxy=10.0.0.0/8,192.168.1.7"_s}
                                      << u"http://10.20.30.40/logo.png"_s << u"none"_s;
    QTest::newRow("outside the network") << QStringList {u"http_proxy=http://proxy.lan:3128"_s,
        u"no_proxy=10.0.0.0/8"_s} << u"http://11.0.0.1/logo.png"_s
                                         << u"http://proxy.lan:3128"_s;
    QTest::newRow("no_proxy IPv6") << QStringList {u"http_proxy=http://proxy.lan:3128"_s, u"no_proxy=[::1]"_s}
                                   << u"http://[::1]:8080/logo.png"_s << u"none"_s;
}

void TestEnvironmentProxy::proxyFor()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, url);
    QFETCH(QString, proxy);
    std::vector<std::unique_ptr<testsupport::ScopedEnvironment>> variables;
    for (const char *name : kVariables)
        variables.push_back(std::make_unique<testsupport::ScopedEnvironment>(name, QByteArray()));
    for (const QString &setting : std::as_const(environment)) {
        const QByteArray name = setting.section(u'=', 0, 0).toLatin1();
        variables.push_back(
            std::make_unique<testsupport::ScopedEnvironment>(name, setting.section(u'=', 1).toLocal8Bit()));
    }

    const QNetworkProxy found = EnvironmentProxyFactory::proxyFor(QUrl(url));
    QString text = u"none"_s;
    if (found.type() != QNetworkProxy::NoProxy) {
        const QString type = found.type() == QNetworkProxy::Socks5Proxy ? u"socks5"_s : u"http"_s;
        const QString user = found.user().isEmpty() ? QString() : found.user() + u':' + found.password() + u'@';
        text = u"%1://%2%3:%4"_s.arg(type, user, found.hostName()).arg(found.port());
    }
    QCOMPARE(text, proxy);
}

QTEST_GUILESS_MAIN(TestEnvironmentProxy)
#include "tst_environmentproxy.moc"
