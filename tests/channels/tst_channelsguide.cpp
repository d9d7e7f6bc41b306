#include "channels/channelcatalogue.h"
#include "channels/channelnavigation.h"
#include "channels/playbackcontroller.h"
#include "channelsviewfixture.h"
#include "core/debuglog.h"
#include "fullscreen/fullscreenchannelplayer.h"
#include "guide/guidesources.h"
#include "guide/programmenownext.h"
#include "playlist/playlistcache.h"
#include "tvtestview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Programme = ChannelsViewFixture::Programme;
using tvtest::find;
using tvtest::tap;

namespace {

// Now, to the second: the precision of guide times.
QDateTime wholeSecondNow()
{
    // Subtracting the millisecond part rounds down: 12:00:05.730 becomes 12:00:05.000. Times
    // written to the guide and the times expected on screen then come from the same whole second.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return now.addMSecs(-now.time().msec());
}

// A missing item yields a marker such as "<no nowTitle>" instead of an empty string, so a failed
// comparison names the item and can't be mistaken for an empty text.
QString text(QQuickItem *root, const QString &objectName)
{
    QQuickItem *item = root ? find(root, objectName) : nullptr;
    return item ? item->property("text").toString() : u"<no %1>"_s.arg(objectName);
}

// isVisible() also takes the ancestors into account, so an item inside a hidden pane counts as not
// shown. A missing item counts as not shown too, so a negated check doesn't prove that the item
// exists.
bool shown(QQuickItem *root, const QString &objectName)
{
    QQuickItem *item = root ? find(root, objectName) : nullptr;
    return item && item->isVisible();
}

} // namespace

// The programme guide on the channels screen's real layout and in the fullscreen player, driven
// with a remote's keys: the playlist names its guide, served from 127.0.0.1 with programmes
// placed around the current time; what the preview, the overlay and the rows show is read
// from their QML items.
class TestChannelsGuide : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each test function and around each row of a
    // data-driven one, while initTestCase() runs once.
    void init();
    void cleanup();

    void previewShowsNowAndNextOfEachChannel();
    void rowsNameTheProgrammeOnAir();
    void programmeEndMovesEverythingOn();
    void overlayShowsNowAndNext();
    void failingGuideShowsNothing_data();
    void failingGuideShowsNothing();
    void refreshedPlaylistBringsItsOwnGuide();
    void otherGuideSourcesDropTheGuideShown();
    void staleGuideStaysWhenItsCheckFails();

private:
    // Returns null when the screen doesn't open or no channel starts within ten seconds; callers
    // must check this before they use the screen.
    ChannelsScreen *openLive(const QByteArray &path);
    [[nodiscard]] QQuickItem *preview() const { return find(m_fixture.layout(), u"previewNowNext"_s); }
    // The delegate of a row of the channel list, or null while it has none.
    [[nodiscard]] QQuickItem *row(int index) const;
    [[nodiscard]] QString playingUrl() const
    {
        const std::optional<M3UChannel> &current = m_fixture.screen()->playback()->currentChannel();
        return current ? current->channelUrl : QString();
    }
    // Down once in the channel list, and the zap that follows.
    bool zapDown();
    // Formats with the same localTime() as the code under test, so the expected text doesn't
    // depend on the time zone of the machine.
    static QString times(const QDateTime &start, const QDateTime &stop)
    {
        return ProgrammeNowNext::localTime(start) + u" – "_s + ProgrammeNowNext::localTime(stop);
    }

    ChannelsViewFixture m_fixture;
    // The base of the programme times in a test, taken once in init(). Expected values must be
    // computed from it, not from a new reading of the clock, or they would drift from the guide
    // that was served.
    QDateTime m_now;
    // Filled by the log observer and emptied before each test, so that a count of matching lines
    // concerns the current test alone.
    QStringList m_log;
};

void TestChannelsGuide::initTestCase()
{
    QVERIFY(m_fixture.setUp());
    m_fixture.timings.controlsHide = 60s; // the overlay stays while it is read
    zentavo::setLogObserver([this](const QString &line) { m_log.append(line); });
}

