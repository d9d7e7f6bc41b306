#include "navigationfixture.h"
#include "testsupport.h"
#include "tvtestview.h"

#include "channels/channelsscreen.h"
#include "core/navigator.h"
#include "core/notice.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "ui/homescreen.h"
#include "ui/playlistsscreen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::runTask;
using testsupport::TestHttpServer;
using tvtest::tap;

namespace {

QJsonObject playlist(const QJsonValue &name, const QJsonValue &url, const QJsonValue &pinProtected = false)
{
    return {{u"name"_s, name}, {u"playlist_url"_s, url}, {u"is_pin_protected"_s, pinProtected}};
}

} // namespace

// The playlists screen on real QML, opened from the home screen and driven with a remote's
// keys, against a loopback service: its four states, the tiles, opening a playlist, the
// single-playlist shortcut and the section it belongs to.
class TestPlaylistsScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void states_data();
    void states();
    void sections_data();
    void sections();
    void singlePlaylistOpensAtOnce();
    void singlePlaylistWithoutUrlStays();
    void shortcutOnALaterRefresh();
    void refreshWaitsForTheLoad();

private:
    static PreferencesStore *preferences();
    // The application with the home screen, and over it the playlists screen of label, its
    // first load answered.
    bool openPlaylists(const QString &label = u"Playlists"_s);
    // The same, without waiting for anything.
    bool openFromHome(const QString &label);
    [[nodiscard]] static PlaylistsScreen *screen();
    [[nodiscard]] static QQuickItem *item(const QString &name) { return NavigationFixture::onTop(name); }
    [[nodiscard]] static QString text(const QString &name);
    [[nodiscard]] static QStringList tileTexts(const QString &part);
    [[nodiscard]] QString focusedName() const;

    NavigationFixture m_fixture;
};

void TestPlaylistsScreen::initTestCase()
{
    QVERIFY(m_fixture.setUp());
}

void TestPlaylistsScreen::init()
{
    QVERIFY(runTask(preferences()->setString(storekeys::deviceId, u"ZX-7"_s)).succeeded());
    HomeScreen::setStartupResumeTried(true);
    m_fixture.servePlaylists({});
}

void TestPlaylistsScreen::cleanup()
{
    m_fixture.close();
}

PreferencesStore *TestPlaylistsScreen::preferences()
{
    return *runTask(PreferencesStore::instance()).value;
}

bool TestPlaylistsScreen::openFromHome(const QString &label)
{
    if (!m_fixture.showApp())
        return false;
    auto *home = NavigationFixture::top()->findChild<HomeScreen *>();
    if (!home)
        return false;
    home->open(NavigationFixture::railEntry(label));
    return true;
}

bool TestPlaylistsScreen::openPlaylists(const QString &label)
{
    if (!openFromHome(label))
        return false;
    static const QStringList kSections {u"all"_s, u"live"_s, u"movies"_s, u"series"_s};
    const int section = label == "Playlists"_L1 ? 0 : label == "Live TV"_L1 ? 1 : label == "Movies"_L1 ? 2 : 3;
    return m_fixture.waitForStack({u"HomeView"_s, u"PlaylistsView "_s + kSections.at(section)})
        && QTest::qWaitFor([] { return screen() && !screen()->loading(); }, 10000);
}

PlaylistsScreen *TestPlaylistsScreen::screen()
{
    QQuickItem *top = NavigationFixture::top();
    return top ? top->findChild<PlaylistsScreen *>() : nullptr;
}

QString TestPlaylistsScreen::text(const QString &name)
{
    QQuickItem *found = item(name);
    return found ? found->property("text").toString() : u"<no %1>"_s.arg(name);
}

// The names or subtitles of the tiles, in order.
QStringList TestPlaylistsScreen::tileTexts(const QString &part)
{
    QStringList texts;
    for (int i = 0; QQuickItem *tile = item(u"playlist %1"_s.arg(i)); ++i)
        texts << tvtest::find(tile, part)->property("text").toString();
    return texts;
}

