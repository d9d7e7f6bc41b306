#pragma once

#include "m3uchannel.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace zentavo {

// How long a playlist download waits: for the status line and headers, then between two
// pieces of the body. Tests shorten them.
struct PlaylistDownloadTimings {
    std::chrono::milliseconds response {30'000};
    std::chrono::milliseconds inactivity {30'000};
};

// Progress is reported once per whole mebibyte received.
inline constexpr qint64 kPlaylistProgressUnit = 1'048'576;
// Redirects are followed like a browser does, within this many hops.
inline constexpr int kPlaylistMaxRedirects = 5;

using PlaylistProgress = std::function<void(const QString &text)>;

// Downloads the playlist at url (http or https) into a ".part" file next to its cache file,
// reporting "Downloading playlist... N MB" and then "Organizing channels..." through
// onProgress, parses it in the background worker and makes it the cache file. Answers the
// list, never empty, and keeps it as the process-wide last playlist. Throws AppError with a
// message for the user; a failed download leaves no file behind and any earlier cache file
// as it was. Runs on the thread that calls it (the user-interface thread).
QCoro::Task<M3UChannelList> fetchM3UChannels(
    QString url, PlaylistProgress onProgress, PlaylistDownloadTimings timings = {});

} // namespace zentavo
