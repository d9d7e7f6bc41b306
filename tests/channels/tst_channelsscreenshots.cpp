#include "channels/channelcatalogue.h"
#include "channels/channelnavigation.h"
#include "channels/guidegrid.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "guide/programmenownext.h"
#include "channelsviewfixture.h"
#include "tvtestview.h"

#include <QQuickWindow>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tvtest::find;
using tvtest::tap;

// Draws the channels screen with real video under X (Xvfb in the test run) and saves what it
// looks like as PNG files in the build folder, for people to look at: the wide live layout,
// the stacked one (both with what is on now and next, from the playlist's guide, which knows
// the first two categories), the poster grid and the player settings sheet. Nothing here
// compares pixels.
class TestChannelsScreenshots : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void liveLayouts_data();
    void liveLayouts();
    void posterGrid();
    void guideGrid();
    void settingsSheet();

private:
    // Opens a live screen with a video output and waits until its picture moves.
    bool openLive(int width, int height);
    bool save(const QString &name) { return m_fixture.saveScreenshot(name); }

    ChannelsViewFixture m_fixture;
};

void TestChannelsScreenshots::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QVERIFY(m_fixture.setUp());
    m_fixture.servePlaylist("/live.m3u",
        m_fixture.liveEntries({u"News"_s, u"Sports"_s, u"Kids"_s, u"Music"_s, u"Documentaries"_s, u"Cinema"_s,
                                  u"Regional"_s, u"International"_s},
            12),
        "x-tvg-url=\"/guide.xml\"");
    QStringList guideChannels;
    for (int i = 1; i <= 24; ++i)
        guideChannels.append(u"ch%1"_s.arg(i));
    m_fixture.server.setResponse("/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide(
             ChannelsViewFixture::programmesAround(QDateTime::currentDateTimeUtc(), guideChannels))});
    m_fixture.servePlaylist("/movies.m3u", m_fixture.movieEntries({u"Drama"_s, u"Comedy"_s, u"Action"_s}, 12));
}

void TestChannelsScreenshots::cleanup()
{
    m_fixture.close();
}

bool TestChannelsScreenshots::openLive(int width, int height)
{
    ChannelsScreen *screen = m_fixture.open(
        PlaylistContentType::live, "/live.m3u", width, height, {QStringLiteral("libmpv"), QStringLiteral("null")});
    return screen && QTest::qWaitFor([screen] { return screen->player()->position() > 1s; }, 15000);
}

void TestChannelsScreenshots::liveLayouts_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("name");
    QTest::addRow("wide") << 1280 << 720 << u"channels-live-wide"_s;
    QTest::addRow("stacked") << 720 << 900 << u"channels-live-stacked"_s;
}

void TestChannelsScreenshots::liveLayouts()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, name);
    QVERIFY(openLive(width, height));
    ChannelsScreen *screen = m_fixture.screen();
    // Two rows down: the highlight rests there and the zap plays it.
    tap(m_fixture.view(), Qt::Key_Down);
    tap(m_fixture.view(), Qt::Key_Down);
    QTRY_VERIFY(screen->playback()->currentChannel()
        && screen->playback()->currentChannel()->channelUrl == screen->catalogue()->visibleChannels()->urlAt(2));
    QTRY_VERIFY(!screen->playback()->openingStream() && screen->player()->position() > 1s);
    QTRY_VERIFY(screen->nowNext()->hasNow());
    QVERIFY(save(name));
}

void TestChannelsScreenshots::posterGrid()
{
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::movies, "/movies.m3u", 1280, 720);
    QVERIFY(screen);
    QVERIFY(m_fixture.waitForPosterFocus());
    tap(m_fixture.view(), Qt::Key_Right); // the second poster, grown and outlined
    // Wait for the posters in view.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            int ready = 0;
            QList<QQuickItem *> pending {m_fixture.layout()};
            while (!pending.isEmpty()) {
                QQuickItem *item = pending.takeFirst();
                ready += item->objectName() == u"posterPicture"_s && item->isVisible();
                pending.append(item->childItems());
            }
            return ready >= 12;
        }(),
        10000);
    QVERIFY(save(u"channels-movies-grid"_s));
}

void TestChannelsScreenshots::guideGrid()
{
    QVERIFY(openLive(1280, 720));
    ChannelsScreen *screen = m_fixture.screen();
    QTRY_VERIFY_WITH_TIMEOUT(screen->guideGrid()->isAvailable(), 20000);
    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_VERIFY(screen->guideGrid()->isOpen());
    // Down a row and on to the next programme: a focused cell away from the first.
    tap(m_fixture.view(), Qt::Key_Down);
    tap(m_fixture.view(), Qt::Key_Right);
    QTRY_COMPARE(screen->guideGrid()->focusedChannelName(), u"News 2"_s);
    QTest::qWait(400); // the logos in view
    QVERIFY(save(u"channels-guide-grid"_s));
}

void TestChannelsScreenshots::settingsSheet()
{
    QVERIFY(openLive(1280, 720));
    m_fixture.screen()->settings()->chooseVolume(70);
    tap(m_fixture.view(), Qt::Key_Menu);
    QTRY_VERIFY(m_fixture.screen()->settings()->sheetOpen());
    QTRY_VERIFY(find(m_fixture.view()->contentItem(), u"fit Fit"_s)->hasActiveFocus());
    QTest::qWait(400); // the sheet has risen
    QVERIFY(save(u"channels-player-settings"_s));
}

QTEST_MAIN(TestChannelsScreenshots)
#include "tst_channelsscreenshots.moc"
