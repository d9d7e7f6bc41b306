/*
 * Turns a request under the API prefix into a JSON answer. A request passes the route table, the
 * method check and, where the route asks for it, the token check before its body is parsed and one
 * handler takes over. Registering stores the hash of a short code, pairing exchanges that code for
 * a token, and the token then identifies the device on the other calls. Handlers return their
 * response, except the one for heartbeats and stops, which hands the reply to the session writer.
 * Callers test owns() first, because handle() cuts the prefix off without looking at it.
 */
#include "deviceapi.h"

#include "secrets.h"
#include "sessionwriter.h"
#include "storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <variant>

namespace zentavo::service {

namespace {

// Beyond this size a double can no longer hold each integer, so an ID could silently turn into its
// neighbour.
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53

// Each path accepts a single method. Registering and pairing need no token, because a device has
// none until it has paired.
struct Route {
    QByteArray method;
    bool needsToken;
};

// Reads the body as one JSON object or explains why it is not one.
std::variant<QJsonObject, HttpResponse> parseObject(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return DeviceApi::jsonError(400, "invalid_json", "The request body is not valid JSON.");
    if (!document.isObject())
        return DeviceApi::jsonError(400, "invalid_json", "The request body must be a JSON object.");
    return document.object();
}

// A member that must be text; absent and null count as missing.
std::optional<QString> textMember(const QJsonObject &body, const QString &name, bool *wrongType)
{
    const QJsonValue value = body.value(name);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // The flag is only ever set, never cleared, so a caller can pass one flag through several
    // calls and test it once at the end.
    if (!value.isString()) {
        *wrongType = true;
        return std::nullopt;
    }
    return value.toString();
}

// Accepts a JSON number without a fraction: 12 and 12.0 give 12, while 12.5, the text "12" and a
// missing member give nothing.
std::optional<qint64> integerMember(const QJsonObject &body, const QString &name)
{
    const QJsonValue value = body.value(name);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number || std::fabs(number) > kLargestExactInteger)
        return std::nullopt;
    return qint64(number);
}

// Lets a code be typed loosely: "abc-2 3d" becomes "ABC23D". Codes are drawn from capitals and
// digits only, so the result can match the hash stored at registration.
QString normalisedCode(const QString &code)
{
    QString result;
    for (QChar c : code) {
        if (c != u'-' && !c.isSpace())
            result += c.toUpper();
    }
    return result;
}

HttpResponse success(QJsonObject body = {})
{
    body.insert("success", true);
    return DeviceApi::json(200, body);
}

} // namespace

DeviceApi::DeviceApi(Storage &storage, SessionWriter &writer, Clock clock, RateLimit::Rule registrations)
    : m_storage(storage), m_writer(writer), m_clock(std::move(clock)), m_registrations(registrations)
{ }

