/*
 * Plays live channels on a real ChannelsScreen, makes the loopback origin fail, and checks when
 * the channel is reopened, when it is left alone and which viewings the analytics service is told
 * about. The media files, both servers and the shortened timings are made once and shared by the
 * tests. Before each test or data row the fault, the request logs and the playlist are reset, and
 * afterwards the screen is destroyed, so no player outlives its test. A test builds the screen,
 * starts a channel, sets a fault on m_live and then polls the controller's state and the logged
 * requests. Playlist and analytics requests go to m_service and media requests to m_live, so each
 * server's log is counted on its own.
 */
#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/applifecycle.h"
#include "device/deviceservice.h"
#include "library/securestore.h"
#include "library/storekeys.h"
#include "livestreamserver.h"
#include "playlist/playlistcache.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::LiveStreamServer;
using testsupport::runTask;
using testsupport::TestHttpServer;

namespace {

// The handler and analyticsRequests() both append the kind of request directly to this, so the
// closing slash has to stay.
constexpr QByteArrayView kAnalytics = "/wp-json/zentavo/v1/analytics/playback/";
// Used both to generate the files and to tell the origin how long they are; the two have to agree.
constexpr auto kMediaLength = 60s;

} // namespace

// Live channels that go off air and come back, on real libmpv against a loopback live origin
// (MPEG-TS and HLS) that fails on demand, with the service's analytics endpoints beside it and
// every delay shortened.
class TestLiveReconnect : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reconnectWaitsGrow_data();
    void reconnectWaitsGrow();
    void comesBackAfterAnOutage_data();
    void comesBackAfterAnOutage();
    void zapDuringTheWaitCancelsIt();
    void pausedChannelIsNotReconnected();
    void reloadedListMovesTheReconnect();
    void reconnectWaitsWhileInTheBackground();

private:
    // Any entries the screen should find must be in m_playlist before this is called. With an
    // empty list the screen has no channel to start by itself, and the test picks one with
    // playChannel().
    void makeScreen();
    [[nodiscard]] static M3UChannel channel(const QString &name, const QUrl &url);
    // The analytics requests of this test: "start", "heartbeat", "stop" (of a session it opened).
    [[nodiscard]] int analyticsRequests(QByteArrayView kind) const;
    // Counts what the origin has logged since init(), so callers compare it with an earlier count
    // instead of expecting a fixed number.
    [[nodiscard]] int requestsFor(const QByteArray &path) const;

    QTemporaryDir m_data;
    QTemporaryDir m_media;
    LiveStreamServer m_live;
    TestHttpServer m_service; // the playlist and the analytics
    ChannelTimings m_timings;
    // Not reset between tests: the ids rise through the whole run, which is what lets
    // analyticsRequests() tell an old session from a new one.
    int m_sessions = 0; // the session ids the service has issued
    int m_firstSession = 0; // this test's sessions come after this one
    // Read when a request arrives, so a change made in the middle of a test reaches the screen
    // with its next load.
    QByteArray m_playlist; // the entries of the screen's playlist
    std::unique_ptr<ChannelsScreen> m_screen;
};

void TestLiveReconnect::initTestCase()
{
    // On Linux, QStandardPaths takes the data folder from this variable. It is set first, so that
    // later lookups end in the temporary folder and not in the user's own data.
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    const QString ts = m_media.filePath(u"live.ts"_s);
    QVERIFY(QDir(m_media.path()).mkpath(u"hls"_s));
    const QString hls = m_media.filePath(u"hls/index.m3u8"_s);
    QVERIFY(testmedia::make(ts, {.seconds = int(kMediaLength.count())}));
    QVERIFY(testmedia::make(hls, {.seconds = int(kMediaLength.count())}));
    QVERIFY(m_live.start(ts, kMediaLength, hls));

    QVERIFY(m_service.listen());
    // The id is sent as a JSON string: the first start is answered with
    // {"success":true,"session_id":"1"}. Every start gets a new id, even when the same channel is
    // reopened, so a reconnect that opened a second session would show in m_sessions.
    m_service.setHandler([this](const TestHttpServer::Request &request) {
        if (request.path() == "/playlist.m3u")
            return TestHttpServer::Response::withBody("#EXTM3U\n" + m_playlist);
        if (request.path() == kAnalytics.toByteArray() + "start")
            return TestHttpServer::Response::withBody(
                R"({"success":true,"session_id":")" + QByteArray::number(++m_sessions) + R"("})");
        // Heartbeats and stops need no content of their own; they are only counted, from the
        // request log.
        return TestHttpServer::Response::withBody("{}");
    });
    DeviceService::Settings &service = DeviceService::processSettings();
    service.serviceBaseUrl = m_service.url(QString()).toString();
    service.secureStoreService = u"zentavo-live-reconnect"_s;
    // The token is written under the service name set just above, so that name has to be in place
    // first.
    QVERIFY(runTask(SecureStore(service.secureStoreService).write(storekeys::deviceToken, u"tok-live"_s)).succeeded());

    // The tests derive their waits from these values. With a retryUnit of 100 ms the longest
    // reconnect delay is 10 units, or 1 s, and a pause of three stallTimeouts lasts 3 s. Raising
    // one of them also lengthens the tests and may outgrow their fixed time limits.
    m_timings.openTimeout = 3s;
    m_timings.startTimeout = 3s;
    m_timings.idlePoll = 100ms;
    m_timings.errorGrace = 600ms;
    m_timings.confirmation = 300ms;
    m_timings.analyticsHeartbeat = 200ms;
    m_timings.retryUnit = 100ms;
    m_timings.stallTimeout = 1s;
}

