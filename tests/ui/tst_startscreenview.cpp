/*
 * Drives the start screen inside the application's QML shell with synthetic remote keys, then
 * checks what the navigator and the screens' state objects report. One local HTTP server and one
 * temporary folder serve the whole run, while a test that needs a window builds its own with
 * showApp() and cleanup() destroys it. The screen tests wait for focus, type an address, press a
 * key and then poll with the QTRY macros, because loading and navigation may finish in later turns
 * of the event loop.
 */
#include "channels/channelcatalogue.h"
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/applifecycle.h"
#include "core/navigator.h"
#include "testhttpserver.h"
#include "testsupport.h"
#include "tvtestview.h"
#include "ui/startscreenstate.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::TestHttpServer;
using tvtest::find;
using tvtest::tap;

// The start screen as the application shows it: a typed playlist address opens the channels
// screen for everything (Enter or "All") or for one section.
class TestStartScreenView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void playlistNames_data();
    void playlistNames();
    void opensTheChannelsScreen_data();
    void opensTheChannelsScreen();
    void aFileIsOnlyCounted();
    void channelsScreenFollowsTheScreensAboveIt();

private:
    // Builds a fresh window with the start screen as its home route. False means a QML error or a
    // window that was not exposed in time, so callers wrap it in QVERIFY.
    bool showApp();
    [[nodiscard]] QQuickItem *item(const QString &name) const { return find(m_view->rootObject(), name); }

    // Holds both the data folder and the playlist file of aFileIsOnlyCounted(). Declared first, it
    // is destroyed last, after the view and the server.
    QTemporaryDir m_dir;
    TestHttpServer m_server;
    // Owns the window, its engine and the home component parented to it; null until showApp() runs
    // and again after cleanup().
    std::unique_ptr<QQuickView> m_view;
};

// The playlist holds one live entry in "News" and one film in "Films"; the "2 entries" status and
// the section counts expected further down follow from these two. The server listens first because
// the body is built from its own URLs.
void TestStartScreenView::initTestCase()
{
    QVERIFY(m_server.listen());
    testsupport::useDataFolder(m_dir.filePath(u"data"_s));
    m_server.setResponse("/lists/family-tv.m3u",
        {.body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",News One\n" + m_server.url(u"/s/1.ts"_s).toEncoded()
                + "\n#EXTINF:-1 group-title=\"Films\",A Film\n" + m_server.url(u"/movie/1.mkv"_s).toEncoded() + "\n"});
}

// Qt Test calls this after each data row too, and after a failed one, so no row starts with the
// window of the row before.
void TestStartScreenView::cleanup()
{
    m_view.reset();
}

bool TestStartScreenView::showApp()
{
    m_view = tvtest::makeView(1280, 720);
    AppLifecycle::instance()->attach(m_view.get());
    // A qrc URL loads synchronously, so isError() can be asked on the next line. The view as
    // parent keeps the component alive as long as the routes made from it may need it.
    auto *home = new QQmlComponent(m_view->engine(), QUrl(u"qrc:/Zentavo/Ui/qml/StartScreen.qml"_s), m_view.get());
    if (home->isError()) {
        qWarning().noquote() << home->errorString();
        return false;
    }
    // setSource() creates the root object, and initial properties count only if they are set
    // before that.
    m_view->setInitialProperties({{u"homeRoute"_s, QVariant::fromValue(home)}});
    m_view->setSource(QUrl(u"qrc:/Zentavo/Core/qml/ZentavoApp.qml"_s));
    m_view->show();
    m_view->requestActivate();
    // Exposure does not imply keyboard focus, which is why the tests still wait for the address
    // field before typing.
    return m_view->status() == QQuickView::Ready && QTest::qWaitForWindowExposed(m_view.get());
}

// The name is the last path segment without its extension, so "get.php?user=a&type=m3u" gives
// "get" with the query dropped. A URL without a file name falls back to its host, and a plain path
// follows the same rule as a URL.
void TestStartScreenView::playlistNames_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("name");
    QTest::addRow("file name") << u"http://127.0.0.1:8080/lists/family-tv.m3u"_s << u"family-tv"_s;
    QTest::addRow("with a query") << u"https://127.0.0.1/get.php?user=a&type=m3u"_s << u"get"_s;
    QTest::addRow("no file name") << u"http://127.0.0.1:9000/"_s << u"127.0.0.1"_s;
    QTest::addRow("a file") << u"/home/me/lists/kids.m3u8"_s << u"kids"_s;
}

void TestStartScreenView::playlistNames()
{
    QFETCH(QString, playlist);
    QFETCH(QString, name);
    QCOMPARE(StartScreenState::playlistName(playlist), name);
}

// contentType is both the value expected on the channels screen and the number of Right presses
// from "All" to the button, so the rows must keep the order of the buttons on screen.
void TestStartScreenView::opensTheChannelsScreen_data()
{
    QTest::addColumn<QString>("button"); // empty: Enter in the address field
    QTest::addColumn<int>("contentType");
    QTest::addRow("Enter") << QString() << 0;
    QTest::addRow("All") << u"All"_s << 0;
    QTest::addRow("Live TV") << u"Live TV"_s << 1;
    QTest::addRow("Movies") << u"Movies"_s << 2;
    QTest::addRow("Series") << u"Series"_s << 3;
}