QString TestPlaylistsScreen::focusedName() const
{
    QQuickItem *focused = m_fixture.view()->activeFocusItem();
    return focused ? focused->objectName() : QString();
}

// What the content area shows for the service's answer: the list, the empty message with the
// dashboard's code or the add icon, or the failure; and what has the focus.
void TestPlaylistsScreen::states_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("deviceId"); // "-": none saved
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("subtitles");
    QTest::addColumn<QString>("heading"); // of the message, when there is one
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("picture"); // the message's picture
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("screenshot"); // saved when not empty

    const QJsonArray two {
        playlist(u"Family"_s, u"http://127.0.0.1:9/family.m3u"_s, true),
        playlist(QJsonValue::Null, 42, u"true"_s),
        playlist(7, QJsonValue::Null, 1),
    };
    const auto ok = [](const QJsonArray &playlists) {
        const QJsonObject body {{u"success"_s, true}, {u"playlists"_s, playlists}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    };
    const QStringList none;
    QTest::addRow("list") << 200 << ok(two) << u"ZX-7"_s << QStringList {u"Family"_s, u"Playlist"_s, u"7"_s}
                          << QStringList {u"PIN protection enabled"_s, u"Open playlist"_s, u"Open playlist"_s}
                          << QString() << QString() << QString() << u"playlist 0"_s << u"playlists-list"_s;
    const QString emptyBody = u"Scan the code with your phone to add your playlist. Then refresh this page."_s;
    QTest::addRow("empty, paired") << 200 << ok({}) << u"ZX-7"_s << none << none << u"No playlists yet"_s << emptyBody
                                   << u"dashboardQrCode"_s << u"message Refresh"_s << u"playlists-empty"_s;
    QTest::addRow("empty, no device ID") << 200 << ok({}) << u"-"_s << none << none << u"No playlists yet"_s << emptyBody
                                         << u"addPlaylistIcon"_s << u"message Refresh"_s << QString();
    QTest::addRow("empty, empty device ID") << 200 << ok({}) << QString() << none << none << u"No playlists yet"_s
                                            << emptyBody << u"addPlaylistIcon"_s << u"message Refresh"_s << QString();
    const QByteArray failure = R"({"success": false, "message": "Exception: Server Exception: down"})";
    QTest::addRow("failure") << 500 << failure << u"ZX-7"_s << none << none
                             << u"Could not load your playlists"_s << u"Server Exception: down"_s
                             << u"errorIcon"_s << u"message Try Again"_s << u"playlists-error"_s;
    QTest::addRow("not JSON") << 200 << QByteArray("<html>busy</html>") << u"ZX-7"_s << none << none
                              << u"Could not load your playlists"_s << u"The server returned an unreadable response."_s << u"errorIcon"_s << u"message Try Again"_s << QString();
}

void TestPlaylistsScreen::states()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, deviceId);
    QFETCH(QString, heading);
    QFETCH(QString, picture);
    QFETCH(QString, focused);
    QFETCH(QString, screenshot);
    if (deviceId == "-"_L1)
        QVERIFY(runTask(preferences()->remove(storekeys::deviceId)).succeeded());
    else
        QVERIFY(runTask(preferences()->setString(storekeys::deviceId, deviceId)).succeeded());
    m_fixture.servePlaylistsResponse(TestHttpServer::Response::withBody(answer, status));
    QVERIFY(openPlaylists());
    QCOMPARE(m_fixture.stack(), (QStringList {u"HomeView"_s, u"PlaylistsView all"_s}));
    QTRY_COMPARE(focusedName(), focused);
    QTEST(tileTexts(u"playlistName"_s), "names");
    QTEST(tileTexts(u"playlistSubtitle"_s), "subtitles");
    QVERIFY(!item(u"playlistsSpinner"_s)->isVisible());
    QVERIFY(item(u"refreshButton"_s)->isEnabled());
    if (heading.isEmpty()) {
        QVERIFY(!item(u"messageHeading"_s));
    } else {
        QCOMPARE(text(u"messageHeading"_s), heading);
        QTEST(text(u"messageBody"_s), "body");
        for (const QString &name : {u"dashboardQrCode"_s, u"addPlaylistIcon"_s, u"errorIcon"_s}) {
            QQuickItem *shown = item(name);
            QCOMPARE(shown && shown->isVisible(), name == picture);
        }
        if (picture == "dashboardQrCode"_L1) {
            QTRY_COMPARE(item(picture)->property("deviceId").toString(), deviceId);
            QCOMPARE(item(picture)->property("size").toInt(), 132);
        }
    }
    if (!screenshot.isEmpty())
        QVERIFY(tvtest::saveScreenshot(m_fixture.view(), screenshot));
}

