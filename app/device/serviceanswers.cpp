#include "serviceanswers.h"

#include "core/apperror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;
using zentavo::HttpResponse;

namespace serviceanswers {

namespace {

constexpr qint64 kDefaultPairingLifetimeSeconds = 600;
// A lifetime beyond this is no lifetime a service means; it would overflow the clock.
constexpr qint64 kLongestPairingLifetimeSeconds = 100LL * 366 * 24 * 3600;

// The texts an operation fails with when the service does not say why.
struct ServerMessages {
    QString objectDefault; // the body is a JSON object without "message" or "code"
    QString notAnObject;
};

const ServerMessages kRegisterMessages {u"Device registration failed."_s, u"Unexpected response from the server."_s};
const ServerMessages kPairMessages {
    u"Could not connect this device. Please try again."_s, u"Unexpected response from the server."_s};
const ServerMessages kPlaylistMessages {u"Could not load playlists."_s, u"Could not load playlists from the server."_s};

// A JSON value as text: a text as it is, a number as written in JSON (Qt's reader keeps 900.0
// as the whole number 900), true and false, arrays and objects as compact JSON. Null and a
// missing member have no text.
std::optional<QString> jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    }
    return std::nullopt;
}

// A response the service counts as success: a 2xx status and an object whose "success" is
// the JSON value true (not the text "true").
bool isSuccess(const HttpResponse &response, const QJsonValue &json)
{
    return response.isSuccess() && json.isObject() && json.toObject().value("success"_L1) == QJsonValue(true);
}

// What the service says went wrong: its "message", else its "code", else the default. An
// empty text says nothing, so the default stands in for it.
QString serverMessage(const QJsonValue &json, const ServerMessages &messages)
{
    if (!json.isObject())
        return messages.notAnObject;
    const QJsonObject object = json.toObject();
    for (const QLatin1StringView member : {"message"_L1, "code"_L1}) {
        const std::optional<QString> text = jsonText(object.value(member));
        if (text && !text->trimmed().isEmpty())
            return *text;
    }
    return messages.objectDefault;
}

// The decoded body of a successful answer, else the service's reason as the error.
QJsonObject successObject(const HttpResponse &response, const ServerMessages &messages)
{
    const QJsonValue json = decodeJson(response);
    if (!isSuccess(response, json))
        throw AppError(serverMessage(json, messages));
    return json.toObject();
}

// The pairing code's lifetime: "expires_in_seconds" as a whole number of seconds, or the
// default when it is absent or not one (the text "900.0" is not).
qint64 pairingLifetimeSeconds(const QJsonValue &value)
{
    bool whole = false;
    const qint64 seconds = jsonText(value).value_or(QString()).trimmed().toLongLong(&whole);
    if (!whole)
        return kDefaultPairingLifetimeSeconds;
    return std::clamp(seconds, -kLongestPairingLifetimeSeconds, kLongestPairingLifetimeSeconds);
}

} // namespace

QJsonValue decodeJson(const HttpResponse &response)
{
    const QByteArray text = QString::fromUtf8(response.body).toUtf8();
    // Wrapped in an array, so a body that is a lone text, number, true, false or null parses
    // too; exactly one value must come out.
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        throw AppError(u"The server returned an unreadable response."_s);
    return document.array().first();
}

Registration registration(const HttpResponse &response)
{
    const QJsonObject object = successObject(response, kRegisterMessages);
    const std::optional<QString> deviceId = jsonText(object.value("device_id"_L1));
    const std::optional<QString> pairingCode = jsonText(object.value("pairing_code"_L1));
    if (!deviceId || deviceId->isEmpty() || !pairingCode || pairingCode->isEmpty())
        throw AppError(u"The server response is missing device information."_s);
    return {*deviceId, *pairingCode, pairingLifetimeSeconds(object.value("expires_in_seconds"_L1))};
}

QString pairingToken(const HttpResponse &response)
{
    const std::optional<QString> token = jsonText(successObject(response, kPairMessages).value("token"_L1));
    if (!token || token->isEmpty())
        throw AppError(u"The server did not return a device token."_s);
    return *token;
}

QList<QJsonObject> playlists(const HttpResponse &response)
{
    const QJsonValue json = decodeJson(response);
    const QJsonValue records = json.toObject().value("playlists"_L1);
    if (!isSuccess(response, json) || !records.isArray())
        throw AppError(serverMessage(json, kPlaylistMessages));
    QList<QJsonObject> objects;
    for (const QJsonValue &element : records.toArray()) {
        if (element.isObject())
            objects.append(element.toObject());
    }
    return objects;
}

qint64 viewingSessionId(const HttpResponse &response)
{
    const QJsonValue json = decodeJson(response);
    if (!isSuccess(response, json))
        throw AppError(u"Could not start analytics session."_s);
    const QString text = jsonText(json.toObject().value("session_id"_L1)).value_or(u"null"_s);
    bool integer = false;
    const qint64 sessionId = text.toLongLong(&integer);
    if (!integer)
        throw AppError(u"The session id \"%1\" is not a whole number."_s.arg(text.left(40)));
    return sessionId;
}

} // namespace serviceanswers