void TestChannelsGuide::init()
{
    m_now = wholeSecondNow();
    m_log.clear();
    // Three news channels: two in the guide, the third not; a relative guide URL.
    m_fixture.servePlaylist("/lists/live.m3u", m_fixture.liveEntries({u"News"_s}, 3), "x-tvg-url=\"epg/guide.xml\"");
    // The relative "epg/guide.xml" resolves against /lists/live.m3u, which gives this path. The
    // spans fix the progress expected later: ch1 is 20 minutes into 60, a third, and ch2 is 60
    // minutes into 120, a half.
    m_fixture.server.setResponse("/lists/epg/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide({
             {u"ch1"_s, m_now.addSecs(-20 * 60), m_now.addSecs(40 * 60), u"Morning News"_s},
             {u"ch1"_s, m_now.addSecs(40 * 60), m_now.addSecs(50 * 60), u"Weather"_s},
             {u"ch2"_s, m_now.addSecs(-3600), m_now.addSecs(3600), u"Match of the Day"_s},
             {u"ch2"_s, m_now.addSecs(3600), m_now.addSecs(7200), u"Highlights"_s},
         })});
}

void TestChannelsGuide::cleanup()
{
    m_fixture.close();
    m_fixture.server.clearRequests();
    // The server and the fixture live on through all tests, so files left on disk would otherwise
    // carry over into the next one.
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

ChannelsScreen *TestChannelsGuide::openLive(const QByteArray &path)
{
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::live, path);
    // The null check comes first, so the lambda never runs without a screen. The wait covers
    // playback only, not the guide.
    if (!screen || !QTest::qWaitFor([screen] { return screen->playback()->currentChannel().has_value(); }, 10000))
        return nullptr;
    return screen;
}

QQuickItem *TestChannelsGuide::row(int index) const
{
    QQuickItem *list = find(m_fixture.layout(), u"Channel list"_s);
    QQuickItem *item = nullptr;
    // The list is reached by name through the meta-object, as its C++ class is not part of Qt's
    // public API. Ask for the row again at each use, since a view may create and destroy its
    // delegates.
    if (list)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
    return item;
}

bool TestChannelsGuide::zapDown()
{
    ChannelCatalogue *catalogue = m_fixture.screen()->catalogue();
    // Read before the key press, because Down moves the highlight. The caller must make sure that
    // a row follows the current one.
    const int next = catalogue->focusedChannelIndex() + 1;
    tap(m_fixture.view(), Qt::Key_Down);
    const QString url = catalogue->visibleChannels()->urlAt(next);
    // The zap is delayed after the key press, so this polls until the channel is playing, and
    // gives false after ten seconds.
    return QTest::qWaitFor([this, &url] { return playingUrl() == url; }, 10000);
}

