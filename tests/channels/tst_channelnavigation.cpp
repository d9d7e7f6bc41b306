#include "channels/channelcatalogue.h"
#include "channels/channelnavigation.h"
#include "channels/channelnumberentry.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "channelsviewfixture.h"
#include "tvtestview.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tvtest::find;
using tvtest::hold;
using tvtest::holdsFocus;
using tvtest::press;
using tvtest::tap;

// The channels screen driven with a remote's keys on its real layout: zapping through the
// channel list, selecting categories, moving between the panes, the search fields, the poster
// grid and the five views. libmpv plays without devices; streams come from 127.0.0.1.
class TestChannelNavigation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Channel list.
    void holdingDownZapsOnlyTheReleasedRow();
    void enterDuringTheZapDelayPlaysAtOnce();
    void selectingThePlayingRowOpensFullscreen();
    void listEndsAndItsSearchField();
    // Categories and panes.
    void holdingDownOverCategoriesSelectsOnlyTheLast();
    void leftAndRightMoveBetweenRailCategoriesListAndPreview();
    void revealIndex_data();
    void revealIndex();
    // Views.
    void posterGridFocus();
    void layouts_data();
    void layouts();
    void loadingErrorAndTryAgain();
    void screenKeysNeedACurrentChannel();
    void playingMarkOnTheEntryPlayedOnly();
    void numberEntryAndLastChannel();
    void pageKeysAreChannelKeys();

private:
    // Opens a live screen on a long list and waits for the first channel's preview to start.
    ChannelsScreen *openLive(int width = 1280);
    [[nodiscard]] QString streamPath(int row) const;
    [[nodiscard]] QQuickItem *item(const QString &name) const { return find(m_fixture.layout(), name); }
    [[nodiscard]] QQuickWindow *window() const { return m_fixture.view(); }
    [[nodiscard]] ChannelCatalogue *catalogue() const { return m_fixture.screen()->catalogue(); }
    [[nodiscard]] PlaybackController *playback() const { return m_fixture.screen()->playback(); }
    [[nodiscard]] ChannelNavigation *nav() const { return m_fixture.screen()->navigation(); }
    // Whether the category row under the highlight shows it (only while the pane has the focus).
    [[nodiscard]] bool categoryHighlightShown() const;
    [[nodiscard]] QString currentUrl() const
    {
        return playback()->currentChannel() ? playback()->currentChannel()->channelUrl : QString();
    }

    ChannelsViewFixture m_fixture;
};

void TestChannelNavigation::initTestCase()
{
    QVERIFY(m_fixture.setUp());
    m_fixture.servePlaylist("/live.m3u", m_fixture.liveEntries({u"News"_s, u"Sports"_s, u"Kids"_s, u"Music"_s}, 25));
    m_fixture.servePlaylist("/movies.m3u", m_fixture.movieEntries({u"Drama"_s, u"Comedy"_s}, 14));
    m_fixture.servePlaylist("/empty-movies.m3u", m_fixture.liveEntries({u"News"_s}, 3));
    m_fixture.servePlaylist("/hundred.m3u", m_fixture.liveEntries({u"News"_s}, 100));
    m_fixture.server.setResponse("/missing.m3u", {.status = 404, .body = "gone"});
}

void TestChannelNavigation::cleanup()
{
    m_fixture.close();
    m_fixture.server.clearRequests();
}

ChannelsScreen *TestChannelNavigation::openLive(int width)
{
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::live, "/live.m3u", width);
    if (!screen)
        return nullptr;
    // The first channel starts as a preview.
    if (!QTest::qWaitFor([this] { return playback()->currentChannel() && !playback()->openingStream(); }, 10000))
        return nullptr;
    return screen;
}

bool TestChannelNavigation::categoryHighlightShown() const
{
    QQuickItem *row = nullptr;
    QMetaObject::invokeMethod(item(u"Categories panel"_s), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
        Q_ARG(int, catalogue()->focusedGroupIndex()));
    return row && row->property("isFocused").toBool();
}

