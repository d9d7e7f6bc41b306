#include "playlistdownload.h"

#include "m3uparser.h"
#include "playlistcache.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/httpclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

#include <filesystem>
#include <optional>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// A failed transfer in the words of a playlist download.
QString downloadFailureText(const HttpError &error, const PlaylistDownloadLimits &limits)
{
    using Kind = HttpError::Kind;
    switch (error.kind()) {
    case Kind::noResponse:
        return u"The playlist server did not respond in time."_s;
    case Kind::stalled:
        return u"The playlist download stopped: no data arrived in time."_s;
    case Kind::tooSlow:
        return u"The playlist download stopped: it was slower than %1 bytes per second for %2 seconds."_s
            .arg(kHttpLowSpeedBytesPerSecond)
            .arg(kHttpLowSpeedTime.count());
    case Kind::cutShort:
        return u"The connection closed before the whole playlist arrived."_s;
    case Kind::invalidResponse:
        return u"The playlist server sent an invalid response."_s;
    case Kind::noAnswer:
        return u"The playlist server closed the connection without answering."_s;
    case Kind::damagedBody:
        return u"The playlist server sent a damaged compressed body."_s;
    case Kind::unknownEncoding:
        return u"The playlist server sent the playlist in an encoding the player cannot read (%1)."_s.arg(
            error.detail());
    case Kind::tooLarge:
        return playlistTooLargeMessage(limits.maxBytes);
    case Kind::saveFailed:
        return u"Could not save the playlist: %1"_s.arg(error.detail());
    case Kind::invalidRequest:
    case Kind::connection:
    case Kind::proxy:
    case Kind::tls:
    case Kind::timedOut:
    case Kind::cancelled:
        break;
    }
    return error.message();
}

} // namespace

QCoro::Task<M3UChannelList> fetchM3UChannels(QString url, PlaylistProgress onProgress, PlaylistDownloadLimits limits)
{
    const QUrl address(url, QUrl::TolerantMode);
    const QString scheme = address.scheme();
    if (url.isEmpty() || !address.isValid() || (scheme != "http"_L1 && scheme != "https"_L1)
        || address.host().isEmpty())
        throw AppError(u"This playlist has an invalid URL."_s);

    const QString cacheFile = _playlistCacheFile(url);
    const QString folder = QFileInfo(cacheFile).path();
    if (!QDir().mkpath(folder))
        throw AppError(
            u"Could not save the playlist: the folder %1 cannot be created."_s.arg(QDir::toNativeSeparators(folder)));
    // Runs beside this download; it cannot touch this download's file, which is young.
    _deleteAbandonedDownloads(folder);

    const DownloadFileRemover downloadFile {_downloadFileFor(cacheFile)};
    HttpRequest request;
    request.url = address;
    request.headers = {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}};
    request.offerCompression = true;
    request.limits.response = limits.response;
    request.limits.inactivity = limits.inactivity;
    request.limits.maxBodyBytes = limits.maxBytes;
    HttpTransfer transfer(std::move(request), downloadFile.path, kPlaylistProgressUnit);
    QObject::connect(&transfer, &HttpTransfer::progress, &transfer, [&onProgress](qint64 bytes) {
        if (onProgress)
            onProgress(u"Downloading playlist... %1 MB"_s.arg(bytes / kPlaylistProgressUnit));
    });
    HttpResponse response;
    try {
        response = co_await transfer.result();
    } catch (const HttpError &error) {
        throw AppError(downloadFailureText(error, limits));
    }
    if (!response.isSuccess())
        throw AppError(u"Playlist download failed (HTTP %1)."_s.arg(response.status));
    if (onProgress)
        onProgress(u"Organizing channels..."_s);

    const std::optional<M3UChannelList> channels = co_await _parsePlaylistInBackground(downloadFile.path, url);
    if (!channels)
        throw AppError(u"The URL did not return a valid M3U playlist."_s);
    if (channels->isEmpty())
        throw AppError(u"No channels were found in this M3U playlist."_s);

    // Replaces an earlier cache file in one step, so a reader sees either file whole.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(downloadFile.path.toStdU16String()),
        std::filesystem::path(cacheFile.toStdU16String()), error);
    if (error)
        throw AppError(u"Could not save the playlist: %1"_s.arg(QString::fromStdString(error.message())));
    _rememberPlaylist(url, *channels);
    co_return *channels;
}

} // namespace zentavo