void TestChannelsGuide::previewShowsNowAndNextOfEachChannel()
{
    QVERIFY(openLive("/lists/live.m3u"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(preview(), u"nowTitle"_s), 10000);
    QCOMPARE(m_fixture.requestsFor("/lists/epg/guide.xml"), 1);
    QQuickItem *pane = preview();
    QCOMPARE(text(pane, u"nowTitle"_s), u"Morning News"_s);
    QCOMPARE(text(pane, u"nowTimes"_s), times(m_now.addSecs(-20 * 60), m_now.addSecs(40 * 60)));
    QCOMPARE(text(pane, u"nextTitle"_s), u"Weather"_s);
    QCOMPARE(text(pane, u"nextStart"_s), u"Next "_s + ProgrammeNowNext::localTime(m_now.addSecs(40 * 60)));
    // A third of the way through.
    const qreal done = find(pane, u"nowProgressDone"_s)->width() / find(pane, u"nowProgress"_s)->width();
    // 20 of 60 minutes is 0.33. The upper bound of 0.4 is reached at 24 minutes, which leaves a
    // slow run about four minutes.
    QVERIFY2(done > 0.3 && done < 0.4, qPrintable(QString::number(done)));

    QVERIFY(zapDown());
    QTRY_COMPARE(text(pane, u"nowTitle"_s), u"Match of the Day"_s);
    QCOMPARE(text(pane, u"nowTimes"_s), times(m_now.addSecs(-3600), m_now.addSecs(3600)));
    QCOMPARE(text(pane, u"nextTitle"_s), u"Highlights"_s);
    const qreal half = find(pane, u"nowProgressDone"_s)->width() / find(pane, u"nowProgress"_s)->width();
    // One of two hours is 0.5; the bound of 0.55 is reached six minutes later.
    QVERIFY2(half > 0.45 && half < 0.55, qPrintable(QString::number(half)));

    // Not in the guide: nothing more than without one.
    QVERIFY(zapDown());
    QTRY_VERIFY(!pane->isVisible());
    QVERIFY(!m_fixture.screen()->nowNext()->hasNow());
    QVERIFY(!m_fixture.screen()->nowNext()->hasNext());

    // And back up to one that is.
    tap(m_fixture.view(), Qt::Key_Up);
    // No wait for playback here: the polling itself covers the zap delay.
    QTRY_VERIFY(pane->isVisible());
    QTRY_COMPARE(text(pane, u"nowTitle"_s), u"Match of the Day"_s);
}

void TestChannelsGuide::rowsNameTheProgrammeOnAir()
{
    ChannelsScreen *screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    // Tests the delegate for null first, since it may not exist yet while this polls. Once the
    // first row has its title, the guide is in, and the other rows are compared without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(row(0) && row(0)->property("detail").toString() == u"Morning News"_s, 10000);
    QCOMPARE(row(1)->property("detail").toString(), u"Match of the Day"_s);
    QCOMPARE(row(2)->property("detail").toString(), QString());
    QVERIFY(shown(row(0), u"rowDetail"_s));
    QVERIFY(!shown(row(2), u"rowDetail"_s));
    // The rows keep their height, with or without a second line.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(row(i)->height(), screen->navigation()->rowHeight());
    // The name stays where it was on a row without a programme.
    QQuickItem *name = find(row(2), u"rowName"_s);
    const QPointF centre = name->mapToItem(row(2), QPointF(0, name->height() / 2));
    // Compares vertical centres in the row's own coordinates; one pixel is allowed for rounding.
    QVERIFY(qAbs(centre.y() - row(2)->height() / 2) <= 1);
}

void TestChannelsGuide::programmeEndMovesEverythingOn()
{
    // The first channel's programme ends a few seconds after the screen opens.
    const QDateTime end = m_now.addSecs(4);
    // Replaces the guide from init() and so must come before the screen opens. The programmes
    // follow without gaps, so at the change "Up Next" becomes current and "Later" takes its place
    // as next.
    m_fixture.server.setResponse("/lists/epg/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide({
             {u"ch1"_s, m_now.addSecs(-30 * 60), end, u"Ending Soon"_s},
             {u"ch1"_s, end, end.addSecs(1800), u"Up Next"_s},
             {u"ch1"_s, end.addSecs(1800), end.addSecs(3600), u"Later"_s},
         })});
    QVERIFY(openLive("/lists/live.m3u"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(preview(), u"nowTitle"_s), 10000);
    QQuickItem *pane = preview();
    if (QDateTime::currentDateTimeUtc() < end) { // a loaded machine may have got here later
        QCOMPARE(text(pane, u"nowTitle"_s), u"Ending Soon"_s);
        QCOMPARE(text(pane, u"nextTitle"_s), u"Up Next"_s);
        QCOMPARE(row(0)->property("detail").toString(), u"Ending Soon"_s);
    }
    // Nothing is pressed or reloaded in between: the passing of the end time alone must bring the
    // change. The timeout leaves ample room beyond the four seconds.
    QTRY_COMPARE_WITH_TIMEOUT(text(pane, u"nowTitle"_s), u"Up Next"_s, 15000);
    QCOMPARE(text(pane, u"nowTimes"_s), times(end, end.addSecs(1800)));
    QCOMPARE(text(pane, u"nextTitle"_s), u"Later"_s);
    QTRY_COMPARE(row(0)->property("detail").toString(), u"Up Next"_s);
    // Progress starts over with the new programme: 5% of its 1800 seconds is 90 seconds, well
    // above the time the polling needs.
    QCOMPARE(find(pane, u"nowProgressDone"_s)->width() < find(pane, u"nowProgress"_s)->width() * 0.05, true);
}

