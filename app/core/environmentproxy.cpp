/*
 * Picks the proxy for a URL from the environment variables, which are read again on each query, so
 * a change takes effect at once. proxyFor() first rules out the hosts that no_proxy exempts, then
 * takes the scheme's own variable and falls back to all_proxy. Whatever cannot be used ends as
 * NoProxy, a direct connection.
 */
#include "environmentproxy.h"

#include <QHostAddress>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// A variable that is set but empty counts as unset, so the upper-case name is still tried when
// upperToo allows it.
QByteArray environment(const QByteArray &lowerName, bool upperToo)
{
    const QByteArray value = qgetenv(lowerName.constData());
    return value.isEmpty() && upperToo ? qgetenv(lowerName.toUpper().constData()) : value;
}

QString withoutBrackets(QString host)
{
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

// Expects host in lower case and without brackets, as proxyFor() passes it.
bool reachedDirectly(const QString &host, const QByteArray &noProxy)
{
    const QString list = QString::fromLocal8Bit(noProxy).trimmed();
    if (list == "*"_L1)
        return true;
    const QHostAddress address(host);
    for (QString entry : list.split(QRegularExpression(u"[,\\s]+"_s), Qt::SkipEmptyParts)) {
        entry = withoutBrackets(entry.toLower());
        if (!address.isNull()) {
            const std::pair<QHostAddress, int> network = QHostAddress::parseSubnet(entry);
            if (entry.contains(u'/') ? network.second >= 0 && address.isInSubnet(network)
                                     : address.isEqual(QHostAddress(entry)))
                return true;
            continue;
        }
        while (entry.startsWith(u'.'))
            entry.remove(0, 1);
        // The dot keeps whole labels together: "example.org" covers "tv.example.org" but not
        // "myexample.org".
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

QNetworkProxy parseProxy(const QByteArray &value)
{
    QString text = QString::fromLocal8Bit(value).trimmed();
    if (!text.contains("://"_L1))
        text.prepend("http://"_L1);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;
    if (scheme == "http"_L1)
        type = QNetworkProxy::HttpProxy;
    else if (scheme == "socks5"_L1 || scheme == "socks5h"_L1)
        type = QNetworkProxy::Socks5Proxy;
    if (type == QNetworkProxy::NoProxy || !url.isValid() || url.host().isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return QNetworkProxy(type, url.host(), quint16(url.port(1080)), url.userName(), url.password());
}

} // namespace

QNetworkProxy EnvironmentProxyFactory::proxyFor(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = withoutBrackets(url.host().toLower());
    if (scheme.isEmpty() || host.isEmpty() || reachedDirectly(host, environment("no_proxy", true)))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    QByteArray value = environment(scheme.toLatin1() + "_proxy", scheme != "http"_L1);
    if (value.isEmpty())
        value = environment("all_proxy", true);
    return value.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : parseProxy(value);
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    return {proxyFor(query.url())};
}
