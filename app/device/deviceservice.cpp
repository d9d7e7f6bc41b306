/*
 * Runs the device's exchanges with the web service: registration, pairing, playlists and viewing
 * sessions. The class methods hand copies of their settings and arguments to free coroutines,
 * which send the request and leave most answers to serviceanswers to read. Registration saves the
 * id and pairing code in the preferences; pairing saves a token in the secure store and in a
 * process-wide cache. Playlist and session calls need that token and throw when there is none.
 */
#include "deviceservice.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/hostchannels.h"
#include "library/libraryentry.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"
#include "serviceanswers.h"

#include <QHash>
#include <QJsonDocument>

using namespace Qt::StringLiterals;
using zentavo::HttpHeader;
using zentavo::HttpResponse;

namespace {

// Begins with a slash and ends without one, so a path given to send() must begin with a slash.
constexpr QLatin1StringView kApiPrefix {"/wp-json/zentavo/v1"};

QList<HttpHeader> jsonHeaders()
{
    return {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Tokens once read or received, per secure store (the player has one), for the whole run.
QHash<QString, QString> &tokenCache()
{
    // Has no lock, so the coroutines that use it must stay on one thread.
    static QHash<QString, QString> tokens;
    return tokens;
}

namespace detached {

// The requests run on what they are given when called, never on the DeviceService that starts
// them: a screen may close, and its client go, before the answer comes.
using Settings = DeviceService::Settings;

// Looks in the cache first, then in the secure store. No stored token and a failed read both
// answer null, so callers can't tell them apart except in the debug log. A stored empty token is
// passed on as it is, which is why callers also test for empty text.
QCoro::Task<std::optional<QString>> deviceToken(QString secureStoreService)
{
    QHash<QString, QString> &cache = tokenCache();
    if (const auto cached = cache.constFind(secureStoreService); cached != cache.cend())
        co_return *cached;
    std::optional<QString> token;
    try {
        token = co_await SecureStore(secureStoreService).read(storekeys::deviceToken);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the device token: "_s + zentavo::errorText(error));
        co_return std::nullopt;
    }
    // Only a token that was found is remembered; after a null the next call reads the store again,
    // so a token that appears later is still noticed.
    if (token)
        cache.insert(secureStoreService, *token);
    co_return token;
}

// Never throws for a host that can't answer: a missing handler, a missing method, an error or a
// wrong type is logged and becomes null. Registration then goes on without the ID.
QCoro::Task<std::optional<QString>> hardwareId()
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
    // A null answer is taken as having no ID and is not logged.
    if (reply->value.isNull() || !reply->value.isValid())
        co_return std::nullopt;
    // Checked before toString(), which would also turn a number such as 42 into text and pass it
    // off as an ID.
    if (reply->value.typeId() != QMetaType::QString) {
        zentavo::debugLog(u"Could not read the hardware ID: the host answered no text"_s);
        co_return std::nullopt;
    }
    const QString hardwareId = reply->value.toString();
    co_return hardwareId.isEmpty() ? std::nullopt : std::optional(hardwareId);
}

// Not a coroutine itself: settings is read before this returns, so taking it by reference is
// enough even though the exchange goes on later. Making it a coroutine that waits before reading
// settings would require a copy.
QCoro::Task<HttpResponse> send(const Settings &settings, QByteArray method, QString path,
    QList<HttpHeader> headers, QByteArray body, std::chrono::milliseconds timeout)
{
    zentavo::HttpRequest request;
    request.method = std::move(method);
    QString origin = settings.serviceBaseUrl;
    // Removes every trailing slash, so that a base address ending in two of them still joins the
    // prefix with exactly one.
    while (origin.endsWith(u'/'))
        origin.chop(1);
    request.url = QUrl(origin + kApiPrefix + path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    // One limit for the whole exchange.
    request.limits.total = timeout;
    request.limits.response = timeout;
    request.limits.inactivity = timeout;
    return zentavo::httpFetch(std::move(request));
}

QCoro::Task<QList<HttpHeader>> analyticsHeaders(QString secureStoreService)
{
    const std::optional<QString> token = co_await deviceToken(secureStoreService);
    // Thrown before anything is sent, so an unpaired device makes no analytics request.
    if (!token || token->isEmpty())
        throw AppError(u"This device is not connected."_s);
    QList<HttpHeader> headers = jsonHeaders();
    headers.append({"X-Zentavo-Token", token->toUtf8()});
    co_return headers;
}

// Posts body to an analytics path with the analytics headers and time-out.
QCoro::Task<HttpResponse> sendAnalytics(Settings settings, QString path, QJsonObject body)
{
    // This wait is why settings, path and body are taken by value: they live in the coroutine and
    // are still there when the token arrives.
    QList<HttpHeader> headers = co_await analyticsHeaders(settings.secureStoreService);
    co_return co_await send(
        settings, "POST", path, std::move(headers), jsonBody(body), settings.timings.analyticsRequest);
}

// Gathers what registration and pairing have saved, without contacting the service. A missing or
// unreadable token leaves the token null and does not fail the load.
QCoro::Task<SavedDevice> loadSavedDevice(QString secureStoreService)
{
    PreferencesStore *const preferences = co_await PreferencesStore::instance();
    SavedDevice device;
    device.deviceId = preferences->getString(storekeys::deviceId);
    device.pairingCode = preferences->getString(storekeys::pairingCode);
    device.expiresAt = preferences->getString(storekeys::pairingExpiresAt);
    device.token = co_await deviceToken(secureStoreService);
    co_return device;
}

QCoro::Task<DeviceRegistration> registerDevice(Settings settings)
{
    // The qualified name is needed because the new variable already hides the function of the same
    // name.
    const std::optional<QString> hardwareId = co_await detached::hardwareId();
    zentavo::debugLog(u"Registering device %1 a hardware ID."_s.arg(hardwareId ? "with"_L1 : "without"_L1));
    QJsonObject body;
    if (hardwareId)
        body.insert("hardware_id"_L1, *hardwareId);
    const HttpResponse response = co_await send(
        settings, "POST", u"/devices/register"_s, jsonHeaders(), jsonBody(body), settings.timings.serviceRequest);
    // Read before the preferences are touched, so an exception here leaves the earlier
    // registration in place.
    const serviceanswers::Registration answer = serviceanswers::registration(response);
    // The service gives a lifetime, not a date, so the expiry is counted from this device's clock
    // when the answer is read: 600 seconds read at 12:00:00 gives 12:10:00.
    DeviceRegistration registration {answer.deviceId, answer.pairingCode,
        libraryEntryTime(std::chrono::system_clock::now() + std::chrono::seconds(answer.lifetimeSeconds))};

    // Saved one after another before the caller gets the result. The device token is left as it
    // was; pairDevice() is what replaces it.
    PreferencesStore *const preferences = co_await PreferencesStore::instance();
    co_await preferences->setString(storekeys::deviceId, registration.deviceId);
    co_await preferences->setString(storekeys::pairingCode, registration.pairingCode);
    co_await preferences->setString(storekeys::pairingExpiresAt, registration.expiresAt);
    co_return registration;
}

QCoro::Task<> pairDevice(Settings settings, QString deviceId, QString pairingCode)
{
    QJsonObject body;
    body.insert("device_id"_L1, deviceId);
    body.insert("pairing_code"_L1, pairingCode);
    const HttpResponse response = co_await send(
        settings, "POST", u"/devices/pair"_s, jsonHeaders(), jsonBody(body), settings.timings.serviceRequest);
    const QString token = serviceanswers::pairingToken(response);
    // The store is written before the cache, so when the write throws, the cache does not hold a
    // token that would be gone after a restart.
    co_await SecureStore(settings.secureStoreService).write(storekeys::deviceToken, token);
    tokenCache().insert(settings.secureStoreService, token);
}

QCoro::Task<QList<QJsonObject>> fetchPlaylists(Settings settings)
{
    const std::optional<QString> token = co_await deviceToken(settings.secureStoreService);
    if (!token || token->isEmpty())
        throw AppError(u"This device is not connected. Please connect it first."_s);
    // No content type, as this request carries no body.
    const QList<HttpHeader> headers {{"Accept", "application/json"}, {"X-Zentavo-Token", token->toUtf8()}};
    const HttpResponse response
        = co_await send(settings, "GET", u"/playlists"_s, headers, {}, settings.timings.serviceRequest);
    co_return serviceanswers::playlists(response);
}

// The number it answers identifies the session in later updateViewingSession() and
// stopViewingSession() calls.
QCoro::Task<qint64> startViewingSession(Settings settings, QString channelKey, QString channelName)
{
    QJsonObject body;
    body.insert("channel_name"_L1, channelName);
    body.insert("channel_key"_L1, channelKey);
    const HttpResponse response = co_await sendAnalytics(settings, u"/analytics/playback/start"_s, body);
    co_return serviceanswers::viewingSessionId(response);
}

QCoro::Task<> updateViewingSession(Settings settings, qint64 sessionId, bool isPlaying)
{
    QJsonObject body;
    body.insert("session_id"_L1, sessionId);
    body.insert("is_playing"_L1, isPlaying);
    // The answer's body means nothing here: only the status counts.
    const HttpResponse response = co_await sendAnalytics(settings, u"/analytics/playback/heartbeat"_s, body);
    // An unsuccessful status has to be turned into an exception here, because no serviceanswers
    // function looks at this response.
    if (!response.isSuccess())
        throw AppError(u"Could not update analytics session."_s);
}

QCoro::Task<> stopViewingSession(Settings settings, qint64 sessionId)
{
    QJsonObject body;
    body.insert("session_id"_L1, sessionId);
    const HttpResponse response = co_await sendAnalytics(settings, u"/analytics/playback/stop"_s, body);
    if (!response.isSuccess())
        throw AppError(u"Could not stop analytics session."_s);
}

} // namespace detached

} // namespace

// Created on the first call and shared from then on; the reference lets a caller change the
// settings in place.
DeviceService::Settings &DeviceService::processSettings()
{
    static Settings settings;
    return settings;
}

QJsonValue DeviceService::_decodeJsonResponse(const HttpResponse &response)
{
    return serviceanswers::decodeJson(response);
}

// The copy is taken while this object exists, so the returned task no longer depends on it. The
// detached qualifier matters: the bare name would find this method again.
QCoro::Task<SavedDevice> DeviceService::loadSavedDevice() const
{
    return detached::loadSavedDevice(m_settings.secureStoreService);
}

QCoro::Task<DeviceRegistration> DeviceService::registerDevice() const
{
    return detached::registerDevice(m_settings);
}

QCoro::Task<> DeviceService::pairDevice(QString deviceId, QString pairingCode) const
{
    return detached::pairDevice(m_settings, std::move(deviceId), std::move(pairingCode));
}

QCoro::Task<QList<QJsonObject>> DeviceService::fetchPlaylists() const
{
    return detached::fetchPlaylists(m_settings);
}

QCoro::Task<QList<HttpHeader>> DeviceService::_analyticsHeaders() const
{
    return detached::analyticsHeaders(m_settings.secureStoreService);
}

QCoro::Task<qint64> DeviceService::startViewingSession(QString channelKey, QString channelName) const
{
    return detached::startViewingSession(m_settings, std::move(channelKey), std::move(channelName));
}

QCoro::Task<> DeviceService::updateViewingSession(qint64 sessionId, bool isPlaying) const
{
    return detached::updateViewingSession(m_settings, sessionId, isPlaying);
}

QCoro::Task<> DeviceService::stopViewingSession(qint64 sessionId) const
{
    return detached::stopViewingSession(m_settings, sessionId);
}

// Names a channel by its tvg id or, when that is blank, by its name, ignoring case and outer
// spaces. A channel without an id named " News1 " becomes "news1" and then "bmV3czE". Channels
// with the same id share a key, and a channel with neither gives an empty one.
QString DeviceService::viewingChannelKey(const M3UChannel &channel)
{
    QString source = channel.tvgId.trimmed().toLower();
    if (source.isEmpty())
        source = channel.channelName.trimmed().toLower();
    // The URL alphabet uses - and _ in place of + and /, and the = padding is dropped.
    return QString::fromLatin1(
        source.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QCoro::Task<std::optional<QString>> DeviceService::_deviceToken() const
{
    return detached::deviceToken(m_settings.secureStoreService);
}

QCoro::Task<std::optional<QString>> DeviceService::_hardwareId() const
{
    return detached::hardwareId();
}

// Takes only the time-out from the settings; the device token plays no part in this download.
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
