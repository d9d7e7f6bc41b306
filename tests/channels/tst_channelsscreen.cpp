/*
 * Plays streams and recordings on a real ChannelsScreen against a local HTTP server, then checks
 * what was requested, what plays and what failure is reported. A test serves a playlist, usually
 * one without channels, builds the screen with makeScreen(), starts it, hands a channel to the
 * playback controller and runs the returned coroutine to its end. The verdict comes from the
 * controller's state, the player's mpv properties and the server's request log. Server, media
 * files and timings are shared by the whole run; init() empties the log and sets the responses
 * again, and cleanup() drops the screen and the playlist cache. Timings have to be set before
 * makeScreen(), which passes them to the screen's constructor.
 */
#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/applifecycle.h"
#include "library/preferencesstore.h"
#include "library/resumepositions.h"
#include "playlist/m3uparser.h"
#include "playlist/playlistcache.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;

// The channels screen's playback controller, and the catalogue's lists meeting it, on real libmpv
// (no devices) with streams and playlists served from 127.0.0.1, and every delay shortened. The
// catalogue alone is tst_channelcatalogue.
class TestChannelsScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Playback.
    void playsWithTheTwoStreamHeaders();
    void playsWithTheEntrysOwnHeaders_data();
    void playsWithTheEntrysOwnHeaders();
    void fiveQuickRequestsOpenOneAtATimeAndOnlyTheLastPlays();
    void deadStreamsFail_data();
    void deadStreamsFail();
    void endedStreamsComeBack_data();
    void endedStreamsComeBack();
    void errorFollowedByPlaybackShowsNothing();
    void errorWhilePositionStandsStillFails();
    void resumeThreshold_data();
    void resumeThreshold();
    void backgroundPausesAndReopensLive();
    void coveredPausesAndUncoveredResumes();

    // Recordings: past programmes from a channel's archive.
    void recordingSeeks_data();
    void recordingSeeks();
    void recordingResumesWhereItWasAfterTheBackground();

    // A reloaded list and what plays.
    void refreshKeepsCurrentChannelMatchedByFields();

private:
    // Returns a screen that is configured but not started, so a test can still prepare things
    // before start(). An empty path stands for the test's own playlistPath().
    std::unique_ptr<ChannelsScreen> makeScreen(PlaylistContentType type, QByteArray playlistPath = {});
    // Each test has a playlist address of its own: the last parsed playlist is kept process-wide.
    static QByteArray playlistPath() { return "/" + QByteArray(QTest::currentTestFunction()) + ".m3u"; }
    static M3UChannel channel(const QString &name, const QUrl &url, const QString &group = u"G"_s);
    void servePlaylist(const QByteArray &path, const QByteArray &text);
    void servePlaylist(const QByteArray &text) { servePlaylist(playlistPath(), text); }
    // Counts the logged requests whose path is exactly this one. The log is emptied in init(), so
    // the count covers the running test alone.
    int requestsFor(const QByteArray &path) const;

    QTemporaryDir m_data; // the per-user data folder
    QTemporaryDir m_media;
    QString m_clip; // 1 s MPEG-TS: a live stream that ends at once
    QString m_long; // 30 s MPEG-TS
    QString m_movie; // 40 s Matroska
    QTemporaryDir m_hls; // 30 s of HLS with an end: an archive of one programme
    TestHttpServer m_server;
    // Shared by the tests: a test that changes a value for its own screen has to put it back, as
    // endedStreamsComeBack() does.
    ChannelTimings m_timings;
    std::unique_ptr<ChannelsScreen> m_screen;
};

// Runs once, before the first test. Making the media here spares each test the encoding, and the
// files last as long as the temporary folders that are members of this object.
void TestChannelsScreen::initTestCase()
{
    // Set before anything asks for the data folder: preferences, resume positions and cached
    // playlists then land in the temporary folder and not in the real one of whoever runs the
    // tests.
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    m_clip = m_media.filePath(u"clip.ts"_s);
    m_long = m_media.filePath(u"long.ts"_s);
    m_movie = m_media.filePath(u"movie.mkv"_s);
    QVERIFY(testmedia::make(m_clip, {.seconds = 1}));
    QVERIFY(testmedia::make(m_long, {.seconds = 30}));
    QVERIFY(testmedia::make(m_movie, {.seconds = 40}));
    QVERIFY(testmedia::make(m_hls.filePath(u"index.m3u8"_s), {.seconds = 30}));
    QVERIFY(m_server.listen());

    // The values depend on one another and on the media. The confirmation of 300 ms is shorter
    // than the 1 s clip, so a clip can count as confirmed before it ends, and the retry unit of
    // 100 ms turns waits of 1, 2, 4 and 8 units into 1.5 s in all.
    m_timings.channelSearch = 20ms;
    m_timings.openTimeout = 3s;
    m_timings.startTimeout = 2s;
    m_timings.idlePoll = 100ms;
    m_timings.errorGrace = 600ms;
    m_timings.confirmation = 300ms;
    m_timings.resumeSave = 200ms;
    m_timings.retryUnit = 100ms;
}

