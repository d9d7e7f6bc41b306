#pragma once

#include "clock.h"
#include "http.h"
#include "ratelimit.h"

#include <QJsonObject>

#include <functional>
#include <optional>

namespace zentavo::service {

class SessionWriter;
class Storage;

// The device API under "/wp-json/zentavo/v1": registration, pairing, the device's
// playlists and viewing-analytics sessions. Every answer is a JSON object with
// "success"; failures add "code" and "message" and carry a 4xx status.
//
// Every registration is a new device with a new ID and code: anyone can send anyone's
// hardware ID, so it never leads to an existing device (and is not kept). A device's one
// token comes from pairing with its code; a registration that is neither paired nor linked
// is removed once its code has expired, and each client network may register a burst of
// devices and then one more per interval (counted in the database, for every instance).
//
// One DeviceApi per worker, on its worker's thread and connection. Heartbeats and stops go
// to the shared session writer and are answered once their batch has committed.
class DeviceApi {
public:
    static constexpr auto kPrefix = "/wp-json/zentavo/v1";
    // Name of the registration allowances in the database.
    static constexpr auto kRegistrationScope = "register";
    static constexpr int kPairingCodeLifetimeSeconds = 600;
    static constexpr int kPairingCodeLength = 6;
    static constexpr int kMaxPairingFailures = 5;
    static constexpr int kMaxTextLength = 512;
    // Letters and digits that cannot be confused when read off a television (no 0/O, 1/I/L).
    static constexpr auto kCodeAlphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789";

    using PairedCallback = std::function<void(qint64 devicePk)>;

    // registrations: how many devices one client network may register, and how fast.
    DeviceApi(Storage &storage, SessionWriter &writer, Clock clock, RateLimit::Rule registrations = {});

    // Called after a device has received a token (demo mode links its playlist then).
    void setPairedCallback(PairedCallback callback) { m_onPaired = std::move(callback); }

    // Whether the path lies under the prefix.
    static bool owns(const QString &path);
    // Answers a request whose path lies under the prefix, through reply: at once, or from the
    // session writer's thread once the change is written. A StorageError thrown here means
    // reply was not called.
    void handle(const HttpRequest &request, const Reply &reply);

    static HttpResponse jsonError(int status, const QString &code, const QString &message);
    static HttpResponse json(int status, const QJsonObject &body);

private:
    HttpResponse registerDevice(const QJsonObject &body, const QHostAddress &client);
    HttpResponse pairDevice(const QJsonObject &body);
    HttpResponse playlists(qint64 devicePk);
    HttpResponse startPlayback(qint64 devicePk, const QJsonObject &body);
    void changePlayback(bool stop, qint64 devicePk, const QJsonObject &body, const Reply &reply);
    std::optional<HttpResponse> answerSynchronously(const HttpRequest &request, const Reply &reply);

    Storage &m_storage;
    SessionWriter &m_writer;
    Clock m_clock;
    RateLimit::Rule m_registrations;
    PairedCallback m_onPaired;
};

} // namespace zentavo::service
