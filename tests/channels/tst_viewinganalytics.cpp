/*
 * Plays two short streams through a real channels screen and checks which analytics requests a
 * local HTTP server receives as viewing starts, pauses, changes channel and ends. A test first
 * puts its device token in place, then builds the screen, then opens channels, since the screen
 * works with the settings and timings already set. The requests the server recorded are read back
 * as a list narrowed to the current test's token, and the assertions look at positions in that
 * list, so they check order as well as content. Requests arrive asynchronously, so most checks
 * poll until the expected one appears.
 */
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/debuglog.h"
#include "device/deviceservice.h"
#include "library/securestore.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;

namespace {

// Ends in a slash so that cutting this prefix off a request path leaves the bare kind:
// ".../playback/start" gives "start".
constexpr QByteArrayView kAnalytics = "/wp-json/zentavo/v1/analytics/playback/";

// One request the service received: its last path segment ("start", "heartbeat", "stop") and body.
struct Report {
    QByteArray kind;
    QJsonObject body;
};

} // namespace

// The viewing sessions of the channels screen on real libmpv: streams and the service's
// analytics endpoints on 127.0.0.1, every delay shortened.
class TestViewingAnalytics : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sessionFollowsWhatPlays();
    void toggleReportsAtOnce();
    void answerAfterZapIsClosedAtOnce();
    void failedStartLeavesNoSession_data();
    void failedStartLeavesNoSession();
    void withoutTokenNothingIsSent();

private:
    void makeScreen();
    // A device token in a secure store of this test's own, or none.
    void useToken(const std::optional<QString> &token);
    [[nodiscard]] M3UChannel channel(const QString &name, const QString &tvgId = {}) const;
    [[nodiscard]] QList<Report> reports() const;
    [[nodiscard]] qsizetype indexOf(const QByteArray &kind, const QJsonObject &body) const;
    void play(const M3UChannel &channel);

    QTemporaryDir m_data;
    QTemporaryDir m_media;
    QString m_long;
    TestHttpServer m_server;
    // Handed to the screen in makeScreen, so a test that wants another value sets it before that
    // call.
    ChannelTimings m_timings;
    int m_sessions = 0; // the session ids the service has issued
    // This test's device token: what earlier tests' screens still send (a closing screen's stop)
    // carries theirs.
    QByteArray m_token;
    // Declared last and therefore destroyed first, ahead of the server and folders it uses.
    std::unique_ptr<ChannelsScreen> m_screen;
};

void TestViewingAnalytics::initTestCase()
{
    // Set before any screen or store exists, so that data paths resolve inside the temporary
    // folder and not in the user's own.
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    m_long = m_media.filePath(u"long.ts"_s);
    QVERIFY(testmedia::make(m_long, {.seconds = 30}));
    QVERIFY(m_server.listen());
    // The playlist has a header and no channels, so nothing plays until a test asks for a channel
    // itself.
    m_server.setResponse("/playlist.m3u", {.body = "#EXTM3U\n"});
    for (const char *path : {"/s/1.ts", "/s/2.ts"})
        m_server.setResponse(path, {.bodyFile = m_long});
    // These settings are one object for the whole process, reached by reference; the address set
    // here sends the service's requests to the local server.
    DeviceService::Settings &service = DeviceService::processSettings();
    service.serviceBaseUrl = m_server.url(QString()).toString();
    service.timings.analyticsRequest = 3s;

    m_timings.openTimeout = 3s;
    m_timings.startTimeout = 2s;
    m_timings.idlePoll = 100ms;
    m_timings.confirmation = 300ms;
}

void TestViewingAnalytics::init()
{
    m_server.clearRequests();
    // Set again for each test because toggleReportsAtOnce raises it to an hour.
    m_timings.analyticsHeartbeat = 200ms;
    // Every start opens a new session with the next id.
    m_server.setHandler([this](const TestHttpServer::Request &request) {
        // The id goes out as text ("1"), while the tests expect it back as a number (1), so the
        // conversion is covered too.
        if (request.path() == kAnalytics.toByteArray() + "start")
            return TestHttpServer::Response::withBody(
                R"({"success":true,"session_id":")" + QByteArray::number(++m_sessions) + R"("})");
        return TestHttpServer::Response::withBody("{}");
    });
    // The handler increments before it answers, so the first start of each test gets id 1 and the
    // second id 2; the expected bodies rely on these numbers.
    m_sessions = 0;
}