// Runs before each test, and before each row of a data-driven one. Setting the responses and the
// handler again undoes what the previous test replaced.
void TestChannelsScreen::init()
{
    m_server.clearRequests();
    // Six addresses with the same content: the tests tell the channels apart by the path in the
    // request log, not by the picture.
    for (const char *path : {"/s/long.ts", "/s/1.ts", "/s/2.ts", "/s/3.ts", "/s/4.ts", "/s/5.ts"})
        m_server.setResponse(path, {.bodyFile = m_long});
    m_server.setResponse("/s/clip.ts", {.bodyFile = m_clip});
    m_server.setResponse("/movie/a.mkv", {.bodyFile = m_movie});
    // Archives: a stream that starts where its URL says, and the HLS of a whole programme.
    m_server.setHandler([this](const TestHttpServer::Request &request) -> TestHttpServer::Response {
        const QByteArray path = request.path();
        if (path.startsWith("/archive/"))
            return {.bodyFile = m_long};
        // Has to be tested before the plain /hls/ prefix, which matches these paths too. A name
        // such as index-1700000000-30.m3u8 exists only in the URL template, so the one real
        // playlist is sent for whatever times are filled in.
        if (path.startsWith("/hls/index-"))
            return {.bodyFile = m_hls.filePath(u"index.m3u8"_s)};
        // The playlist's segments, looked up by file name: mid(5) cuts off the five characters of
        // "/hls/".
        if (path.startsWith("/hls/"))
            return {.bodyFile = m_hls.filePath(QString::fromUtf8(path.mid(5)))};
        return {.status = 404, .body = "not here"};
    });
}

