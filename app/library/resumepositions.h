#pragma once

#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// Where movies and episodes resume: one whole number of milliseconds per title in the
// preferences store, under a key made from the playlist and the title.
namespace resumepositions {

using std::chrono::milliseconds;

// Positions at or below this are no position: the title starts from the beginning.
inline constexpr milliseconds kStartThreshold {15'000};
// Only positions beyond this are worth keeping.
inline constexpr milliseconds kMinimumSaved {5'000};
// Within this much of a known end the title counts as watched.
inline constexpr milliseconds kWatchedBeforeEnd {20'000};

// "zenta_vod_resume_v2_" + the cache key of source.
QString _resumeKeyForSource(const QString &source);
// The key of a title of the playlist at playlistUrl: its guide id, group and trimmed,
// lower-cased name decide, not its stream URL.
QString _vodResumeKey(const QString &playlistUrl, const M3UChannel &channel);

enum class SaveAction { keep, store, remove };
// What saving does with a position: store it, leave the stored value, or remove the key.
SaveAction saveActionFor(milliseconds position, milliseconds duration);

// The stored position of key, or nothing. Throws AppError when the store cannot be read.
QCoro::Task<std::optional<qint64>> readPosition(QString key);
// Applies saveActionFor; failures are logged and swallowed.
QCoro::Task<> savePosition(QString key, milliseconds position, milliseconds duration);
// Removes key (the title was watched to the end, or is to start over).
QCoro::Task<> clearPosition(QString key);

// The source text a key of earlier versions names: the text after "zenta_vod_resume_" is the
// Base64 of its UTF-8 bytes, in the standard or the URL-safe alphabet, trailing "=" optional.
// Malformed UTF-8 becomes U+FFFD. Throws AppError when the text is not Base64.
QString legacyResumeSource(QStringView encoded);

// Moves every position stored under a key of earlier versions to the key of its title, in the
// order of the keys. Stops at the first failure (text that is not Base64, a value that is not a
// whole number, a store error), logged: the keys before it stay moved, it and the rest wait for
// the next start. Never fails to its caller.
QCoro::Task<> _migrateLegacyResumeKeys();

} // namespace resumepositions
