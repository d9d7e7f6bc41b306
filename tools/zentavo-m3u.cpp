// zentavo-m3u: shows what the player makes of a playlist file, or of a playlist URL before it
// is added to the dashboard.
//
//   zentavo-m3u [--json] FILE [--url PLAYLIST_URL]
//   zentavo-m3u [--json] URL
//
// A URL is fetched exactly as the player fetches it: same request, same time-outs, same
// download and cache files in the player's per-user folder. Progress goes to stderr.
//
// Exit codes: 0 done, 1 usage, 2 unreadable file, 3 not an M3U playlist, 4 download failed.

#include "playlist/m3uparser.h"
#include "playlist/playlistdownload.h"
#include "playlistreport.h"

#include "core/apperror.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The player's name, so that downloads land in the player's own cache folder.
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    QString playlistUrl;
    if (const qsizetype at = args.indexOf(QStringLiteral("--url")); at >= 0) {
        if (at + 1 >= args.size())
            return fail(Usage, QStringLiteral("--url needs a playlist URL."));
        playlistUrl = args.at(at + 1);
        args.remove(at, 2);
    }
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return fail(Usage, QStringLiteral("Usage: zentavo-m3u [--json] FILE [--url PLAYLIST_URL] | [--json] URL"));
    if (isUrl(args.first())) {
        if (!playlistUrl.isEmpty())
            return fail(Usage, QStringLiteral("--url goes with a file, not with a URL."));
        std::optional<int> exitCode;
        QCoro::connect(download(args.first(), json), &app, [&exitCode](int code) {
            exitCode = code;
            QCoreApplication::exit(code);
        });
        if (!exitCode) // it may have failed before any wait
            app.exec();
        return exitCode.value_or(DownloadFailed);
    }

    std::optional<M3UChannelList> channels;
    try {
        channels = zentavo::_parseM3UFileInBackground({args.first(), playlistUrl});
    } catch (const std::exception &error) {
        return fail(Unreadable, zentavo::errorText(error));
    }
    if (!channels)
        return fail(NotM3U, QStringLiteral("%1 is not an M3U playlist.").arg(args.first()));

    report(*channels, json);
    return Ok;
}