// The screen goes first, so that the cache folder is not removed under a screen still using it.
// Without the folder the next test cannot be given a playlist copy left by this one.
void TestChannelsScreen::cleanup()
{
    m_screen.reset();
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

// The parameter hides the static function of the same name, which is why the call for the default
// path is qualified with the class.
std::unique_ptr<ChannelsScreen> TestChannelsScreen::makeScreen(PlaylistContentType type, QByteArray playlistPath)
{
    if (playlistPath.isEmpty())
        playlistPath = TestChannelsScreen::playlistPath();
    // Both outputs are mpv's null ones, so streams are really opened and decoded but need neither
    // a display nor a sound card.
    auto screen = std::make_unique<ChannelsScreen>(m_timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    screen->setPlaylistName(u"Test"_s);
    screen->setPlaylistUrl(m_server.url(QString::fromUtf8(playlistPath)).toString());
    screen->setContentType(type);
    return screen;
}

// Fills the fields in their declared order, leaving the two after the group empty and passing the
// lower-cased name as the sixth, as the movies written out in other tests do. The kind is live; a
// test that needs another changes it afterwards.
M3UChannel TestChannelsScreen::channel(const QString &name, const QUrl &url, const QString &group)
{
    return {name, url.toString(), group, QString(), QString(), name.toLower(), M3UChannelKind::live};
}

// Adds the #EXTM3U line itself, so the text holds entries only. An empty text gives a valid
// playlist without channels: nothing starts as a preview, and the test alone decides what is
// opened.
void TestChannelsScreen::servePlaylist(const QByteArray &path, const QByteArray &text)
{
    m_server.setResponse(path, {.body = "#EXTM3U\n" + text});
}

int TestChannelsScreen::requestsFor(const QByteArray &path) const
{
    int count = 0;
    for (const TestHttpServer::Request &request : m_server.requests())
        count += request.path() == path;
    return count;
}

// --- Playback ---------------------------------------------------------------------------

void TestChannelsScreen::playsWithTheTwoStreamHeaders()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    // The task ends only when the controller has settled the opening, so the checks below can read
    // its state at once without polling.
    QVERIFY(runTask(playback->playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
    QVERIFY(!playback->playerError());
    QVERIFY(!playback->spinnerVisible());
    QVERIFY(m_screen->player()->playing());
    QCOMPARE(m_screen->playback()->currentChannel()->channelName, u"One"_s);
    const auto it = std::find_if(
        m_server.requests().cbegin(), m_server.requests().cend(), [](const auto &r) { return r.path() == "/s/1.ts"; });
    QVERIFY(it != m_server.requests().cend());
    QCOMPARE(it->header("User-Agent"), QByteArray("Zentavo/1.0"));
    QCOMPARE(it->header("Accept"), QByteArray("*/*"));
    // The live tuning reached libmpv.
    QCOMPARE(runTask(m_screen->player()->readMpvProperty(u"demuxer-lavf-analyzeduration"_s)).value,
        std::optional(u"2.000000"_s));
    // A live channel's dropped connection is taken up again by the network layer first.
    const QString reconnect
        = runTask(m_screen->player()->readMpvProperty(u"stream-lavf-o"_s)).value.value_or(QString());
    // Looked for one by one, because mpv returns the options as a single string and their order in
    // it does not matter here.
    for (const QString &option :
        {u"reconnect_streamed=1"_s, u"reconnect_on_network_error=1"_s, u"reconnect_delay_max=1"_s})
        QVERIFY2(reconnect.contains(option), qPrintable(reconnect));
}

// A provider's stream answers 403 unless its User-Agent, Referer, Origin and Cookie arrive: the
// entry's own headers (from #EXTVLCOPT lines and the URL's |Name=Value suffix) go with every
// request of it, the stream itself and, for HLS, its playlist and every segment; Accept stays
// the player's.
void TestChannelsScreen::playsWithTheEntrysOwnHeaders_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("MPEG-TS") << u"/guarded/stream.ts"_s;
    QTest::newRow("HLS") << u"/guarded/index.m3u8"_s;
}

// The server is the judge: a request lacking one of the headers gets a 403, which would already
// make the opening fail. The log is then read to show that the headers went with each guarded
// request and not just the first.
void TestChannelsScreen::playsWithTheEntrysOwnHeaders()
{
    QFETCH(QString, path);
    const QString hls = m_media.filePath(u"hls"_s);
    // The first row makes the HLS files and the second finds them, since m_media outlives both.
    if (!QFile::exists(hls + u"/index.m3u8"_s)) {
        QVERIFY(QDir().mkpath(hls));
        QProcess ffmpeg;
        // Cuts 12 s of the long clip into segments of about 2 s. The streams are copied, not
        // encoded again, and a list size of 0 keeps the first segments in the playlist, where the
        // default would list only the last few.
        ffmpeg.start(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-i"_s, m_long, u"-t"_s, u"12"_s, u"-c"_s, u"copy"_s, u"-f"_s, u"hls"_s,
                u"-hls_time"_s, u"2"_s, u"-hls_list_size"_s, u"0"_s, u"-hls_segment_filename"_s,
                hls + u"/segment%03d.ts"_s, hls + u"/index.m3u8"_s});
        QVERIFY(ffmpeg.waitForFinished(60'000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }
    // The values as they must arrive, after decoding: the suffix session%3Dabc%3B%20v%3D1 in the
    // URL below has to become "session=abc; v=1".
    const QList<std::pair<QByteArray, QByteArray>> wanted {{"User-Agent", "GuardBox/2.0"},
        {"Referer", "http://portal.example/"}, {"Origin", "http://portal.example"}, {"Cookie", "session=abc; v=1"}};
    // Replaces the handler from init(). It holds references to this function's locals, so it must
    // not be called once the function has returned.
    m_server.setHandler([&](const TestHttpServer::Request &request) {
        for (const auto &[name, value] : wanted)
            if (request.header(name) != value)
                return TestHttpServer::Response::withBody("forbidden", 403);
        const QByteArray file = request.path().mid(QByteArray("/guarded/").size());
        if (file == "stream.ts")
            return TestHttpServer::Response {.bodyFile = m_long};
        return TestHttpServer::Response {.bodyFile = hls + u'/' + QString::fromUtf8(file)};
    });
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    // User-Agent and Referer come from option lines, Origin and Cookie from the suffix of the URL,
    // so both sources have to be merged. The suffix is percent-encoded because a bare = or & would
    // be taken for its own separators.
    const QByteArray text = "#EXTM3U\n#EXTINF:-1,Guarded\n#EXTVLCOPT:http-user-agent=GuardBox/2.0\n"
                            "#EXTVLCOPT:http-referrer=http://portal.example/\n"
        + m_server.url(path).toEncoded() + "|Origin=http%3A%2F%2Fportal.example&Cookie=session%3Dabc%3B%20v%3D1\n";
    const M3UChannelList list = M3UParser::parse(QString::fromUtf8(text), std::nullopt);
    QCOMPARE(list.size(), 1);
    // The suffix has been cut off: left on, it would become part of the address that is requested.
    QCOMPARE(list.channelUrl(0), m_server.url(path).toString());
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(list.at(0))).finished);
    QVERIFY(!playback->playerError());
    QVERIFY(m_screen->player()->playing());
    QTRY_VERIFY(m_screen->player()->position() > 0ms);

    QList<QByteArray> paths;
    for (const TestHttpServer::Request &request : m_server.requests()) {
        // The playlist is in the same log but belongs to the catalogue, and the entry's headers
        // are not expected on it.
        if (!request.path().startsWith("/guarded/"))
            continue;
        paths << request.path();
        for (const auto &[name, value] : wanted)
            QCOMPARE(request.header(name), value);
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
    }
    // Without this the loop above would also pass on a log with no guarded request in it.
    QVERIFY2(paths.contains(m_server.url(path).path().toUtf8()), paths.join(' ').constData());
    // Fetching the playlist is not enough for HLS: the first segment has to be in the log too,
    // with the headers checked in the loop.
    if (path.endsWith(u".m3u8"_s))
        QVERIFY2(paths.contains("/guarded/segment000.ts"), paths.join(' ').constData());
    // Drops the handler before the locals it refers to go out of scope; init() sets the usual one
    // for the next test.
    m_server.setHandler({});
}

// A QCoro task starts running when it is called, so the five requests are all under way before the
// event loop turns once. The first reaches the server, and the other four meet an opening in
// progress, of which only the newest may go ahead.
void TestChannelsScreen::fiveQuickRequestsOpenOneAtATimeAndOnlyTheLastPlays()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    // Watches from before the first request: a failure shown for a moment and then cleared would
    // be missed by reading the state at the end.
    QSignalSpy errors(playback, &PlaybackController::playerErrorChanged);
    std::vector<QCoro::Task<>> requests;
    for (int i = 1; i <= 5; ++i)
        requests.push_back(playback->playChannel(channel(u"C%1"_s.arg(i), m_server.url(u"/s/%1.ts"_s.arg(i)))));
    for (QCoro::Task<> &request : requests)
        QVERIFY(runTask(std::move(request)).finished);
    QTRY_VERIFY(m_screen->player()->position() > 0ms);
    QCOMPARE(m_screen->playback()->currentChannel()->channelName, u"C5"_s);
    QVERIFY(!playback->playerError());
    // Requests superseded while the first open ran never opened.
    for (const char *path : {"/s/2.ts", "/s/3.ts", "/s/4.ts"})
        QCOMPARE(requestsFor(path), 0);
    // At least one, not exactly one, since a single opening may take more than one connection.
    QVERIFY(requestsFor("/s/5.ts") >= 1);
    for (const QList<QVariant> &change : errors)
        Q_UNUSED(change);
    QVERIFY(!playback->hasPlayerError());
    QCOMPARE(errors.count(), 0); // no failure text of an earlier channel, ever
}

// An empty url means the server's /s/dead.ts, answered as the other columns say. A url of its own
// bypasses the server, so in the last row the status and body play no part.
void TestChannelsScreen::deadStreamsFail_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("neverAnswer");
    QTest::addColumn<QString>("url");
    QTest::newRow("404") << 404 << QByteArray("gone") << false << QString();
    QTest::newRow("never sends data") << 200 << QByteArray() << true << QString();
    QTest::newRow("garbage") << 200 << QByteArray(200'000, '\x5a') << false << QString();
    QTest::newRow("unsupported scheme") << 0 << QByteArray() << false << u"gopher://127.0.0.1/x"_s;
}

void TestChannelsScreen::deadStreamsFail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, neverAnswer);
    QFETCH(QString, url);
    servePlaylist("");
    m_server.setResponse("/s/dead.ts", {.status = status, .body = body, .neverAnswer = neverAnswer});
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    const QUrl streamUrl = url.isEmpty() ? m_server.url(u"/s/dead.ts"_s) : QUrl(url);
    // The 10 s limit is longer than the open timeout of 3 s and the start timeout of 2 s together,
    // so for the server that never answers it is the controller that has to give up, not the test.
    QVERIFY(runTask(playback->playChannel(channel(u"Dead"_s, streamUrl)), 10s).finished);
    QCOMPARE(playback->playerError(), std::optional(PlaybackController::kStreamFailure));
    QVERIFY(!playback->spinnerVisible());
    QVERIFY(!m_screen->player()->playing());
    // The unanswered request may still be held open by the server; closing it keeps it from
    // reaching into the next test.
    m_server.closeAllConnections();
}

