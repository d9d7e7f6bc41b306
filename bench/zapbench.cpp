// Zap time of the channels screen beside the mpv command-line player, in one run, on the same
// local streams and the same X display; prints a summary whose last line states the medians
// and their ratio.
//
//   zapbench [--zaps N] [--mpv PATH] [--mpv-vo VO] [--socket PATH] [--vod] --marks COLOR,...
//            URL...
//
// Each stream shows a band of its own colour (--marks, in the order of the URLs) down the left
// edge of its picture.
//
// App side: a ChannelsScreen (its playlist, the given URLs, loaded from the disk cache of a
// loopback URL; a live section, or with --vod a movies section) with its player bound to a
// VideoOutput in a Qt Quick window (OpenGL). A zap runs from the call of
// PlaybackController::_playChannel(channel) to the first drawn frame of that channel: the swap
// of the first frame of the window whose left edge shows the channel's colour, read back on the
// render thread just before the swap.
//
// mpv side: `mpv --idle --input-ipc-server=SOCKET`, started once, given the same tuning the
// screen gives its player (for live streams: the demuxer's analysis time and no disk cache)
// and the same null audio output; a zap runs from writing `loadfile URL replace` on its JSON
// IPC socket to its `playback-restart` event (the first frame is shown and playback runs).
//
// The streams alternate over N zaps per side, in two blocks per side (app, mpv, app, mpv) so
// that a slow spell of the machine does not fall on one side only; the side that does not zap
// is stopped meanwhile. Each stream plays for a moment after its first frame. One untimed zap
// per stream warms each side up first. Every wait is bounded.

#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/channeltimings.h"
#include "channels/mediaplayer.h"
#include "channels/playbackcontroller.h"
#include "channels/videooutput.h"
#include "core/fireandforget.h"
#include "eventwait.h"
#include "playlist/playlistcache.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

using eventwait::sleepUntil;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxZaps = 100;
constexpr int kZapTimeoutSeconds = 15; // a zap that shows nothing by then fails the run
constexpr int kPlayAfterZapMs = 600; // each stream plays this long before the next zap

// Lets the event loop run for ms milliseconds without taking a processor from the players.
void idle(int ms)
{
    sleepUntil([] { return false; }, ms);
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The mpv process this benchmark started, ended by its own id when the run fails.
QProcess *startedMpv = nullptr;

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "zapbench: %s\n", qPrintable(what));
    if (startedMpv)
        startedMpv->kill();
    std::exit(1);
}

// The mpv command-line player, driven over its JSON IPC socket.
class MpvClient {
public:
    MpvClient(const QString &program, const QString &vo, const QString &socketPath, const QStringList &tuning)
        : m_socketPath(socketPath)
    {
        QFile::remove(socketPath);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        // mpv ends with this process, however it ends.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const QStringList arguments = QStringList {u"--no-config"_s, u"--idle=yes"_s,
                                          u"--input-ipc-server="_s + socketPath, u"--vo="_s + vo, u"--ao=null"_s,
                                          u"--no-terminal"_s, u"--geometry=640x360+0+0"_s,
                                          // The virtual display renders in software (llvmpipe), as it
                                          // does for the app.
                                          u"--gpu-sw=yes"_s, u"--user-agent=Zentavo/1.0"_s}
            + tuning;
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10'000))
            fail(u"could not start "_s + program);
        startedMpv = &m_process;
        if (!sleepUntil(
                [&] {
                    if (m_socket.state() == QLocalSocket::ConnectedState)
                        return true;
                    m_socket.connectToServer(m_socketPath);
                    return m_socket.waitForConnected(100);
                },
                10'000))
            fail(u"mpv's IPC socket did not open"_s);
    }

    ~MpvClient()
    {
        startedMpv = nullptr;
        if (m_process.state() == QProcess::NotRunning)
            return;
        command({u"quit"_s});
        if (!m_process.waitForFinished(3'000)) {
            m_process.kill(); // this process only, by its own id
            m_process.waitForFinished(3'000);
        }
        QFile::remove(m_socketPath);
    }

    void command(const QJsonArray &arguments)
    {
        const QByteArray line = QJsonDocument(QJsonObject {{u"command"_s, arguments}}).toJson(QJsonDocument::Compact);
        m_socket.write(line + '\n');
        m_socket.flush();
    }

    // Reads what mpv sent so far, dropping it.
    void drain()
    {
        m_socket.waitForReadyRead(0);
        m_socket.readAll();
        m_buffer.clear();
    }

    // Waits for the named event; answers when it was read, or nothing after timeoutMs.
    std::optional<Clock::time_point> waitForEvent(const QString &name, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                if (QJsonDocument::fromJson(line).object().value(u"event"_s).toString() == name)
                    return Clock::now();
            }
            if (m_socket.bytesAvailable() > 0
                || m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                m_buffer += m_socket.readAll();
            if (m_process.state() == QProcess::NotRunning)
                fail(u"mpv ended"_s);
        }
        return std::nullopt;
    }

private:
    QString m_socketPath;
    QProcess m_process;
    QLocalSocket m_socket;
    QByteArray m_buffer;
};

} // namespace

int main(int argc, char **argv)
{
    int zaps = 20;
    QString mpvProgram = u"mpv"_s;
    QString mpvVo = u"gpu"_s;
    QString socketPath;
    bool vod = false;
    QList<QColor> marks;
    QStringList urls;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--zaps" && i + 1 < argc)
            zaps = std::clamp(std::atoi(argv[++i]), 2, kMaxZaps);
        else if (arg == "--mpv" && i + 1 < argc)
            mpvProgram = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--mpv-vo" && i + 1 < argc)
            mpvVo = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--socket" && i + 1 < argc)
            socketPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--vod")
            vod = true;
        else if (arg == "--marks" && i + 1 < argc)
            for (const QString &name : QString::fromLocal8Bit(argv[++i]).split(u','))
                marks.append(QColor::fromString(name));
        else if (!arg.starts_with("--"))
            urls.append(QString::fromLocal8Bit(argv[i]));
        else
            fail(u"usage: zapbench [--zaps N] [--mpv PATH] [--mpv-vo VO] [--socket PATH] [--vod] --marks COLOR,... "
                 "URL..."_s);
    }
    if (urls.size() < 2)
        fail(u"give at least two stream URLs"_s);
    if (marks.size() != urls.size() || !std::all_of(marks.begin(), marks.end(), [](const QColor &c) { return c.isValid(); }))
        fail(u"give one colour per stream with --marks"_s);