void TestChannelsGuide::overlayShowsNowAndNext()
{
    ChannelsScreen *screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(screen->nowNext()->hasNow(), 10000);
    tap(m_fixture.view(), Qt::Key_Return);
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    QQuickItem *route = qobject_cast<QQuickItem *>(player->parent()); // the player's view
    QQuickItem *overlay = find(route, u"overlayNowNext"_s);
    QVERIFY(overlay);
    QVERIFY(player->controlsVisible());
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(text(overlay, u"nowTitle"_s), u"Morning News"_s);
    QCOMPARE(text(overlay, u"nowTimes"_s), times(m_now.addSecs(-20 * 60), m_now.addSecs(40 * 60)));
    QCOMPARE(text(overlay, u"nextTitle"_s), u"Weather"_s);

    // Channel down: the next channel, and its programmes.
    tap(m_fixture.view(), Qt::Key_ChannelDown);
    QTRY_COMPARE(player->activeChannelName(), u"News 2"_s);
    QTRY_COMPARE(text(overlay, u"nowTitle"_s), u"Match of the Day"_s);
    QCOMPARE(text(overlay, u"nextTitle"_s), u"Highlights"_s);
    tap(m_fixture.view(), Qt::Key_ChannelDown);
    QTRY_COMPARE(player->activeChannelName(), u"News 3"_s);
    QTRY_VERIFY(!player->nowNext()->hasNow());
    QVERIFY(!overlay->isVisible());
}

void TestChannelsGuide::failingGuideShowsNothing_data()
{
    // The header is the attribute text put into the playlist, the path is what the server should
    // be asked for. The rows also vary the attribute's name, and an empty path means that no guide
    // request is expected.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("guidePath");
    QTest::newRow("no guide named") << QByteArray() << QByteArray();
    QTest::newRow("guide missing") << QByteArray("url-tvg=\"/gone.xml\"") << QByteArray("/gone.xml");
    QTest::newRow("HTML instead of a guide") << QByteArray("tvg-url=\"/portal.xml\"") << QByteArray("/portal.xml");
}

void TestChannelsGuide::failingGuideShowsNothing()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, guidePath);
    // A playlist of its own: the process keeps the last one in memory.
    const QByteArray playlist = "/plain/" + QByteArray(QTest::currentDataTag()).replace(' ', '-') + ".m3u";
    // The path is built from the row's name: "guide missing" gives /plain/guide-missing.m3u.
    m_fixture.servePlaylist(playlist, m_fixture.liveEntries({u"News"_s}, 3), header);
    m_fixture.server.setResponse("/portal.xml", {.body = "<!DOCTYPE html><html><body>Sign in</body></html>"});
    ChannelsScreen *screen = openLive(playlist);
    QVERIFY(screen);
    // Waits for the failure to be logged. Without this the checks below could pass merely because
    // the guide had not been answered yet.
    if (!guidePath.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_log.filter(u"was not updated"_s).size() == 1, qPrintable(m_log.join(u'\n')), 10000);
    QCOMPARE(m_fixture.requestsFor(guidePath), guidePath.isEmpty() ? 0 : 1);
    // A guide that fails must not count as a failed playlist: the channels stay listed, and
    // zapping still works.
    QVERIFY(!screen->catalogue()->hasLoadError());
    QCOMPARE(screen->catalogue()->visibleChannels()->count(), 3);
    QVERIFY(!preview()->isVisible());
    QTRY_VERIFY(row(0));
    QCOMPARE(row(0)->property("detail").toString(), QString());
    QVERIFY(zapDown());
    QVERIFY(!preview()->isVisible());
}

void TestChannelsGuide::refreshedPlaylistBringsItsOwnGuide()
{
    // The first list's guide answers late: by then the list has been refreshed and names
    // another guide, which alone may show.
    m_fixture.server.setResponse("/lists/epg/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide({{u"ch1"_s, m_now.addSecs(-60), m_now.addSecs(3600), u"Old"_s}}),
            .headerDelay = 1500ms});
    m_fixture.server.setResponse("/lists/epg/new.xml",
        {.body = ChannelsViewFixture::xmltvGuide({{u"ch1"_s, m_now.addSecs(-60), m_now.addSecs(3600), u"New"_s}})});
    ChannelsScreen *screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    // The first guide must have been requested before the playlist changes; otherwise there would
    // be no late answer and the test would prove nothing.
    QTRY_COMPARE(m_fixture.requestsFor("/lists/epg/guide.xml"), 1);
    m_fixture.servePlaylist("/lists/live.m3u", m_fixture.liveEntries({u"News"_s}, 3), "x-tvg-url=\"epg/new.xml\"");
    screen->catalogue()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(screen->nowNext()->nowTitle() == u"New"_s, 10000);
    QTRY_COMPARE(text(preview(), u"nowTitle"_s), u"New"_s);

    // The late guide arrives, is kept for later, and changes nothing here.
    const QString oldCopy = zentavo::_guideCacheFile(m_fixture.url(u"/lists/epg/guide.xml"_s).toString());
    // The cached file is the sign that the late answer has been handled. The pause after it gives
    // a wrong update time to reach the screen before the titles are compared.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(oldCopy), 10000);
    QTest::qWait(500);
    QCOMPARE(screen->nowNext()->nowTitle(), u"New"_s);
    QCOMPARE(row(0)->property("detail").toString(), u"New"_s);
}