void TestLiveReconnect::init()
{
    m_live.setFault(LiveStreamServer::Fault::none);
    m_live.restartClock();
    m_live.http().clearRequests();
    m_service.clearRequests();
    // If earlier tests were given the ids 1 to 3, this one starts at 4, and a late stop for
    // session 3 is not counted as its own.
    m_firstSession = m_sessions;
    m_playlist.clear();
}

void TestLiveReconnect::cleanup()
{
    // The screen goes before the connections are closed; a player still alive would take the
    // closing for another outage.
    m_screen.reset();
    m_live.setFault(LiveStreamServer::Fault::none);
    m_live.http().closeAllConnections();
    // Every test uses the same playlist address, so a list cached here could otherwise turn up in
    // the next test.
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

void TestLiveReconnect::makeScreen()
{
    // Both outputs are libmpv's null ones: streams are decoded without a window or a sound device,
    // and the video width can still be checked.
    m_screen = std::make_unique<ChannelsScreen>(m_timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    m_screen->setPlaylistName(u"Test"_s);
    m_screen->setPlaylistUrl(m_service.url(u"/playlist.m3u"_s).toString());
    m_screen->setContentType(PlaylistContentType::live);
    m_screen->start();
}

M3UChannel TestLiveReconnect::channel(const QString &name, const QUrl &url)
{
    // Filled by position, so the order of M3UChannel's fields matters. The name is used twice, the
    // second time in lower case: "TS" also gives "ts".
    return {name, url.toString(), u"G"_s, QString(), QString(), name.toLower(), M3UChannelKind::live};
}

int TestLiveReconnect::analyticsRequests(QByteArrayView kind) const
{
    int count = 0;
    for (const TestHttpServer::Request &request : m_service.requests()) {
        // A screen of an earlier test may still be closing its session.
        const qint64 session = QJsonDocument::fromJson(request.body).object().value(u"session_id"_s).toInteger();
        // The comparison adds 1 or 0. Starts are counted without looking at a session; heartbeats
        // and stops must carry a numeric session_id above m_firstSession. A missing id reads as 0
        // and is left out.
        count += request.path() == kAnalytics.toByteArray() + kind.toByteArray()
            && (kind == "start" || session > m_firstSession);
    }
    return count;
}

int TestLiveReconnect::requestsFor(const QByteArray &path) const
{
    int count = 0;
    for (const TestHttpServer::Request &request : m_live.http().requests())
        count += request.path() == path;
    return count;
}

void TestLiveReconnect::reconnectWaitsGrow_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("units");
    // The wait doubles from 1 unit and stops at 10: attempt 3 waits 8 units, attempt 4 would wait
    // 16 and gets 10. Attempt 40 checks that the limit also holds where plain doubling would no
    // longer fit into 32 bits.
    for (const auto &[attempt, units] : {std::pair {0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 10}, {5, 10}, {40, 10}})
        QTest::addRow("attempt %d", attempt) << attempt << units;
}

void TestLiveReconnect::reconnectWaitsGrow()
{
    QFETCH(int, attempt);
    QFETCH(int, units);
    // Two units show that the delay scales with the one passed in: attempt 3 gives 8 s here and
    // 800 ms below.
    QCOMPARE(PlaybackController::reconnectDelay(attempt, 1s), units * 1s);
    QCOMPARE(PlaybackController::reconnectDelay(attempt, 100ms), units * 100ms);
}

void TestLiveReconnect::comesBackAfterAnOutage_data()
{
    QTest::addColumn<bool>("hls");
    QTest::addColumn<LiveStreamServer::Fault>("fault");
    using Fault = LiveStreamServer::Fault;
    // Two kinds of stream with three faults each give six rows.
    for (const bool hls : {false, true}) {
        const char *kind = hls ? "HLS" : "TS";
        QTest::addRow("%s origin stops answering", kind) << hls << Fault::silent;
        QTest::addRow("%s origin drops the connection mid-segment", kind) << hls << Fault::drop;
        QTest::addRow("%s origin answers 503", kind) << hls << Fault::unavailable;
    }
}

void TestLiveReconnect::comesBackAfterAnOutage()
{
    QFETCH(bool, hls);
    QFETCH(LiveStreamServer::Fault, fault);
    makeScreen();
    PlaybackController *playback = m_screen->playback();
    MediaPlayer *player = m_screen->player();
    // Connected before playback starts, so that an error shown only briefly during the outage is
    // counted too.
    QSignalSpy errors(playback, &PlaybackController::playerErrorChanged);
    const M3UChannel live = channel(u"Live"_s, hls ? m_live.hlsUrl() : m_live.tsUrl());
    QVERIFY(runTask(playback->playChannel(live)).finished);
    QVERIFY(!playback->hasPlayerError());
    QTRY_COMPARE(analyticsRequests("start"), 1);
    const int generation = playback->playGeneration();

    // Off air: the channel is reopened, again and again while the origin stays away.
    m_live.setFault(fault);
    QTRY_VERIFY_WITH_TIMEOUT(playback->reconnecting(), 15000);
    // Two generations further means at least two reopenings, so the first failed attempt did not
    // end the reconnecting.
    QTRY_VERIFY_WITH_TIMEOUT(playback->playGeneration() >= generation + 2, 15000);
    QVERIFY(playback->reconnecting());
    QCOMPARE(playback->currentChannel()->channelUrl, live.channelUrl);

    // Back: the picture returns by itself.
    m_live.setFault(LiveStreamServer::Fault::none);
    QTRY_VERIFY_WITH_TIMEOUT(!playback->reconnecting(), 15000);
    // Not polled: by the time reconnecting() turns false, the player must already be playing.
    QVERIFY(player->playing());
    // Measured from wherever the stream was rejoined, since the position after a reconnect is not
    // known beforehand.
    const std::chrono::milliseconds position = player->position();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > position + 300ms, 10000);
    QVERIFY(player->videoWidth().value_or(0) > 0);

    // The failure text never showed, and the reconnects made no viewing of their own.
    QCOMPARE(errors.count(), 0);
    // An unwanted second start could still be on its way. Three confirmation times, 900 ms, give
    // it time to arrive before the counts are taken.
    QTest::qWait(3 * int(m_timings.confirmation.count()));
    QCOMPARE(analyticsRequests("start"), 1);
    QCOMPARE(analyticsRequests("stop"), 0);
    // m_sessions is the last id issued, so equality shows that the viewing still has its first
    // session and no other was opened after it.
    QCOMPARE(playback->analytics().sessionId(), std::optional<qint64>(m_sessions));
}