// One unit is m_timings.retryUnit. A confirmation of 10 s can never be reached by a clip of 1 s,
// so the waits grow; with 300 ms each play is confirmed before it ends, and the wait is 1 unit
// again.
void TestChannelsScreen::endedStreamsComeBack_data()
{
    QTest::addColumn<PlaylistContentType>("section");
    QTest::addColumn<M3UChannelKind>("kind");
    QTest::addColumn<std::chrono::milliseconds>("confirmation");
    QTest::addColumn<QList<int>>("waits"); // in units, one per end
    // Each play ends before it is confirmed (a confirmed start begins the waits again).
    QTest::newRow("live channel: reopened after growing waits")
        << PlaylistContentType::live << M3UChannelKind::live << std::chrono::milliseconds(10s) << QList {1, 2, 4, 8};
    QTest::newRow("live channel confirmed each time: the waits begin again")
        << PlaylistContentType::live << M3UChannelKind::live << std::chrono::milliseconds(300ms) << QList {1, 1, 1};
    QTest::newRow("film of the all section: three restarts, then the failure")
        << PlaylistContentType::all << M3UChannelKind::movie << std::chrono::milliseconds(10s) << QList {1, 2, 3};
}

void TestChannelsScreen::endedStreamsComeBack()
{
    QFETCH(PlaylistContentType, section);
    QFETCH(M3UChannelKind, kind);
    QFETCH(std::chrono::milliseconds, confirmation);
    QFETCH(QList<int>, waits);
    servePlaylist("");
    const std::chrono::milliseconds unit = m_timings.retryUnit;
    // Changed only while the screen is built, then put back to the value of initTestCase(),
    // because the later tests share m_timings.
    m_timings.confirmation = confirmation;
    m_screen = makeScreen(section);
    m_timings.confirmation = 300ms;
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    // Whole units by integer division: a wait of 400 ms is noted as 4.
    QList<int> seen; // the waits before each reopening, in units
    connect(playback, &PlaybackController::retryScheduled, this,
        [&](std::chrono::milliseconds wait) { seen.append(int(wait / unit)); });
    QSignalSpy errors(playback, &PlaybackController::playerErrorChanged);
    M3UChannel clip = channel(u"Short"_s, m_server.url(u"/s/clip.ts"_s));
    // In the all section it is the channel's kind that decides between endless reopening and a
    // limited number of restarts.
    clip.kind = kind;
    QVERIFY(runTask(playback->playChannel(clip)).finished);
    QVERIFY(!playback->playerError());

    const bool live = kind == M3UChannelKind::live;
    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= waits.size(), 20000);
    // Only the beginning is compared: a live channel goes on reopening, and another wait may have
    // been added by now.
    QCOMPARE(seen.mid(0, waits.size()), waits);
    // Which of the three states holds depends on the moment of the check: waiting, opening or
    // playing the clip once more.
    if (live) {
        // Never the failure text: the channel is reopened for as long as the viewer stays.
        QVERIFY(playback->reconnecting() || playback->openingStream() || m_screen->player()->playing());
        QCOMPARE(errors.count(), 0);
        // The last wait noted need not have led to a request yet. Four waits mean four plays that
        // ended, the first one and three reopenings, hence at least four requests.
        QVERIFY(requestsFor("/s/clip.ts") >= waits.size());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(playback->playerError(), std::optional(PlaybackController::kStreamFailure), 20000);
        QCOMPARE(playback->retryCount(), 3);
        QCOMPARE(requestsFor("/s/clip.ts"), 4); // the first play and three restarts
        QVERIFY(!playback->reconnecting());
    }
}