QString TestChannelNavigation::streamPath(int row) const
{
    return QUrl(catalogue()->visibleChannels()->urlAt(row)).path();
}

// --- Channel list -----------------------------------------------------------------------------

void TestChannelNavigation::holdingDownZapsOnlyTheReleasedRow()
{
    QVERIFY(openLive());
    QQuickItem *list = item(u"Channel list"_s);
    QVERIFY(list->hasActiveFocus()); // the list has the focus when the screen opens
    QCOMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(0));
    const int generation = playback()->playGeneration();
    m_fixture.server.clearRequests();

    hold(window(), Qt::Key_Down, 15);
    QCOMPARE(catalogue()->focusedChannelIndex(), 16);
    // While the keys move, nothing opens: one zap waits for the row under the highlight.
    QCOMPARE(playback()->playGeneration(), generation);
    QVERIFY(playback()->pendingZapChannel());
    QCOMPARE(playback()->pendingZapChannel()->channelUrl, catalogue()->visibleChannels()->urlAt(16));
    // The highlighted row is scrolled into view.
    const qreal contentY = list->property("contentY").toReal();
    QVERIFY(16 * 58 + 58 <= contentY + list->height() + 0.5);
    QVERIFY(16 * 58 >= contentY);

    QTRY_COMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(16));
    QCOMPARE(playback()->playGeneration(), generation + 1);
    QTRY_VERIFY(!playback()->openingStream());
    QVERIFY(!playback()->hasPlayerError());
    for (int row = 1; row < 16; ++row)
        QCOMPARE(m_fixture.requestsFor(streamPath(row).toUtf8()), 0);
    QVERIFY(m_fixture.requestsFor(streamPath(16).toUtf8()) >= 1);
}

void TestChannelNavigation::enterDuringTheZapDelayPlaysAtOnce()
{
    QVERIFY(openLive());
    const int generation = playback()->playGeneration();
    tap(window(), Qt::Key_Down);
    QVERIFY(playback()->pendingZapChannel());
    tap(window(), Qt::Key_Return);
    // Played at once, without waiting for the zap; the pending zap is gone.
    QCOMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(1));
    QCOMPARE(playback()->playGeneration(), generation + 1);
    QVERIFY(!playback()->pendingZapChannel());
    QTest::qWait(int(m_fixture.timings.channelZap.count()) * 3);
    QCOMPARE(playback()->playGeneration(), generation + 1);
    QCOMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(1));
}

void TestChannelNavigation::selectingThePlayingRowOpensFullscreen()
{
    QVERIFY(openLive());
    const int generation = playback()->playGeneration();
    tap(window(), Qt::Key_Return);
    QVERIFY(m_fixture.waitForFullscreen());
    QVERIFY(playback()->fullscreenOpen());
    QVERIFY(m_fixture.leaveFullscreen());
    QVERIFY(item(u"Channel list"_s)->hasActiveFocus());
    press(window(), Qt::Key_Return, true); // a held Enter does nothing more
    QVERIFY(!playback()->fullscreenOpen());
    tap(window(), Qt::Key_Select);
    QVERIFY(m_fixture.waitForFullscreen());
    QVERIFY(m_fixture.leaveFullscreen());
    QCOMPARE(playback()->playGeneration(), generation); // the stream was not restarted

    // With the mouse: a click on the playing row goes fullscreen, on another row it plays.
    QQuickItem *list = item(u"Channel list"_s);
    QTest::mouseClick(window(), Qt::LeftButton, {}, list->mapToScene(QPointF(100, 29)).toPoint());
    QVERIFY(m_fixture.waitForFullscreen());
    QVERIFY(m_fixture.leaveFullscreen());
    QTest::mouseClick(window(), Qt::LeftButton, {}, list->mapToScene(QPointF(100, 58 * 2 + 29)).toPoint());
    QVERIFY(!playback()->fullscreenOpen());
    QCOMPARE(catalogue()->focusedChannelIndex(), 2);
    QCOMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(2));
    QCOMPARE(playback()->playGeneration(), generation + 1);
}