void TestLiveReconnect::zapDuringTheWaitCancelsIt()
{
    makeScreen();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(channel(u"TS"_s, m_live.tsUrl()))).finished);
    QTRY_COMPARE(analyticsRequests("start"), 1);
    m_live.setFault(LiveStreamServer::Fault::unavailable);
    QTRY_VERIFY_WITH_TIMEOUT(playback->reconnecting(), 15000);

    // The viewer moves on while the channel is away: the reconnect ends there.
    m_live.setFault(LiveStreamServer::Fault::none);
    // Both streams come from the same origin, which is why the fault is lifted before this one is
    // played.
    const M3UChannel other = channel(u"HLS"_s, m_live.hlsUrl());
    QVERIFY(runTask(playback->playChannel(other)).finished);
    QVERIFY(!playback->reconnecting());
    QVERIFY(!playback->pendingRetryDelay());
    QCOMPARE(playback->currentChannel()->channelUrl, other.channelUrl);
    const int streamRequests = requestsFor("/live.ts");
    // Attempt 4 already has the longest delay, 10 × 100 ms. Waiting twice that, 2 s, leaves a
    // forgotten retry of the old channel enough time to show up in the request count.
    QTest::qWait(int(PlaybackController::reconnectDelay(4, m_timings.retryUnit).count()) * 2);
    QCOMPARE(requestsFor("/live.ts"), streamRequests);
    QVERIFY(m_screen->player()->playing());
    // A new viewing: the old session closed, a new one opened.
    QTRY_COMPARE(analyticsRequests("start"), 2);
    // Compared without waiting: the stop of the old session has to reach the service no later than
    // the start of the new one.
    QCOMPARE(analyticsRequests("stop"), 1);
}