// An error report alone is no failure. The signal is emitted by hand while the stream plays on,
// and the controller has to hold back its verdict for the grace period and drop it when playback
// has moved.
void TestChannelsScreen::errorFollowedByPlaybackShowsNothing()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
    emit m_screen->player()->errorOccurred(u"ffmpeg: a damaged packet"_s);
    // Twice the grace of 600 ms, so a failure that was merely delayed would have shown by now.
    QTest::qWait(int(m_timings.errorGrace.count()) * 2);
    QVERIFY(!playback->playerError());
    QVERIFY(m_screen->player()->playing());
}

// The counterpart of the test above: the same kind of error, but the position no longer moves when
// the grace period ends.
void TestChannelsScreen::errorWhilePositionStandsStillFails()
{
    servePlaylist("");
    // The server stops sending after a little of the film: playback goes on "playing" but stands
    // still. (A live channel would be reconnected instead: tst_livereconnect.)
    m_server.setResponse("/movie/stall.mkv", {.bodyFile = m_movie, .stallAfter = QFileInfo(m_movie).size() / 4});
    m_screen = makeScreen(PlaylistContentType::movies);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    playback->setFullscreenOpen(true); // plays on instead of waiting in the preview
    const M3UChannel movie {u"Stall"_s, m_server.url(u"/movie/stall.mkv"_s).toString(), u"Action"_s, {}, {}, u"stall"_s,
        M3UChannelKind::movie};
    QVERIFY(runTask(playback->playChannel(movie)).finished);
    QVERIFY(!playback->playerError());
    // A quarter of the 40 s film, roughly 10 s, has to play out in real time before the player
    // runs dry, hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->player()->buffering(), 15000); // the data ran out
    emit m_screen->player()->errorOccurred(u"stream: read error"_s);
    QTRY_COMPARE_WITH_TIMEOUT(playback->playerError(), std::optional(PlaybackController::kStreamFailure), 5000);
    m_server.closeAllConnections();
}

