#pragma once

#include "m3uchannel.h"
#include "m3uparser.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace zentavo {

// The largest playlist the player takes (decoded): a body without end never fills the disk.
inline constexpr qint64 kPlaylistMaxBytes = kMaxPlaylistBytes;

// What a playlist download allows: how long it waits for the status line and headers, then
// between two pieces of the body, and how large the playlist may be. Tests shrink them.
struct PlaylistDownloadLimits {
    std::chrono::milliseconds response {30'000};
    std::chrono::milliseconds inactivity {30'000};
    qint64 maxBytes = kPlaylistMaxBytes;
};

// Progress is reported once per whole mebibyte received.
inline constexpr qint64 kPlaylistProgressUnit = 1'048'576;

using PlaylistProgress = std::function<void(const QString &text)>;

// Downloads the playlist at url (http or https) into a ".part" file next to its cache file,
// reporting "Downloading playlist... N MB" and then "Organizing channels..." through
// onProgress, parses it in the background worker and makes it the cache file. Answers the
// list, never empty, and keeps it as the process-wide last playlist. Throws AppError with a
// message for the user; a failed download leaves no file behind and any earlier cache file
// as it was. The transfer (compression offered, proxies and redirects as the HTTP layer
// does them) runs on the network thread; this runs on the thread that calls it (the
// user-interface thread).
QCoro::Task<M3UChannelList> fetchM3UChannels(
    QString url, PlaylistProgress onProgress, PlaylistDownloadLimits limits = {});

} // namespace zentavo
