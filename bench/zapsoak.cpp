// Zap soak: many channel changes on the channels screen over a playlist whose streams are good,
// dead (404, a server that never answers, bytes that are no media), ending after a second or
// trickling in slowly, all served from 127.0.0.1 and made with ffmpeg. Then prints whether
// anything crashed, whether the player still plays a good channel, and the resident memory
// after 100 changes and at the end (each read while a good channel plays).
//
//   zapsoak [--changes N]     N channel changes (default 1000; 100 to 10000)
//
// The screen is driven as its views drive it: the channel list's model hands out an entry
// (channel(row)) and the playback controller is asked to play it (playChannel), both by name
// through Qt's meta-object system; what happens shows in their properties. Most changes come
// quickly one after another, as a viewer zapping through; every fourth waits until the
// channel plays or has failed. Every wait is bounded, and so is the whole run. Exit status 0
// when the player still plays at the end, 1 otherwise; a crash ends the program as it would
// end the player.

#include "channels/channelsscreen.h"
#include "channels/channeltimings.h"
#include "channels/mediaplayer.h"
#include "eventwait.h"
#include "playlist/m3uchannel.h"
#include "testhttpserver.h"
#include "testmedia.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

using eventwait::spin;
using eventwait::waitFor;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;

namespace {

constexpr int kDefaultChanges = 1000;
constexpr int kChannels = 24;
constexpr int kMemoryCheckpoint = 100;
constexpr int kSettleWaitMs = 8'000; // a channel plays or fails by then (the timings below)
constexpr int kRunLimitMs = 45 * 60'000;

// What a channel's stream does; the playlist cycles through them.
enum class Stream { good, missing, silent, garbage, ending, slow };
constexpr Stream kStreamCycle[] = {Stream::good, Stream::missing, Stream::slow, Stream::silent, Stream::good,
    Stream::ending, Stream::garbage, Stream::good};

Stream streamOf(int channel)
{
    return kStreamCycle[channel % std::size(kStreamCycle)];
}

const char *pathPrefix(Stream stream)
{
    switch (stream) {
    case Stream::good:
        return "/good/";
    case Stream::missing:
        return "/missing/";
    case Stream::silent:
        return "/silent/";
    case Stream::garbage:
        return "/garbage/";
    case Stream::ending:
        return "/ending/";
    case Stream::slow:
        return "/slow/";
    }
    return "/";
}

// Resident memory of this process in KiB, from /proc/self/status.
qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "zapsoak: %s\n", qPrintable(what));
    std::exit(1);
}

// The screen as its views see it.
class Screen {
public:
    explicit Screen(ChannelsScreen &screen)
        : m_catalogue(screen.property("catalogue").value<QObject *>()),
          m_playback(screen.property("playback").value<QObject *>()),
          m_player(screen.property("player").value<QObject *>()),
          m_channels(m_catalogue ? m_catalogue->property("visibleChannels").value<QObject *>() : nullptr)
    {
        if (!m_catalogue || !m_playback || !m_player || !m_channels)
            fail(u"the channels screen lacks its catalogue, playback, player or channel list"_s);
    }

    [[nodiscard]] int channelCount() const { return m_channels->property("count").toInt(); }

    [[nodiscard]] int rowOf(const QUrl &url) const
    {
        int row = -1;
        QMetaObject::invokeMethod(m_channels, "rowOfUrl", Q_RETURN_ARG(int, row), Q_ARG(QString, url.toString()));
        return row;
    }

    // Asks for the channel in that row of the list; answers its stream URL.
    QString play(int row)
    {
        QVariant channel;
        if (!QMetaObject::invokeMethod(m_channels, "channel", Q_RETURN_ARG(QVariant, channel), Q_ARG(int, row))
            || !channel.isValid())
            fail(u"no channel in row %1"_s.arg(row));
        if (!QMetaObject::invokeMethod(m_playback, "playChannel", Q_ARG(QVariant, channel)))
            fail(u"the playback controller takes no play request"_s);
        return channel.value<M3UChannel>().channelUrl;
    }

    [[nodiscard]] bool isCurrent(const QString &url) const
    {
        return m_playback->property("currentChannelUrl").toString() == url;
    }
    [[nodiscard]] bool failed() const { return m_playback->property("hasPlayerError").toBool(); }
    [[nodiscard]] bool playing() const { return m_player->property("playing").toBool(); }
    [[nodiscard]] qint64 positionMs() const { return m_player->property("position").toLongLong(); }
    // The state as one line, for a failure's report.
    [[nodiscard]] QString state() const
    {
        return u"current %1, error \"%2\", playing %3, position %4 ms"_s.arg(
            m_playback->property("currentChannelUrl").toString(), m_playback->property("playerError").toString(),
            playing() ? u"yes"_s : u"no"_s, QString::number(positionMs()));
    }