HttpResponse DeviceApi::json(int status, const QJsonObject &body)
{
    HttpResponse response = HttpResponse::text(
        status, "application/json; charset=utf-8", QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Answers can carry tokens and pairing codes, which no cache may keep.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    return response;
}

HttpResponse DeviceApi::jsonError(int status, const QString &code, const QString &message)
{
    return json(status, QJsonObject {{"success", false}, {"code", code}, {"message", message}});
}

bool DeviceApi::owns(const QString &path)
{
    const QLatin1StringView prefix(kPrefix);
    // The character after the prefix must be a slash, so ".../v1/playlists" matches and ".../v10"
    // does not. The size comparison comes first because at() needs an existing index.
    return path.startsWith(prefix) && (path.size() == prefix.size() || path.at(prefix.size()) == u'/');
}

void DeviceApi::handle(const HttpRequest &request, const Reply &reply)
{
    // An empty result means that changePlayback() has taken over the reply; calling it here as
    // well would answer the request twice.
    if (auto response = answerSynchronously(request, reply))
        reply(*response);
}

std::optional<HttpResponse> DeviceApi::answerSynchronously(const HttpRequest &request, const Reply &reply)
{
    QString path = request.path.mid(QLatin1StringView(kPrefix).size());
    // Drops one trailing slash, so "/playlists/" finds "/playlists". A lone "/" stays as it is and
    // ends in the 404.
    if (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);

    // Built once and only read afterwards, so workers on different threads can share it. A new
    // entry also needs its own branch below, since a path that no branch takes is treated as a
    // heartbeat.
    static const QHash<QString, Route> routes = {
        {"/devices/register", {"POST", false}},
        {"/devices/pair", {"POST", false}},
        {"/playlists", {"GET", true}},
        {"/analytics/playback/start", {"POST", true}},
        {"/analytics/playback/heartbeat", {"POST", true}},
        {"/analytics/playback/stop", {"POST", true}},
    };
    const auto route = routes.constFind(path);
    if (route == routes.constEnd())
        return jsonError(404, "not_found", "No API endpoint matches this address.");
    if (request.method != route->method) {
        HttpResponse response = jsonError(405, "method_not_allowed", "This endpoint does not accept this method.");
        response.setHeader("Allow", route->method);
        return response;
    }

    // Stays 0 on routes without a token; their handlers are not given it.
    qint64 devicePk = 0;
    if (route->needsToken) {
        const QByteArray token = request.header("x-zentavo-token").trimmed();
        if (token.isEmpty()) {
            HttpResponse response = jsonError(401, "missing_token", "This device is not connected.");
            response.setHeader("WWW-Authenticate", "X-Zentavo-Token");
            return response;
        }
        // Tokens are looked up by their hash, the same form in which pairing stores them.
        const auto device = m_storage.deviceForToken(secrets::hashToken(token));
        if (!device) {
            HttpResponse response
                = jsonError(401, "invalid_token", "This device is no longer connected. Please connect it again.");
            response.setHeader("WWW-Authenticate", "X-Zentavo-Token");
            return response;
        }
        devicePk = *device;
        // Happens before the body is parsed, so a request later refused for its content still
        // counts as a sign of life.
        m_writer.deviceSeen(devicePk, m_clock());
    }
    // Must come before the parsing below: a GET normally has no body, and an empty one is not
    // valid JSON.
    if (path == "/playlists")
        return playlists(devicePk);

    auto parsed = parseObject(request.body);
    if (auto *refusal = std::get_if<HttpResponse>(&parsed))
        return *refusal;
    const QJsonObject &body = std::get<QJsonObject>(parsed);
    if (path == "/devices/register")
        return registerDevice(body, request.peer);
    if (path == "/devices/pair")
        return pairDevice(body);
    if (path == "/analytics/playback/start")
        return startPlayback(devicePk, body);
    changePlayback(path == "/analytics/playback/stop", devicePk, body, reply);
    return std::nullopt;
}

HttpResponse DeviceApi::registerDevice(const QJsonObject &body, const QHostAddress &client)
{
    // The player sends its hardware ID; it is checked like any input and otherwise unused.
    bool wrongType = false;
    const std::optional<QString> hardwareId = textMember(body, "hardware_id", &wrongType);
    if (wrongType)
        return jsonError(400, "invalid_hardware_id", "The hardware ID must be text.");
    if (hardwareId && hardwareId->size() > kMaxTextLength)
        return jsonError(400, "invalid_hardware_id", "The hardware ID is too long.");

    const qint64 now = m_clock();
    // The plain code exists only here and in the answer; the database receives its hash.
    const QString code = secrets::randomCode(kPairingCodeLength, kCodeAlphabet);
    QString deviceId;
    qint64 waitMs = 0;
    // One transaction, so a registration costs one commit.
    m_storage.inTransaction([&] {
        // The allowance is taken first, so a refused registration neither cleans up nor creates
        // anything. The results leave the lambda through the captured variables.
        waitMs = m_storage.takeAllowance(
            QLatin1String(kRegistrationScope), clientNetworkKey(client), m_registrations, now);
        if (waitMs > 0)
            return;
        m_storage.deleteExpiredRegistrations(now);
        // Draws ten characters, shown as "ABCDE-FGHJK", until no device has that ID. Check and
        // insert share the transaction.
        do {
            const QString raw = secrets::randomCode(10, kCodeAlphabet);
            deviceId = raw.left(5) + u'-' + raw.mid(5);
        } while (m_storage.deviceByPublicId(deviceId));
        m_storage.createDevice(
            deviceId, secrets::hashToken(code.toUtf8()), now + qint64(kPairingCodeLifetimeSeconds) * 1000, now);
    });
    if (waitMs > 0) {
        HttpResponse response = jsonError(429, "too_many_registrations",
            "Too many devices were registered from this network. "
            "Please try again in a few minutes.");
        // Rounds up to whole seconds: 1500 ms gives 2 and 1 ms gives 1, so a client is never told
        // to come back too early or after 0 seconds.
        response.setHeader("Retry-After", QByteArray::number((waitMs + 999) / 1000));
        return response;
    }
    return success(
        {{"device_id", deviceId}, {"pairing_code", code}, {"expires_in_seconds", kPairingCodeLifetimeSeconds}});
}

HttpResponse DeviceApi::pairDevice(const QJsonObject &body)
{
    bool wrongType = false;
    const std::optional<QString> deviceId = textMember(body, "device_id", &wrongType);
    const std::optional<QString> code = textMember(body, "pairing_code", &wrongType);
    if (wrongType || !deviceId || !code || deviceId->isEmpty() || code->isEmpty())
        return jsonError(400, "invalid_request", "Both device_id and pairing_code are required as text.");
    // Measured on the raw text, before any lookup or hashing is spent on it.
    if (deviceId->size() > kMaxTextLength || code->size() > kMaxTextLength)
        return jsonError(400, "invalid_pairing_code", "The pairing code is not valid. Please request a new one.");

    const qint64 now = m_clock();
    // Case and outer spaces are forgiven, but the hyphen inside the ID is part of it and has to be
    // sent.
    const auto device = m_storage.deviceByPublicId(deviceId->trimmed().toUpper());
    // An unknown device and a wrong code answer alike so that device IDs cannot be probed.
    if (!device || device->pairingCodeHash.isEmpty())
        return jsonError(400, "invalid_pairing_code", "The pairing code is not valid. Please request a new one.");
    // The expiry moment itself counts as expired: a code issued at time t works until t + 599,999
    // ms.
    if (now >= device->pairingExpiresAt)
        return jsonError(400, "pairing_code_expired", "The pairing code has expired. Please request a new one.");
    const QByteArray offered = secrets::hashToken(normalisedCode(*code).toUtf8());
    // The count read with the device excludes the present miss, hence the + 1 below: with 4
    // earlier failures, 4 + 1 >= 5 makes this the one that uses the code up.
    if (!secrets::equalInConstantTime(offered, device->pairingCodeHash)) {
        // A few wrong guesses use the code up: guessing one of a billion codes needs far more.
        m_storage.recordPairingFailure(device->id, device->pairingFailures + 1 >= kMaxPairingFailures);
        return jsonError(400, "invalid_pairing_code", "The pairing code is not valid. Please request a new one.");
    }

    const QByteArray token = secrets::randomToken(32);
    // Receives the code hash that was just checked along with the new token's hash. If it reports
    // false, the token made above is dropped and never sent.
    if (!m_storage.completePairing(device->id, device->pairingCodeHash, secrets::hashToken(token), now))
        return jsonError(400, "invalid_pairing_code", "The pairing code is not valid. Please request a new one.");
    // Calling an empty std::function throws, and the callback is optional. It runs before the
    // answer is returned, so the device gets its token only after the callback is done.
    if (m_onPaired)
        m_onPaired(device->id);
    return success({{"token", QString::fromLatin1(token)}});
}

HttpResponse DeviceApi::playlists(qint64 devicePk)
{
    // A device without playlists gets an empty array, not an error.
    QJsonArray list;
    for (const PlaylistRecord &playlist : m_storage.playlists(devicePk)) {
        list.append(QJsonObject {
            {"name", playlist.name}, {"playlist_url", playlist.url}, {"is_pin_protected", playlist.pinProtected}});
    }
    return success({{"playlists", list}});
}

HttpResponse DeviceApi::startPlayback(qint64 devicePk, const QJsonObject &body)
{
    bool wrongType = false;
    const std::optional<QString> name = textMember(body, "channel_name", &wrongType);
    const std::optional<QString> key = textMember(body, "channel_key", &wrongType);
    // Unlike in pairing, empty text is accepted here; only missing or non-text members are
    // refused.
    if (wrongType || !name || !key)
        return jsonError(400, "invalid_request", "Both channel_name and channel_key are required as text.");
    if (name->size() > kMaxTextLength || key->size() > kMaxTextLength)
        return jsonError(400, "invalid_request", "The channel name or key is too long.");
    // Goes straight to storage, not through the session writer, because the answer must contain
    // the new session's ID.
    const qint64 sessionId = m_storage.startPlayback(devicePk, *name, *key, m_clock());
    return success({{"session_id", sessionId}});
}

void DeviceApi::changePlayback(bool stop, qint64 devicePk, const QJsonObject &body, const Reply &reply)
{
    const std::optional<qint64> sessionId = integerMember(body, "session_id");
    const QJsonValue isPlaying = body.value("is_playing");
    // A stop needs only the session ID. After this check and the next one, sessionId is certain to
    // hold a value and can be dereferenced.
    if (stop && !sessionId)
        return reply(jsonError(400, "invalid_request", "session_id must be an integer."));
    if (!stop && (!sessionId || !isPlaying.isBool()))
        return reply(jsonError(400, "invalid_request", "session_id must be an integer and is_playing true or false."));
    // For a stop, is_playing may be missing, in which case toBool() yields false.
    const SessionChange change {*sessionId, devicePk, m_clock(), isPlaying.toBool(), 1};
    const auto kind = stop ? SessionWriter::Kind::Stop : SessionWriter::Kind::Heartbeat;
    // The lambda outlives this call and runs on the writer's thread, so it copies what it needs
    // and does not capture this object or the body.
    m_writer.submit(kind, change, [stop, reply](std::optional<Storage::SessionUpdate> result) {
        // No result at all means the change could not be stored, which is kept apart from the
        // outcomes below so that a client can tell a temporary failure from a bad session.
        if (!result)
            return reply(jsonError(503, "storage_unavailable", "The service is temporarily unavailable."));
        switch (*result) {
        case Storage::SessionUpdate::Updated:
            return reply(success());
        case Storage::SessionUpdate::AlreadyStopped:
            // Stopping twice is harmless: a retried stop must not look like a failure.
            if (stop)
                return reply(success());
            // Reached by heartbeats only: a session that has been stopped is not resumed.
            return reply(jsonError(409, "session_stopped", "This analytics session has already been stopped."));
        case Storage::SessionUpdate::NotFound:
            break;
        }
        reply(jsonError(404, "session_not_found", "No analytics session with this ID belongs to this device."));
    });
}

} // namespace zentavo::service