// The limit itself does not count as worth resuming: 15,000 ms starts over, and one millisecond
// more resumes.
void TestChannelsScreen::resumeThreshold_data()
{
    QTest::addColumn<qint64>("saved");
    QTest::addColumn<bool>("resumes");
    QTest::newRow("15000 starts at the beginning") << qint64(15'000) << false;
    QTest::newRow("15001 starts at 15.001 s") << qint64(15'001) << true;
}

void TestChannelsScreen::resumeThreshold()
{
    QFETCH(qint64, saved);
    QFETCH(bool, resumes);
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::movies);
    m_screen->start();
    // From a file: the test server cannot seek, and a movie resumes by seeking.
    const M3UChannel movie {
        u"Film"_s, QUrl::fromLocalFile(m_movie).toString(), u"Action"_s, {}, {}, u"film"_s, M3UChannelKind::movie};
    // The position is stored under the key the controller itself derives from the movie, and
    // before playChannel(), which is when it is looked up.
    PreferencesStore *store = runTask(PreferencesStore::instance()).value.value();
    QVERIFY(runTask(store->setInt(m_screen->playback()->vodResumeKey(movie), saved)).succeeded());

    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(movie)).finished);
    QVERIFY(!playback->playerError());
    QVERIFY(m_screen->player()->videoWidth().has_value());
    // The reconnect options of live channels must not be set for a movie; the property reads as an
    // empty string then.
    QCOMPARE(runTask(m_screen->player()->readMpvProperty(u"stream-lavf-o"_s)).value, std::optional(QString()));
    const qint64 position = m_screen->player()->position().count();
    // The bounds are loose on purpose. A seek to 15,001 ms may land a little early, and a start
    // from the beginning may have played for a moment, but 14.5 s and 5 s still keep the two cases
    // well apart.
    if (resumes)
        QVERIFY2(position >= 14'500, qPrintable(QString::number(position)));
    else
        QVERIFY2(position < 5'000, qPrintable(QString::number(position)));
    // A movie picked in the grid waits paused in the preview, with its resume key current.
    QTRY_VERIFY(!m_screen->player()->playing());
    QCOMPARE(playback->activeResumeKey(), std::optional(m_screen->playback()->vodResumeKey(movie)));
}

void TestChannelsScreen::backgroundPausesAndReopensLive()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
    // Taken before the app goes to the background, so that the later checks show a new request and
    // exactly one new play.
    const int requests = requestsFor("/s/1.ts");
    const int generation = playback->playGeneration();

    emit AppLifecycle::instance()->backgrounded();
    // Read without waiting: the flag has to be set while the signal is being delivered. The pause
    // itself reaches mpv later and is polled for.
    QVERIFY(playback->resumeAfterBackground());
    QTRY_VERIFY(!m_screen->player()->playing());

    emit AppLifecycle::instance()->resumed();
    QVERIFY(!playback->resumeAfterBackground());
    // A live channel is opened again at the live edge.
    QTRY_VERIFY(playback->playGeneration() == generation + 1);
    QTRY_VERIFY(requestsFor("/s/1.ts") > requests);
    QTRY_VERIFY(m_screen->player()->playing());
}

