#pragma once

#include "core/httpclient.h"
#include "device/serviceaddress.h"
#include "library/securestore.h"
#include "playlist/m3uchannel.h"
#include "playlist/playlistdownload.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The device's identity as the stores hold it; each member may be absent.
struct SavedDevice {
    std::optional<QString> deviceId;
    std::optional<QString> pairingCode;
    std::optional<QString> expiresAt; // local ISO-8601 time, as stored
    std::optional<QString> token;
};

// What the service issued at registration; every member is non-empty.
struct DeviceRegistration {
    QString deviceId;
    QString pairingCode;
    QString expiresAt; // local ISO-8601 time without zone, as stored
};

// The client of everything a device reaches over the network: the Zentavo service (device
// registration and pairing, the device's playlists) and the playlist servers. Screens create
// their own instances; an instance keeps nothing but its settings, and what is shared (the
// device token once read, the last parsed playlist) is process-wide. A request takes a copy of
// the settings when it is called and never reads the instance again, so the instance may go
// while its requests run on. Used on the user-interface thread. Every failure carries a message
// a screen shows as it is.
class DeviceService {
public:
    struct Timings {
        zentavo::PlaylistDownloadLimits playlistDownload;
        std::chrono::milliseconds serviceRequest {25'000}; // registration, pairing, playlists
        std::chrono::milliseconds analyticsRequest {12'000}; // viewing sessions
    };

    struct Settings {
        // The service's origin: the build setting ZENTAVO_SERVICE_BASE_URL. Tests aim it at
        // their own server.
        QString serviceBaseUrl = serviceaddress::baseUrl();
        // The secure store's name in the system keyring; tests use one of their own.
        QString secureStoreService = QString::fromLatin1(SecureStore::kDefaultService);
        Timings timings;
    };

    // A client with the process's settings.
    DeviceService() : m_settings(processSettings()) { }
    explicit DeviceService(Settings settings) : m_settings(std::move(settings)) { }

    // The settings every screen's client starts from: the application keeps the build's; a test
    // aims them at a server and a secure store of its own before it opens the screens it drives.
    static Settings &processSettings();

    // The identity in the stores: device ID, pairing code and its expiry from the preferences,
    // the token from deviceToken(). Fails when the preferences cannot be loaded.
    QCoro::Task<SavedDevice> loadSavedDevice() const;
    // Registers this installation (with its hardware ID when the host gives one) and stores
    // the device ID, the pairing code and its expiry, in that order.
    QCoro::Task<DeviceRegistration> registerDevice() const;
    // Pairs the device with the code the service issued and stores the token it answers.
    QCoro::Task<> pairDevice(QString deviceId, QString pairingCode) const;
    // The device's playlists: the service's records (JSON objects) as sent, in order. Without
    // a token it fails before anything is sent.
    QCoro::Task<QList<QJsonObject>> fetchPlaylists() const;

    // Viewing sessions: one per channel or title that has played for a while, kept alive by
    // heartbeats, closed when the viewer moves on. Without a token each fails before anything
    // is sent. Their failures are for the debug log only.
    //
    // Opens a session; answers the service's session id.
    QCoro::Task<qint64> startViewingSession(QString channelKey, QString channelName) const;
    QCoro::Task<> updateViewingSession(qint64 sessionId, bool isPlaying) const;
    QCoro::Task<> stopViewingSession(qint64 sessionId) const;
    // The headers of a viewing-session request; fails with "This device is not connected."
    // without a token.
    QCoro::Task<QList<zentavo::HttpHeader>> analyticsHeaders() const { return _analyticsHeaders(); }
    // Names a channel apart from its stream address: its guide id, else its name, trimmed and
    // lower-cased, in URL-safe Base64 without "=". The same guide id in two playlists gives
    // the same key.
    static QString viewingChannelKey(const M3UChannel &channel);

    // The device token: from the process-wide cache, else read from the secure store (and
    // cached when present). Absent when there is none or it cannot be read; never fails.
    QCoro::Task<std::optional<QString>> deviceToken() const { return _deviceToken(); }
    // The host's hardware identifier, absent when the host has none or cannot answer.
    QCoro::Task<std::optional<QString>> hardwareId() const { return _hardwareId(); }
    // The body decoding every answer of the service goes through (serviceanswers::decodeJson):
    // the body as UTF-8 (malformed sequences replaced) parsed as JSON; any JSON value counts.
    // Throws AppError "The server returned an unreadable response." otherwise.
    static QJsonValue decodeJsonResponse(const zentavo::HttpResponse &response)
    {
        return _decodeJsonResponse(response);
    }

    // Downloads, parses and caches the playlist at url; onProgress gets the progress texts.
    // The caller shows "Downloading playlist..." itself before calling.
    QCoro::Task<M3UChannelList> fetchM3UChannels(QString url, zentavo::PlaylistProgress onProgress) const;
    // Whether the cache file of url was written less than 6 hours ago. Never fails.
    QCoro::Task<bool> isPlaylistCacheFresh(QString url) const;
    // The cached list of url, empty when there is none. Never fails.
    QCoro::Task<M3UChannelList> loadCachedM3UChannels(QString url) const;

private:
    QCoro::Task<QList<zentavo::HttpHeader>> _analyticsHeaders() const;
    QCoro::Task<std::optional<QString>> _deviceToken() const;
    QCoro::Task<std::optional<QString>> _hardwareId() const;
    static QJsonValue _decodeJsonResponse(const zentavo::HttpResponse &response);
    Settings m_settings;
};
