#include "cachedownload.h"

#include "playlistcache.h"

#include "core/atomicfile.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

HttpError saveFailure(const QString &detail)
{
    return HttpError(HttpError::Kind::saveFailed, u"Could not save the download: %1"_s.arg(detail), detail);
}

} // namespace

QCoro::Task<HttpResponse> downloadToCacheFile(CacheDownload download, DownloadCheck check)
{
    const QString folder = QFileInfo(download.cacheFile).path();
    if (!QDir().mkpath(folder))
        throw saveFailure(u"the folder %1 cannot be created."_s.arg(QDir::toNativeSeparators(folder)));
    // Runs beside this download; it cannot touch this download's file, which is young.
    if (download.cleanUp)
        _deleteAbandonedDownloads(folder);

    const DownloadFileRemover downloadFile {_downloadFileFor(download.cacheFile), download.what};
    HttpRequest request;
    request.url = download.url;
    request.headers = {{"Accept", "*/*"}, {"User-Agent", "Zentavo/1.0"}};
    request.headers += download.headers;
    request.offerCompression = true;
    request.limits.response = download.response;
    request.limits.inactivity = download.inactivity;
    request.limits.maxBodyBytes = download.maxBytes;
    HttpTransfer transfer(std::move(request), downloadFile.path, download.progressUnit);
    if (download.onProgress)
        QObject::connect(&transfer, &HttpTransfer::progress, &transfer, download.onProgress);
    const HttpResponse response = co_await transfer.result();
    if (!response.isSuccess())
        co_return response;
    co_await check(downloadFile.path, response);
    if (const std::optional<SaveError> error = replaceFile(downloadFile.path, download.cacheFile))
        throw saveFailure(error->text);
    co_return response;
}

} // namespace zentavo