    QTemporaryDir data;
    if (!data.isValid())
        fail(u"no temporary folder"_s);
    if (socketPath.isEmpty())
        socketPath = data.filePath(u"mpv.sock"_s);
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();

    // The streams as a playlist, in place as the cache file of a loopback URL.
    const QString playlistUrl = u"http://127.0.0.1:9/zapbench.m3u"_s;
    const QString cacheFile = zentavo::_playlistCacheFile(playlistUrl);
    QDir().mkpath(QFileInfo(cacheFile).absolutePath());
    {
        QFile file(cacheFile);
        if (!file.open(QIODevice::WriteOnly))
            fail(u"could not write the playlist"_s);
        QByteArray text = "#EXTM3U\n";
        for (qsizetype i = 0; i < urls.size(); ++i)
            text += "#EXTINF:-1 group-title=\"Bench\",Stream " + QByteArray::number(i + 1) + '\n' + urls[i].toUtf8()
                + '\n';
        file.write(text);
    }

    ChannelsScreen screen(ChannelTimings(), MediaPlayer::Configuration {u"libmpv"_s, u"null"_s});
    screen.setPlaylistUrl(playlistUrl);
    if (vod) {
        screen.setContentType(PlaylistContentType::movies);
        // Titles play on, as in the fullscreen player, instead of waiting paused in the preview.
        screen.playback()->setFullscreenOpen(true);
    }
    // A channel the playlist does not hold: nothing plays until the benchmark says so.
    screen.setOpenRequestedChannel(true);
    screen.setChannelUrlText(u"http://127.0.0.1:9/not-in-the-playlist"_s);
    screen.start();
    ChannelCatalogue &catalogue = *screen.catalogue();
    if (!sleepUntil([&] { return !catalogue.loadingChannels() && catalogue.hasChannels(); }, 30'000))
        fail(u"the playlist did not load"_s);
    std::vector<M3UChannel> channels;
    for (qsizetype i = 0; i < catalogue.allChannels().size(); ++i)
        channels.push_back(catalogue.allChannels().at(i));
    if (channels.size() != size_t(urls.size()))
        fail(u"the playlist lost streams"_s);

    QQuickWindow window;
    window.setTitle(u"zapbench"_s);
    window.resize(640, 360);
    auto *video = new VideoOutput(window.contentItem());
    video->setSize(QSizeF(640, 360));
    MediaPlayer *player = screen.player();
    video->setPlayer(player);
    window.show();
    if (!sleepUntil([&] { return window.isExposed(); }, 10'000))
        fail(u"the window was not shown"_s);
    idle(300);

    // On the render thread (threaded render loop) or the UI thread (basic loop). While a zap
    // waits, a pixel of each frame's left edge is read back before its swap; the first swap of a
    // frame that shows the awaited stream's mark ends the zap.
    std::atomic<int> awaitedMark {-1}; // index into marks, -1 while no zap waits
    std::atomic<bool> markDrawn {false};
    std::atomic<bool> swapped {false};
    std::atomic<qint64> swapNs {0};
    QObject::connect(
        &window, &QQuickWindow::afterRenderPassRecording, &window,
        [&] {
            const int awaited = awaitedMark.load();
            if (awaited < 0 || markDrawn.load())
                return;
            window.beginExternalCommands(); // runs what the pass recorded so far
            const qreal ratio = window.effectiveDevicePixelRatio();
            uchar pixel[4] = {};
            QOpenGLContext::currentContext()->functions()->glReadPixels(
                int(12 * ratio), int(window.height() * ratio / 2), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            window.endExternalCommands();
            const QColor &mark = marks[awaited];
            constexpr int kTolerance = 60; // the picture went through 4:2:0 YUV and scaling
            markDrawn.store(std::abs(pixel[0] - mark.red()) < kTolerance && std::abs(pixel[1] - mark.green()) < kTolerance
                && std::abs(pixel[2] - mark.blue()) < kTolerance);
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            if (markDrawn.load() && awaitedMark.exchange(-1) >= 0) {
                swapNs.store(Clock::now().time_since_epoch().count());
                swapped.store(true);
            }
        },
        Qt::DirectConnection);

    int nextApp = 0;
    const auto appZap = [&]() -> double {
        const int index = nextApp++ % int(channels.size());
        const M3UChannel &channel = channels[size_t(index)];
        swapped.store(false);
        markDrawn.store(false);
        awaitedMark.store(index);
        const Clock::time_point start = Clock::now();
        zentavo::_fireAndForget(screen.playback()->playChannel(channel), u"Zap"_s);
        if (!sleepUntil([&] { return swapped.load(); }, kZapTimeoutSeconds * 1000))
            fail(u"the app showed no frame of "_s + channel.channelUrl);
        const double ms = msBetween(start, Clock::time_point(Clock::duration(swapNs.load())));
        idle(kPlayAfterZapMs);
        return ms;
    };
    const auto appStop = [&] {
        bool stopped = false;
        auto stop = [](MediaPlayer *p, bool *done) -> QCoro::Task<> {
            co_await p->stop();
            *done = true;
        };
        zentavo::_fireAndForget(stop(player, &stopped), u"Stop"_s);
        sleepUntil([&] { return stopped; }, 5'000);
        idle(200);
    };

    // What the channels screen sets on its player for live streams.
    const QStringList liveTuning {u"--demuxer-lavf-analyzeduration=2"_s, u"--cache-on-disk=no"_s};
    MpvClient mpv(mpvProgram, mpvVo, socketPath, vod ? QStringList() : liveTuning);
    int nextMpv = 0;
    const auto mpvZap = [&]() -> double {
        const QString &url = urls[nextMpv++ % urls.size()];
        mpv.drain();
        const Clock::time_point start = Clock::now();
        mpv.command({u"loadfile"_s, url, u"replace"_s});
        const std::optional<Clock::time_point> shown
            = mpv.waitForEvent(u"playback-restart"_s, kZapTimeoutSeconds * 1000);
        if (!shown)
            fail(u"mpv showed no frame of "_s + url);
        const double ms = msBetween(start, *shown);
        idle(kPlayAfterZapMs);
        return ms;
    };
    const auto mpvStop = [&] {
        mpv.command({u"stop"_s});
        idle(200);
    };

    // Warm-up: each stream once on each side, not counted.
    for (qsizetype i = 0; i < urls.size(); ++i)
        appZap();
    appStop();
    for (qsizetype i = 0; i < urls.size(); ++i)
        mpvZap();
    mpvStop();

    std::vector<double> appTimes;
    std::vector<double> mpvTimes;
    const int blocks[2] = {zaps / 2, zaps - zaps / 2};
    for (int block : blocks) {
        for (int i = 0; i < block; ++i)
            appTimes.push_back(appZap());
        appStop();
        for (int i = 0; i < block; ++i)
            mpvTimes.push_back(mpvZap());
        mpvStop();
    }

    const auto summary = [](const char *name, std::vector<double> times) {
        std::sort(times.begin(), times.end());
        std::printf("  %-4s %zu zaps: median %6.1f ms, min %6.1f ms, max %6.1f ms\n", name, times.size(), median(times),
            times.front(), times.back());
    };
    std::printf("%lld streams alternated, %d zaps per side; render loop %s\n", static_cast<long long>(urls.size()),
        zaps,
        qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP")) : "default");
    summary("app", appTimes);
    summary("mpv", mpvTimes);
    const double appMedian = median(appTimes);
    const double mpvMedian = median(mpvTimes);
    std::printf("target: app median at most mpv's %s\n", appMedian <= mpvMedian ? "met" : "missed");
    std::printf("zap median: app %.0f ms, mpv %.0f ms, ratio %.2f\n", appMedian, mpvMedian, appMedian / mpvMedian);
    std::fflush(stdout);
    video->setPlayer(nullptr);
    return 0;
}
