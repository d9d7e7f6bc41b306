#pragma once

#include "core/httpclient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// What the Zentavo service's answers mean, read from the status and the body alone: the half of
// DeviceService that needs neither the network nor the stores, so that it can be fed anything.
// DeviceService sends the requests and keeps what these return. Each throws the AppError a
// screen shows when the answer is a failure or unusable.
namespace serviceanswers {

// The body as UTF-8 (malformed sequences replaced) parsed as JSON; any JSON value counts.
// Throws "The server returned an unreadable response." otherwise.
QJsonValue decodeJson(const zentavo::HttpResponse &response);

// A registration: device ID and pairing code non-empty, the pairing code's lifetime in seconds
// (600 when the service names none that is a whole number; bounded to a century either way).
struct Registration {
    QString deviceId;
    QString pairingCode;
    qint64 lifetimeSeconds = 0;
};
Registration registration(const zentavo::HttpResponse &response);

// The device token a pairing answers; never empty.
QString pairingToken(const zentavo::HttpResponse &response);

// The playlist records, the JSON objects of "playlists" as sent, in order.
QList<QJsonObject> playlists(const zentavo::HttpResponse &response);

// The id of the viewing session the service opened.
qint64 viewingSessionId(const zentavo::HttpResponse &response);

} // namespace serviceanswers
