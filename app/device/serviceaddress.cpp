#include "serviceaddress.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace serviceaddress {

QString baseUrl()
{
    QString url = QStringLiteral(ZENTAVO_SERVICE_BASE_URL);
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

QString dashboardAddress(const QString &deviceId)
{
    // Percent-encoding leaves only letters, digits and "-._~" as they are, so "%20" can only
    // stand for a space here.
    const QString component = QString::fromLatin1(QUrl::toPercentEncoding(deviceId)).replace("%20"_L1, "+"_L1);
    return baseUrl() + "/dashboard/?device_id="_L1 + component;
}

QString dashboardShortAddress()
{
    // The port belongs to the address whenever it is not the scheme's default: without it
    // the instructions would lead nowhere.
    const QUrl url(baseUrl());
    const int port = url.port();
    const bool defaultPort
        = port == -1 || (url.scheme() == "https"_L1 && port == 443) || (url.scheme() == "http"_L1 && port == 80);
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']'; // IPv6
    return host + (defaultPort ? QString() : u':' + QString::number(port)) + "/dashboard"_L1;
}

} // namespace serviceaddress
