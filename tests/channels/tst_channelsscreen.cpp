#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/applifecycle.h"
#include "library/preferencesstore.h"
#include "library/resumepositions.h"
#include "playlist/playlistcache.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;

// The channels screen's catalogue and playback controller, on real libmpv (no devices) with
// streams and playlists served from 127.0.0.1, and every delay shortened.
class TestChannelsScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Playback.
    void playsWithTheTwoStreamHeaders();
    void fiveQuickRequestsOpenOneAtATimeAndOnlyTheLastPlays();
    void deadStreamsFail_data();
    void deadStreamsFail();
    void liveEndRestartsThreeTimesThenFails();
    void errorFollowedByPlaybackShowsNothing();
    void errorWhilePositionStandsStillFails();
    void resumeThreshold_data();
    void resumeThreshold();
    void backgroundPausesAndReopensLive();
    void coveredPausesAndUncoveredResumes();

    // Catalogue.
    void freshCacheShowsWithoutNetwork();
    void staleCacheShowsAtOnceAndRefreshes();
    void twoQuickLoadsSecondWins();
    void refreshKeepsCurrentChannelMatchedByFields();
    void failedLoadShowsTheMessage();
    void groupsAndSections_data();
    void groupsAndSections();
    void categorySearch_data();
    void categorySearch();
    void channelSearch();
    void requestedChannel_data();
    void requestedChannel();

private:
    std::unique_ptr<ChannelsScreen> makeScreen(PlaylistContentType type, QByteArray playlistPath = {});
    // Each test has a playlist address of its own: the last parsed playlist is kept process-wide.
    static QByteArray playlistPath() { return "/" + QByteArray(QTest::currentTestFunction()) + ".m3u"; }
    static M3UChannel channel(const QString &name, const QUrl &url, const QString &group = u"G"_s);
    void servePlaylist(const QByteArray &path, const QByteArray &text);
    void servePlaylist(const QByteArray &text) { servePlaylist(playlistPath(), text); }
    int requestsFor(const QByteArray &path) const;

    QTemporaryDir m_data; // the per-user data folder
    QTemporaryDir m_media;
    QString m_clip; // 1 s MPEG-TS: a live stream that ends at once
    QString m_long; // 30 s MPEG-TS
    QString m_movie; // 40 s Matroska
    TestHttpServer m_server;
    ChannelTimings m_timings;
    std::unique_ptr<ChannelsScreen> m_screen;
};

void TestChannelsScreen::initTestCase()
{
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    m_clip = m_media.filePath(u"clip.ts"_s);
    m_long = m_media.filePath(u"long.ts"_s);
    m_movie = m_media.filePath(u"movie.mkv"_s);
    QVERIFY(testmedia::make(m_clip, {.seconds = 1}));
    QVERIFY(testmedia::make(m_long, {.seconds = 30}));
    QVERIFY(testmedia::make(m_movie, {.seconds = 40}));
    QVERIFY(m_server.listen());

    m_timings.channelSearch = 20ms;
    m_timings.openTimeout = 3s;
    m_timings.startTimeout = 2s;
    m_timings.idlePoll = 100ms;
    m_timings.errorGrace = 600ms;
    m_timings.confirmation = 300ms;
    m_timings.resumeSave = 200ms;
    m_timings.retryUnit = 100ms;
}

void TestChannelsScreen::init()
{
    m_server.clearRequests();
    for (const char *path : {"/s/long.ts", "/s/1.ts", "/s/2.ts", "/s/3.ts", "/s/4.ts", "/s/5.ts"})
        m_server.setResponse(path, {.bodyFile = m_long});
    m_server.setResponse("/s/clip.ts", {.bodyFile = m_clip});
    m_server.setResponse("/movie/a.mkv", {.bodyFile = m_movie});
}