void TestChannelsGuide::otherGuideSourcesDropTheGuideShown()
{
    ChannelsScreen *screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(shown(preview(), u"nowTitle"_s), 10000);
    QCOMPARE(text(preview(), u"nowTitle"_s), u"Morning News"_s);

    // The refreshed list names another guide, which answers late: meanwhile no guide shows.
    m_fixture.server.setResponse("/lists/epg/other.xml",
        {.body = ChannelsViewFixture::xmltvGuide({{u"ch1"_s, m_now.addSecs(-60), m_now.addSecs(3600), u"Other"_s}}),
            .headerDelay = 1500ms});
    m_fixture.servePlaylist("/lists/live.m3u", m_fixture.liveEntries({u"News"_s}, 3), "x-tvg-url=\"epg/other.xml\"");
    screen->catalogue()->refresh();
    // The 1500 ms delay of the new guide keeps this state up long enough for polling to see it;
    // with an instant answer the gap could pass between two polls.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->nowNext()->hasNow(), 10000);
    QVERIFY(!preview()->isVisible());
    QCOMPARE(row(0)->property("detail").toString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(text(preview(), u"nowTitle"_s), u"Other"_s, 10000);
    QTRY_COMPARE(row(0)->property("detail").toString(), u"Other"_s);
}

void TestChannelsGuide::staleGuideStaysWhenItsCheckFails()
{
    ChannelsScreen *screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(screen->nowNext()->nowTitle() == u"Morning News"_s, 10000);
    // Closes only the screen. The cached guide stays on disk, as cleanup() has not run yet, and
    // the second opening depends on it.
    m_fixture.close();

    // Half a day later the copy is checked, and the guide server closes the connection without
    // a word: the copy shows, and stays.
    const QString url = m_fixture.url(u"/lists/epg/guide.xml"_s).toString();
    QFile validators(zentavo::_guideCacheFile(url) + u".validators"_s);
    // setFileTime() needs an open file, and ReadWrite keeps the contents, where WriteOnly alone
    // would truncate them.
    QVERIFY(validators.open(QIODevice::ReadWrite));
    // Backdating the file by 13 hours stands in for the waiting, and makes the copy due for a
    // check at the next opening.
    QVERIFY(validators.setFileTime(QDateTime::currentDateTime().addSecs(-13 * 3600), QFileDevice::FileModificationTime));
    validators.close();
    m_fixture.server.setResponse("/lists/epg/guide.xml", {.headerDelay = 500ms, .raw = QByteArray()});
    // Drops the request from the first opening, so that the count below shows that the check
    // really took place.
    m_fixture.server.clearRequests();
    screen = openLive("/lists/live.m3u");
    QVERIFY(screen);
    QTRY_COMPARE_WITH_TIMEOUT(text(preview(), u"nowTitle"_s), u"Morning News"_s, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_log.filter(u"was not updated"_s).size() == 1, 10000);
    // (libcurl tries once more on a fresh connection when a kept-alive one closes unanswered.)
    QVERIFY(m_fixture.requestsFor("/lists/epg/guide.xml") >= 1);
    // Compared again after the logged failure: the earlier match shows that the copy appears, this
    // one that the failed check didn't remove it.
    QCOMPARE(text(preview(), u"nowTitle"_s), u"Morning News"_s);
    QCOMPARE(row(0)->property("detail").toString(), u"Morning News"_s);
}

// Supplies main() with an application object. The .moc file has to be included after the class,
// because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestChannelsGuide)
#include "tst_channelsguide.moc"