// Calls the screen's navigation hooks directly, first with the fullscreen player open and then
// without it. Only in the second case is the screen covered by something else, and playback has to
// stop.
void TestChannelsScreen::coveredPausesAndUncoveredResumes()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::movies);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    const M3UChannel movie {
        u"Film"_s, m_server.url(u"/movie/a.mkv"_s).toString(), u"Action"_s, {}, {}, u"film"_s, M3UChannelKind::movie};
    playback->setFullscreenOpen(true); // plays on instead of waiting in the preview
    QVERIFY(runTask(playback->playChannel(movie)).finished);
    QTRY_VERIFY(m_screen->player()->playing());

    // The fullscreen player covering the screen changes nothing.
    m_screen->didPushNext();
    QVERIFY(!playback->resumeAfterCovered());
    QVERIFY(m_screen->player()->playing());

    playback->setFullscreenOpen(false);
    // The same hook as before; the flag cleared in the line above is the only difference.
    m_screen->didPushNext();
    QVERIFY(playback->resumeAfterCovered());
    QTRY_VERIFY(!m_screen->player()->playing());
    const int generation = playback->playGeneration();
    m_screen->didPopNext();
    QTRY_VERIFY(m_screen->player()->playing());
    QCOMPARE(playback->playGeneration(), generation); // a movie is unpaused, not reopened
}

// --- Recordings -------------------------------------------------------------------------

void TestChannelsScreen::recordingSeeks_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("source"); // the template, after the server's address
    QTest::addColumn<bool>("reopens");
    QTest::newRow("archive stream: opened again further on")
        << u"default"_s << u"/archive/{utc}-{duration}.ts"_s << true;
    QTest::newRow("archive of the programme: sought in") << u"flussonic-hls"_s << u"/hls/index-{utc}-{duration}.m3u8"_s
                                                         << false;
}