void TestChannelsScreen::cleanup()
{
    m_screen.reset();
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

std::unique_ptr<ChannelsScreen> TestChannelsScreen::makeScreen(PlaylistContentType type, QByteArray playlistPath)
{
    if (playlistPath.isEmpty())
        playlistPath = TestChannelsScreen::playlistPath();
    auto screen = std::make_unique<ChannelsScreen>(m_timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    screen->parameters.playlistName = u"Test"_s;
    screen->parameters.playlistUrl = m_server.url(QString::fromUtf8(playlistPath)).toString();
    screen->parameters.contentType = type;
    return screen;
}

M3UChannel TestChannelsScreen::channel(const QString &name, const QUrl &url, const QString &group)
{
    return {name, url.toString(), group, QString(), QString(), name.toLower(), M3UChannelKind::live};
}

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
    QVERIFY(runTask(playback->_playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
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
}

void TestChannelsScreen::fiveQuickRequestsOpenOneAtATimeAndOnlyTheLastPlays()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QSignalSpy errors(playback, &PlaybackController::playerErrorChanged);
    std::vector<QCoro::Task<>> requests;
    for (int i = 1; i <= 5; ++i)
        requests.push_back(playback->_playChannel(channel(u"C%1"_s.arg(i), m_server.url(u"/s/%1.ts"_s.arg(i)))));
    for (QCoro::Task<> &request : requests)
        QVERIFY(runTask(std::move(request)).finished);
    QTRY_VERIFY(m_screen->player()->position() > 0ms);
    QCOMPARE(m_screen->playback()->currentChannel()->channelName, u"C5"_s);
    QVERIFY(!playback->playerError());
    // Requests superseded while the first open ran never opened.
    for (const char *path : {"/s/2.ts", "/s/3.ts", "/s/4.ts"})
        QCOMPARE(requestsFor(path), 0);
    QVERIFY(requestsFor("/s/5.ts") >= 1);
    for (const QList<QVariant> &change : errors)
        Q_UNUSED(change);
    QVERIFY(!playback->hasPlayerError());
    QCOMPARE(errors.count(), 0); // no failure text of an earlier channel, ever
}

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
    QVERIFY(runTask(playback->_playChannel(channel(u"Dead"_s, streamUrl)), 10s).finished);
    QCOMPARE(playback->playerError(), std::optional(PlaybackController::kStreamFailure));
    QVERIFY(!playback->spinnerVisible());
    QVERIFY(!m_screen->player()->playing());
    m_server.closeAllConnections();
}

void TestChannelsScreen::liveEndRestartsThreeTimesThenFails()
{
    servePlaylist("");
    // Each restart ends before it is confirmed (a confirmed start would reset the count).
    m_timings.confirmation = 10s;
    m_screen = makeScreen(PlaylistContentType::live);
    m_timings.confirmation = 300ms;
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->_playChannel(channel(u"Short"_s, m_server.url(u"/s/clip.ts"_s)))).finished);
    QVERIFY(!playback->playerError());
    QTRY_COMPARE_WITH_TIMEOUT(playback->playerError(), std::optional(PlaybackController::kStreamFailure), 20000);
    QCOMPARE(playback->retryCount(), 3);
    QCOMPARE(requestsFor("/s/clip.ts"), 4); // the first play and three restarts
}

void TestChannelsScreen::errorFollowedByPlaybackShowsNothing()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->_playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
    emit m_screen->player()->errorOccurred(u"ffmpeg: a damaged packet"_s);
    QTest::qWait(int(m_timings.errorGrace.count()) * 2);
    QVERIFY(!playback->playerError());
    QVERIFY(m_screen->player()->playing());
}

