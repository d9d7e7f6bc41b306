#include "channels/channelcatalogue.h"
#include "channels/guidegrid.h"
#include "channels/playbackcontroller.h"
#include "channelsviewfixture.h"
#include "guide/programmenownext.h"
#include "playlist/playlistcache.h"
#include "tvtestview.h"

#include <QDir>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>

using namespace Qt::StringLiterals;
using Programme = ChannelsViewFixture::Programme;
using tvtest::find;
using tvtest::tap;

namespace {

// The half hour now falls in: the guide below is laid out on half hours from it.
QDateTime halfHourNow()
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds - seconds % GuideGrid::kHalfHour, Qt::UTC);
}

// Every item under root with this object name, in tree order.
QList<QQuickItem *> findAll(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> pending {root};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (item->objectName() == objectName)
            found.append(item);
        pending.append(item->childItems());
    }
    return found;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace

// The guide grid on the channels screen's real layout, driven with a remote's keys and the
// mouse: the playlist names a guide served from 127.0.0.1 whose programmes sit on half hours
// around now; which cell is focused is read from the grid's QML cells.
class TestGuideGrid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opens_data();
    void opens();
    void arrowsMoveThroughProgrammesAndChannels();
    void selectPlaysTheFocusedChannel();
    void listOfEveryKindShowsItsLiveChannels();
    void clickFocusesAndClickAgainPlays();
    void opensOverTheFullscreenPlayer_data();
    void opensOverTheFullscreenPlayer();
    void playlistWithoutGuideHasNoGrid();
    void tenThousandChannelsBuildOnlyTheRowsInSight();

    // Catch-up: past programmes from the channel's archive.
    void pastProgrammeInTheArchivePlaysFromItsStart();
    void outsideTheArchivePlaysLive();
    void failingArchiveOffersLive();

private:
    // Opens the list at path in a section and waits until its guide offers the grid.
    ChannelsScreen *openWithGuide(const QByteArray &path, PlaylistContentType section = PlaylistContentType::live);
    [[nodiscard]] GuideGrid *grid() const { return m_fixture.screen()->guideGrid(); }
    // The rows of the grid shown (on the channels screen or over the fullscreen player), or of
    // the channels screen's while none is.
    [[nodiscard]] QQuickItem *rows() const;
    // The title of the one focused cell in the grid's view; "" when none is, "<n cells>" when
    // several are.
    [[nodiscard]] QString focusedCell() const;
    [[nodiscard]] QQuickItem *rowItem(int index) const;
    [[nodiscard]] QQuickItem *channelList() const { return find(m_fixture.layout(), u"Channel list"_s); }
    [[nodiscard]] QString playingUrl() const
    {
        const std::optional<M3UChannel> &current = m_fixture.screen()->playback()->currentChannel();
        return current ? current->channelUrl : QString();
    }

    // The list "/lists/catchup.m3u": "Archive 1" keeps two days of programmes under
    // /s/archive/, "Plain 2" has no archive, "Broken 3" names an archive that is not there.
    void serveCatchupList();
    // The cell of the focused row titled title, or null.
    [[nodiscard]] QQuickItem *cell(int row, const QString &title) const;
    [[nodiscard]] int requestsStartingWith(const QByteArray &prefix) const;
    [[nodiscard]] qint64 at(int minutes) const { return m_base.addSecs(minutes * 60).toSecsSinceEpoch(); }

    ChannelsViewFixture m_fixture;
    QDateTime m_base;
};

void TestGuideGrid::initTestCase()
{
    QVERIFY(m_fixture.setUp());
}

