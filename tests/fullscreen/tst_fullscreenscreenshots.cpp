#include "channels/channelcatalogue.h"
#include "channels/channelnavigation.h"
#include "channels/playbackcontroller.h"
#include "channelsviewfixture.h"
#include "fullscreen/fullscreenchannelplayer.h"
#include "guide/programmenownext.h"
#include "testsupport.h"
#include "tvtestview.h"

#include <QQuickWindow>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using tvtest::tap;

// Draws the fullscreen player with real video under X (Xvfb in the test run) and saves the
// overlay of a movie and of a live channel (with what is on now and next) and the channel
// picker as PNG files in the build folder, for people to look at. It also checks that the
// picture survives the trip: the player's one video output moves into fullscreen and back to
// the preview without libmpv losing its video.
class TestFullscreenScreenshots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void movieOverlay();
    void liveOverlayAndPicker();

private:
    [[nodiscard]] QQuickWindow *window() const { return m_fixture.view(); }
    // Whether libmpv is drawing video for the player right now.
    [[nodiscard]] bool videoConfigured() const;

    ChannelsViewFixture m_fixture;
};

void TestFullscreenScreenshots::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QVERIFY(m_fixture.setUp());
    m_fixture.servePlaylist(
        "/live.m3u", m_fixture.liveEntries({u"News"_s, u"Sports"_s, u"Kids"_s}, 12), "x-tvg-url=\"/guide.xml\"");
    m_fixture.server.setResponse("/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide(ChannelsViewFixture::programmesAround(
             QDateTime::currentDateTimeUtc(), {u"ch1"_s, u"ch2"_s, u"ch3"_s, u"ch4"_s}))});
    m_fixture.servePlaylist("/movies.m3u", m_fixture.movieEntries({u"Drama"_s}, 6));
}

void TestFullscreenScreenshots::cleanup()
{
    m_fixture.close();
}

bool TestFullscreenScreenshots::videoConfigured() const
{
    return runTask(m_fixture.screen()->player()->readMpvProperty(u"vo-configured"_s)).value == u"yes"_s;
}

void TestFullscreenScreenshots::movieOverlay()
{
    ChannelsScreen *screen = m_fixture.open(
        PlaylistContentType::movies, "/movies.m3u", 1280, 720, {QStringLiteral("libmpv"), QStringLiteral("null")});
    QVERIFY(screen);
    QVERIFY(m_fixture.waitForPosterFocus());
    tap(window(), Qt::Key_Return);
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(screen->player()->position() > 1s, 15000);
    QVERIFY(runTask(screen->player()->seek(12s)).succeeded());
    tap(window(), Qt::Key_Up); // the overlay with play/pause focused
    QTRY_VERIFY(videoConfigured());
    QVERIFY(m_fixture.saveScreenshot(u"fullscreen-movie-overlay"_s));
}

void TestFullscreenScreenshots::liveOverlayAndPicker()
{
    ChannelsScreen *screen = m_fixture.open(
        PlaylistContentType::live, "/live.m3u", 1280, 720, {QStringLiteral("libmpv"), QStringLiteral("null")});
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(screen->player()->position() > 1s, 15000);
    QTRY_VERIFY(videoConfigured());
    screen->openFullscreenPlayer();
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    QVERIFY(player->controlsVisible());
    QVERIFY(videoConfigured());
    QTRY_VERIFY(player->nowNext()->hasNow()); // what is on now and next, over the controls
    QVERIFY(m_fixture.saveScreenshot(u"fullscreen-live-overlay"_s));

    tap(window(), Qt::Key_Down);
    QTRY_VERIFY(player->pickerOpen());
    QTest::qWait(300); // the dialog has faded in
    QVERIFY(m_fixture.saveScreenshot(u"fullscreen-channel-picker"_s));
    tap(window(), Qt::Key_Escape);
    QTRY_VERIFY(!player->pickerOpen());

    // Back in the preview, libmpv still draws: the render context never went away.
    QVERIFY(m_fixture.leaveFullscreen());
    const auto position = screen->player()->position();
    QTRY_VERIFY(screen->player()->position() > position + 1s);
    QVERIFY(videoConfigured());
}

QTEST_MAIN(TestFullscreenScreenshots)
#include "tst_fullscreenscreenshots.moc"
