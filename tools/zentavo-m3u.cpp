// zentavo-m3u: shows what the player makes of a playlist file, or of a playlist URL before it
// is added to the dashboard.
//
//   zentavo-m3u [--json] FILE [--url PLAYLIST_URL]
//   zentavo-m3u [--json] URL
//   zentavo-m3u --epg [--at ISO_TIME] FILE [--url PLAYLIST_URL] [--guide FILE_OR_URL]...
//   zentavo-m3u --catchup CHANNEL_INDEX --start ISO --end ISO [--at ISO_TIME] FILE [--url PLAYLIST_URL]
//
// --catchup prints the URL the player opens for the programme from --start to --end of the
// entry at CHANNEL_INDEX (counted from 0, in the order of --json) as of --at (default: now):
// its catch-up URL inside the entry's archive, else its live stream URL, with a line on stderr
// saying why.
//
// --epg loads the playlist's programme guide, from the guide URLs of its header (relative ones
// resolved against --url, else against the file) or from the --guide sources instead, and
// prints per entry one JSON line: its name, the guide channel it matched, and the programmes
// on air at --at and next (UTC unless the time names an offset; default: now).
//
// A URL is fetched exactly as the player fetches it: same request, same time-outs, same
// download and cache files in the player's per-user folder. Progress goes to stderr.
//
// Exit codes: 0 done, 1 usage, 2 unreadable file, 3 not an M3U playlist, 4 download failed.

#include "guidereport.h"
#include "playlist/m3uchannelcatchup.h"
#include "playlist/m3uparser.h"
#include "playlist/playlistdownload.h"
#include "playlistreport.h"

#include "core/apperror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

enum ExitCode { Ok = 0, Usage = 1, Unreadable = 2, NotM3U = 3, DownloadFailed = 4 };

void printLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

int fail(int code, const QString &message)
{
    printLine(message);
    return code;
}

void report(const M3UChannelList &channels, bool json)
{
    if (json) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        playlistreport::writeJsonLines(out, channels);
    } else {
        QTextStream out(stdout);
        playlistreport::writeSummary(out, channels);
    }
}

// "scheme://...": a URL for the player's download, whatever the scheme (the download itself
// rejects what it cannot fetch). Anything else is a file path.
bool isUrl(const QString &argument)
{
    static const QRegularExpression scheme(u"^[A-Za-z][A-Za-z0-9+.-]*://"_s);
    return scheme.match(argument).hasMatch();
}

QCoro::Task<int> download(QString url, bool json)
{
    try {
        printLine(u"Downloading playlist..."_s);
        const M3UChannelList channels = co_await zentavo::fetchM3UChannels(url, printLine);
        report(channels, json);
        co_return Ok;
    } catch (const std::exception &error) {
        co_return fail(DownloadFailed, zentavo::errorText(error));
    }
}

// The guide of channels from sources (or from its header's URLs resolved against base),
// printed as JSON lines at `at`.
QCoro::Task<int> printGuide(M3UChannelList channels, QUrl base, QStringList sources, QDateTime at)
{
    const QTemporaryDir folder;
    if (!folder.isValid())
        co_return fail(Unreadable, QStringLiteral("No temporary folder for the guide: %1").arg(folder.errorString()));
    if (sources.isEmpty())
        sources = guidereport::playlistGuideSources(channels, base);
    if (sources.isEmpty())
        printLine(QStringLiteral("The playlist names no guide."));
    const QStringList files = co_await guidereport::fetchGuideSources(sources, folder.path(), printLine);
    const std::shared_ptr<const ProgrammeGuide> guide =
        loadProgrammeGuide(channels, files, folder.filePath(QStringLiteral("index")), at);
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    guidereport::writeJsonLines(out, channels, *guide, at);
    co_return Ok;
}

// The URL the player opens for the programme of the entry at index, on stdout.
int printCatchupUrl(const M3UChannelList &channels, const QString &index, const QDateTime &start, const QDateTime &end,
    const QDateTime &now)
{
    bool ok = false;
    const qsizetype i = index.toLongLong(&ok);
    if (!ok || i < 0 || i >= channels.size())
        return fail(Usage,
            QStringLiteral("The playlist has no entry %1 (it has %2, counted from 0).")
                .arg(index)
                .arg(channels.size()));
    const M3UChannel channel = channels.at(i);
    QString url;
    if (channel.catchup.isEmpty())
        printLine(QStringLiteral("Entry %1 has no catch-up: the live stream plays.").arg(i));
    else if (!zentavo::isInCatchupWindow(channel, start, end, now))
        printLine(
            QStringLiteral("The programme is outside the catch-up window of entry %1: the live stream plays.").arg(i));
    else
        url = zentavo::catchupUrl(channel, start, end, now);
    std::printf("%s\n", (url.isEmpty() ? channel.channelUrl : url).toUtf8().constData());
    return Ok;
}