void TestGuideGrid::init()
{
    m_base = halfHourNow();
    const auto at = [this](int minutes) { return m_base.addSecs(minutes * 60); };
    // Three news channels: two in the guide, the third not.
    m_fixture.servePlaylist("/lists/live.m3u", m_fixture.liveEntries({u"News"_s}, 3), "x-tvg-url=\"/epg/guide.xml\"");
    m_fixture.server.setResponse("/epg/guide.xml",
        {.body = ChannelsViewFixture::xmltvGuide({
             {u"ch1"_s, at(-60), at(0), u"Early News"_s},
             {u"ch1"_s, at(0), at(60), u"Morning News"_s, u"The headlines at the top of the hour."_s},
             {u"ch1"_s, at(60), at(90), u"Weather"_s},
             {u"ch1"_s, at(90), at(180), u"Late News"_s},
             {u"ch2"_s, at(-30), at(90), u"Match of the Day"_s},
             {u"ch2"_s, at(90), at(150), u"Highlights"_s},
         })});
}

void TestGuideGrid::cleanup()
{
    m_fixture.close();
    m_fixture.server.clearRequests();
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

ChannelsScreen *TestGuideGrid::openWithGuide(const QByteArray &path, PlaylistContentType section)
{
    ChannelsScreen *screen = m_fixture.open(section, path);
    if (!screen || !QTest::qWaitFor([screen] { return screen->playback()->currentChannel().has_value(); }, 10000))
        return nullptr;
    if (!QTest::qWaitFor([screen] { return screen->guideGrid()->isAvailable(); }, 20000))
        return nullptr;
    return screen;
}

QQuickItem *TestGuideGrid::rows() const
{
    const QList<QQuickItem *> grids = findAll(m_fixture.view()->contentItem(), u"guideRows"_s);
    for (QQuickItem *grid : grids)
        if (grid->isVisible())
            return grid;
    return find(m_fixture.layout(), u"guideRows"_s);
}

QString TestGuideGrid::focusedCell() const
{
    QStringList titles;
    for (QQuickItem *cell : findAll(rows(), u"guideCell"_s))
        if (cell->property("focused").toBool() && cell->isVisible())
            titles.append(cell->property("title").toString());
    return titles.size() > 1 ? u"<%1 cells>"_s.arg(titles.size()) : titles.value(0);
}

QQuickItem *TestGuideGrid::rowItem(int index) const
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(rows(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
    return item;
}

void TestGuideGrid::opens_data()
{
    QTest::addColumn<int>("key"); // 0: the preview's "Guide" button
    QTest::addColumn<QString>("focusBefore"); // where Back gives the focus back to
    QTest::addRow("Guide key") << int(Qt::Key_Guide) << u"Channel list"_s;
    QTest::addRow("Info key") << int(Qt::Key_Info) << u"Channel list"_s;
    QTest::addRow("Guide button") << 0 << u"guideButton"_s; // a click focuses it
}

void TestGuideGrid::opens()
{
    QFETCH(int, key);
    QFETCH(QString, focusBefore);
    QVERIFY(openWithGuide("/lists/live.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    QQuickItem *button = find(m_fixture.layout(), u"guideButton"_s);
    QVERIFY(button && button->isVisible());
    if (key)
        tap(m_fixture.view(), key);
    else
        click(m_fixture.view(), button);

    QTRY_VERIFY(grid()->isOpen());
    QQuickItem *view = rows();
    QVERIFY(view->isVisible());
    QTRY_VERIFY(view->hasActiveFocus());
    // On the highlighted channel, at its programme on air, with its details.
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);
    QCOMPARE(grid()->focusedChannelName(), u"News 1"_s);
    QCOMPARE(find(m_fixture.layout(), u"guideTitle"_s)->property("text").toString(), u"Morning News"_s);
    QCOMPARE(find(m_fixture.layout(), u"guideTimes"_s)->property("text").toString(),
        ProgrammeNowNext::localTime(m_base) + u" – "_s + ProgrammeNowNext::localTime(m_base.addSecs(3600)));
    QCOMPARE(find(m_fixture.layout(), u"guideDescription"_s)->property("text").toString(),
        u"The headlines at the top of the hour."_s);
    // The span starts at this half hour, with now on it; what ended before is dimmed.
    QCOMPARE(grid()->spanStart(), m_base);
    QVERIFY(find(m_fixture.layout(), u"guideNowLine"_s)->isVisible());

    // Back closes it and gives the focus back where it was.
    tap(m_fixture.view(), Qt::Key_Escape);
    QTRY_VERIFY(!grid()->isOpen());
    QVERIFY(!view->isVisible());
    QTRY_VERIFY(find(m_fixture.layout(), focusBefore)->hasActiveFocus());
    // The screen is still there: Back went to the grid only.
    QVERIFY(m_fixture.layout()->isVisible());
}

void TestGuideGrid::arrowsMoveThroughProgrammesAndChannels()
{
    QVERIFY(openWithGuide("/lists/live.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);

    // Each step: the key, then the focused cell's title and channel.
    struct Step {
        Qt::Key key;
        QString title;
        QString channel;
    };
    const QList<Step> steps {
        {Qt::Key_Right, u"Weather"_s, u"News 1"_s},
        {Qt::Key_Down, u"Match of the Day"_s, u"News 2"_s}, // on air at Weather's start
        {Qt::Key_Down, QString(), u"News 3"_s}, // not in the guide: an empty row
        {Qt::Key_Up, u"Match of the Day"_s, u"News 2"_s},
        {Qt::Key_Up, u"Weather"_s, u"News 1"_s},
        {Qt::Key_Up, u"Weather"_s, u"News 1"_s}, // the first row stays
        {Qt::Key_Right, u"Late News"_s, u"News 1"_s},
        {Qt::Key_Left, u"Weather"_s, u"News 1"_s},
        {Qt::Key_Left, u"Morning News"_s, u"News 1"_s},
        {Qt::Key_Left, u"Early News"_s, u"News 1"_s}, // before the span: it turns back
    };
    for (const Step &step : steps) {
        tap(m_fixture.view(), step.key);
        QTRY_COMPARE(grid()->focusedChannelName(), step.channel);
        QTRY_COMPARE(focusedCell(), step.title);
        QCOMPARE(grid()->focusedTitle(), step.title);
    }
    QCOMPARE(grid()->spanStart(), m_base.addSecs(-3600));
    QCOMPARE(findAll(rowItem(2), u"guideCell"_s).size(), 0);
    // Down from there: the second channel has nothing on yet. On the first, Early News has
    // ended: dimmed; Morning News is on air: not.
    tap(m_fixture.view(), Qt::Key_Down);
    QTRY_COMPARE(grid()->focusedChannelName(), u"News 2"_s);
    QCOMPARE(focusedCell(), QString());
    const QList<QQuickItem *> firstRow = findAll(rowItem(0), u"guideCell"_s);
    QCOMPARE(firstRow.size(), 2);
    for (QQuickItem *cell : firstRow)
        QCOMPARE(cell->opacity() < 1, cell->property("title").toString() == u"Early News"_s);
    tap(m_fixture.view(), Qt::Key_Up);
    QTRY_COMPARE(focusedCell(), u"Early News"_s);

    // Right past the last programme of the span turns it over.
    for (int i = 0; i < 3; ++i)
        tap(m_fixture.view(), Qt::Key_Right);
    QTRY_COMPARE(focusedCell(), u"Late News"_s);
    QCOMPARE(grid()->spanStart(), m_base.addSecs(3600));
    QVERIFY(!find(m_fixture.layout(), u"guideNowLine"_s)->isVisible());
}

void TestGuideGrid::selectPlaysTheFocusedChannel()
{
    QVERIFY(openWithGuide("/lists/live.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    const QString first = playingUrl();
    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_VERIFY(grid()->isOpen());
    tap(m_fixture.view(), Qt::Key_Down);
    QTRY_COMPARE(focusedCell(), u"Match of the Day"_s);
    tap(m_fixture.view(), Qt::Key_Return);

    const QString second = m_fixture.screen()->catalogue()->visibleChannels()->urlAt(1);
    QVERIFY(second != first);
    QTRY_COMPARE_WITH_TIMEOUT(playingUrl(), second, 10000);
    QVERIFY(!grid()->isOpen());
    // The list highlights it and has the focus again.
    QCOMPARE(m_fixture.screen()->catalogue()->focusedChannelIndex(), 1);
    QTRY_VERIFY(channelList()->hasActiveFocus());
}

// In the section of every kind the grid holds the live channels only, opens on the first of
// them after the list's highlight, and Select plays the one chosen wherever it sits in the list.
void TestGuideGrid::listOfEveryKindShowsItsLiveChannels()
{
    m_fixture.servePlaylist("/lists/mixed.m3u",
        m_fixture.movieEntries({u"Films"_s}, 2) + m_fixture.liveEntries({u"News"_s}, 3), "x-tvg-url=\"/epg/guide.xml\"");
    QVERIFY(openWithGuide("/lists/mixed.m3u", PlaylistContentType::all));
    ChannelListModel *list = m_fixture.screen()->catalogue()->visibleChannels();
    int news2 = -1;
    for (int row = 0; row < list->count(); ++row)
        if (list->at(row).channelName == u"News 2"_s)
            news2 = row;
    QVERIFY(news2 > 1); // after the films
    QTRY_VERIFY(channelList()->hasActiveFocus());
    QCOMPARE(m_fixture.screen()->catalogue()->focusedChannelIndex(), 0); // a film

    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_VERIFY(grid()->isOpen());
    QCOMPARE(grid()->count(), 3);
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);
    QCOMPARE(grid()->focusedChannelName(), u"News 1"_s);
    QTRY_VERIFY(rowItem(1));
    QCOMPARE(rowItem(1)->property("number").toInt(), news2 + 1); // the list's numbers
    tap(m_fixture.view(), Qt::Key_Down);
    QTRY_COMPARE(focusedCell(), u"Match of the Day"_s);
    QCOMPARE(grid()->focusedChannelName(), u"News 2"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(playingUrl(), list->urlAt(news2), 10000);
    QCOMPARE(m_fixture.screen()->catalogue()->focusedChannelIndex(), news2);
}

void TestGuideGrid::clickFocusesAndClickAgainPlays()
{
    QVERIFY(openWithGuide("/lists/live.m3u"));
    tap(m_fixture.view(), Qt::Key_Info);
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);
    QQuickItem *highlights = nullptr;
    QTRY_VERIFY(rowItem(1));
    for (QQuickItem *cell : findAll(rowItem(1), u"guideCell"_s))
        if (cell->property("title").toString() == u"Highlights"_s)
            highlights = cell;
    QVERIFY(highlights);
    click(m_fixture.view(), highlights);
    QTRY_COMPARE(focusedCell(), u"Highlights"_s);
    QCOMPARE(grid()->focusedChannelName(), u"News 2"_s);
    QVERIFY(grid()->isOpen());

    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50); // not a double click
    click(m_fixture.view(), highlights);
    QTRY_VERIFY(!grid()->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(playingUrl(), m_fixture.screen()->catalogue()->visibleChannels()->urlAt(1), 10000);
}

void TestGuideGrid::opensOverTheFullscreenPlayer_data()
{
    QTest::addColumn<int>("key"); // 0: the overlay's "Guide" button
    QTest::addRow("Guide key") << int(Qt::Key_Guide);
    QTest::addRow("Info key") << int(Qt::Key_Info);
    QTest::addRow("Guide button") << 0;
}

void TestGuideGrid::opensOverTheFullscreenPlayer()
{
    QFETCH(int, key);
    QVERIFY(openWithGuide("/lists/live.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    tap(m_fixture.view(), Qt::Key_Return); // the playing channel goes fullscreen
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    auto *node = qobject_cast<QQuickItem *>(player->parent()); // the player's view
    QQuickItem *button = find(node, u"Guide"_s);
    QVERIFY(button);
    if (key) {
        tap(m_fixture.view(), key);
    } else {
        player->showControls();
        QTRY_VERIFY(button->isVisible());
        click(m_fixture.view(), button);
    }
    QTRY_VERIFY(grid()->isOpen());
    QTRY_VERIFY(rows()->hasActiveFocus());
    QVERIFY(node->isAncestorOf(rows()));
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);

    // Back closes the grid only: the player stays, with the focus.
    tap(m_fixture.view(), Qt::Key_Escape);
    QTRY_VERIFY(!grid()->isOpen());
    QVERIFY(m_fixture.screen()->playback()->fullscreenOpen());
    QTRY_VERIFY(node->hasActiveFocus() || node->isAncestorOf(m_fixture.view()->activeFocusItem()));

    // Select on the second channel plays it in the player.
    tap(m_fixture.view(), key ? key : int(Qt::Key_Guide));
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);
    tap(m_fixture.view(), Qt::Key_Down);
    QTRY_COMPARE(focusedCell(), u"Match of the Day"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    const QString second = m_fixture.screen()->catalogue()->visibleChannels()->urlAt(1);
    QTRY_COMPARE_WITH_TIMEOUT(playingUrl(), second, 10000);
    QCOMPARE(player->activeChannelUrl(), second);
    QVERIFY(!grid()->isOpen());
    QVERIFY(m_fixture.screen()->playback()->fullscreenOpen());
    QTRY_VERIFY(node->hasActiveFocus());

    // A player that closes under its grid takes the grid along: the channels screen has the
    // focus back, on its list.
    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_VERIFY(grid()->isOpen());
    player->close();
    QTRY_VERIFY(!m_fixture.screen()->playback()->fullscreenOpen());
    QVERIFY(!grid()->isOpen());
    QTRY_VERIFY(channelList()->hasActiveFocus());
}

void TestGuideGrid::playlistWithoutGuideHasNoGrid()
{
    m_fixture.servePlaylist("/lists/plain.m3u", m_fixture.liveEntries({u"News"_s}, 3));
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::live, "/lists/plain.m3u");
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(screen->playback()->currentChannel().has_value(), 10000);
    QTRY_VERIFY(channelList()->hasActiveFocus());
    QVERIFY(!find(m_fixture.layout(), u"guideButton"_s)->isVisible());
    for (const int key : {Qt::Key_Guide, Qt::Key_Info}) {
        tap(m_fixture.view(), key);
        QTest::qWait(100);
        QVERIFY(!grid()->isOpen());
        QVERIFY(!rows()->isVisible());
        QVERIFY(channelList()->hasActiveFocus());
    }
    QVERIFY(!screen->openGuide());

    // Nor over the fullscreen player.
    tap(m_fixture.view(), Qt::Key_Return);
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    player->showControls();
    auto *node = qobject_cast<QQuickItem *>(player->parent()); // the player's view
    QTRY_VERIFY(find(node, u"liveControls"_s)->isVisible());
    QVERIFY(!find(node, u"Guide"_s)->isVisible());
    tap(m_fixture.view(), Qt::Key_Guide);
    QTest::qWait(100);
    QVERIFY(!grid()->isOpen());
    QVERIFY(screen->playback()->fullscreenOpen());
}

void TestGuideGrid::tenThousandChannelsBuildOnlyTheRowsInSight()
{
    constexpr int kChannels = 10000;
    QList<Programme> programmes;
    programmes.reserve(kChannels * 2);
    for (int i = 1; i <= kChannels; ++i) {
        const QString id = u"ch%1"_s.arg(i);
        programmes.append({id, m_base.addSecs(-1800), m_base.addSecs(1800), u"Show %1"_s.arg(i)});
        programmes.append({id, m_base.addSecs(1800), m_base.addSecs(5400), u"Next %1"_s.arg(i)});
    }
    m_fixture.servePlaylist("/lists/big.m3u", m_fixture.liveEntries({u"All"_s}, kChannels), "x-tvg-url=\"/epg/big.xml\"");
    m_fixture.server.setResponse("/epg/big.xml", {.body = ChannelsViewFixture::xmltvGuide(programmes)});
    QVERIFY(openWithGuide("/lists/big.m3u"));

    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_COMPARE(focusedCell(), u"Show 1"_s);
    QCOMPARE(grid()->count(), kChannels);
    // Only the rows in sight (and the view's small reserve) exist and asked for programmes.
    const int rowsInSight = int(rows()->height() / 58) + 1;
    const int built = int(findAll(rows(), u"guideRow"_s).size());
    QVERIFY2(built >= rowsInSight && built <= 3 * rowsInSight, qPrintable(QString::number(built)));
    QVERIFY2(grid()->rowsFetched() <= 3 * rowsInSight, qPrintable(QString::number(grid()->rowsFetched())));

    // Down the rows: the view scrolls, still building only what comes into sight.
    for (int i = 0; i < 30; ++i)
        tap(m_fixture.view(), Qt::Key_Down);
    QTRY_COMPARE(grid()->focusedChannelName(), u"All 31"_s);
    QTRY_COMPARE(focusedCell(), u"Show 31"_s);
    QVERIFY(findAll(rows(), u"guideRow"_s).size() <= 3 * rowsInSight);
    QVERIFY2(grid()->rowsFetched() <= 30 + 3 * rowsInSight, qPrintable(QString::number(grid()->rowsFetched())));
}

// --- Catch-up ----------------------------------------------------------------------------

void TestGuideGrid::serveCatchupList()
{
    // Written out: a URL would encode the braces.
    const QString archive = m_fixture.url(u"/s/archive/"_s).toString() + u"{utc}-{utcend}.ts"_s;
    const QString broken = m_fixture.url(u"/gone/"_s).toString() + u"{utc}.ts"_s;
    m_fixture.servePlaylist("/lists/catchup.m3u",
        u"#EXTINF:-1 tvg-id=\"ch1\" catchup=\"default\" catchup-days=\"2\" catchup-source=\"%1\",Archive 1\n%2\n"
        "#EXTINF:-1 tvg-id=\"ch2\",Plain 2\n%3\n"
        "#EXTINF:-1 tvg-id=\"ch3\" catchup=\"default\" catchup-source=\"%4\",Broken 3\n%5\n"_s
            .arg(archive, m_fixture.url(u"/s/1.ts"_s).toString(), m_fixture.url(u"/s/2.ts"_s).toString(), broken,
                m_fixture.url(u"/s/3.ts"_s).toString())
            .toUtf8(),
        "x-tvg-url=\"/epg/catchup.xml\"");
    const auto time = [this](int minutes) { return m_base.addSecs(minutes * 60); };
    m_fixture.server.setResponse("/epg/catchup.xml",
        {.body = ChannelsViewFixture::xmltvGuide({
             {u"ch1"_s, time(-3 * 24 * 60), time(-3 * 24 * 60 + 60), u"Old News"_s}, // older than the archive
             {u"ch1"_s, time(-60), time(0), u"Early News"_s},
             {u"ch1"_s, time(0), time(60), u"Morning News"_s},
             {u"ch2"_s, time(-60), time(0), u"Plain Past"_s},
             {u"ch2"_s, time(0), time(60), u"Plain Now"_s},
             {u"ch3"_s, time(-60), time(0), u"Lost Show"_s},
             {u"ch3"_s, time(0), time(60), u"Broken Now"_s},
         })});
}

QQuickItem *TestGuideGrid::cell(int row, const QString &title) const
{
    QQuickItem *item = rowItem(row);
    for (QQuickItem *found : item ? findAll(item, u"guideCell"_s) : QList<QQuickItem *>())
        if (found->property("title").toString() == title && found->isVisible())
            return found;
    return nullptr;
}

int TestGuideGrid::requestsStartingWith(const QByteArray &prefix) const
{
    int count = 0;
    for (const testsupport::TestHttpServer::Request &request : m_fixture.server.requests())
        count += request.path().startsWith(prefix);
    return count;
}

void TestGuideGrid::pastProgrammeInTheArchivePlaysFromItsStart()
{
    serveCatchupList();
    QVERIFY(openWithGuide("/lists/catchup.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    tap(m_fixture.view(), Qt::Key_Guide);
    QTRY_COMPARE(focusedCell(), u"Morning News"_s);
    QQuickItem *hint = find(m_fixture.layout(), u"guideCatchupHint"_s);
    QVERIFY(!hint->isVisible()); // on air: Select plays the channel live

    // The programme before has ended and is in the archive: marked, and Select plays it.
    tap(m_fixture.view(), Qt::Key_Left);
    QTRY_COMPARE(focusedCell(), u"Early News"_s);
    QTRY_VERIFY(hint->isVisible());
    QVERIFY(cell(0, u"Early News"_s)->property("catchup").toBool());
    QVERIFY(find(cell(0, u"Early News"_s), u"guideCellCatchup"_s)->isVisible());
    QVERIFY(!find(cell(0, u"Morning News"_s), u"guideCellCatchup"_s)->isVisible());
    // A channel without an archive marks nothing.
    QTRY_VERIFY(cell(1, u"Plain Past"_s));
    QVERIFY(!cell(1, u"Plain Past"_s)->property("catchup").toBool());
    QVERIFY(!find(cell(1, u"Plain Past"_s), u"guideCellCatchup"_s)->isVisible());

    tap(m_fixture.view(), Qt::Key_Return);
    const QByteArray path = "/s/archive/" + QByteArray::number(at(-60)) + '-' + QByteArray::number(at(0)) + ".ts";
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.requestsFor(path) > 0, 10000);
    // The fullscreen player shows it as a recording of that programme.
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    PlaybackController *playback = m_fixture.screen()->playback();
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.screen()->player()->playing(), 10000);
    QVERIFY(player->isRecording());
    QCOMPARE(playback->recordingTitle(), u"Early News"_s);
    QCOMPARE(playback->recordingLengthMs(), qint64(3600'000));
    QCOMPARE(playback->currentChannel()->channelName, u"Archive 1"_s);
    auto *node = qobject_cast<QQuickItem *>(player->parent()); // the player's view
    player->showControls();
    QCOMPARE(find(node, u"fullscreenTitle"_s)->property("text").toString(), u"Early News"_s);
    QTRY_VERIFY(find(node, u"recordingControls"_s)->isVisible());
    QVERIFY(!find(node, u"liveControls"_s)->isVisible());
    QCOMPARE(find(node, u"recordingSeekBar"_s)->property("to").toReal(), 3600'000.0);
    QCOMPARE(find(node, u"recordingLengthText"_s)->property("text").toString(), u"1:00:00"_s);
    QTRY_VERIFY(playback->recordingPositionMs() > 0);

    // With the overlay hidden, Right seeks 10 s on: the archive is opened again from there.
    tap(m_fixture.view(), Qt::Key_Escape);
    QTRY_VERIFY(!player->controlsVisible());
    tap(m_fixture.view(), Qt::Key_Right);
    const QByteArray later = "/s/archive/" + QByteArray::number(at(-60) + 10) + '-' + QByteArray::number(at(0)) + ".ts";
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.requestsFor(later) > 0, 10000);
    QTRY_VERIFY(playback->recordingPositionMs() >= 10'000);
    QVERIFY(player->isRecording());
    QCOMPARE(playback->currentChannel()->channelName, u"Archive 1"_s);
    player->showControls();

    // "Live" goes back to the channel live.
    QQuickItem *live = find(node, u"Live"_s);
    QVERIFY(live && live->isVisible());
    const int liveRequests = m_fixture.requestsFor("/s/1.ts");
    click(m_fixture.view(), live);
    QTRY_VERIFY(!player->isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.requestsFor("/s/1.ts") > liveRequests, 10000);
    QTRY_VERIFY(m_fixture.screen()->player()->playing());
    QTRY_VERIFY(find(node, u"liveControls"_s)->isVisible());
    QVERIFY(!find(node, u"recordingControls"_s)->isVisible());

    // On the live channel with an archive, "Restart" plays the programme on air from its start.
    QQuickItem *restart = find(node, u"Restart"_s);
    QTRY_VERIFY(restart && restart->isVisible());
    click(m_fixture.view(), restart);
    const QByteArray onAir = "/s/archive/" + QByteArray::number(at(0)) + '-' + QByteArray::number(at(60)) + ".ts";
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.requestsFor(onAir) > 0, 10000);
    QTRY_VERIFY(player->isRecording());
    QCOMPARE(playback->recordingTitle(), u"Morning News"_s);
    // The preview beneath names the programme and does not call it live.
    QVERIFY(find(m_fixture.layout(), u"previewGroup"_s)->property("text").toString().startsWith(u"Morning News"_s));
    QVERIFY(!find(m_fixture.layout(), u"liveBadge"_s)->property("visible").toBool());
}

void TestGuideGrid::outsideTheArchivePlaysLive()
{
    serveCatchupList();
    QVERIFY(openWithGuide("/lists/catchup.m3u"));
    QTRY_VERIFY(channelList()->hasActiveFocus());
    PlaybackController *playback = m_fixture.screen()->playback();
    struct Case {
        int row;
        qint64 start;
        QString url;
    };
    // A channel without an archive; a programme older than the archive's two days (of the first
    // channel, which plays at first and is left by the first choice).
    for (const Case &choice : {Case {1, at(-60), m_fixture.url(u"/s/2.ts"_s).toString()},
             Case {0, at(-3 * 24 * 60), m_fixture.url(u"/s/1.ts"_s).toString()}}) {
        QVERIFY(m_fixture.screen()->openGuide());
        const int generation = playback->playGeneration();
        grid()->activateCell(choice.row, qreal(choice.start), true);
        QVERIFY(!grid()->isOpen());
        QTRY_VERIFY(playback->playGeneration() > generation);
        QTRY_COMPARE_WITH_TIMEOUT(playingUrl(), choice.url, 10000);
        QVERIFY(!playback->playingRecording());
        QVERIFY(!playback->fullscreenOpen());
    }
    QCOMPARE(requestsStartingWith("/s/archive/"), 0);
}

void TestGuideGrid::failingArchiveOffersLive()
{
    serveCatchupList();
    QVERIFY(openWithGuide("/lists/catchup.m3u"));
    QVERIFY(m_fixture.screen()->openGuide());
    grid()->activateCell(2, qreal(at(-60)), true); // "Lost Show" of "Broken 3"
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    QVERIFY(player);
    PlaybackController *playback = m_fixture.screen()->playback();
    QTRY_VERIFY_WITH_TIMEOUT(playback->hasPlayerError(), 15000);
    QVERIFY(m_fixture.requestsFor("/gone/" + QByteArray::number(at(-60)) + ".ts") > 0);
    auto *node = qobject_cast<QQuickItem *>(player->parent()); // the player's view
    QQuickItem *text = find(node, u"fullscreenErrorText"_s);
    QVERIFY(text->isVisible());
    QCOMPARE(text->property("text").toString(), PlaybackController::kStreamFailure);
    // The recording stays on screen, with "Live" to leave it.
    QVERIFY(player->isRecording());
    QTRY_VERIFY(player->controlsVisible());
    QQuickItem *live = find(node, u"Live"_s);
    QVERIFY(live && live->isVisible());
    click(m_fixture.view(), live);
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.screen()->player()->playing(), 10000);
    QCOMPARE(playingUrl(), m_fixture.url(u"/s/3.ts"_s).toString());
    QVERIFY(!playback->hasPlayerError());
    QVERIFY(!player->isRecording());
}

QTEST_MAIN(TestGuideGrid)
#include "tst_guidegrid.moc"