// Each section's screen: its title, its entry on the rail, and the section handed on to the
// channels screen that a tile opens (pushed, without a requested channel).
void TestPlaylistsScreen::sections_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("section");
    QTest::addRow("all") << u"Playlists"_s << u"My Playlists"_s << u"all"_s;
    QTest::addRow("live") << u"Live TV"_s << u"Live TV Playlists"_s << u"live"_s;
    QTest::addRow("movies") << u"Movies"_s << u"Movies Playlists"_s << u"movies"_s;
    QTest::addRow("series") << u"Series"_s << u"Series Playlists"_s << u"series"_s;
}

void TestPlaylistsScreen::sections()
{
    QFETCH(QString, label);
    QFETCH(QString, title);
    QFETCH(QString, section);
    const QString url = m_fixture.url(u"/missing.m3u"_s); // what it holds is the channels screen's business
    m_fixture.servePlaylists({playlist(u"Family"_s, url), playlist(u"Kids"_s, u"http://127.0.0.1:9/kids.m3u"_s)});
    QVERIFY(openPlaylists(label));
    QCOMPARE(text(u"playlistsTitle"_s), title);
    QVERIFY(tvtest::find(item(u"navRail"_s), u"rail "_s + label)->property("current").toBool());
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"PlaylistsView "_s + section, u"ChannelsView "_s + section}));
    auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
    QVERIFY(channels);
    QCOMPARE(channels->parameters().playlistName, u"Family"_s);
    QCOMPARE(channels->parameters().playlistUrl, url);
    QCOMPARE(channels->parameters().channelUrl.value_or(QString()), QString());
    QCOMPARE(channels->parameters().channelName.value_or(QString()), QString());
    QVERIFY(!channels->parameters().openRequestedChannel);

    // Back: the list again, as it was, not loaded anew.
    const int requests = m_fixture.requestsFor("/wp-json/zentavo/v1/playlists");
    tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"PlaylistsView "_s + section}));
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    QCOMPARE(m_fixture.requestsFor("/wp-json/zentavo/v1/playlists"), requests);
}

// One playlist with an address: the list is drawn, then the channels screen takes the playlists
// screen's place; Back goes to the home screen.
void TestPlaylistsScreen::singlePlaylistOpensAtOnce()
{
    const QString url = m_fixture.url(u"/missing.m3u"_s);
    m_fixture.servePlaylists({playlist(u"Family"_s, url)});
    QVERIFY(openFromHome(u"Movies"_s));
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView movies"_s}));
    auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
    QCOMPARE(channels->parameters().playlistUrl, url);
    QCOMPARE(channels->parameters().playlistName, u"Family"_s);
    QVERIFY(!channels->parameters().openRequestedChannel);
    tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s}));
}