void TestChannelsScreen::recordingSeeks()
{
    QFETCH(QString, mode);
    QFETCH(QString, source);
    QFETCH(bool, reopens);
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    M3UChannel live = channel(u"Archive"_s, m_server.url(u"/s/1.ts"_s));
    // The template is completed with the server's address, as its port is known only at run time.
    live.catchup = {mode, 3, m_server.url(QString()).toString() + source};
    // A programme of 30 s that ended an hour ago.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QDateTime end = start.addSecs(30);
    QVERIFY(runTask(playback->playRecording(live, {u"Short Film"_s, start, end})).finished);
    QVERIFY(!playback->hasPlayerError());
    QVERIFY(playback->playingRecording());
    QCOMPARE(playback->recordingLengthMs(), qint64(30'000));
    QTRY_VERIFY(m_screen->player()->position() > 0ms);
    // A recording is no live channel: the reconnect options stay off.
    QCOMPARE(runTask(m_screen->player()->readMpvProperty(u"stream-lavf-o"_s)).value, std::optional(QString()));

    // Searches the request log for part of a path. For a start of 1700000000 the first part wanted
    // is "1700000000-30.", which fits both templates; the dot closes the number, so a length of
    // 300 would not match.
    const auto requested = [&](const QByteArray &part) {
        return std::any_of(m_server.requests().cbegin(), m_server.requests().cend(),
            [&](const TestHttpServer::Request &r) { return r.path().contains(part); });
    };
    // The programme from its start: the template filled with its times.
    QVERIFY(requested(QByteArray::number(start.toSecsSinceEpoch()) + "-30."));

    const int generation = playback->playGeneration();
    QVERIFY(runTask(playback->seekRecording(20'000)).finished);
    // The position counts from the start of the programme in both modes. A stream opened again
    // begins anew at its own start, so the controller has to add the 20 s that were skipped.
    QTRY_VERIFY_WITH_TIMEOUT(playback->recordingPositionMs() >= 20'000, 10000);
    QVERIFY(playback->recordingPositionMs() <= 30'000);
    QVERIFY(playback->playingRecording());
    QCOMPARE(playback->recordingTitle(), u"Short Film"_s);
    // What a reopening asks for: 20 s later and 10 s long, the rest of the 30 s. For a start of
    // 1700000000 that is "1700000020-10.".
    const QByteArray later = QByteArray::number(start.addSecs(20).toSecsSinceEpoch()) + "-10.";
    if (reopens) {
        // The same viewing, opened again 20 s into the programme.
        QVERIFY(requested("/archive/" + later));
        QVERIFY(playback->playGeneration() > generation);
    } else {
        // A seek inside the open stream leaves no request with new times and does not count as a
        // new play.
        QVERIFY(!requested(later));
        QCOMPARE(playback->playGeneration(), generation);
    }
    QVERIFY(!playback->hasPlayerError());
}

void TestChannelsScreen::recordingResumesWhereItWasAfterTheBackground()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    M3UChannel live = channel(u"Archive"_s, m_server.url(u"/s/1.ts"_s));
    live.catchup = {u"default"_s, 3, m_server.url(QString()).toString() + u"/archive/{utc}-{duration}.ts"_s};
    // Began two hours ago and lasted one, so the whole programme lies in the past.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-7200);
    QVERIFY(runTask(playback->playRecording(live, {u"Evening Film"_s, start, start.addSecs(3600)})).finished);
    // At least one second has to have played. With less, the start time expected below would equal
    // that of the first request, and the check would pass without any reopening.
    QTRY_VERIFY(playback->recordingPositionMs() >= 1'000);

    emit AppLifecycle::instance()->backgrounded();
    QTRY_VERIFY(!m_screen->player()->playing());
    // Read after the player has paused, so the value no longer moves while it is compared.
    const qint64 left = playback->recordingPositionMs();
    emit AppLifecycle::instance()->resumed();
    // Opened again where it was left, not live.
    const QByteArray from = "/archive/" + QByteArray::number(start.toSecsSinceEpoch() + left / 1000);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_server.requests().cbegin(), m_server.requests().cend(),
                                 [&](const TestHttpServer::Request &r) { return r.path().startsWith(from); }),
        10000);
    // The request alone does not prove the return: the stream also has to play, still as a
    // recording and no earlier than where it was left.
    QTRY_VERIFY(m_screen->player()->playing());
    QVERIFY(playback->playingRecording());
    QVERIFY(playback->recordingPositionMs() >= left);
    // The live address was never opened, neither for the recording nor on the way back from the
    // background.
    QCOMPARE(requestsFor("/s/1.ts"), 0);
}

// --- A reloaded list and what plays ------------------------------------------------------

void TestChannelsScreen::refreshKeepsCurrentChannelMatchedByFields()
{
    // Two channels, of which the first starts by itself. Its tvg-id, group and name are what can
    // identify it once its URL has changed.
    const QByteArray before = "#EXTINF:-1 tvg-id=\"n1\" group-title=\"News\",Newsline\n"
        + m_server.url(u"/s/1.ts"_s).toEncoded() + "\n#EXTINF:-1 group-title=\"Kids\",Cartoons\n"
        + m_server.url(u"/s/2.ts"_s).toEncoded() + "\n";
    servePlaylist(before);
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    // The first channel starts as a preview.
    QTRY_VERIFY(m_screen->playback()->currentChannel().has_value());
    QCOMPARE(m_screen->playback()->currentChannel()->channelName, u"Newsline"_s);
    QTRY_VERIFY(m_screen->player()->playing());
    const int generation = m_screen->playback()->playGeneration();

    // The same channel under a new URL.
    const QByteArray after = "#EXTINF:-1 group-title=\"Kids\",Cartoons\n" + m_server.url(u"/s/2.ts"_s).toEncoded()
        + "\n#EXTINF:-1 tvg-id=\"n1\" group-title=\"News\",Newsline\n" + m_server.url(u"/s/3.ts"_s).toEncoded() + "\n";
    // The reloaded list has the channels in the opposite order and Newsline under /s/3.ts.
    // Matching by position would pick Cartoons, and matching by URL would find nothing.
    servePlaylist(after);
    QVERIFY(runTask(catalogue->loadChannels(true)).finished);
    // Only the entry is replaced: the current channel has the new address for its next opening,
    // while the stream already playing goes on from the old one.
    QCOMPARE(m_screen->playback()->currentChannel()->channelUrl, m_server.url(u"/s/3.ts"_s).toString());
    QCOMPARE(m_screen->playback()->playGeneration(), generation); // playback was not restarted

    // Nothing matches: the old entry stays current.
    servePlaylist("#EXTINF:-1,Other\nhttp://127.0.0.1:9/x.ts\n");
    QVERIFY(runTask(catalogue->loadChannels(true)).finished);
    // Still the entry from the second list: a reload that drops the channel does not clear what is
    // being watched.
    QCOMPARE(m_screen->playback()->currentChannel()->channelUrl, m_server.url(u"/s/3.ts"_s).toString());
}

// Runs on a QCoreApplication, without a window system: the screen object is used here without its
// QML view.
QTEST_GUILESS_MAIN(TestChannelsScreen)
#include "tst_channelsscreen.moc"
