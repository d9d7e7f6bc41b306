#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

// The programme guides a playlist names, kept on disk beside the playlist cache: one file per
// guide URL, exactly as the server sent it (plain XML or gzip; a compressed transfer is
// decoded), with the validators it came with. A copy is fresh for 12 hours after the server
// last confirmed or sent it; after that it is revalidated (If-None-Match, If-Modified-Since)
// and replaced only by a complete new copy, in one step, so a reader sees one whole file or the
// other. A guide that fails to download never fails anything else: the failure is one debug
// line and the last good copy stays.
namespace zentavo {

// A guide copy needs no request for this long after the server last confirmed or sent it.
inline constexpr std::chrono::hours kGuideCacheFreshness {12};
// The largest guide the player keeps (decoded): the biggest real guides are a few hundred
// megabytes, and a body without end never fills the disk.
inline constexpr qint64 kGuideMaxBytes = 4LL * 1024 * 1024 * 1024;

// What a guide download allows. Tests shrink them.
struct GuideDownloadLimits {
    std::chrono::milliseconds response {30'000};
    std::chrono::milliseconds inactivity {30'000};
    qint64 maxBytes = kGuideMaxBytes;
};

// The most guide sources the player reads for one playlist: real playlists name one to a few, and
// a header naming thousands would otherwise have all of them downloaded.
inline constexpr qsizetype kMaxGuideSources = 8;
// Guides downloaded at the same time.
inline constexpr qsizetype kGuideDownloadsAtOnce = 3;

// The guide URLs of a playlist resolved against the playlist's own URL (a relative one names a
// file beside the playlist), keeping only http and https ones, each once, in order, and the first
// kMaxGuideSources of those.
QStringList resolveGuideUrls(const QStringList &guideUrls, const QString &playlistUrl);

// <playlist cache folder>/zenta_guide_<key of url>.xmltv
QString _guideCacheFile(const QString &url);
// The folder where the guide indexes built from these files are kept.
QString _guideIndexFolder();

// The cached copies of urls that exist, fresh or not, in the order of urls.
QStringList cachedGuideFiles(const QStringList &urls);

// Whether url's copy exists and the server confirmed or sent it less than 12 hours ago (a copy
// dated in the future is not fresh). Never fails: any error reads as not fresh.
bool isGuideCacheFresh(const QString &url);

// Brings url's copy up to date: nothing while it is fresh; else a conditional request, which
// keeps the copy on 304 and replaces it with a whole new one on 200. Answers whether the copy
// changed. Never fails: a failure (an HTTP error, a dead host, a page that is no guide) is one
// debug line and leaves the copy as it was. Refreshes of one URL at once share one download.
QCoro::Task<bool> refreshGuide(QString url, GuideDownloadLimits limits = {});
// refreshGuide for every URL, kGuideDownloadsAtOnce at a time in the order given; answers whether
// any copy changed.
QCoro::Task<bool> refreshGuides(QStringList urls, GuideDownloadLimits limits = {});

} // namespace zentavo