// One playlist without an address stays listed, and the shortcut is not tried again on later
// refreshes, whatever they bring.
void TestPlaylistsScreen::singlePlaylistWithoutUrlStays()
{
    m_fixture.servePlaylists({playlist(u"Broken"_s, QString())});
    QVERIFY(openPlaylists());
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    QCOMPARE(Notice::instance()->text(), u"This playlist has no URL."_s);
    QVERIFY(Notice::instance()->shown());
    QCOMPARE(m_fixture.stack(), (QStringList {u"HomeView"_s, u"PlaylistsView all"_s}));

    m_fixture.servePlaylists({playlist(u"Fixed"_s, m_fixture.url(u"/missing.m3u"_s))});
    tap(m_fixture.view(), Qt::Key_Up); // the refresh button
    QCOMPARE(focusedName(), u"refreshButton"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    QTRY_COMPARE(tileTexts(u"playlistName"_s), QStringList {u"Fixed"_s});
    // The disabled button lost the focus while loading: the list's first tile has it again.
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    // Drawn, and a frame more: still the list.
    QSignalSpy frames(m_fixture.view(), &QQuickWindow::frameSwapped);
    for (int frame = 1; frame <= 2; ++frame) {
        m_fixture.view()->update();
        QTRY_VERIFY(frames.count() >= frame);
    }
    QCOMPARE(m_fixture.stack(), (QStringList {u"HomeView"_s, u"PlaylistsView all"_s}));
}

// Two playlists first, one later: the shortcut is taken on that refresh.
void TestPlaylistsScreen::shortcutOnALaterRefresh()
{
    m_fixture.servePlaylists({playlist(u"Family"_s, u"http://127.0.0.1:9/a.m3u"_s),
        playlist(u"Kids"_s, u"http://127.0.0.1:9/b.m3u"_s)});
    QVERIFY(openPlaylists(u"Live TV"_s));
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    m_fixture.servePlaylists({playlist(u"Kids"_s, m_fixture.url(u"/missing.m3u"_s))});
    screen()->loadPlaylists();
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}));
    QCOMPARE(NavigationFixture::top()->findChild<ChannelsScreen *>()->parameters().playlistName, u"Kids"_s);
}

// While a load runs the refresh button is disabled and no other control starts one; the
// answer then shows.
void TestPlaylistsScreen::refreshWaitsForTheLoad()
{
    m_fixture.servePlaylists({playlist(u"Family"_s, u"http://127.0.0.1:9/a.m3u"_s), playlist(u"Kids"_s, 3)});
    QVERIFY(openPlaylists());
    QTRY_COMPARE(focusedName(), u"playlist 0"_s);
    const QByteArray path = "/wp-json/zentavo/v1/playlists";
    TestHttpServer::Response slow = TestHttpServer::Response::withBody(
        R"({"success": true, "playlists": [{"name": "Later", "playlist_url": "http://127.0.0.1:9/l.m3u"}, {"name": "B"}]})");
    slow.headerDelay = std::chrono::seconds(3);
    m_fixture.servePlaylistsResponse(slow);
    const int before = m_fixture.requestsFor(path);
    tap(m_fixture.view(), Qt::Key_Up);
    QCOMPARE(focusedName(), u"refreshButton"_s);
    tap(m_fixture.view(), Qt::Key_Return);
    QVERIFY(screen()->loading());
    QQuickItem *refresh = item(u"refreshButton"_s);
    QVERIFY(!refresh->isEnabled());
    QVERIFY(item(u"playlistsSpinner"_s)->isVisible());
    QVERIFY(!item(u"playlist 0"_s) && !item(u"message Try Again"_s) && !item(u"message Refresh"_s));
    // The focus is still on the screen: the rail's entry holds it.
    QTRY_COMPARE(focusedName(), u"rail Playlists"_s);
    screen()->loadPlaylists();
    tap(m_fixture.view(), Qt::Key_Return); // on the rail's own entry: nothing
    QCOMPARE(m_fixture.stack(), (QStringList {u"HomeView"_s, u"PlaylistsView all"_s}));

    QTRY_COMPARE_WITH_TIMEOUT(tileTexts(u"playlistName"_s), (QStringList {u"Later"_s, u"B"_s}), 10000);
    QVERIFY(refresh->isEnabled());
    QCOMPARE(m_fixture.requestsFor(path), before + 1);
}

QTEST_MAIN(TestPlaylistsScreen)
#include "tst_playlistsscreen.moc"
