/*
 * Fetches a playlist over HTTP and answers its channels, turning failures of the transfer into
 * sentences for the user. The URL is checked before anything is sent; the transfer then gets a
 * check that parses the received file and fills a list owned by the waiting coroutine. The
 * response's redirects and status are judged after that, and only then does the list become the
 * remembered one.
 */
#include "playlistdownload.h"

#include "cachedownload.h"
#include "m3uparser.h"
#include "playlistcache.h"

#include "core/apperror.h"
#include "core/httpclient.h"

#include <QLocale>
#include <QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// A failed transfer in the words of a playlist download.
QString downloadFailureText(const HttpError &error, const PlaylistDownloadLimits &limits)
{
    using Kind = HttpError::Kind;
    // There is no default, so a compiler that warns about unhandled enum values points here when a
    // kind is added.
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
    case Kind::headTooLarge:
        return u"The playlist server sent headers larger than %1, the most the player reads."_s.arg(
            QLocale::c().formattedDataSize(kHttpMaxHeadBytes, 0));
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
    // These kinds have no playlist wording and use the error's own message below.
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

// Parses a finished download on the background worker; refuses one that gives no list.
QCoro::Task<> parseDownload(QString file, QString url, PlaylistProgress onProgress, M3UChannelList *parsed)
{
    if (onProgress)
        onProgress(u"Organizing channels..."_s);
    // Refusing works by throwing: no value and an empty list each get their own message, and the
    // caller's list is written only after both tests.
    const std::optional<M3UChannelList> channels = co_await _parsePlaylistInBackground(file, url);
    if (!channels)
        throw AppError(u"The URL did not return a valid M3U playlist."_s);
    if (channels->isEmpty())
        throw AppError(u"No channels were found in this M3U playlist."_s);
    *parsed = *channels;
}

} // namespace

QCoro::Task<M3UChannelList> fetchM3UChannels(QString url, PlaylistProgress onProgress, PlaylistDownloadLimits limits)
{
    const QUrl address(url, QUrl::TolerantMode);
    const QString scheme = address.scheme();
    if (url.isEmpty() || !address.isValid() || (scheme != "http"_L1 && scheme != "https"_L1)
        || address.host().isEmpty())
        throw AppError(u"This playlist has an invalid URL."_s);

    CacheDownload download;
    download.url = address;
    // Named after the text as given, not the parsed address, because the cache lookup also starts
    // from that text.
    download.cacheFile = _playlistCacheFile(url);
    download.response = limits.response;
    download.inactivity = limits.inactivity;
    download.maxBytes = limits.maxBytes;
    download.progressUnit = kPlaylistProgressUnit;
    // The division drops the fraction: 2,621,440 bytes are reported as 2 MB.
    download.onProgress = [onProgress](qint64 bytes) {
        if (onProgress)
            onProgress(u"Downloading playlist... %1 MB"_s.arg(bytes / kPlaylistProgressUnit));
    };
    download.what = u"playlist"_s;
    M3UChannelList channels;
    // The lambda is no coroutine itself: parseDownload takes the file, URL and callback by value
    // into its own frame. Only the list is passed by address, so the check must not outlive this
    // function's frame.
    const DownloadCheck parse = [url, onProgress, &channels](QString file, HttpResponse) {
        return parseDownload(std::move(file), url, onProgress, &channels);
    };
    HttpResponse response;
    try {
        // Only HttpError is reworded; what else is thrown passes through unchanged.
        response = co_await downloadToCacheFile(std::move(download), parse);
    } catch (const HttpError &error) {
        throw AppError(downloadFailureText(error, limits));
    }
    // Asked before the status, so that the user reads about the redirects instead of a bare HTTP
    // number.
    if (response.redirectsExhausted)
        throw AppError(u"The playlist server redirected the download more than %1 times."_s.arg(kHttpMaxRedirects));
    if (!response.isSuccess())
        throw AppError(u"Playlist download failed (HTTP %1)."_s.arg(response.status));
    _rememberPlaylist(url, channels);
    co_return channels;
}

} // namespace zentavo