void TestStartScreenView::opensTheChannelsScreen()
{
    QFETCH(QString, button);
    QFETCH(int, contentType);
    QVERIFY(showApp());
    QQuickItem *field = item(u"playlistUrlField"_s);
    QVERIFY(field);
    // Keys go to whichever item has the active focus; typed before the field has it, the first
    // characters would be lost.
    QTRY_VERIFY(field->hasActiveFocus());
    const QString url = m_server.url(u"/lists/family-tv.m3u"_s).toString();
    tvtest::type(m_view.get(), url);
    // Checked before submitting, so that a lost character shows up here and not as a failed
    // download later.
    QCOMPARE(field->property("text").toString(), url);
    if (button.isEmpty()) {
        tap(m_view.get(), Qt::Key_Return);
    } else {
        // Down reaches the first section; Right walks along them.
        tap(m_view.get(), Qt::Key_Down);
        QVERIFY(item(u"section All"_s)->hasActiveFocus());
        // Movies has contentType 2: two presses go from All over Live TV to Movies. For All the
        // loop does not run.
        for (int i = 0; i < contentType; ++i)
            tap(m_view.get(), Qt::Key_Right);
        QVERIFY(item(u"section "_s + button)->hasActiveFocus());
        tap(m_view.get(), Qt::Key_Return);
    }
    // Depth 1 is the start screen alone; the channels screen on top of it makes 2. Only then is
    // the current route the one to search for its state object.
    QTRY_COMPARE(Navigator::instance()->depth(), 2);
    auto *state = Navigator::instance()->currentRoute()->findChild<ChannelsScreen *>();
    QVERIFY(state);
    QCOMPARE(int(state->parameters.contentType), contentType);
    QCOMPARE(state->parameters.playlistUrl, url);
    QCOMPARE(state->parameters.playlistName, u"family-tv"_s);
    // The search starts at the view's root, so it reaches the start screen's status line while
    // that screen is covered. The count is of the whole playlist, whichever section was chosen.
    QCOMPARE(item(u"statusText"_s)->property("text").toString(), u"2 entries"_s);

    // The playlist is in the cache already: the screen shows it without downloading again.
    QTRY_VERIFY(state->catalogue()->hasChannels());
    // All expects both groups, Live TV and Movies one each, and Series none, as the playlist has
    // no series. hasChannels() must still have come true in the Series row.
    QCOMPARE(state->catalogue()->sectionCount(), contentType == 0 ? 2 : contentType == 3 ? 0 : 1);

    // Back returns to the start screen.
    tap(m_view.get(), Qt::Key_Escape);
    QTRY_COMPARE(Navigator::instance()->depth(), 1);
    // This pointer was taken before the navigation, so the test relies on the start screen being
    // kept, not rebuilt, while the channels screen covers it.
    QTRY_VERIFY(field->hasActiveFocus());
}

void TestStartScreenView::aFileIsOnlyCounted()
{
    QFile file(m_dir.filePath(u"local.m3u"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#EXTM3U\n#EXTINF:-1,A\nhttp://127.0.0.1:9/a.ts\n");
    // Closing flushes the buffered text; otherwise the application could read an empty file.
    file.close();
    QVERIFY(showApp());
    QTRY_VERIFY(item(u"playlistUrlField"_s)->hasActiveFocus());
    tvtest::type(m_view.get(), file.fileName());
    tap(m_view.get(), Qt::Key_Return);
    QTRY_COMPARE(item(u"statusText"_s)->property("text").toString(), u"1 entries"_s);
    // Depth is 1 already, so comparing at once would prove little; the pause gives an unwanted
    // navigation time to happen.
    QTest::qWait(100);
    QCOMPARE(Navigator::instance()->depth(), 1);
}

// The channels screen as the application builds it (its state created inside its route) is
// told when the fullscreen player covers it and when it is back on top.
void TestStartScreenView::channelsScreenFollowsTheScreensAboveIt()
{
    QVERIFY(showApp());
    QTRY_VERIFY(item(u"playlistUrlField"_s)->hasActiveFocus());
    tvtest::type(m_view.get(), m_server.url(u"/lists/family-tv.m3u"_s).toString());
    tap(m_view.get(), Qt::Key_Return);
    QTRY_COMPARE(Navigator::instance()->depth(), 2);
    auto *screen = Navigator::instance()->currentRoute()->findChild<ChannelsScreen *>();
    QVERIFY(screen);
    // The player is opened only once playback has a channel, which it gets here without any
    // further key.
    QTRY_VERIFY(screen->playback()->currentChannel());

    screen->openFullscreenPlayer();
    QTRY_COMPARE(Navigator::instance()->depth(), 3);
    QQuickItem *fullscreen = Navigator::instance()->currentRoute()->findChild<QQuickItem *>(u"Fullscreen player"_s);
    QVERIFY(fullscreen);
    // Without this wait the first Escape could reach the channels screen and leave it instead of
    // acting on the player.
    QTRY_VERIFY(fullscreen->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Escape); // hides the overlay
    tap(m_view.get(), Qt::Key_Escape); // closes
    QTRY_COMPARE(Navigator::instance()->depth(), 2);
    QTRY_VERIFY(!screen->playback()->fullscreenOpen());
    QTRY_VERIFY(item(u"Channel list"_s)->hasActiveFocus());
}

QTEST_MAIN(TestStartScreenView)
#include "tst_startscreenview.moc"
