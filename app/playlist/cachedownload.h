#pragma once

#include "core/httpclient.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace zentavo {

// One download that may replace a cached file (a playlist, a programme guide).
struct CacheDownload {
    QUrl url; // http or https
    QString cacheFile; // what a checked download replaces
    QList<HttpHeader> headers; // sent after "Accept: */*" and "User-Agent: Zentavo/1.0"
    std::chrono::milliseconds response {30'000};
    std::chrono::milliseconds inactivity {30'000};
    qint64 maxBytes = 0; // decoded
    qint64 progressUnit = 0; // onProgress(bytes) at most once per this many bytes; 0: never
    std::function<void(qint64 bytes)> onProgress;
    // What the file is, for the debug line of a download file that will not go away: "Could not
    // delete a temporary " + what + ": " + error.
    QString what;
    // Whether the download starts the cleanup of abandoned downloads in the cache file's folder.
    bool cleanUp = true;
};

// Looks at the finished download file of a 2xx answer before it becomes the cache file; throws to
// refuse it.
using DownloadCheck = std::function<QCoro::Task<>(QString downloadFile, HttpResponse response)>;

// The one way a cached file is downloaded: makes the cache file's folder, starts the cleanup of
// downloads a crash left there (unless told not to), streams the body (compression offered) into a new ".part" file
// beside the cache file, and on a 2xx answer that check accepts puts that file in the place of
// the cache file in one step, synced, so that a reader, a crash or a power cut finds the old copy
// or the new one, whole. Answers the response; any other status leaves everything on disk as it
// was and is the caller's to word. Throws HttpError (a failed transfer; Kind::saveFailed when the
// file cannot be written or put in place) or what check throws. The download file is removed on
// every way out. Runs on the thread that calls it (the user-interface thread).
QCoro::Task<HttpResponse> downloadToCacheFile(CacheDownload download, DownloadCheck check);

} // namespace zentavo