// --at's time: ISO 8601, in UTC unless it names an offset.
QDateTime parseTime(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    static const QRegularExpression offset(u"(Z|[+-]\\d\\d(:?\\d\\d)?)$"_s);
    if (time.isValid() && !offset.match(text).hasMatch())
        time.setTimeSpec(Qt::UTC);
    return time.toUTC();
}

// Runs the task in the application's event loop; its exit code.
int runToEnd(QCoreApplication &app, QCoro::Task<int> task)
{
    std::optional<int> exitCode;
    QCoro::connect(std::move(task), &app, [&exitCode](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    });
    if (!exitCode) // it may have failed before any wait
        app.exec();
    return exitCode.value_or(DownloadFailed);
}

// Removes option and its value from args; the value, or nothing when the option is absent.
// Throws when the option has no value.
std::optional<QString> takeOption(QStringList &args, const QString &option)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= args.size())
        throw std::invalid_argument(qPrintable(option));
    QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The player's name, so that downloads land in the player's own cache folder.
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    QStringList args = QCoreApplication::arguments().mid(1);
    const QString usage = QStringLiteral("Usage: zentavo-m3u [--json] FILE [--url PLAYLIST_URL] | [--json] URL"
                                         " | --epg [--at ISO_TIME] FILE [--url PLAYLIST_URL] [--guide FILE_OR_URL]..."
                                         " | --catchup CHANNEL_INDEX --start ISO --end ISO [--at ISO_TIME] FILE"
                                         " [--url PLAYLIST_URL]");
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    const bool epg = args.removeAll(QStringLiteral("--epg")) > 0;
    QString playlistUrl;
    std::optional<QString> at;
    std::optional<QString> catchupIndex, catchupStart, catchupEnd;
    QStringList guides;
    try {
        playlistUrl = takeOption(args, QStringLiteral("--url")).value_or(QString());
        at = takeOption(args, QStringLiteral("--at"));
        catchupIndex = takeOption(args, QStringLiteral("--catchup"));
        catchupStart = takeOption(args, QStringLiteral("--start"));
        catchupEnd = takeOption(args, QStringLiteral("--end"));
        while (const std::optional<QString> guide = takeOption(args, QStringLiteral("--guide")))
            guides.append(*guide);
    } catch (const std::invalid_argument &option) {
        return fail(Usage, QStringLiteral("%1 needs a value.").arg(QString::fromUtf8(option.what())));
    }
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return fail(Usage, usage);
    const bool catchup = catchupIndex.has_value();
    if (catchup && (epg || json || !guides.isEmpty()))
        return fail(Usage, QStringLiteral("--catchup goes with neither --epg, --json nor --guide."));
    if (catchup != (catchupStart && catchupEnd) || (!catchup && (catchupStart || catchupEnd)))
        return fail(Usage, QStringLiteral("--catchup, --start and --end go together."));
    if (!epg && !catchup && (at || !guides.isEmpty()))
        return fail(Usage, QStringLiteral("--at and --guide go with --epg."));
    QDateTime time = QDateTime::currentDateTimeUtc();
    if (at) {
        time = parseTime(*at);
        if (!time.isValid())
            return fail(Usage, QStringLiteral("--at needs an ISO 8601 time, such as 2026-01-10T12:00:00Z."));
    }
    QDateTime start, end;
    if (catchup) {
        start = parseTime(*catchupStart);
        end = parseTime(*catchupEnd);
        if (!start.isValid() || !end.isValid())
            return fail(Usage, QStringLiteral("--start and --end need ISO 8601 times, such as 2026-01-10T12:00:00Z."));
    }
    if (isUrl(args.first())) {
        if (catchup)
            return fail(Usage, QStringLiteral("--catchup goes with a playlist file."));
        if (!playlistUrl.isEmpty())
            return fail(Usage, QStringLiteral("--url goes with a file, not with a URL."));
        if (epg)
            return fail(Usage, QStringLiteral("--epg goes with a playlist file."));
        return runToEnd(app, download(args.first(), json));
    }

    std::optional<M3UChannelList> channels;
    try {
        channels = zentavo::_parseM3UFileInBackground({args.first(), playlistUrl});
    } catch (const std::exception &error) {
        return fail(Unreadable, zentavo::errorText(error));
    }
    if (!channels)
        return fail(NotM3U, QStringLiteral("%1 is not an M3U playlist.").arg(args.first()));
    if (epg) {
        const QUrl base = playlistUrl.isEmpty() ? QUrl::fromLocalFile(QFileInfo(args.first()).absoluteFilePath())
                                                : QUrl(playlistUrl);
        return runToEnd(app, printGuide(*channels, base, guides, time));
    }

    if (catchup)
        return printCatchupUrl(*channels, *catchupIndex, start, end, time);
    report(*channels, json);
    return Ok;
}
