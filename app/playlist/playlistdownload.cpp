#include "playlistdownload.h"

#include "playlistcache.h"
#include "playlisthttpget.h"

#include "core/apperror.h"
#include "core/debuglog.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedPointer>
#include <QUrl>

#include <filesystem>
#include <optional>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// Microseconds since the epoch, strictly increasing within the process: two downloads started
// in the same microsecond (a coarse clock) still get different files.
qint64 downloadStamp()
{
    static qint64 last = 0;
    const qint64 now
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    last = std::max(now, last + 1);
    return last;
}

// Removes the download file on every way out of a download; a file that will not go away is
// only logged, since the cleanup of a later download removes it once it is old.
struct DownloadFileRemover {
    QString path;
    ~DownloadFileRemover()
    {
        QFile file(path);
        if (file.exists() && !file.remove())
            debugLog("Could not delete a temporary playlist: "_L1 + file.errorString());
    }
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QString saveFailure(const QFile &file)
{
    return u"Could not save the playlist: %1"_s.arg(file.errorString());
}

} // namespace

QCoro::Task<M3UChannelList> fetchM3UChannels(QString url, PlaylistProgress onProgress, PlaylistDownloadTimings timings)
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

    DownloadFileRemover downloadFile {u"%1.%2.part"_s.arg(cacheFile).arg(downloadStamp())};
    QFile file(downloadFile.path);
    qint64 received = 0;
    qint64 reportedMegabytes = 0;
    QScopedPointer<PlaylistHttpGet, QScopedPointerDeleteLater> client(
        new PlaylistHttpGet(address, {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}},
            {timings.response, timings.inactivity}, kPlaylistMaxRedirects));
    // Both handlers run only while the client lives, inside this coroutine's wait below.
    client->setStatusHandler([&file](int status) -> std::optional<QString> {
        if (!isSuccess(status))
            return u"Playlist download failed (HTTP %1)."_s.arg(status);
        // NewOnly: a download never writes into a file it did not create.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return saveFailure(file);
        return std::nullopt;
    });
    client->setBodyHandler([&](QByteArrayView piece) -> std::optional<QString> {
        if (file.write(piece.data(), piece.size()) != piece.size())
            return saveFailure(file);
        received += piece.size();
        const qint64 megabytes = received / kPlaylistProgressUnit;
        if (megabytes > reportedMegabytes) {
            reportedMegabytes = megabytes;
            if (onProgress)
                onProgress(u"Downloading playlist... %1 MB"_s.arg(megabytes));
        }
        return std::nullopt;
    });
    client->start();
    if (!client->isFinished())
        co_await qCoro(client.get(), &PlaylistHttpGet::finished);
    std::optional<QString> failure = client->error();
    client.reset();
    if (file.isOpen()) {
        if (!file.flush() && !failure)
            failure = saveFailure(file);
        file.close();
    }
    if (failure)
        throw AppError(*failure);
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
