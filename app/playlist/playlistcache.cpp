/*
 * Keeps playlists on disk between runs and the last parsed list in memory. A load first asks the
 * in-memory list, then has the background worker parse the file whose name is derived from the
 * URL, and remembers a list that holds channels. A file that yields none is deleted on the way
 * out. Failures of the freshness check, the load and the cleanup of old downloads end in the debug
 * log, whereas the folder and file name helpers throw.
 */
#include "playlistcache.h"

#include "m3uparser.h"

#include "core/apperror.h"
#include "core/background.h"
#include "core/debuglog.h"

#include <QDateTime>
#include <QDir>
#include <QException>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <optional>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// URL and list are stored as one value, so a list can't be answered for a URL it wasn't parsed
// from.
struct RememberedPlaylist {
    QString url;
    M3UChannelList channels;
};

// Handed out by reference for both reading and replacing, without a lock, so its users have to
// stay on one thread.
std::optional<RememberedPlaylist> &rememberedPlaylist()
{
    static std::optional<RememberedPlaylist> remembered;
    return remembered;
}

// Age of a file's last write; negative for a file dated in the future.
std::chrono::milliseconds ageOf(const QFileInfo &info)
{
    const QDateTime modified = info.lastModified();
    if (!modified.isValid())
        throw AppError(u"The modification time of %1 is unknown."_s.arg(info.filePath()));
    return std::chrono::milliseconds(modified.msecsTo(QDateTime::currentDateTimeUtc()));
}

// Runs on the background worker (a listing may be slow on a network home folder). Answers the
// error that ended the cleanup, or an empty text.
QString deleteAbandonedIn(const QString &folder)
{
    try {
        namespace fs = std::filesystem;
        for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(folder.toStdU16String()))) {
            const QFileInfo info(QString::fromStdU16String(entry.path().u16string()));
            // The name is tested first, so other files cost no look at their metadata. A file
            // dated in the future has a negative age and is kept, as is one exactly an hour old.
            if (!info.filePath().endsWith(".part"_L1) || !info.isFile() || ageOf(info) <= kAbandonedDownloadAge)
                continue;
            QFile file(info.filePath());
            // The first file that can't be removed ends the pass; those after it wait for the next
            // cleanup.
            if (!file.remove())
                return u"%1: %2"_s.arg(info.fileName(), file.errorString());
        }
        return {};
    } catch (const std::exception &error) {
        return errorText(error);
    }
}

} // namespace

QString _playlistCacheFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        throw AppError(u"This system has no folder for application data."_s);
    return folder;
}

QString _playlistCacheFile(const QString &url)
{
    return _playlistCacheFolder() + "/zenta_playlist_"_L1 + _playlistUrlCacheKey(url) + ".m3u"_L1;
}

QCoro::Task<bool> isPlaylistCacheFresh(QString url)
{
    try {
        const QFileInfo info(_playlistCacheFile(url));
        if (!info.exists())
            co_return false;
        const std::chrono::milliseconds age = ageOf(info);
        // An age of 0 up to just under 6 hours passes; exactly 6 hours does not, nor does the
        // negative age of a future date.
        co_return age.count() >= 0 && age < kPlaylistCacheFreshness;
    } catch (const std::exception &error) {
        debugLog("Could not check the playlist cache: "_L1 + errorText(error));
        co_return false;
    }
}

QCoro::Task<M3UChannelList> loadCachedM3UChannels(QString url)
{
    // The reference ends with this statement, before the co_await below, during which another call
    // could replace the remembered list.
    if (const auto &remembered = rememberedPlaylist(); remembered && remembered->url == url)
        co_return remembered->channels;
    // Declared outside the try because the removal at the end needs it. It stays empty when the
    // folder lookup throws, and then nothing is removed.
    QString path;
    QString unusable; // why the cache file gives no list
    try {
        path = _playlistCacheFile(url);
        if (!QFileInfo::exists(path))
            co_return M3UChannelList();
        // No value means the text is no playlist; an empty list means a playlist without channels.
        // Both fall through to the removal.
        const std::optional<M3UChannelList> channels = co_await _parsePlaylistInBackground(path, url);
        if (channels && !channels->isEmpty()) {
            _rememberPlaylist(url, *channels);
            co_return *channels;
        }
        unusable = channels ? u"it holds no channels"_s : u"it is not an M3U playlist"_s;
    } catch (const std::exception &error) {
        debugLog("Could not read the playlist cache: "_L1 + errorText(error));
        unusable = errorText(error);
    }
    // What gave no list once gives none at the next start either: it goes, rather than being
    // parsed again and again (a playlist over the parser's limits costs gigabytes each time).
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.remove())
            debugLog(u"Removed the playlist cache file %1: %2"_s.arg(QFileInfo(path).fileName(), unusable));
        else
            debugLog("Could not remove an unusable playlist cache file: "_L1 + file.errorString());
    }
    co_return M3UChannelList();
}

QCoro::Task<> _deleteAbandonedDownloads(QString folder)
{
    const QString error = co_await inBackground(deleteAbandonedIn, folder);
    if (!error.isEmpty())
        debugLog("Could not clean temporary playlists: "_L1 + error);
}

QString _downloadFileFor(const QString &cacheFile)
{
    static qint64 last = 0;
    const qint64 now
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    // Keeps the stamps strictly rising even if the clock stands still or is set back: after 1000,
    // a clock at 1000 gives 1001, and a clock at 900 then gives 1002.
    last = std::max(now, last + 1);
    return u"%1.%2.part"_s.arg(cacheFile).arg(last);
}

DownloadFileRemover::~DownloadFileRemover()
{
    QFile file(path);
    // A file that is already gone is normal here and is not logged.
    if (file.exists() && !file.remove())
        debugLog(u"Could not delete a temporary %1: %2"_s.arg(what, file.errorString()));
}

QCoro::Task<std::optional<M3UChannelList>> _parsePlaylistInBackground(QString path, QString url)
{
    const QStringList args {path, url};
    co_return co_await inBackground(_parseM3UFileInBackground, args);
}

void _rememberPlaylist(const QString &url, const M3UChannelList &channels)
{
    rememberedPlaylist() = RememberedPlaylist {url, channels};
}

} // namespace zentavo
