// zentavo-m3u: shows what the player makes of a playlist file.
//
//   zentavo-m3u [--json] FILE [--url PLAYLIST_URL]
//
// Exit codes: 0 done, 1 usage, 2 unreadable file, 3 not an M3U playlist.

#include "playlist/m3uparser.h"
#include "playlistreport.h"

#include "core/apperror.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

enum ExitCode { Ok = 0, Usage = 1, Unreadable = 2, NotM3U = 3 };

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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
        return fail(Usage, QStringLiteral("Usage: zentavo-m3u [--json] FILE [--url PLAYLIST_URL]"));

    std::optional<M3UChannelList> channels;
    try {
        channels = zentavo::_parseM3UFileInBackground({args.first(), playlistUrl});
    } catch (const std::exception &error) {
        return fail(Unreadable, zentavo::errorText(error));
    }
    if (!channels)
        return fail(NotM3U, QStringLiteral("%1 is not an M3U playlist.").arg(args.first()));

    if (json) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        playlistreport::writeJsonLines(out, *channels);
    } else {
        QTextStream out(stdout);
        playlistreport::writeSummary(out, *channels);
    }
    return Ok;
}
