// The player's resident memory before and after a large cached playlist is shown; prints a
// summary whose last line states the figures, the ratio and whether the target is met.
//
//   memorybench [--settle-ms MS] FILE
//
// The process is set up the way the application sets itself up: its shell (ZentavoApp, an
// empty home route) in a Qt Quick view, libmpv loaded as after the first frame. FILE is put
// in place as the disk cache file of a loopback URL (in a temporary XDG_DATA_HOME), so the
// playlist is read from disk and never from the network.
//   idle   the shell shown, settled;
//   shown  a channels screen (its real layout, "All" of the playlist) pushed onto the shell and
//          started: the cached playlist parsed, the catalogue built, the list drawn, settled.
// The growth from idle to shown is what the list costs; the target is at most the file's size.
// Resident memory is VmRSS of /proc/self/status, split into anonymous and file-backed pages.

#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/libmpv.h"
#include "channels/mediaplayer.h"
#include "core/navigator.h"
#include "core/networkimageprovider.h"
#include "eventwait.h"
#include "playlist/playlistcache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;
using eventwait::spin;
using eventwait::waitFor;

namespace {

constexpr int kLoadTimeoutMs = 120'000;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "memorybench: %s\n", qPrintable(message));
    std::exit(1);
}

// A field of /proc/self/status in bytes (VmRSS, RssAnon, RssFile), or -1.
long long procStatusBytes(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

struct Resident {
    long long total, anonymous, file;
};

Resident resident()
{
    return {procStatusBytes("VmRSS"), procStatusBytes("RssAnon"), procStatusBytes("RssFile")};
}

double mib(long long bytes)
{
    return double(bytes) / 1048576;
}

void printRow(const char *name, const Resident &r)
{
    std::printf("%-6s %10.1f %10.1f %10.1f\n", name, mib(r.total), mib(r.anonymous), mib(r.file));
}

} // namespace

int main(int argc, char **argv)
{
    int settleMs = 1500;
    QString path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settle-ms") == 0 && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (argv[i][0] != '-' && path.isEmpty())
            path = QString::fromLocal8Bit(argv[i]);
        else
            fail(u"usage: memorybench [--settle-ms MS] FILE"_s);
    }
    if (path.isEmpty() || settleMs < 0 || settleMs > 60'000)
        fail(u"usage: memorybench [--settle-ms MS] FILE"_s);
    const qint64 fileBytes = QFileInfo(path).size();
    if (fileBytes <= 0)
        fail(u"no playlist at "_s + path);

    QTemporaryDir data;
    if (!data.isValid())
        fail(u"no temporary folder"_s);
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();

    const QString playlistUrl = u"http://127.0.0.1:9/memorybench.m3u"_s;
    const QString cacheFile = zentavo::_playlistCacheFile(playlistUrl);
    QDir().mkpath(QFileInfo(cacheFile).absolutePath());
    if (!QFile::copy(path, cacheFile))
        fail(u"could not put the playlist in place as "_s + cacheFile);

    // The shell, as the application builds it.
    QQuickStyle::setStyle(u"Basic"_s);
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(u"qrc:/"_s);
    view->engine()->addImageProvider(QLatin1String(NetworkImageProvider::kId), new NetworkImageProvider);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1280, 720);
    auto *home = new QQmlComponent(view->engine(), view.get());
    home->setData("import QtQuick\nItem {}", QUrl(u"qrc:/memorybenchhome.qml"_s));
    auto *shell = new QQmlComponent(view->engine(), view.get());
    shell->setData("import Zentavo.Core\nZentavoApp {}", QUrl(u"qrc:/memorybenchshell.qml"_s));
    QObject *root = shell->createWithInitialProperties({{u"homeRoute"_s, QVariant::fromValue(home)}});
    if (!root)
        fail(shell->errorString());
    view->setContent(QUrl(), shell, root);
    view->show();
    if (!waitFor([&] { return view->isExposed(); }, 10'000))
        fail(u"the window was not shown"_s);
    // The application loads libmpv once its first frame is out, before any screen needs it.
    LibMpv::get();
    spin(settleMs);
    const Resident idle = resident();

    auto screen = std::make_unique<ChannelsScreen>();
    screen->setPlaylistName(u"Memory"_s);
    screen->setPlaylistUrl(playlistUrl);
    screen->setContentType(PlaylistContentType::all);
    auto *layout = new QQmlComponent(view->engine(), view.get());
    layout->setData("import Zentavo.Channels\nChannelsLayout {}", QUrl(u"qrc:/memorybenchchannels.qml"_s));
    QJSEngine::setObjectOwnership(screen.get(), QJSEngine::CppOwnership);
    QQuickItem *channels
        = Navigator::instance()->push(layout, {{u"screen"_s, QVariant::fromValue(screen.get())}}, false);
    if (!channels)
        fail(layout->errorString());
    screen->start();
    ChannelCatalogue &catalogue = *screen->catalogue();
    if (!waitFor([&] { return !catalogue.loadingChannels() && catalogue.hasChannels(); }, kLoadTimeoutMs))
        fail(u"the playlist was not shown"_s);
    spin(settleMs);
    const Resident shown = resident();

    const long long growth = shown.total - idle.total;
    const double ratio = double(growth) / double(fileBytes);
    std::printf("%-6s %10s %10s %10s\n", "MiB", "resident", "anonymous", "file");
    printRow("idle", idle);
    printRow("shown", shown);
    std::printf(
        "entries %lld, file %.1f MiB\n", static_cast<long long>(catalogue.allChannels().size()), mib(fileBytes));
    std::printf("list shown: idle %.0f MiB -> %.0f MiB, +%.0f MiB = %.2fx the file (%.0f MiB); target <= 1.0x %s\n",
        mib(idle.total), mib(shown.total), mib(growth), ratio, mib(fileBytes), ratio <= 1.0 ? "met" : "missed");
    // The view first: its layout still refers to the screen.
    view.reset();
    screen.reset();
    return 0;
}
