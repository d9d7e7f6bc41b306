#include "deviceservice.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/hostchannels.h"
#include "library/libraryentry.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>

using namespace Qt::StringLiterals;
using zentavo::HttpHeader;
using zentavo::HttpResponse;

namespace {

constexpr QLatin1StringView kApiPrefix {"/wp-json/zentavo/v1"};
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

QList<HttpHeader> jsonHeaders()
{
    return {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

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

// Tokens once read or received, per secure store (the player has one), for the whole run.
QHash<QString, QString> &tokenCache()
{
    static QHash<QString, QString> tokens;
    return tokens;
}

} // namespace

DeviceService::Settings &DeviceService::processSettings()
{
    static Settings settings;
    return settings;
}

QJsonValue DeviceService::_decodeJsonResponse(const HttpResponse &response)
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

QCoro::Task<HttpResponse> DeviceService::_send(QByteArray method, QString path, QList<HttpHeader> headers,
    QByteArray body, std::chrono::milliseconds timeout) const
{
    zentavo::HttpRequest request;
    request.method = std::move(method);
    QString origin = m_settings.serviceBaseUrl;
    while (origin.endsWith(u'/'))
        origin.chop(1);
    request.url = QUrl(origin + kApiPrefix + path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    // One limit for the whole exchange.
    request.limits.total = timeout;
    request.limits.response = timeout;
    request.limits.inactivity = timeout;
    co_return co_await zentavo::httpFetch(std::move(request));
}

QCoro::Task<SavedDevice> DeviceService::loadSavedDevice() const
{
    PreferencesStore *const preferences = co_await PreferencesStore::instance();
    SavedDevice device;
    device.deviceId = preferences->getString(storekeys::deviceId);
    device.pairingCode = preferences->getString(storekeys::pairingCode);
    device.expiresAt = preferences->getString(storekeys::pairingExpiresAt);
    device.token = co_await _deviceToken();
    co_return device;
}

QCoro::Task<DeviceRegistration> DeviceService::registerDevice() const
{
    const std::optional<QString> hardwareId = co_await _hardwareId();
    zentavo::debugLog(u"Registering device %1 a hardware ID."_s.arg(hardwareId ? "with"_L1 : "without"_L1));
    QJsonObject body;
    if (hardwareId)
        body.insert("hardware_id"_L1, *hardwareId);
    const HttpResponse response = co_await _send(
        "POST", u"/devices/register"_s, jsonHeaders(), jsonBody(body), m_settings.timings.serviceRequest);
    const QJsonValue json = _decodeJsonResponse(response);
    if (!isSuccess(response, json))
        throw AppError(serverMessage(json, kRegisterMessages));

    const QJsonObject object = json.toObject();
    const std::optional<QString> deviceId = jsonText(object.value("device_id"_L1));
    const std::optional<QString> pairingCode = jsonText(object.value("pairing_code"_L1));
    const qint64 lifetime = pairingLifetimeSeconds(object.value("expires_in_seconds"_L1));
    if (!deviceId || deviceId->isEmpty() || !pairingCode || pairingCode->isEmpty())
        throw AppError(u"The server response is missing device information."_s);
    DeviceRegistration registration {
        *deviceId, *pairingCode, libraryEntryTime(std::chrono::system_clock::now() + std::chrono::seconds(lifetime))};

    PreferencesStore *const preferences = co_await PreferencesStore::instance();
    co_await preferences->setString(storekeys::deviceId, registration.deviceId);
    co_await preferences->setString(storekeys::pairingCode, registration.pairingCode);
    co_await preferences->setString(storekeys::pairingExpiresAt, registration.expiresAt);
    co_return registration;
}

QCoro::Task<> DeviceService::pairDevice(QString deviceId, QString pairingCode) const
{
    QJsonObject body;
    body.insert("device_id"_L1, deviceId);
    body.insert("pairing_code"_L1, pairingCode);
    const HttpResponse response
        = co_await _send("POST", u"/devices/pair"_s, jsonHeaders(), jsonBody(body), m_settings.timings.serviceRequest);
    const QJsonValue json = _decodeJsonResponse(response);
    if (!isSuccess(response, json))
        throw AppError(serverMessage(json, kPairMessages));
    const std::optional<QString> token = jsonText(json.toObject().value("token"_L1));
    if (!token || token->isEmpty())
        throw AppError(u"The server did not return a device token."_s);
    co_await secureStore().write(storekeys::deviceToken, *token);
    tokenCache().insert(m_settings.secureStoreService, *token);
}

QCoro::Task<QList<QJsonObject>> DeviceService::fetchPlaylists() const
{
    const std::optional<QString> token = co_await _deviceToken();
    if (!token || token->isEmpty())
        throw AppError(u"This device is not connected. Please connect it first."_s);
    const QList<HttpHeader> headers {{"Accept", "application/json"}, {"X-Zentavo-Token", token->toUtf8()}};
    const HttpResponse response
        = co_await _send("GET", u"/playlists"_s, headers, {}, m_settings.timings.serviceRequest);
    const QJsonValue json = _decodeJsonResponse(response);
    const QJsonValue playlists = json.toObject().value("playlists"_L1);
    if (!isSuccess(response, json) || !playlists.isArray())
        throw AppError(serverMessage(json, kPlaylistMessages));
    QList<QJsonObject> records;
    for (const QJsonValue &element : playlists.toArray()) {
        if (element.isObject())
            records.append(element.toObject());
    }
    co_return records;
}

QCoro::Task<QList<HttpHeader>> DeviceService::_analyticsHeaders() const
{
    const std::optional<QString> token = co_await _deviceToken();
    if (!token || token->isEmpty())
        throw AppError(u"This device is not connected."_s);
    QList<HttpHeader> headers = jsonHeaders();
    headers.append({"X-Zentavo-Token", token->toUtf8()});
    co_return headers;
}

QCoro::Task<HttpResponse> DeviceService::_sendAnalytics(QString path, QJsonObject body) const
{
    QList<HttpHeader> headers = co_await _analyticsHeaders();
    co_return co_await _send("POST", path, std::move(headers), jsonBody(body), m_settings.timings.analyticsRequest);
}

QCoro::Task<qint64> DeviceService::startViewingSession(QString channelKey, QString channelName) const
{
    QJsonObject body;
    body.insert("channel_name"_L1, channelName);
    body.insert("channel_key"_L1, channelKey);
    const HttpResponse response = co_await _sendAnalytics(u"/analytics/playback/start"_s, body);
    const QJsonValue json = _decodeJsonResponse(response);
    if (!isSuccess(response, json))
        throw AppError(u"Could not start analytics session."_s);
    const QString text = jsonText(json.toObject().value("session_id"_L1)).value_or(u"null"_s);
    bool integer = false;
    const qint64 sessionId = text.toLongLong(&integer);
    if (!integer)
        throw AppError(u"The session id \"%1\" is not a whole number."_s.arg(text.left(40)));
    co_return sessionId;
}

QCoro::Task<> DeviceService::updateViewingSession(qint64 sessionId, bool isPlaying) const
{
    QJsonObject body;
    body.insert("session_id"_L1, sessionId);
    body.insert("is_playing"_L1, isPlaying);
    // The answer's body means nothing here: only the status counts.
    const HttpResponse response = co_await _sendAnalytics(u"/analytics/playback/heartbeat"_s, body);
    if (!response.isSuccess())
        throw AppError(u"Could not update analytics session."_s);
}

QCoro::Task<> DeviceService::stopViewingSession(qint64 sessionId) const
{
    QJsonObject body;
    body.insert("session_id"_L1, sessionId);
    const HttpResponse response = co_await _sendAnalytics(u"/analytics/playback/stop"_s, body);
    if (!response.isSuccess())
        throw AppError(u"Could not stop analytics session."_s);
}

QString DeviceService::viewingChannelKey(const M3UChannel &channel)
{
    QString source = channel.tvgId.trimmed().toLower();
    if (source.isEmpty())
        source = channel.channelName.trimmed().toLower();
    return QString::fromLatin1(
        source.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<std::optional<QString>> DeviceService::_deviceToken() const
{
    QHash<QString, QString> &cache = tokenCache();
    if (const auto cached = cache.constFind(m_settings.secureStoreService); cached != cache.cend())
        co_return *cached;
    std::optional<QString> token;
    try {
        token = co_await secureStore().read(storekeys::deviceToken);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the device token: "_s + zentavo::errorText(error));
        co_return std::nullopt;
    }
    if (token)
        cache.insert(m_settings.secureStoreService, *token);
    co_return token;
}

QCoro::Task<std::optional<QString>> DeviceService::_hardwareId() const
{
    const std::optional<MethodResult> reply = hostchannels::invoke(u"com.zentavo.app/device"_s, u"hardwareId"_s);
    if (!reply) {
        zentavo::debugLog(u"Hardware ID is unavailable: no handler for com.zentavo.app/device"_s);
        co_return std::nullopt;
    }
    switch (reply->kind) {
    case MethodResult::Kind::notImplemented:
        zentavo::debugLog(u"Hardware ID is unavailable: the host does not implement hardwareId"_s);
        co_return std::nullopt;
    case MethodResult::Kind::error:
        zentavo::debugLog(u"Could not read the hardware ID: "_s + reply->code + u": "_s + reply->message);
        co_return std::nullopt;
    case MethodResult::Kind::success:
        break;
    }
    if (reply->value.isNull() || !reply->value.isValid())
        co_return std::nullopt;
    if (reply->value.typeId() != QMetaType::QString) {
        zentavo::debugLog(u"Could not read the hardware ID: the host answered no text"_s);
        co_return std::nullopt;
    }
    const QString hardwareId = reply->value.toString();
    co_return hardwareId.isEmpty() ? std::nullopt : std::optional(hardwareId);
}

QCoro::Task<M3UChannelList> DeviceService::fetchM3UChannels(QString url, zentavo::PlaylistProgress onProgress) const
{
    return zentavo::fetchM3UChannels(std::move(url), std::move(onProgress), m_settings.timings.playlistDownload);
}

QCoro::Task<bool> DeviceService::isPlaylistCacheFresh(QString url) const
{
    return zentavo::isPlaylistCacheFresh(std::move(url));
}

QCoro::Task<M3UChannelList> DeviceService::loadCachedM3UChannels(QString url) const
{
    return zentavo::loadCachedM3UChannels(std::move(url));
}