void TestViewingAnalytics::cleanup()
{
    // The screen goes before the connections are closed and its cached playlist is removed, so it
    // is no longer there to use either. A test that already reset it loses nothing by this.
    m_screen.reset();
    m_server.closeAllConnections();
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

void TestViewingAnalytics::makeScreen()
{
    // Both entries are "null", mpv's name for an output that shows or plays nothing, so the run
    // needs neither a window nor a sound device.
    m_screen = std::make_unique<ChannelsScreen>(m_timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    m_screen->setPlaylistName(u"Test"_s);
    m_screen->setPlaylistUrl(m_server.url(u"/playlist.m3u"_s).toString());
    m_screen->setContentType(PlaylistContentType::live);
    m_screen->start();
}

// Call before makeScreen. The token is written to the store and also kept in m_token, by which
// reports() tells this test's requests from others; with no token the store is left unwritten.
void TestViewingAnalytics::useToken(const std::optional<QString> &token)
{
    DeviceService::Settings &service = DeviceService::processSettings();
    // A store per test: the device token, once read, is kept for the whole run.
    service.secureStoreService = u"zentavo-analytics-"_s + QString::fromLatin1(QTest::currentTestFunction());
    m_token = token.value_or(QString()).toUtf8();
    if (token)
        QVERIFY(runTask(SecureStore(service.secureStoreService).write(storekeys::deviceToken, *token)).succeeded());
}

M3UChannel TestViewingAnalytics::channel(const QString &name, const QString &tvgId) const
{
    // Any name other than "One" gets the second stream, which is a different URL with the same
    // media behind it.
    const QString path = name == u"One"_s ? u"/s/1.ts"_s : u"/s/2.ts"_s;
    return {name, m_server.url(path).toString(), u"G"_s, QString(), tvgId, name.toLower(), M3UChannelKind::live};
}

// Keeps the order of the server's own request list. A body that is not a JSON object comes out as
// an empty object.
QList<Report> TestViewingAnalytics::reports() const
{
    QList<Report> found;
    for (const TestHttpServer::Request &request : m_server.requests()) {
        if (request.path().startsWith(kAnalytics) && request.header("X-Zentavo-Token") == m_token)
            found.append({request.path().mid(kAnalytics.size()), QJsonDocument::fromJson(request.body).object()});
    }
    return found;
}

// The first report whose kind and entire body match, so one extra or missing field is a mismatch;
// -1 if there is none. Tests compare with 0 for "came first" and with > 0 for "came after
// something else".
qsizetype TestViewingAnalytics::indexOf(const QByteArray &kind, const QJsonObject &body) const
{
    const QList<Report> all = reports();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].kind == kind && all[i].body == body)
            return i;
    }
    return -1;
}

void TestViewingAnalytics::play(const M3UChannel &channel)
{
    // Finishing only says that the task ended; whether the stream opened is asked of the
    // controller on the next line.
    QVERIFY(runTask(m_screen->playback()->playChannel(channel)).finished);
    QVERIFY(!m_screen->playback()->hasPlayerError());
}

void TestViewingAnalytics::sessionFollowsWhatPlays()
{
    useToken(u"tok-analytics"_s);
    makeScreen();
    // The padding and capitals in the guide id are there to be removed: "  News.One " becomes
    // "news.one", whose base64 without the closing "=" is the key expected below.
    play(channel(u"One"_s, u"  News.One "_s));

    // Confirmed: a session named by the trimmed, lower-cased guide id.
    const QJsonObject start {{u"channel_name"_s, u"One"_s}, {u"channel_key"_s, u"bmV3cy5vbmU"_s}};
    QTRY_VERIFY(indexOf("start", start) == 0);
    const TestHttpServer::Request request = *std::find_if(m_server.requests().cbegin(), m_server.requests().cend(),
        [](const TestHttpServer::Request &r) { return r.path().endsWith("/start"); });
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("X-Zentavo-Token"), QByteArray("tok-analytics"));

    // Heartbeats carry whether the player plays at that moment.
    const QJsonObject playing {{u"session_id"_s, 1}, {u"is_playing"_s, true}};
    const QJsonObject paused {{u"session_id"_s, 1}, {u"is_playing"_s, false}};
    QTRY_VERIFY(indexOf("heartbeat", playing) > 0);
    QVERIFY(runTask(m_screen->player()->pause()).succeeded());
    QTRY_VERIFY(indexOf("heartbeat", paused) > 0);

    // Another channel: the first session closes as the zap starts, the second opens once confirmed.
    play(channel(u"Two"_s));
    // Without a guide id the key comes from the lower-cased name: "two" is "dHdv" in base64.
    const QJsonObject secondStart {{u"channel_name"_s, u"Two"_s}, {u"channel_key"_s, u"dHdv"_s}};
    QTRY_VERIFY(indexOf("start", secondStart) > 0);
    const qsizetype firstStop = indexOf("stop", {{u"session_id"_s, 1}});
    QVERIFY(firstStop > 0);
    // The stop has to reach the server ahead of the next start, so that two sessions are not open
    // at once.
    QVERIFY(firstStop < indexOf("start", secondStart));

    // Closing the screen closes the second, and no heartbeat follows.
    m_screen.reset();
    QTRY_VERIFY(indexOf("stop", {{u"session_id"_s, 2}}) > 0);
    const qsizetype count = reports().size();
    // Three heartbeat intervals, 3 x 200 = 600 ms, are enough for a heartbeat that was still
    // running to show up in the count.
    QTest::qWait(3 * int(m_timings.analyticsHeartbeat.count()));
    QCOMPARE(reports().size(), count);
}

