#pragma once

#include "m3uchannel.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// The disk cache of downloaded playlists: one file per playlist URL in the per-user
// application data folder, a freshness rule on its age, the list parsed last kept in memory
// for the whole process, and the removal of downloads a crash left behind.
namespace zentavo {

// A cached playlist is fresh for this long after it was written.
inline constexpr std::chrono::hours kPlaylistCacheFreshness {6};
// A download file older than this belongs to no running download.
inline constexpr std::chrono::hours kAbandonedDownloadAge {1};

// 16 lowercase hex digits naming a playlist's cache file (and its resume positions): FNV-1a
// and djb2, 32 bits each, over the UTF-8 bytes of text.
QString _playlistUrlCacheKey(const QString &text);

// The per-user folder that holds the cache files. Throws AppError when the system names none.
QString _playlistCacheFolder();
// <folder>/zenta_playlist_<key>.m3u
QString _playlistCacheFile(const QString &url);

// Whether the cache file of url exists and was written less than 6 hours ago (a file dated in
// the future is not fresh). Never fails: any error reads as not fresh.
QCoro::Task<bool> isPlaylistCacheFresh(QString url);

// The cached list of url: the one in memory if it is for exactly this URL, else the cache file
// parsed in the background worker. Empty when there is no usable cache; never fails. A cache file
// that gives no list (not a playlist, no channels, over the parser's limits, unreadable) is
// removed, so that it is not parsed again at every start.
QCoro::Task<M3UChannelList> loadCachedM3UChannels(QString url);

// Deletes every file directly in folder whose name ends in ".part" and that was last written
// more than an hour ago. Never fails: an error ends the cleanup and is logged.
QCoro::Task<> _deleteAbandonedDownloads(QString folder);

// A new name for a download into cacheFile: "<cacheFile>.<stamp>.part", unique within the process
// (two downloads started in the same microsecond still get different files), so the cleanup
// above removes it once it is old.
QString _downloadFileFor(const QString &cacheFile);

// Removes a download file on every way out of a download; a file that will not go away is only
// logged ("Could not delete a temporary " + what + ": " + error), since a later cleanup removes
// it once it is old.
struct DownloadFileRemover {
    QString path;
    QString what; // "playlist", "guide"
    ~DownloadFileRemover();
};

// _parseM3UFileInBackground([path, url]) on the background worker; its AppError reaches the
// caller as it was thrown.
QCoro::Task<std::optional<M3UChannelList>> _parsePlaylistInBackground(QString path, QString url);

// The process-wide list parsed last, replaced after every successful download or cache load
// and never cleared. Callers only read the list.
void _rememberPlaylist(const QString &url, const M3UChannelList &channels);

} // namespace zentavo