    // Whether the channel at url plays: time advances on it for a second.
    bool playsOn(const QString &url)
    {
        if (!waitFor([&] { return isCurrent(url) && (failed() || (playing() && positionMs() > 0)); }, kSettleWaitMs))
            return false;
        if (failed())
            return false;
        const qint64 from = positionMs();
        return waitFor(
            [&] { return isCurrent(url) && !failed() && playing() && positionMs() >= from + 1'000; }, kSettleWaitMs);
    }

private:
    QObject *m_catalogue;
    QObject *m_playback;
    QObject *m_player;
    QObject *m_channels;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({u"changes"_s, u"Channel changes (100 to 10000)."_s, u"N"_s, QString::number(kDefaultChanges)});
    options.process(app);
    bool number = false;
    const int changes = options.value(u"changes"_s).toInt(&number);
    if (!number || changes < kMemoryCheckpoint || changes > 10'000)
        fail(u"--changes takes a number from 100 to 10000"_s);

    // The player's data (cache, library) in a folder of this run.
    QTemporaryDir data;
    if (!data.isValid())
        fail(u"no temporary folder"_s);
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication::setApplicationName(u"Zentavo"_s);

    const QString good = data.filePath(u"good.ts"_s);
    const QString ending = data.filePath(u"ending.ts"_s);
    if (!testmedia::make(good, {.seconds = 30}) || !testmedia::make(ending, {.seconds = 1}))
        fail(u"ffmpeg could not make the streams"_s);

    TestHttpServer server;
    if (!server.listen())
        fail(u"no loopback port for the streams"_s);
    QByteArray playlist = "#EXTM3U\n";
    for (int channel = 0; channel < kChannels; ++channel) {
        playlist += "#EXTINF:-1 group-title=\"Soak\",Channel " + QByteArray::number(channel + 1) + '\n'
            + server.url(QString::fromLatin1(pathPrefix(streamOf(channel))) + QString::number(channel) + u".ts"_s)
                  .toEncoded()
            + '\n';
    }
    server.setResponse("/soak.m3u", TestHttpServer::Response::withBody(playlist));
    const TestHttpServer::Response garbage = TestHttpServer::Response::withBody(QByteArray(200'000, '\x5a'));
    server.setHandler([&](const TestHttpServer::Request &request) -> TestHttpServer::Response {
        const QByteArray path = request.path();
        if (path.startsWith("/good/"))
            return {.bodyFile = good};
        if (path.startsWith("/ending/"))
            return {.bodyFile = ending};
        if (path.startsWith("/slow/")) // about 160 KB/s, a little above what the stream needs
            return {.bodyFile = good, .pieceSize = 8'192, .pieceDelay = 50ms};
        if (path.startsWith("/silent/"))
            return {.neverAnswer = true};
        if (path.startsWith("/garbage/"))
            return garbage;
        return TestHttpServer::Response::withBody("not here", 404);
    });

    // Short delays, as the screen's tests use, so that dead streams fail within seconds.
    ChannelTimings timings;
    timings.openTimeout = 3s;
    timings.startTimeout = 3s;
    timings.idlePoll = 100ms;
    timings.errorGrace = 600ms;
    timings.confirmation = 300ms;
    timings.retryUnit = 100ms;
    MediaPlayer::initialize();
    ChannelsScreen channelsScreen(timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    channelsScreen.setProperty("playlistName", u"Soak"_s);
    channelsScreen.setProperty("playlistUrl", server.url(u"/soak.m3u"_s).toString());
    channelsScreen.setProperty("contentType", int(PlaylistContentType::live));
    channelsScreen.start();
    Screen screen(channelsScreen);
    if (!waitFor([&] { return screen.channelCount() == kChannels; }, 30'000))
        fail(u"the playlist did not load"_s);

    // Two good channels, one for the memory readings and one for the end.
    const int goodRows[] = {screen.rowOf(server.url(u"/good/0.ts"_s)), screen.rowOf(server.url(u"/good/4.ts"_s))};
    if (goodRows[0] < 0 || goodRows[1] < 0)
        fail(u"the good channels are not in the list"_s);

    const QDeadlineTimer runLimit(kRunLimitMs);
    quint32 random = 17; // the same sequence every run
    int row = 0;
    int played = 0;
    int failed = 0;
    int unsettled = 0;
    qint64 checkpointKiB = -1;
    for (int change = 1; change <= changes; ++change) {
        if (runLimit.hasExpired())
            fail(u"the run took longer than %1 minutes, at change %2"_s.arg(kRunLimitMs / 60'000).arg(change));
        random = random * 1'103'515'245u + 12'345u;
        row = (row + 1 + int((random >> 16) % (kChannels - 1))) % kChannels; // never the same row twice
        const QString url = screen.play(row);
        if (change % 4 == 0) {
            if (!waitFor([&] { return screen.isCurrent(url) && (screen.failed() || screen.playing()); }, kSettleWaitMs))
                ++unsettled;
            else if (screen.failed())
                ++failed;
            else
                ++played;
        } else {
            spin(int(random >> 20) % 5 * 50); // 0 to 200 ms
        }
        server.clearRequests();
        if (change == kMemoryCheckpoint) {
            if (!screen.playsOn(screen.play(row = goodRows[0])))
                fail(u"a good channel does not play after %1 changes: %2"_s.arg(change).arg(screen.state()));
            checkpointKiB = residentKiB();
        }
    }
    // The end: a good channel must play on.
    const bool stillPlaying = screen.playsOn(screen.play(row == goodRows[1] ? goodRows[0] : goodRows[1]));
    const qint64 endKiB = residentKiB();

    std::printf("channel changes: %d (of the waited ones: %d played, %d failed, %d neither within %d s)\n", changes,
        played, failed, unsettled, kSettleWaitMs / 1000);
    std::printf("crashes: 0\n");
    std::printf("still playing: %s\n", stillPlaying ? "yes" : qPrintable(u"no ("_s + screen.state() + u')'));
    std::printf("RSS after %d changes: %.1f MiB; after %d: %.1f MiB; growth %.1f %% (goal: under 10 %%)\n",
        kMemoryCheckpoint, double(checkpointKiB) / 1024, changes, double(endKiB) / 1024,
        checkpointKiB > 0 ? 100.0 * double(endKiB - checkpointKiB) / double(checkpointKiB) : 0.0);
    std::fflush(stdout);
    return stillPlaying ? 0 : 1;
}