void TestChannelsScreen::errorWhilePositionStandsStillFails()
{
    servePlaylist("");
    // The server stops sending after a little of the stream: playback goes on "playing" but stands still.
    m_server.setResponse("/s/stall.ts", {.bodyFile = m_long, .stallAfter = 120'000});
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->_playChannel(channel(u"Stall"_s, m_server.url(u"/s/stall.ts"_s)))).finished);
    QVERIFY(!playback->playerError());
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->player()->buffering(), 15000); // the data ran out
    emit m_screen->player()->errorOccurred(u"stream: read error"_s);
    QTRY_COMPARE_WITH_TIMEOUT(playback->playerError(), std::optional(PlaybackController::kStreamFailure), 5000);
    m_server.closeAllConnections();
}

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
    PreferencesStore *store = runTask(PreferencesStore::instance()).value.value();
    QVERIFY(runTask(store->setInt(m_screen->playback()->_vodResumeKey(movie), saved)).succeeded());

    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->_playChannel(movie)).finished);
    QVERIFY(!playback->playerError());
    QVERIFY(m_screen->player()->videoWidth().has_value());
    const qint64 position = m_screen->player()->position().count();
    if (resumes)
        QVERIFY2(position >= 14'500, qPrintable(QString::number(position)));
    else
        QVERIFY2(position < 5'000, qPrintable(QString::number(position)));
    // A movie picked in the grid waits paused in the preview, with its resume key current.
    QTRY_VERIFY(!m_screen->player()->playing());
    QCOMPARE(playback->activeResumeKey(), std::optional(m_screen->playback()->_vodResumeKey(movie)));
}

void TestChannelsScreen::backgroundPausesAndReopensLive()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::live);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->_playChannel(channel(u"One"_s, m_server.url(u"/s/1.ts"_s)))).finished);
    const int requests = requestsFor("/s/1.ts");
    const int generation = playback->playGeneration();

    emit AppLifecycle::instance()->backgrounded();
    QVERIFY(playback->resumeAfterBackground());
    QTRY_VERIFY(!m_screen->player()->playing());

    emit AppLifecycle::instance()->resumed();
    QVERIFY(!playback->resumeAfterBackground());
    // A live channel is opened again at the live edge.
    QTRY_VERIFY(playback->playGeneration() == generation + 1);
    QTRY_VERIFY(requestsFor("/s/1.ts") > requests);
    QTRY_VERIFY(m_screen->player()->playing());
}

void TestChannelsScreen::coveredPausesAndUncoveredResumes()
{
    servePlaylist("");
    m_screen = makeScreen(PlaylistContentType::movies);
    m_screen->start();
    PlaybackController *playback = m_screen->playback();
    const M3UChannel movie {
        u"Film"_s, m_server.url(u"/movie/a.mkv"_s).toString(), u"Action"_s, {}, {}, u"film"_s, M3UChannelKind::movie};
    playback->setFullscreenOpen(true); // plays on instead of waiting in the preview
    QVERIFY(runTask(playback->_playChannel(movie)).finished);
    QTRY_VERIFY(m_screen->player()->playing());

    // The fullscreen player covering the screen changes nothing.
    m_screen->didPushNext();
    QVERIFY(!playback->resumeAfterCovered());
    QVERIFY(m_screen->player()->playing());

    playback->setFullscreenOpen(false);
    m_screen->didPushNext();
    QVERIFY(playback->resumeAfterCovered());
    QTRY_VERIFY(!m_screen->player()->playing());
    const int generation = playback->playGeneration();
    m_screen->didPopNext();
    QTRY_VERIFY(m_screen->player()->playing());
    QCOMPARE(playback->playGeneration(), generation); // a movie is unpaused, not reopened
}

// --- Catalogue ---------------------------------------------------------------------------

void TestChannelsScreen::freshCacheShowsWithoutNetwork()
{
    servePlaylist("#EXTINF:-1 group-title=\"News\",A\nhttp://127.0.0.1:9/a.ts\n");
    // A first screen downloads and caches the playlist.
    m_screen = makeScreen(PlaylistContentType::all);
    m_screen->start();
    QTRY_VERIFY(m_screen->catalogue()->hasChannels());
    QTRY_VERIFY(!m_screen->catalogue()->refreshing());
    m_screen.reset();

    m_server.clearRequests();
    m_screen = makeScreen(PlaylistContentType::all);
    QSignalSpy states(m_screen->catalogue(), &ChannelCatalogue::stateChanged);
    m_screen->start();
    QTRY_VERIFY(m_screen->catalogue()->hasChannels());
    QTest::qWait(100);
    QCOMPARE(requestsFor(playlistPath()), 0);
    QVERIFY(!m_screen->catalogue()->refreshing());
    QVERIFY(!m_screen->catalogue()->loadingChannels());
}