void TestChannelNavigation::listEndsAndItsSearchField()
{
    QVERIFY(openLive());
    QQuickItem *list = item(u"Channel list"_s);
    QQuickItem *search = item(u"Channel search"_s);
    const int generation = playback()->playGeneration();

    // Channel up on the first row stays in the list; Up moves on to the search field.
    tap(window(), Qt::Key_ChannelUp);
    QVERIFY(list->hasActiveFocus());
    QCOMPARE(catalogue()->focusedChannelIndex(), 0);
    press(window(), Qt::Key_Up, true); // a held Up stops at the first row
    QVERIFY(list->hasActiveFocus());
    tap(window(), Qt::Key_Up);
    QVERIFY(holdsFocus(search));
    QCOMPARE(playback()->playGeneration(), generation);

    // Not typing, Down goes back to the list; Enter starts typing, Escape ends it.
    tap(window(), Qt::Key_Down);
    QVERIFY(list->hasActiveFocus());
    tap(window(), Qt::Key_Up);
    tap(window(), Qt::Key_Return);
    QVERIFY(search->property("editing").toBool());
    tvtest::type(window(), u"sports 1"_s);
    QTRY_COMPARE(catalogue()->channelQuery(), u"sports 1"_s);
    // "Sports 1" and "Sports 10" to "Sports 19".
    QCOMPARE(catalogue()->visibleChannels()->count(), 11);
    QCOMPARE(item(u"channelCount"_s)->property("text").toString(), u"11 channels"_s);
    tap(window(), Qt::Key_Escape);
    QVERIFY(!search->property("editing").toBool());
    QVERIFY(list->hasActiveFocus());

    // Down on the last row does nothing; Channel down neither, and neither leaves the list.
    catalogue()->setFocusedChannelIndex(10);
    tap(window(), Qt::Key_Down);
    tap(window(), Qt::Key_ChannelDown);
    QCOMPARE(catalogue()->focusedChannelIndex(), 10);
    QVERIFY(list->hasActiveFocus());
    QVERIFY(!playback()->pendingZapChannel());

    // A search that finds nothing leaves the keys to the rest of the screen.
    tap(window(), Qt::Key_Up); // moves the highlight, not the focus
    QVERIFY(list->hasActiveFocus());
    search->setProperty("text", u"nothing like this"_s);
    QTRY_COMPARE(catalogue()->visibleChannels()->count(), 0);
    QVERIFY(item(u"noChannels"_s)->isVisible());
    QVERIFY(!nav()->handleChannelListFocusKey(Qt::Key_Down, false));
}

// --- Categories and panes ---------------------------------------------------------------------

void TestChannelNavigation::holdingDownOverCategoriesSelectsOnlyTheLast()
{
    QVERIFY(openLive());
    QQuickItem *categories = item(u"Categories panel"_s);
    QSignalSpy selections(catalogue(), &ChannelCatalogue::selectedGroupChanged);
    tap(window(), Qt::Key_Left);
    QVERIFY(categories->hasActiveFocus());
    QVERIFY(categoryHighlightShown());

    hold(window(), Qt::Key_Down, 2); // All -> News -> Sports -> Kids
    QCOMPARE(catalogue()->focusedGroupIndex(), 3);
    QCOMPARE(catalogue()->selectedGroup(), u"All"_s);
    QCOMPARE(selections.count(), 0);
    QTRY_COMPARE(catalogue()->selectedGroup(), u"Kids"_s);
    QCOMPARE(selections.count(), 1);
    QVERIFY(categories->hasActiveFocus());
    QCOMPARE(catalogue()->visibleChannels()->count(), 25);

    // Enter selects at once and moves on to the channel list; no late selection follows.
    tap(window(), Qt::Key_Up);
    tap(window(), Qt::Key_Return);
    QCOMPARE(catalogue()->selectedGroup(), u"Sports"_s);
    QCOMPARE(selections.count(), 2);
    QVERIFY(item(u"Channel list"_s)->hasActiveFocus());
    QVERIFY(!categoryHighlightShown());
    QTest::qWait(int(m_fixture.timings.categorySelect.count()) * 3);
    QCOMPARE(selections.count(), 2);
    QCOMPARE(catalogue()->focusedChannelIndex(), 0);

    // Up on the first category goes to the category search; a held Up does not.
    tap(window(), Qt::Key_Left);
    catalogue()->setFocusedGroupIndex(0);
    press(window(), Qt::Key_Up, true);
    QVERIFY(categories->hasActiveFocus());
    tap(window(), Qt::Key_Up);
    QVERIFY(holdsFocus(item(u"Category search"_s)));

    // A click selects at once.
    tap(window(), Qt::Key_Down);
    QTest::mouseClick(window(), Qt::LeftButton, {}, categories->mapToScene(QPointF(60, 58 + 29)).toPoint());
    QCOMPARE(catalogue()->selectedGroup(), u"News"_s);
    QCOMPARE(catalogue()->focusedGroupIndex(), 1);
}

