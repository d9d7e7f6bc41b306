/*
 * Turns a playlist's guide addresses into local files and prints a loaded guide matched against
 * the playlist's entries. playlistGuideSources() makes the header's addresses absolute and
 * fetchGuideSources() gives a file for each source it can get; the caller loads a guide from those
 * files and hands it to writeJsonLines(). Only the fetching is a coroutine and can suspend.
 */
#include "guidereport.h"

#include "core/apperror.h"
#include "core/httpclient.h"
#include "guide/guidesources.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace guidereport {

namespace {

QJsonValue programmeJson(const std::optional<GuideProgramme> &programme)
{
    if (!programme)
        return QJsonValue::Null;
    return QJsonObject {
        {QStringLiteral("start"), programme->start.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("stop"), programme->stop.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("title"), programme->title},
    };
}

} // namespace

QStringList playlistGuideSources(const M3UChannelList &channels, const QUrl &base)
{
    QStringList sources;
    for (const QString &url : channels.guideUrls()) {
        const QUrl resolved = base.resolved(QUrl(url));
        sources.append(resolved.isLocalFile() ? resolved.toLocalFile() : resolved.toString());
    }
    return sources;
}

// sources, folder and onMessage are taken by value so that the coroutine keeps its own copies;
// references could dangle once it is suspended.
QCoro::Task<QStringList> fetchGuideSources(QStringList sources, QString folder,
                                           std::function<void(const QString &)> onMessage)
{
    QStringList files;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QUrl url(sources[i]);
        const QString scheme = url.scheme().toLower();
        // A plain path has an empty scheme and is passed on unchanged. Whether the file exists is
        // not checked here.
        if (scheme != u"http" && scheme != u"https") {
            files.append(url.isLocalFile() ? url.toLocalFile() : sources[i]);
            continue;
        }
        zentavo::HttpRequest request;
        request.url = url;
        request.offerCompression = true;
        request.limits.maxBodyBytes = zentavo::kGuideMaxBytes;
        // Numbered by position in sources, so two downloads never share a file. If source 0 is
        // local and source 1 remote, the download is guide1.
        const QString file = QDir(folder).filePath(QStringLiteral("guide%1").arg(i));
        try {
            onMessage(QStringLiteral("Downloading guide %1...").arg(sources[i]));
            zentavo::HttpTransfer transfer(std::move(request), file, 1 << 20);
            const zentavo::HttpResponse response = co_await transfer.result();
            // An HTTP error status arrives as an ordinary response, not as an exception, so it
            // needs its own check to keep an error page out of files.
            if (!response.isSuccess()) {
                onMessage(QStringLiteral("Guide %1: HTTP status %2.").arg(sources[i]).arg(response.status));
                continue;
            }
            files.append(file);
        } catch (const std::exception &error) {
            // Caught inside the loop, so one failed download does not stop the sources after it.
            onMessage(QStringLiteral("Guide %1: %2").arg(sources[i], zentavo::errorText(error)));
        }
    }
    co_return files;
}

void writeJsonLines(QIODevice &out, const M3UChannelList &channels, const ProgrammeGuide &guide, const QDateTime &at)
{
    for (qsizetype i = 0; i < channels.size(); ++i) {
        const M3UChannel channel = channels.at(i);
        const QString guideChannel = guide.guideChannelId(channel);
        // QJsonObject sorts its keys, so a line reads guideChannel, name, next, now whatever the
        // order here. The compact format adds no line breaks, which keeps one entry to one line.
        const QJsonObject line {
            {QStringLiteral("name"), channel.channelName},
            {QStringLiteral("guideChannel"), guideChannel.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(guideChannel)},
            {QStringLiteral("now"), programmeJson(guide.programmeAt(channel, at))},
            {QStringLiteral("next"), programmeJson(guide.programmeAfter(channel, at))},
        };
        out.write(QJsonDocument(line).toJson(QJsonDocument::Compact));
        out.putChar('\n');
    }
}

} // namespace guidereport