void TestLiveReconnect::pausedChannelIsNotReconnected()
{
    makeScreen();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(channel(u"TS"_s, m_live.tsUrl()))).finished);
    QVERIFY(runTask(playback->togglePlayback()).succeeded());
    QTRY_VERIFY(!m_screen->player()->playing());
    // Taken once the pause has taken effect, so that a reopening during the pause would change it.
    const int generation = playback->playGeneration();
    // Nothing new arrives while paused, for longer than a stall.
    QTest::qWait(int(m_timings.stallTimeout.count()) * 3);
    QVERIFY(!playback->reconnecting());
    QCOMPARE(playback->playGeneration(), generation);
    // The same toggle resumes. The position must then move on without a reconnect having been
    // needed.
    QVERIFY(runTask(playback->togglePlayback()).succeeded());
    const std::chrono::milliseconds position = m_screen->player()->position();
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->player()->position() > position + 300ms, 10000);
    QVERIFY(!playback->reconnecting());
}

void TestLiveReconnect::reloadedListMovesTheReconnect()
{
    // The screen starts its list's first channel itself.
    const auto entry = [](const QUrl &url) { return "#EXTINF:-1 tvg-id=\"one\",One\n" + url.toEncoded() + '\n'; };
    // Both versions of the list have the same tvg-id and name and differ only in the address, so
    // the reloaded entry can be matched to the channel being played. It is set before the screen
    // exists because the screen loads it on starting.
    m_playlist = entry(m_live.tsUrl());
    makeScreen();
    PlaybackController *playback = m_screen->playback();
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->player()->playing(), 10000);
    m_live.setFault(LiveStreamServer::Fault::unavailable);
    QTRY_VERIFY_WITH_TIMEOUT(playback->reconnecting(), 15000);

    // The list now has the channel elsewhere: the next attempt goes there.
    m_playlist = entry(m_live.hlsUrl());
    QVERIFY(runTask(m_screen->catalogue()->loadChannels(true)).finished);
    // The current channel takes the new address from the reload alone, without another
    // playChannel(), and the reconnect goes on.
    QCOMPARE(playback->currentChannel()->channelUrl, m_live.hlsUrl().toString());
    QVERIFY(playback->reconnecting());
    // The fault is still set, so nothing can play yet; only a further request for the HLS list
    // shows that the attempts have moved there.
    const int playlists = requestsFor("/live.m3u8");
    QTRY_VERIFY_WITH_TIMEOUT(requestsFor("/live.m3u8") > playlists, 15000);
    m_live.setFault(LiveStreamServer::Fault::none);
    QTRY_VERIFY_WITH_TIMEOUT(!playback->reconnecting(), 15000);
    QVERIFY(m_screen->player()->playing());
}

void TestLiveReconnect::reconnectWaitsWhileInTheBackground()
{
    makeScreen();
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(channel(u"TS"_s, m_live.tsUrl()))).finished);
    m_live.setFault(LiveStreamServer::Fault::unavailable);
    QTRY_VERIFY_WITH_TIMEOUT(playback->reconnecting(), 15000);

    // Nothing is tried while the application is away.
    emit AppLifecycle::instance()->backgrounded();
    // The channel has to be remembered for the return although it was not playing when the
    // application went away.
    QVERIFY(playback->resumeAfterBackground());
    // An attempt may have been under way at that moment. Its requests must be over before the
    // count below is taken, or they would look like new ones.
    QTRY_VERIFY(!playback->openingStream());
    QVERIFY(!playback->pendingRetryDelay());
    const int requests = m_live.mediaRequests();
    QTest::qWait(int(PlaybackController::reconnectDelay(4, m_timings.retryUnit).count()) * 2);
    QCOMPARE(m_live.mediaRequests(), requests);

    // Back, with the origin back too: the channel plays again.
    m_live.setFault(LiveStreamServer::Fault::none);
    // Sent after the fault is lifted, so that the attempt made on return can succeed.
    emit AppLifecycle::instance()->resumed();
    QTRY_VERIFY_WITH_TIMEOUT(!playback->reconnecting(), 15000);
    QTRY_VERIFY(m_screen->player()->playing());
    QVERIFY(!playback->hasPlayerError());
}

QTEST_GUILESS_MAIN(TestLiveReconnect)
#include "tst_livereconnect.moc"