void TestChannelNavigation::leftAndRightMoveBetweenRailCategoriesListAndPreview()
{
    QVERIFY(openLive());
    QQuickItem *list = item(u"Channel list"_s);
    QQuickItem *categories = item(u"Categories panel"_s);
    press(window(), Qt::Key_Left, true); // holding Left in the list goes nowhere
    QVERIFY(list->hasActiveFocus());
    tap(window(), Qt::Key_Left);
    QVERIFY(categories->hasActiveFocus());
    press(window(), Qt::Key_Left, true); // nor in the categories
    QVERIFY(categories->hasActiveFocus());
    tap(window(), Qt::Key_Left);
    // The rail is entered on the current section.
    QVERIFY(item(u"rail Live TV"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Right); // the category list lies beside the Live TV entry
    QVERIFY(categories->hasActiveFocus());
    tap(window(), Qt::Key_Right);
    QVERIFY(list->hasActiveFocus());
    // Right leaves the list for the preview's buttons.
    tap(window(), Qt::Key_Right);
    QVERIFY(item(u"playPauseButton"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Right);
    QVERIFY(item(u"favoriteButton"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Left);
    tap(window(), Qt::Key_Left);
    QVERIFY(list->hasActiveFocus());
}

void TestChannelNavigation::revealIndex_data()
{
    QTest::addColumn<qreal>("offset");
    QTest::addColumn<int>("index");
    QTest::addColumn<qreal>("expected");
    // 100 rows of 58 in a list 290 high: the offset runs from 0 to 5800 - 290 = 5510.
    QTest::addRow("row 0 scrolls to the top") << 500.0 << 0 << 0.0;
    QTest::addRow("a row above the view") << 1000.0 << 10 << 580.0;
    QTest::addRow("a row below the view shows at the bottom") << 0.0 << 10 << 348.0;
    QTest::addRow("a visible row stays") << 0.0 << 2 << 0.0;
    QTest::addRow("the last visible row stays") << 348.0 << 10 << 348.0;
    QTest::addRow("a row half below the view") << 10.0 << 5 << 58.0;
    QTest::addRow("the last row") << 0.0 << 99 << 5510.0;
    QTest::addRow("beyond the list stops at the end") << 0.0 << 150 << 5510.0;
}

void TestChannelNavigation::revealIndex()
{
    QFETCH(qreal, offset);
    QFETCH(int, index);
    QFETCH(qreal, expected);
    QVERIFY(m_fixture.open(PlaylistContentType::live, "/hundred.m3u"));
    QTRY_COMPARE(catalogue()->visibleChannels()->count(), 100);
    // A window just high enough for a list of 290.
    QQuickItem *list = item(u"Channel list"_s);
    window()->resize(1280, 720 - qRound(list->height() - 290));
    QTRY_COMPARE(list->height(), 290.0);
    const auto offsetNow = [list] { return list->property("contentY").toReal() - list->property("originY").toReal(); };
    // The highlight comes from another row; the list stands at the offset.
    catalogue()->setFocusedChannelIndex(index == 50 ? 51 : 50);
    list->setProperty("contentY", list->property("originY").toReal() + offset);
    QCOMPARE(offsetNow(), offset);
    catalogue()->setFocusedChannelIndex(index);
    QCOMPARE(offsetNow(), expected);
}

// --- Views ------------------------------------------------------------------------------------

void TestChannelNavigation::posterGridFocus()
{
    QVERIFY(m_fixture.open(PlaylistContentType::movies, "/movies.m3u"));
    QTRY_VERIFY(catalogue()->hasChannels());
    // Nothing plays before a title is chosen; the first tile has the focus.
    QVERIFY(!playback()->currentChannel());
    QVERIFY(m_fixture.waitForPosterFocus());
    QQuickItem *first = m_fixture.rememberedPoster();
    QVERIFY(first->hasActiveFocus());
    QCOMPARE(first->property("title").toString(), u"Drama Movie 1"_s);
    QCOMPARE(item(u"libraryTitle"_s)->property("text").toString(), u"Movies"_s);
    QCOMPARE(item(u"libraryCount"_s)->property("text").toString(), u"28 titles"_s);

    // Tiles at most 150 wide, 0.62 wide for their height.
    QVERIFY(first->width() <= 150);
    QVERIFY(qAbs(first->width() / first->height() - 0.62) < 0.01);

    tap(window(), Qt::Key_Right);
    QQuickItem *second = m_fixture.rememberedPoster();
    QVERIFY(second != first && second->hasActiveFocus());
    QCOMPARE(second->property("title").toString(), u"Drama Movie 2"_s);
    tap(window(), Qt::Key_Down);
    QVERIFY(m_fixture.rememberedPoster()->mapToScene({}).y() > second->mapToScene({}).y());
    tap(window(), Qt::Key_Up);
    QCOMPARE(m_fixture.rememberedPoster(), second);

    // Selecting a title plays it and opens it fullscreen.
    tap(window(), Qt::Key_Return);
    QCOMPARE(playback()->currentChannel()->channelName, u"Drama Movie 2"_s);
    QVERIFY(m_fixture.waitForFullscreen());
    QVERIFY(m_fixture.leaveFullscreen());
    QTRY_COMPARE(m_fixture.rememberedPoster(), second);
    QTRY_VERIFY(second->hasActiveFocus());

    // Left from the first column reaches the categories; Right returns to the remembered tile.
    tap(window(), Qt::Key_Left);
    QCOMPARE(m_fixture.rememberedPoster(), first);
    tap(window(), Qt::Key_Down);
    QQuickItem *below = m_fixture.rememberedPoster();
    QCOMPARE(below->property("title").toString(),
        u"Drama Movie %1"_s.arg(1 + qRound(item(u"VOD grid"_s)->property("columns").toReal())));
    tap(window(), Qt::Key_Left);
    QVERIFY(item(u"Categories panel"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Right);
    QTRY_VERIFY(below->hasActiveFocus());

    // Another category forgets it: the grid is entered on its first tile.
    tap(window(), Qt::Key_Left);
    tap(window(), Qt::Key_Down);
    tap(window(), Qt::Key_Down);
    QCOMPARE(m_fixture.rememberedPoster(), below);
    tap(window(), Qt::Key_Right);
    QCOMPARE(catalogue()->selectedGroup(), u"Comedy"_s);
    QTRY_VERIFY(m_fixture.rememberedPoster() && m_fixture.rememberedPoster()->hasActiveFocus());
    QCOMPARE(m_fixture.rememberedPoster()->property("title").toString(), u"Comedy Movie 1"_s);

    // A movies section without movies says so.
    m_fixture.close();
    QVERIFY(m_fixture.open(PlaylistContentType::movies, "/empty-movies.m3u"));
    QTRY_VERIFY(catalogue()->hasChannels());
    QVERIFY(item(u"noTitles"_s)->isVisible());
    QCOMPARE(item(u"noTitles"_s)->property("text").toString(), u"No movies found in this playlist"_s);
}

void TestChannelNavigation::layouts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("rail");
    QTest::addColumn<bool>("stacked");
    QTest::addRow("live, wide") << int(PlaylistContentType::live) << 1280 << true << false;
    QTest::addRow("live, from 850") << int(PlaylistContentType::live) << 850 << true << false;
    QTest::addRow("live, narrow") << int(PlaylistContentType::live) << 849 << false << true;
    QTest::addRow("all, narrow") << int(PlaylistContentType::all) << 700 << false << true;
    QTest::addRow("movies, narrow") << int(PlaylistContentType::movies) << 700 << true << false;
}

void TestChannelNavigation::layouts()
{
    QFETCH(int, type);
    QFETCH(int, width);
    QFETCH(bool, rail);
    QFETCH(bool, stacked);
    const bool vod = type == int(PlaylistContentType::movies);
    QVERIFY(m_fixture.open(PlaylistContentType(type), vod ? "/movies.m3u" : "/live.m3u", width, 720));
    QTRY_VERIFY(catalogue()->hasChannels());
    QCOMPARE(item(u"navRail"_s)->isVisible(), rail);
    QQuickItem *categories = item(u"Categories panel"_s)->parentItem();
    QQuickItem *preview = item(u"videoArea"_s)->parentItem();
    QCOMPARE(preview->isVisible(), !vod);
    if (stacked) {
        QCOMPARE(categories->height(), 190.0);
        QCOMPARE(categories->width(), qreal(width));
        QCOMPARE(preview->height(), 250.0);
        QCOMPARE(preview->y(), 720.0 - 250);
    } else {
        QCOMPARE(categories->width(), 216.0);
        QCOMPARE(categories->height(), 720.0);
        QCOMPARE(categories->x(), 86.0);
    }
    if (!vod && !stacked) {
        // The channel list and the preview share the rest 4 : 5.
        QQuickItem *channels = item(u"Channel list"_s)->parentItem();
        QCOMPARE(qRound(channels->width() * 5), qRound(preview->width() * 4));
    }
    // The title of the section: the playlist's name for the all section.
    const QString title = type == int(PlaylistContentType::all) ? u"Test playlist"_s : vod ? u"Movies"_s : u"Live TV"_s;
    QCOMPARE(nav()->screenTitle(), title);
    QCOMPARE(nav()->currentSection(), type == int(PlaylistContentType::all) ? u"Playlists"_s : title);
}

void TestChannelNavigation::loadingErrorAndTryAgain()
{
    m_fixture.server.setResponse("/slow.m3u", {.status = 404, .body = "gone", .headerDelay = 800ms});
    QVERIFY(m_fixture.open(PlaylistContentType::live, "/slow.m3u"));
    QVERIFY(item(u"loadingView"_s)->isVisible());
    QTRY_COMPARE(item(u"loadProgressText"_s)->property("text").toString(), u"Downloading playlist..."_s);
    QTRY_VERIFY(item(u"errorView"_s)->isVisible());
    QVERIFY(!item(u"loadingView"_s)->isVisible());
    QVERIFY(!item(u"catalogueView"_s)->isVisible());
    QVERIFY(!item(u"loadErrorText"_s)->property("text").toString().isEmpty());
    QVERIFY(!item(u"loadErrorText"_s)->property("text").toString().startsWith(u"Exception: "_s));
    QQuickItem *tryAgain = item(u"tryAgainButton"_s);
    QVERIFY(tryAgain->hasActiveFocus());
    QCOMPARE(tryAgain->property("label").toString(), u"Try Again"_s);

    // Try Again downloads again; this time the playlist is there.
    m_fixture.servePlaylist("/slow.m3u", m_fixture.liveEntries({u"News"_s}, 3));
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(item(u"catalogueView"_s)->isVisible());
    QTRY_VERIFY(item(u"Channel list"_s)->hasActiveFocus());
    QCOMPARE(m_fixture.requestsFor("/slow.m3u"), 2);
}

// Entries that share a stream URL are still different rows: only the one played is marked, in
// the list and in the fullscreen player's channel picker.
void TestChannelNavigation::playingMarkOnTheEntryPlayedOnly()
{
    const QByteArray shared = m_fixture.url(u"/s/shared.ts"_s).toEncoded();
    m_fixture.servePlaylist("/shared.m3u",
        "#EXTINF:-1 group-title=\"News\",First\n" + shared + "\n#EXTINF:-1 group-title=\"News\",Other\n"
            + m_fixture.url(u"/s/other.ts"_s).toEncoded() + "\n#EXTINF:-1 group-title=\"News\",Same stream\n" + shared
            + "\n");
    QVERIFY(m_fixture.open(PlaylistContentType::live, "/shared.m3u"));
    QTRY_VERIFY(playback()->currentChannel() && !playback()->openingStream());
    QCOMPARE(playback()->currentEntry(), 0);
    const auto marked = [this](const QString &listName) {
        QList<bool> rows;
        for (int row = 0; row < 3; ++row) {
            QQuickItem *rowItem = nullptr;
            QMetaObject::invokeMethod(
                item(listName), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, rowItem), Q_ARG(int, row));
            rows << (rowItem && rowItem->property("isPlaying").toBool());
        }
        return rows;
    };
    QCOMPARE(marked(u"Channel list"_s), (QList<bool> {true, false, false}));
    // The third row, same URL: it plays, and it alone is marked.
    tap(window(), Qt::Key_Down);
    tap(window(), Qt::Key_Down);
    tap(window(), Qt::Key_Return);
    QTRY_COMPARE(playback()->currentEntry(), 2);
    QCOMPARE(playback()->currentChannel()->channelName, u"Same stream"_s);
    QTRY_COMPARE(marked(u"Channel list"_s), (QList<bool> {false, false, true}));
}

// Digits typed with the remote: the number shows large while it is typed and tunes as soon as
// one row alone can match it, else once the digits rest; an unknown number says so for as long;
// 0 alone goes back to the channel played before. Rows show their channel numbers, or their
// positions without one.
void TestChannelNavigation::numberEntryAndLastChannel()
{
    const auto entry = [this](const QByteArray &attributes, const QString &name, const QString &path) {
        return "#EXTINF:-1 group-title=\"News\"" + attributes + "," + name.toUtf8() + "\n"
            + m_fixture.url(path).toEncoded() + "\n";
    };
    m_fixture.servePlaylist("/numbers.m3u",
        entry(" tvg-chno=\"101\"", u"A"_s, u"/s/a.ts"_s) + entry(" tvg-chno=\"102\"", u"B"_s, u"/s/b.ts"_s)
            + entry(" tvg-chno=\"205\"", u"C"_s, u"/s/c.ts"_s) + entry("", u"D"_s, u"/s/d.ts"_s));
    QVERIFY(m_fixture.open(PlaylistContentType::live, "/numbers.m3u"));
    QTRY_VERIFY(playback()->currentChannel() && !playback()->openingStream());
    ChannelNumberEntry *numbers = m_fixture.screen()->numberEntry();
    QQuickItem *badge = item(u"channelNumberBadge"_s);
    QVERIFY(badge && !badge->isVisible());
    const auto rowNumber = [this](int row) {
        QQuickItem *rowItem = nullptr;
        QMetaObject::invokeMethod(
            item(u"Channel list"_s), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, rowItem), Q_ARG(int, row));
        return rowItem ? rowItem->property("number").toString() : QString();
    };
    QCOMPARE((QStringList {rowNumber(0), rowNumber(1), rowNumber(2), rowNumber(3)}),
        (QStringList {u"101"_s, u"102"_s, u"205"_s, u"4"_s}));

    // "2" could still become 205 only, but is not 205 yet: it waits, shown large.
    tap(window(), Qt::Key_2);
    QCOMPARE(numbers->typed(), u"2"_s);
    QVERIFY(badge->isVisible());
    QCOMPARE(find(badge, u"channelNumberText"_s)->property("text").toString(), u"2"_s);
    tap(window(), Qt::Key_0);
    const int generation = playback()->playGeneration();
    tap(window(), Qt::Key_5);
    // 205 alone matches: it tunes at once.
    QCOMPARE(playback()->playGeneration(), generation + 1);
    QCOMPARE(playback()->currentChannel()->channelName, u"C"_s);
    QCOMPARE(numbers->typed(), QString());
    QTRY_VERIFY(!playback()->openingStream());
    // The preview shows the channel's own number too.
    QTRY_COMPARE(item(u"previewNumber"_s)->property("text").toString(), u"205"_s);

    // "10" could be 101 or 102: once the digits rest, no channel is 10.
    tap(window(), Qt::Key_1);
    tap(window(), Qt::Key_0);
    QTest::qWait(int(m_fixture.timings.numberEntry.count()) / 2);
    QCOMPARE(numbers->typed(), u"10"_s);
    QTRY_COMPARE(numbers->message(), u"No channel 10"_s);
    QCOMPARE(find(badge, u"channelNumberText"_s)->property("text").toString(), u"No channel 10"_s);
    QCOMPARE(playback()->currentChannel()->channelName, u"C"_s);
    QTRY_VERIFY(!badge->isVisible());

    // A position where the entry has no number.
    tap(window(), Qt::Key_4);
    QCOMPARE(playback()->currentChannel()->channelName, u"D"_s);
    QTRY_VERIFY(!playback()->openingStream());
    // 0 alone: the channel played before, then back again.
    tap(window(), Qt::Key_0);
    QCOMPARE(playback()->currentChannel()->channelName, u"C"_s);
    QTRY_VERIFY(!playback()->openingStream());
    tap(window(), Qt::Key_0);
    QCOMPARE(playback()->currentChannel()->channelName, u"D"_s);
    QCOMPARE(catalogue()->focusedChannelIndex(), 3);
}

// Page Up and Page Down move through the channels as Channel Up and Channel Down do.
void TestChannelNavigation::pageKeysAreChannelKeys()
{
    QVERIFY(openLive());
    tap(window(), Qt::Key_PageDown);
    tap(window(), Qt::Key_PageDown);
    QCOMPARE(catalogue()->focusedChannelIndex(), 2);
    tap(window(), Qt::Key_PageUp);
    QCOMPARE(catalogue()->focusedChannelIndex(), 1);
    QTRY_COMPARE(currentUrl(), catalogue()->visibleChannels()->urlAt(1));
}

void TestChannelNavigation::screenKeysNeedACurrentChannel()
{
    // Before anything plays, the context-menu key does nothing.
    QVERIFY(m_fixture.open(PlaylistContentType::movies, "/movies.m3u"));
    QVERIFY(m_fixture.waitForPosterFocus());
    tap(window(), Qt::Key_Menu);
    QVERIFY(!m_fixture.screen()->settings()->sheetOpen());
    QVERIFY(!nav()->handleScreenKey(Qt::Key_MediaTogglePlayPause, false));

    QVERIFY(openLive());
    press(window(), Qt::Key_Menu, true); // the screen keys answer the first press only
    QVERIFY(!m_fixture.screen()->settings()->sheetOpen());
    tap(window(), Qt::Key_Menu);
    QVERIFY(m_fixture.screen()->settings()->sheetOpen());
    QTRY_VERIFY(holdsFocus(find(window()->contentItem(), u"playerSettingsSheet"_s)));
    tap(window(), Qt::Key_Escape);
    QTRY_VERIFY(!m_fixture.screen()->settings()->sheetOpen());
    // The focus is back where it was.
    QTRY_VERIFY(item(u"Channel list"_s)->hasActiveFocus());

    // Play/pause toggles the preview.
    QTRY_VERIFY(m_fixture.screen()->player()->playing());
    tap(window(), Qt::Key_MediaTogglePlayPause);
    QTRY_VERIFY(!m_fixture.screen()->player()->playing());
    tap(window(), Qt::Key_MediaTogglePlayPause);
    QTRY_VERIFY(m_fixture.screen()->player()->playing());
}

QTEST_MAIN(TestChannelNavigation)
#include "tst_channelnavigation.moc"