void TestChannelsScreen::staleCacheShowsAtOnceAndRefreshes()
{
    servePlaylist("#EXTINF:-1,Old\nhttp://127.0.0.1:9/a.ts\n");
    m_screen = makeScreen(PlaylistContentType::all);
    m_screen->start();
    QTRY_VERIFY(m_screen->catalogue()->hasChannels() && !m_screen->catalogue()->refreshing());
    m_screen.reset();

    // Seven hours later, and the server now answers slowly with a new list.
    QFile cache(zentavo::_playlistCacheFile(m_server.url(QString::fromUtf8(playlistPath())).toString()));
    QVERIFY(cache.open(QIODevice::ReadWrite));
    QVERIFY(cache.setFileTime(QDateTime::currentDateTime().addSecs(-7 * 3600), QFileDevice::FileModificationTime));
    cache.close();
    m_server.setResponse(
        playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/b.ts\n", .headerDelay = 500ms});

    m_screen = makeScreen(PlaylistContentType::all);
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    QTRY_VERIFY(catalogue->hasChannels());
    QCOMPARE(catalogue->visibleChannels()->at(0).channelName, u"Old"_s);
    QVERIFY(catalogue->refreshing());
    QVERIFY(!catalogue->loadingChannels());
    QTRY_VERIFY(!catalogue->refreshing());
    QCOMPARE(catalogue->visibleChannels()->at(0).channelName, u"New"_s);
}

void TestChannelsScreen::twoQuickLoadsSecondWins()
{
    servePlaylist("#EXTINF:-1,First\nhttp://127.0.0.1:9/a.ts\n");
    m_server.setResponse(
        playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,First\nhttp://127.0.0.1:9/a.ts\n", .headerDelay = 400ms});
    m_screen = makeScreen(PlaylistContentType::all);
    m_screen->start(); // first load, slow
    QTest::qWait(50);
    m_server.setResponse(playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,Second\nhttp://127.0.0.1:9/b.ts\n"});
    QVERIFY(runTask(m_screen->catalogue()->_loadChannels(true)).finished);
    QCOMPARE(m_screen->catalogue()->visibleChannels()->at(0).channelName, u"Second"_s);
    QTest::qWait(600); // the first load's answer arrives and is dropped
    QCOMPARE(m_screen->catalogue()->visibleChannels()->at(0).channelName, u"Second"_s);
    QCOMPARE(m_screen->catalogue()->visibleChannels()->count(), 1);
}

void TestChannelsScreen::refreshKeepsCurrentChannelMatchedByFields()
{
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
    servePlaylist(after);
    QVERIFY(runTask(catalogue->_loadChannels(true)).finished);
    QCOMPARE(m_screen->playback()->currentChannel()->channelUrl, m_server.url(u"/s/3.ts"_s).toString());
    QCOMPARE(m_screen->playback()->playGeneration(), generation); // playback was not restarted

    // Nothing matches: the old entry stays current.
    servePlaylist("#EXTINF:-1,Other\nhttp://127.0.0.1:9/x.ts\n");
    QVERIFY(runTask(catalogue->_loadChannels(true)).finished);
    QCOMPARE(m_screen->playback()->currentChannel()->channelUrl, m_server.url(u"/s/3.ts"_s).toString());
}

void TestChannelsScreen::failedLoadShowsTheMessage()
{
    m_server.setResponse("/missing.m3u", {.status = 404, .body = "no"});
    m_screen = makeScreen(PlaylistContentType::all, "/missing.m3u");
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    QTRY_VERIFY(catalogue->hasLoadError());
    QCOMPARE(catalogue->loadErrorText(), u"Playlist download failed (HTTP 404)."_s);
    QVERIFY(!catalogue->loadingChannels());
    QVERIFY(!catalogue->hasChannels());
}

void TestChannelsScreen::groupsAndSections_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QStringList>("groups"); // name:count
    const QByteArray list = "#EXTINF:-1 group-title=\"News\",N1\nhttp://127.0.0.1:9/live/1.ts\n"
                            "#EXTINF:-1 group-title=\"Films\",M1\nhttp://127.0.0.1:9/movie/1.mkv\n"
                            "#EXTINF:-1 group-title=\"\",Blank\nhttp://127.0.0.1:9/live/2.ts\n"
                            "#EXTINF:-1 group-title=\"All\",Named All\nhttp://127.0.0.1:9/live/3.ts\n"
                            "#EXTINF:-1,No Group\nhttp://127.0.0.1:9/live/4.ts\n"
                            "#EXTINF:-1 group-title=\"News\",N2\nhttp://127.0.0.1:9/live/5.ts\n"
                            "#EXTINF:-1 group-title=\"Shows\",S1\nhttp://127.0.0.1:9/series/1.mkv\n";
    QTest::newRow("all") << int(PlaylistContentType::all)
                         << QStringList {u"All:7"_s, u"News:2"_s, u"Films:1"_s, u"Other:1"_s, u"Shows:1"_s};
    QTest::newRow("live") << int(PlaylistContentType::live) << QStringList {u"All:5"_s, u"News:2"_s, u"Other:1"_s};
    QTest::newRow("movies") << int(PlaylistContentType::movies) << QStringList {u"All:1"_s, u"Films:1"_s};
    QTest::newRow("series") << int(PlaylistContentType::series) << QStringList {u"All:1"_s, u"Shows:1"_s};
    servePlaylist("/groups.m3u", list);
}

void TestChannelsScreen::groupsAndSections()
{
    QFETCH(int, section);
    QFETCH(QStringList, groups);
    m_screen = makeScreen(PlaylistContentType(section), "/groups.m3u");
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    QTRY_VERIFY(catalogue->hasChannels());
    QStringList actual;
    for (const QString &name : catalogue->groupNames())
        actual << name + u':' + QString::number(catalogue->groupCount(name));
    QCOMPARE(actual, groups);
    QCOMPARE(catalogue->visibleChannels()->count(), catalogue->sectionCount());
}

void TestChannelsScreen::categorySearch_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<int>("focused");
    QTest::newRow("empty") << u""_s << QStringList {u"All"_s, u"News"_s, u"Kinder Netz"_s, u"Sport"_s} << 3;
    QTest::newRow("ne") << u"  NE "_s << QStringList {u"News"_s, u"Kinder Netz"_s} << 0;
    QTest::newRow("al keeps All") << u"al"_s << QStringList {u"All"_s} << 0;
    QTest::newRow("nothing") << u"zzz"_s << QStringList {} << 0;
}

void TestChannelsScreen::categorySearch()
{
    QFETCH(QString, query);
    QFETCH(QStringList, visible);
    QFETCH(int, focused);
    servePlaylist("/cats.m3u",
        "#EXTINF:-1 group-title=\"News\",A\nhttp://127.0.0.1:9/1.ts\n"
        "#EXTINF:-1 group-title=\"Kinder Netz\",B\nhttp://127.0.0.1:9/2.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",C\nhttp://127.0.0.1:9/3.ts\n");
    m_screen = makeScreen(PlaylistContentType::movies, "/cats.m3u"); // nothing plays by itself
    m_screen->parameters.contentType = PlaylistContentType::all;
    m_screen->parameters.openRequestedChannel = true; // and no channel is requested: no preview either
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    QTRY_VERIFY(catalogue->hasChannels());
    catalogue->_selectGroup(u"Sport"_s);
    catalogue->setFocusedGroupIndex(3);
    catalogue->setCategorySearchText(query);
    QCOMPARE(catalogue->visibleGroups()->names(), visible);
    QCOMPARE(catalogue->focusedGroupIndex(), focused);
    QCOMPARE(catalogue->selectedGroup(), u"Sport"_s); // a search never changes the selection
}

void TestChannelsScreen::channelSearch()
{
    servePlaylist("/search.m3u",
        "#EXTINF:-1 group-title=\"News\",BBC News\nhttp://127.0.0.1:9/news/1.ts\n"
        "#EXTINF:-1 group-title=\"News\",CNN\nhttp://127.0.0.1:9/bbc/2.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",BBC Sport\nhttp://127.0.0.1:9/3.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",Ελληνικά\nhttp://127.0.0.1:9/4.ts\n");
    m_screen = makeScreen(PlaylistContentType::all, "/search.m3u");
    m_screen->parameters.openRequestedChannel = true;
    m_screen->start();
    ChannelCatalogue *catalogue = m_screen->catalogue();
    QTRY_VERIFY(catalogue->hasChannels());
    const auto names = [catalogue] {
        QStringList out;
        for (int i = 0; i < catalogue->visibleChannels()->count(); ++i)
            out << catalogue->visibleChannels()->at(i).channelName;
        return out;
    };
    catalogue->setFocusedChannelIndex(3);
    catalogue->setChannelSearchText(u" bb"_s);
    catalogue->setChannelSearchText(u" BBC "_s);
    QCOMPARE(names().size(), 4); // not before the typing rests
    QTRY_COMPARE(names(), (QStringList {u"BBC News"_s, u"BBC Sport"_s})); // the name only, not the URL
    QCOMPARE(catalogue->focusedChannelIndex(), 1); // clamped to the last row
    catalogue->_selectGroup(u"Sport"_s);
    QCOMPARE(names(), QStringList {u"BBC Sport"_s});
    QCOMPARE(catalogue->focusedChannelIndex(), 0);
    catalogue->setChannelSearchText(u"ΕΛΛ"_s);
    QTRY_COMPARE(names(), QStringList {u"Ελληνικά"_s});
    catalogue->setChannelSearchText(u"nothing"_s);
    QTRY_COMPARE(names(), QStringList {});
    QCOMPARE(catalogue->focusedChannelIndex(), 0);
}

void TestChannelsScreen::requestedChannel_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tvgId");
    QTest::addColumn<QString>("found"); // stream URL, empty: none
    QTest::newRow("by URL, any section") << u"http://127.0.0.1:9/movie/9.mkv"_s << u""_s << u""_s
                                         << u"http://127.0.0.1:9/movie/9.mkv"_s;
    QTest::newRow("moved URL, name and id")
        << u"http://127.0.0.1:9/old.ts"_s << u" sport one "_s << u" s1 "_s << u"http://127.0.0.1:9/live/2.ts"_s;
    QTest::newRow("name without id: first wins")
        << QString() << u"Sport One"_s << u""_s << u"http://127.0.0.1:9/live/1.ts"_s;
    QTest::newRow("wrong id") << QString() << u"Sport One"_s << u"zz"_s << u""_s;
    QTest::newRow("nothing asked") << QString() << QString() << QString() << u""_s;
}

void TestChannelsScreen::requestedChannel()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, tvgId);
    QFETCH(QString, found);
    servePlaylist("/req.m3u",
        "#EXTINF:-1 tvg-id=\"other\",Sport One\nhttp://127.0.0.1:9/live/1.ts\n"
        "#EXTINF:-1 tvg-id=\"s1\",Sport One\nhttp://127.0.0.1:9/live/2.ts\n"
        "#EXTINF:-1,Film\nhttp://127.0.0.1:9/movie/9.mkv\n");
    m_screen = makeScreen(PlaylistContentType::movies, "/req.m3u");
    m_screen->parameters.channelUrl = url.isNull() ? std::nullopt : std::optional(url);
    m_screen->parameters.channelName = name.isNull() ? std::nullopt : std::optional(name);
    m_screen->parameters.tvgId = tvgId.isNull() ? std::nullopt : std::optional(tvgId);
    m_screen->start();
    QTRY_VERIFY(m_screen->catalogue()->hasChannels());
    const std::optional<M3UChannel> requested = m_screen->catalogue()->_findRequestedChannel();
    QCOMPARE(requested ? requested->channelUrl : QString(u""_s), found);
}

QTEST_GUILESS_MAIN(TestChannelsScreen)
#include "tst_channelsscreen.moc"
