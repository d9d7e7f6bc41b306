#include "guidesources.h"

#include "core/apperror.h"
#include "core/atomicfile.h"
#include "core/completion.h"
#include "core/debuglog.h"
#include "core/httpclient.h"
#include "playlist/cachedownload.h"
#include "playlist/playlistcache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// What the server said about the copy it sent, for the next conditional request. The file's
// modification time is when the server last confirmed or sent the copy.
struct Validators {
    QByteArray etag;
    QByteArray lastModified;
};

QString validatorsFile(const QString &cacheFile)
{
    return cacheFile + ".validators"_L1;
}

Validators readValidators(const QString &cacheFile)
{
    QFile file(validatorsFile(cacheFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A damaged or cut-off file parses to an empty object and so to empty validators, which makes
    // the next request an unconditional one.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    return {object.value("etag"_L1).toString().toLatin1(), object.value("lastModified"_L1).toString().toLatin1()};
}

// Rewritten after every answer of the server, so its age is the age of the last confirmation.
void writeValidators(const QString &cacheFile, const Validators &validators)
{
    const QJsonObject object {{"etag"_L1, QString::fromLatin1(validators.etag)},
        {"lastModified"_L1, QString::fromLatin1(validators.lastModified)}};
    if (const auto error
        = writeFileAtomically(validatorsFile(cacheFile), QJsonDocument(object).toJson(QJsonDocument::Compact)))
        throw AppError(u"Could not save the guide's validators: %1"_s.arg(error->text));
}

// Why the start of a downloaded file is no guide, or empty when it may be one: gzip, or XML
// that is not an HTML page (a portal's login or error page answered with 200).
QString notAGuide(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"the download cannot be read: %1"_s.arg(file.errorString());
    QByteArray start = file.read(1024);
    // Gzip is recognised by its first two bytes alone; nothing is unpacked here.
    if (start.startsWith("\x1f\x8b"))
        return {};
    // The byte order mark goes before trimming: trimmed() does not count it as white space, and
    // the test for '<' would then reject valid XML.
    if (start.startsWith("\xef\xbb\xbf"))
        start.remove(0, 3);
    start = start.trimmed().toLower();
    if (start.isEmpty())
        return u"the server sent an empty file"_s;
    // Must come before the test for '<', which an HTML page also passes. The text is in lower case
    // by now, so "<!DOCTYPE HTML" matches too.
    if (start.startsWith("<!doctype html") || start.startsWith("<html"))
        return u"the server sent an HTML page"_s;
    if (!start.startsWith('<'))
        return u"the server sent something that is not XML"_s;
    return {};
}

// Refuses a downloaded file that is no guide.
QCoro::Task<> checkGuide(QString downloadFile, HttpResponse)
{
    if (const QString reason = notAGuide(downloadFile); !reason.isEmpty())
        throw AppError(reason);
    co_return;
}

// One conditional download of url's copy; answers whether the copy changed. Throws AppError.
QCoro::Task<bool> downloadGuide(QString url, GuideDownloadLimits limits)
{
    CacheDownload download;
    download.url = QUrl(url, QUrl::TolerantMode);
    download.cacheFile = _guideCacheFile(url);
    Validators validators;
    if (QFileInfo::exists(download.cacheFile)) {
        validators = readValidators(download.cacheFile);
        if (!validators.etag.isEmpty())
            download.headers.append({"If-None-Match", validators.etag});
        if (!validators.lastModified.isEmpty())
            download.headers.append({"If-Modified-Since", validators.lastModified});
    }
    download.response = limits.response;
    download.inactivity = limits.inactivity;
    download.maxBytes = limits.maxBytes;
    download.what = u"guide"_s;
    // The playlist downloads clean the same folder.
    download.cleanUp = false;
    const QString cacheFile = download.cacheFile;
    const HttpResponse response = co_await downloadToCacheFile(std::move(download), checkGuide);
    Validators next {response.header("etag"), response.header("last-modified")};
    if (response.status == 304 && QFileInfo::exists(cacheFile)) {
        // A 304 may leave out what has not changed.
        if (next.etag.isEmpty())
            next.etag = validators.etag;
        if (next.lastModified.isEmpty())
            next.lastModified = validators.lastModified;
        writeValidators(cacheFile, next);
        co_return false;
    }
    if (response.redirectsExhausted)
        throw AppError(u"more than %1 redirects"_s.arg(kHttpMaxRedirects));
    if (!response.isSuccess())
        throw AppError(u"HTTP %1"_s.arg(response.status));
    writeValidators(cacheFile, next);
    co_return true;
}

} // namespace

QStringList resolveGuideUrls(const QStringList &guideUrls, const QString &playlistUrl)
{
    const QUrl base(playlistUrl, QUrl::TolerantMode);
    QStringList resolved;
    QSet<QString> known;
    for (const QString &text : guideUrls) {
        if (resolved.size() == kMaxGuideSources)
            break;
        const QUrl url = base.resolved(QUrl(text.trimmed(), QUrl::TolerantMode));
        if (!url.isValid() || (url.scheme() != "http"_L1 && url.scheme() != "https"_L1) || url.host().isEmpty())
            continue;
        const QString full = url.toString(QUrl::FullyEncoded);
        if (!known.contains(full)) {
            known.insert(full);
            resolved.append(full);
        }
    }
    return resolved;
}

QString _guideCacheFile(const QString &url)
{
    return _playlistCacheFolder() + "/zenta_guide_"_L1 + _playlistUrlCacheKey(url) + ".xmltv"_L1;
}

QString _guideIndexFolder()
{
    return _playlistCacheFolder();
}

QStringList cachedGuideFiles(const QStringList &urls)
{
    QStringList files;
    try {
        // URLs without a copy are skipped, so positions in files need not match those in urls. If
        // a lookup throws, the files found before it are still returned.
        for (const QString &url : urls)
            if (const QString file = _guideCacheFile(url); QFileInfo(file).isFile())
                files.append(file);
    } catch (const std::exception &error) {
        debugLog("Could not look for cached guides: "_L1 + errorText(error));
    }
    return files;
}

bool isGuideCacheFresh(const QString &url)
{
    try {
        const QString cacheFile = _guideCacheFile(url);
        const QFileInfo confirmed(validatorsFile(cacheFile));
        if (!QFileInfo(cacheFile).isFile() || !confirmed.isFile())
            return false;
        // Positive when the confirmation lies in the past. 11 h 59 min is fresh, exactly 12 h is
        // not, and a date in the future gives a negative age.
        const qint64 age = confirmed.lastModified().msecsTo(QDateTime::currentDateTimeUtc());
        return age >= 0 && std::chrono::milliseconds(age) < kGuideCacheFreshness;
    } catch (const std::exception &error) {
        debugLog("Could not check a cached guide: "_L1 + errorText(error));
        return false;
    }
}

QCoro::Task<bool> refreshGuide(QString url, GuideDownloadLimits limits)
{
    // The downloads under way, by URL; user-interface thread only.
    static QHash<QString, std::shared_ptr<Completion>> running;
    // A caller that joins gets the result of the first caller's download, made with the first
    // caller's limits. Nothing suspends between this lookup and the insert below, so two downloads
    // of one URL cannot start side by side.
    if (const std::shared_ptr<Completion> other = running.value(url))
        co_return co_await other->wait();
    if (isGuideCacheFresh(url))
        co_return false;

    const auto done = std::make_shared<Completion>();
    running.insert(url, done);
    bool changed = false;
    try {
        changed = co_await downloadGuide(url, limits);
    } catch (const std::exception &error) {
        debugLog(u"The guide %1 was not updated: %2"_s.arg(url, errorText(error)));
    }
    // Removed before completing, so that a waiter resumed by complete() cannot find and join a
    // download that is already over. A failed download gets here too, with changed still false,
    // and releases its waiters.
    running.remove(url);
    done->complete(changed);
    co_return changed;
}

namespace {

// What the downloaders of one refreshGuides share: the next URL to take, and what came of it.
struct RefreshQueue {
    QStringList urls;
    GuideDownloadLimits limits;
    qsizetype next = 0;
    bool changed = false;
};

// Takes the queue's URLs one after another until none is left.
QCoro::Task<> refreshInTurn(std::shared_ptr<RefreshQueue> queue)
{
    while (queue->next < queue->urls.size()) {
        const QString url = queue->urls[queue->next++];
        if (co_await refreshGuide(url, queue->limits))
            queue->changed = true;
    }
}

} // namespace

QCoro::Task<bool> refreshGuides(QStringList urls, GuideDownloadLimits limits)
{
    const auto queue = std::make_shared<RefreshQueue>(RefreshQueue {std::move(urls), limits});
    // Tasks start when made: a few downloaders share the list, then each is awaited.
    std::vector<QCoro::Task<>> downloaders;
    for (qsizetype i = 0; i < std::min(kGuideDownloadsAtOnce, queue->urls.size()); ++i)
        downloaders.push_back(refreshInTurn(queue));
    for (QCoro::Task<> &downloader : downloaders)
        co_await std::move(downloader);
    co_return queue->changed;
}

} // namespace zentavo
