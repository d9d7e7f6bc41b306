#pragma once

#include <QNetworkProxyFactory>
#include <QUrl>

// Proxies from the environment, read the way libcurl reads them, for the requests that go
// through Qt's network stack (logos and posters): everything the player fetches then takes the
// same way out. http URLs use http_proxy (lower case only: CGI puts request headers into
// HTTP_PROXY), other schemes <scheme>_proxy or its upper-case form, then all_proxy or
// ALL_PROXY; no_proxy (or NO_PROXY) lists host names and domains, addresses and networks
// (10.0.0.0/8) reached directly, and "*" alone means every host. A proxy is given as
// [scheme://][user:password@]host[:port], http by default, port 1080 by default; socks5 and
// socks5h work, other kinds (socks4, https) are not spoken here and are not used.
class EnvironmentProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // The proxy for url as the environment says now; NoProxy for none.
    static QNetworkProxy proxyFor(const QUrl &url);
};