void TestViewingAnalytics::toggleReportsAtOnce()
{
    useToken(u"tok-toggle"_s);
    m_timings.analyticsHeartbeat = 1h; // every update below comes from the toggle
    makeScreen();
    play(channel(u"One"_s));
    QTRY_VERIFY(indexOf("start", {{u"channel_name"_s, u"One"_s}, {u"channel_key"_s, u"b25l"_s}}) == 0);
    // The server records the start before its answer reaches the screen. Toggling before the id is
    // known would leave no session to report on.
    QTRY_COMPARE(m_screen->playback()->analytics().sessionId(), std::optional<qint64>(1));

    QVERIFY(runTask(m_screen->playback()->togglePlayback()).finished);
    QTRY_VERIFY(indexOf("heartbeat", {{u"session_id"_s, 1}, {u"is_playing"_s, false}}) == 1);
    QVERIFY(runTask(m_screen->playback()->togglePlayback()).finished);
    QTRY_VERIFY(indexOf("heartbeat", {{u"session_id"_s, 1}, {u"is_playing"_s, true}}) == 2);
    // One start, one heartbeat for the pause and one for the resume; a periodic or repeated report
    // would raise the count.
    QCOMPARE(reports().size(), 3);
}

void TestViewingAnalytics::answerAfterZapIsClosedAtOnce()
{
    useToken(u"tok-late"_s);
    // The first session's answer comes only after the viewer has moved on.
    m_server.setHandler([this](const TestHttpServer::Request &request) {
        if (request.path() != kAnalytics.toByteArray() + "start")
            return TestHttpServer::Response::withBody("{}");
        TestHttpServer::Response response = TestHttpServer::Response::withBody(
            R"({"success":true,"session_id":")" + QByteArray::number(++m_sessions) + R"("})");
        // Long enough for the zap to happen first, yet below the 3 s set for analyticsRequest, so
        // the answer still arrives.
        if (m_sessions == 1)
            response.headerDelay = 1500ms;
        return response;
    });
    makeScreen();
    play(channel(u"One"_s));
    QTRY_VERIFY(indexOf("start", {{u"channel_name"_s, u"One"_s}, {u"channel_key"_s, u"b25l"_s}}) == 0);
    // The first start has been received but its answer is still held back, so the screen leaves
    // channel One without knowing its session id.
    play(channel(u"Two"_s));

    QTRY_VERIFY(indexOf("stop", {{u"session_id"_s, 1}}) > 0);
    // The second lives on; the first never had a heartbeat.
    QTRY_VERIFY(indexOf("heartbeat", {{u"session_id"_s, 2}, {u"is_playing"_s, true}}) > 0);
    QCOMPARE(indexOf("heartbeat", {{u"session_id"_s, 1}, {u"is_playing"_s, true}}), -1);
}

void TestViewingAnalytics::failedStartLeavesNoSession_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");
    QTest::newRow("refused") << 500 << QByteArray(R"({"success":false})") << u"Could not start analytics session."_s;
    QTest::newRow("html") << 200 << QByteArray("<html>busy</html>")
                          << u"The server returned an unreadable response."_s;
    // The id "5" alone would do, as ids sent as text are accepted elsewhere; it is "success" as a
    // string instead of a boolean that makes the start fail.
    QTest::newRow("success as text") << 200 << QByteArray(R"({"success":"true","session_id":"5"})")
                                     << u"Could not start analytics session."_s;
    QTest::newRow("session id not a number") << 200 << QByteArray(R"({"success":true,"session_id":"5a"})")
                                             << u"The session id \"5a\" is not a whole number."_s;
}

void TestViewingAnalytics::failedStartLeavesNoSession()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);
    useToken(u"tok-failing"_s);
    m_server.setHandler(
        [status, body](const TestHttpServer::Request &) { return TestHttpServer::Response::withBody(body, status); });
    QStringList lines;
    zentavo::setLogObserver([&lines](const QString &line) { lines.append(line); });
    makeScreen();
    play(channel(u"One"_s));
    // The whole log line has to match, so each row pins the exact reason for the failure.
    QTRY_VERIFY(lines.contains(u"Could not start analytics: "_s + logged));
    zentavo::setLogObserver({});

    // No session: no heartbeat, and leaving the channel closes nothing. It plays on.
    QTest::qWait(3 * int(m_timings.analyticsHeartbeat.count()));
    m_screen.reset();
    // Gives a wrongly sent stop time to arrive before the reports are counted.
    QTest::qWait(200);
    QCOMPARE(reports().size(), 1);
    QCOMPARE(reports().constFirst().kind, QByteArray("start"));
}

void TestViewingAnalytics::withoutTokenNothingIsSent()
{
    useToken(std::nullopt);
    QStringList lines;
    zentavo::setLogObserver([&lines](const QString &line) { lines.append(line); });
    makeScreen();
    play(channel(u"One"_s));
    // Waiting for this line proves that a start was attempted and given up, so the zero count
    // below is not merely taken too early.
    QTRY_VERIFY(lines.contains(u"Could not start analytics: This device is not connected."_s));
    zentavo::setLogObserver({});
    QVERIFY(m_screen->player()->playing());
    QCOMPARE(reports().size(), 0);
}

QTEST_GUILESS_MAIN(TestViewingAnalytics)
#include "tst_viewinganalytics.moc"
