#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

// One watched or favorite title: a JSON object of text members, shared by everything that
// reads or writes the viewing library (favorites, recents, the last activity). Entries come
// back from the store as they were stored, so a reader must expect members to be missing or of
// another type; the accessors below make that easy.
using LibraryEntry = QJsonObject;

namespace librarymember {

inline constexpr QLatin1StringView playlistName {"playlistName"};
inline constexpr QLatin1StringView playlistUrl {"playlistUrl"};
inline constexpr QLatin1StringView channelName {"channelName"};
inline constexpr QLatin1StringView channelUrl {"channelUrl"};
inline constexpr QLatin1StringView logo {"logo"}; // "" when the channel has none
inline constexpr QLatin1StringView group {"group"};
inline constexpr QLatin1StringView tvgId {"tvgId"}; // "" when the channel has none
inline constexpr QLatin1StringView contentType {"contentType"}; // "live", "movies" or "series"
inline constexpr QLatin1StringView updatedAt {"updatedAt"}; // local ISO-8601 time, no zone

// The order in which the members are written. Users' stores hold entries in this order, and
// readers of the raw text (and people) find them where they expect.
inline constexpr std::array<QLatin1StringView, 9> order {
    playlistName, playlistUrl, channelName, channelUrl, logo, group, tvgId, contentType, updatedAt};

} // namespace librarymember

// "playlistUrl|tvgId|channelName", each member as its text; a missing member reads "null" and
// a member of another type its JSON text. The stream URL is left out on purpose: a channel
// that moved to another URL is still the same library item.
QString libraryEntryKey(const LibraryEntry &entry);

// entry, then every element of list whose key differs from entry's, cut to limit elements.
QList<LibraryEntry> mergeLibraryEntry(const QList<LibraryEntry> &list, const LibraryEntry &entry, qsizetype limit);

// The member as text; nothing when it is missing or not a text.
std::optional<QString> libraryEntryText(const LibraryEntry &entry, QLatin1StringView member);

// when as "updatedAt" text: local time, "2025-03-01T20:15:07.123", with three more digits of
// microseconds when those are not zero ("2025-03-01T20:15:07.123456").
QString libraryEntryTime(std::chrono::system_clock::time_point when);

// Compact JSON text of an entry with the known members first, in their order, then any others
// (an entry read from the store may carry members a later version added); and of a list.
QByteArray libraryEntryJson(const LibraryEntry &entry);
QByteArray libraryListJson(const QList<LibraryEntry> &list);
