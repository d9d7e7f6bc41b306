#pragma once

#include <QLatin1StringView>

#include <array>

// Every key the player keeps in its two local stores. The texts are stored on users' machines,
// so they never change; a new format gets a new key with a new version suffix.
namespace storekeys {

enum class Store { secure, preferences };

// Secure store.
inline constexpr QLatin1StringView deviceToken {"zenta_device_token"}; // the device's service token
inline constexpr QLatin1StringView favorites {"zenta_favorites_v1"}; // JSON array of library entries
inline constexpr QLatin1StringView recent {"zenta_recent_v1"}; // JSON array of library entries
inline constexpr QLatin1StringView lastActivity {"zenta_last_activity"}; // JSON object, one library entry

// Preferences store.
inline constexpr QLatin1StringView deviceId {"zenta_device_id"}; // text
inline constexpr QLatin1StringView pairingCode {"zenta_pairing_code"}; // text
inline constexpr QLatin1StringView pairingExpiresAt {"zenta_pairing_expires_at"}; // text, ISO-8601 local time
inline constexpr QLatin1StringView openLastActivity {"zenta_open_last_activity"}; // boolean, absent = false
// + 16 hex digits of the playlist URL's cache key and the entry: integer milliseconds.
inline constexpr QLatin1StringView vodResumePrefix {"zenta_vod_resume_v2_"};
// + Base64 text: integer, written by earlier versions and migrated at start.
inline constexpr QLatin1StringView legacyVodResumePrefix {"zenta_vod_resume_"};

struct KeyInfo {
    QLatin1StringView key;
    Store store;
    bool isPrefix;
};

// All of the above in one table, for code that must know every key (migrations, tests).
inline constexpr std::array<KeyInfo, 10> all {{
    {deviceToken, Store::secure, false},
    {favorites, Store::secure, false},
    {recent, Store::secure, false},
    {lastActivity, Store::secure, false},
    {deviceId, Store::preferences, false},
    {pairingCode, Store::preferences, false},
    {pairingExpiresAt, Store::preferences, false},
    {openLastActivity, Store::preferences, false},
    {vodResumePrefix, Store::preferences, true},
    {legacyVodResumePrefix, Store::preferences, true},
}};

} // namespace storekeys
