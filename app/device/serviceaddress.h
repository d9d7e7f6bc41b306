#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// Where the Zentavo service lives: its origin is a build setting (ZENTAVO_SERVICE_BASE_URL),
// and its web dashboard is on the same origin.
namespace serviceaddress {

// The service's origin, e.g. "https://tv.example.com", without a trailing slash.
QString baseUrl();

// The dashboard page of a device: the origin, "/dashboard/?device_id=" and the device ID
// form-encoded as a query component (a space becomes "+").
QString dashboardAddress(const QString &deviceId);

// What a person types to reach the dashboard: the host (and a port other than the scheme's
// own) followed by "/dashboard", without the scheme.
QString dashboardShortAddress();

} // namespace serviceaddress

// The same for the views.
class ServiceAddress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString dashboardShortAddress READ dashboardShortAddress CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString dashboardShortAddress() { return serviceaddress::dashboardShortAddress(); }
};
