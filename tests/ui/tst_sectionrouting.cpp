/*
 * Checks which screen a choice on the navigation rail, or on the home screen, leads to. The
 * routing functions are first called directly and their routes compared with tables of expected
 * ones. Then the application is shown, a starting stack is built, an entry is chosen on the rail
 * and the test waits for the names of the screens left on the stack. All of this runs on one
 * fixture, set up once, which serves the playlists, owns the window and is closed after every row,
 * so no row inherits another's stack.
 */
#include "navigationfixture.h"
#include "testsupport.h"
#include "tvtestview.h"

#include "channels/channelsscreen.h"
#include "channels/mediaplayer.h"
#include "core/navigator.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "ui/homescreen.h"
#include "routing/sectionrouting.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

using namespace Qt::StringLiterals;
using sectionrouting::RailScreen;
using sectionrouting::Route;

// Test data columns store their values through Qt's meta-type system, which is how addColumn and
// QFETCH can carry these two types from a row to its test.
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(RailScreen)

// A value that names no entry of the rail.
constexpr auto kNoEntry = RailEntry(99);

// Where each rail entry leads from each screen that shows the rail: first the whole table as
// routes, then, on real QML with the remote's keys, the navigation stack it leaves behind.
class TestSectionRouting : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, and cleanup after every test function and
    // every data row.
    void initTestCase();
    void cleanup();

    // A slot named like a test with _data added fills the rows for that test, so the two names
    // must stay in step.
    void table_data();
    void table();
    void homeOpens_data();
    void homeOpens();
    void rail_data();
    void rail();
    void channelsRail_data();
    void channelsRail();
    void channelsCoveredByPlaylists();

private:
    // A live channels screen of a playlist over the home screen, playing its first channel.
    bool openLiveChannels();

    // Shared by all tests: what it serves stays in place until a test serves something else, while
    // the shown application lasts only for one row.
    NavigationFixture m_fixture;
};

void TestSectionRouting::initTestCase()
{
    QVERIFY(m_fixture.setUp());
    // A lone playlist with an address would make the playlists screen give way to the channels
    // screen, and the stacks expected below would never come about.
    m_fixture.servePlaylists({}); // the playlists screens stay where they are opened
    HomeScreen::setStartupResumeTried(true);
}

void TestSectionRouting::cleanup()
{
    // Runs even when a QVERIFY has left the test early, so a failed row doesn't leave its screens
    // to the next one.
    m_fixture.close();
}

void TestSectionRouting::table_data()
{
    QTest::addColumn<RailScreen>("from");
    QTest::addColumn<RailEntry>("current");
    QTest::addColumn<RailEntry>("chosen");
    QTest::addColumn<Route>("route");

    using enum Route::Step;
    using Screen = Route::Screen;
    using Type = PlaylistContentType;
    // The default route stands for "nothing happens". Since table() compares all three fields, a
    // row that expects it also expects the default screen and section.
    const Route none;
    // Only the step is given here; screen and section keep their defaults and are compared as
    // such.
    const Route first {Route::Step::backToFirst};
    const Route device {push, Screen::device};

    // The home screen: everything opens over it; "Home" does nothing.
    QTest::addRow("home: Home") << RailScreen::home << RailEntry::Home << RailEntry::Home << none;
    QTest::addRow("home: Live TV") << RailScreen::home << RailEntry::Home << RailEntry::LiveTv
                                   << Route {push, Screen::playlists, Type::live};
    QTest::addRow("home: Movies") << RailScreen::home << RailEntry::Home << RailEntry::Movies
                                  << Route {push, Screen::playlists, Type::movies};
    QTest::addRow("home: Series") << RailScreen::home << RailEntry::Home << RailEntry::Series
                                  << Route {push, Screen::playlists, Type::series};
    QTest::addRow("home: Playlists") << RailScreen::home << RailEntry::Home << RailEntry::Playlists
                                     << Route {push, Screen::playlists, Type::all};
    // Settings gives this same route from all three screens: pushed, so the screen it was chosen
    // on stays below.
    QTest::addRow("home: Settings") << RailScreen::home << RailEntry::Home << RailEntry::Settings << device;

    // A playlists screen: a section takes its place; its own section does nothing.
    QTest::addRow("playlists: Home") << RailScreen::playlists << RailEntry::Playlists << RailEntry::Home << first;
    QTest::addRow("playlists: Live TV") << RailScreen::playlists << RailEntry::Playlists << RailEntry::LiveTv
                                        << Route {replace, Screen::playlists, Type::live};
    // The current entries vary from row to row to show that they matter only when they equal the
    // choice: Series to Movies replaces, while Movies to Movies further down gives the default
    // route.
    QTest::addRow("playlists: Movies") << RailScreen::playlists << RailEntry::Series << RailEntry::Movies
                                       << Route {replace, Screen::playlists, Type::movies};
    QTest::addRow("playlists: Series") << RailScreen::playlists << RailEntry::LiveTv << RailEntry::Series
                                       << Route {replace, Screen::playlists, Type::series};
    QTest::addRow("playlists: Playlists") << RailScreen::playlists << RailEntry::Movies << RailEntry::Playlists
                                          << Route {replace, Screen::playlists, Type::all};
    QTest::addRow("playlists: Settings") << RailScreen::playlists << RailEntry::Playlists << RailEntry::Settings
                                         << device;
    QTest::addRow("playlists: own section") << RailScreen::playlists << RailEntry::Movies << RailEntry::Movies << none;
    QTest::addRow("playlists: own, Playlists")
        << RailScreen::playlists << RailEntry::Playlists << RailEntry::Playlists << none;

    // A channels screen: a section replaces it by the same playlist's section; the playlists of
    // everything open over it.
    QTest::addRow("channels: Home") << RailScreen::channels << RailEntry::LiveTv << RailEntry::Home << first;
    QTest::addRow("channels: Live TV") << RailScreen::channels << RailEntry::Movies << RailEntry::LiveTv
                                       << Route {replace, Screen::channels, Type::live};
    QTest::addRow("channels: Movies") << RailScreen::channels << RailEntry::LiveTv << RailEntry::Movies
                                      << Route {replace, Screen::channels, Type::movies};
    QTest::addRow("channels: Series") << RailScreen::channels << RailEntry::Playlists << RailEntry::Series
                                      << Route {replace, Screen::channels, Type::series};
    // The one section that is pushed rather than replaced from a channels screen, so the channels
    // screen stays on the stack beneath it.
    QTest::addRow("channels: Playlists") << RailScreen::channels << RailEntry::LiveTv << RailEntry::Playlists
                                         << Route {push, Screen::playlists, Type::all};
    QTest::addRow("channels: Settings") << RailScreen::channels << RailEntry::LiveTv << RailEntry::Settings << device;
    QTest::addRow("channels: own section") << RailScreen::channels << RailEntry::LiveTv << RailEntry::LiveTv << none;
    // Being the current entry outweighs the special case for Playlists: from Live TV this choice
    // pushes a screen, from Playlists itself it does nothing.
    QTest::addRow("channels: own, Playlists")
        << RailScreen::channels << RailEntry::Playlists << RailEntry::Playlists << none;
    // A value outside the enumeration must fall through to the default route and not to some
    // section.
    QTest::addRow("channels: unknown") << RailScreen::channels << RailEntry::LiveTv << kNoEntry << none;
}

void TestSectionRouting::table()
{
    QFETCH(RailScreen, from);
    QFETCH(RailEntry, current);
    QFETCH(RailEntry, chosen);
    QFETCH(Route, route);
    const Route found = sectionrouting::railRoute(from, current, chosen);
    // Compared field by field as numbers, so a failure names the field that differs and prints
    // both values.
    QCOMPARE(int(found.step), int(route.step));
    QCOMPARE(int(found.screen), int(route.screen));
    QCOMPARE(int(found.section), int(route.section));
}

// The home screen's own tiles and buttons: Settings is the device screen, anything else the
// playlists of everything.
void TestSectionRouting::homeOpens_data()
{
    QTest::addColumn<RailEntry>("entry");
    QTest::addColumn<Route>("route");
    using enum Route::Step;
    using Screen = Route::Screen;
    QTest::addRow("Settings") << RailEntry::Settings << Route {push, Screen::device};
    QTest::addRow("Live TV") << RailEntry::LiveTv << Route {push, Screen::playlists, PlaylistContentType::live};
    QTest::addRow("Playlists") << RailEntry::Playlists << Route {push, Screen::playlists, PlaylistContentType::all};
    // Unlike the rail, where Home chosen on the home screen does nothing, this function treats
    // Home like any entry without a case of its own.
    QTest::addRow("Home") << RailEntry::Home << Route {push, Screen::playlists, PlaylistContentType::all};
    QTest::addRow("unknown") << kNoEntry << Route {push, Screen::playlists, PlaylistContentType::all};
}

void TestSectionRouting::homeOpens()
{
    QFETCH(RailEntry, entry);
    QFETCH(Route, route);
    // Compares whole routes at once; the row's name tells which entry failed.
    QVERIFY(sectionrouting::homeRoute(entry) == route);
}

// The rails of the home and playlists screens, chosen with the remote: the stack afterwards.
void TestSectionRouting::rail_data()
{
    QTest::addColumn<QString>("opened"); // the section opened over the home screen first; empty: none
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("stack");

    const QString home = u"HomeView"_s;
    QTest::addRow("home: Home") << QString() << u"Home"_s << QStringList {home};
    QTest::addRow("home: Live TV") << QString() << u"Live TV"_s << QStringList {home, u"PlaylistsView live"_s};
    QTest::addRow("home: Movies") << QString() << u"Movies"_s << QStringList {home, u"PlaylistsView movies"_s};
    QTest::addRow("home: Series") << QString() << u"Series"_s << QStringList {home, u"PlaylistsView series"_s};
    QTest::addRow("home: Playlists") << QString() << u"Playlists"_s << QStringList {home, u"PlaylistsView all"_s};
    QTest::addRow("home: Settings") << QString() << u"Settings"_s << QStringList {home, u"DeviceScreen"_s};
    QTest::addRow("playlists: Home") << u"Movies"_s << u"Home"_s << QStringList {home};
    // Two entries and not three: the playlists screen opened first is replaced, so Back would lead
    // straight home.
    QTest::addRow("playlists: Live TV") << u"Playlists"_s << u"Live TV"_s
                                        << QStringList {home, u"PlaylistsView live"_s};
    QTest::addRow("playlists: Movies") << u"Live TV"_s << u"Movies"_s << QStringList {home, u"PlaylistsView movies"_s};
    QTest::addRow("playlists: Series") << u"Movies"_s << u"Series"_s << QStringList {home, u"PlaylistsView series"_s};
    QTest::addRow("playlists: Playlists") << u"Series"_s << u"Playlists"_s
                                          << QStringList {home, u"PlaylistsView all"_s};
    QTest::addRow("playlists: own section") << u"Series"_s << u"Series"_s
                                            << QStringList {home, u"PlaylistsView series"_s};
    // Settings is pushed, so the playlists screen remains between the home and device screens.
    QTest::addRow("playlists: Settings") << u"Live TV"_s << u"Settings"_s
                                         << QStringList {home, u"PlaylistsView live"_s, u"DeviceScreen"_s};
}

void TestSectionRouting::rail()
{
    QFETCH(QString, opened);
    QFETCH(QString, label);
    QFETCH(QStringList, stack);
    QVERIFY(m_fixture.showApp());
    QStringList before {u"HomeView"_s};
    if (!opened.isEmpty()) {
        // Opened by a direct call, so that the remote's keys are used only for the choice under
        // test.
        NavigationFixture::top()->findChild<HomeScreen *>()->open(NavigationFixture::railEntry(opened));
        // The section's number is used as an index, so this list must follow the order of
        // PlaylistContentType. For "Movies" the route's section has to be 2 to give "PlaylistsView
        // movies".
        before << u"PlaylistsView "_s
                + QStringList {u"all"_s, u"live"_s, u"movies"_s, u"series"_s}.at(
                    int(sectionrouting::homeRoute(NavigationFixture::railEntry(opened)).section));
        // The playlists screen must be on the stack before the choice is made, or the home
        // screen's rail could receive it.
        QVERIFY(m_fixture.waitForStack(before));
    }
    QVERIFY(m_fixture.chooseOnRail(label));
    QVERIFY(m_fixture.waitForStack(stack));
    // Something of the screen on top holds the focus.
    QTRY_VERIFY(m_fixture.view()->activeFocusItem() && m_fixture.view()->activeFocusItem()->activeFocusOnTab()
        && NavigationFixture::top()->isAncestorOf(m_fixture.view()->activeFocusItem()));
}

// Returns false at the first step that fails, leaving it to the caller's QVERIFY to stop the test.
bool TestSectionRouting::openLiveChannels()
{
    // Served under the same path that playlistUrl names below, and before the channels screen asks
    // for it.
    m_fixture.serveLivePlaylist("/tv.m3u", 2);
    if (!m_fixture.showApp())
        return false;
    ChannelsScreenParameters parameters;
    parameters.playlistName = u"TV"_s;
    parameters.playlistUrl = m_fixture.url(u"/tv.m3u"_s);
    parameters.contentType = PlaylistContentType::live;
    // Pushed straight from the home screen, with no playlists screen between, which is why the
    // stacks expected afterwards start with the home and live screens alone.
    if (!sectionrouting::openChannels(NavigationFixture::top(), Route::Step::push, parameters)
        || !m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}))
        return false;
    // A live section starts its first channel by itself.
    auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
    // Keeps handling events until playback starts, for at most ten seconds. Callers can rely on a
    // playing screen, without which a later pause would prove nothing.
    return QTest::qWaitFor([channels] { return channels->player()->playing(); }, 10'000);
}

// The rail of a live channels screen opened over the home screen, chosen with the remote.
void TestSectionRouting::channelsRail_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("stack");
    const QString home = u"HomeView"_s;
    const QString live = u"ChannelsView live"_s;
    QTest::addRow("own section") << u"Live TV"_s << QStringList {home, live};
    QTest::addRow("Movies") << u"Movies"_s << QStringList {home, u"ChannelsView movies"_s};
    QTest::addRow("Series") << u"Series"_s << QStringList {home, u"ChannelsView series"_s};
    QTest::addRow("Home") << u"Home"_s << QStringList {home};
    // The live screen stays beneath the playlists, so three screens are expected here, as for
    // Settings.
    QTest::addRow("Playlists") << u"Playlists"_s << QStringList {home, live, u"PlaylistsView all"_s};
    QTest::addRow("Settings") << u"Settings"_s << QStringList {home, live, u"DeviceScreen"_s};
}

void TestSectionRouting::channelsRail()
{
    QFETCH(QString, label);
    QFETCH(QStringList, stack);
    QVERIFY(openLiveChannels());
    // A QPointer turns null when its object is destroyed, so the check below can see the live
    // screen go without touching freed memory.
    QPointer<ChannelsScreen> live = NavigationFixture::top()->findChild<ChannelsScreen *>();
    QVERIFY(m_fixture.chooseOnRail(label));
    QVERIFY(m_fixture.waitForStack(stack));

    // Holds for Movies and Series only: Home leaves one screen, Playlists and Settings leave
    // three, and the own section leaves two with the live screen still on top.
    if (stack.size() == 2 && stack.last() != "ChannelsView live"_L1) {
        // Another section of the same playlist, opened afresh in the live screen's place: that
        // one is gone with its player, and Back leads to what lay below.
        QTRY_VERIFY(!live);
        // Looked up again because the earlier pointer belonged to the replaced screen.
        auto *section = NavigationFixture::top()->findChild<ChannelsScreen *>();
        QVERIFY(section);
        QCOMPARE(section->parameters().playlistName, u"TV"_s);
        QCOMPARE(section->parameters().playlistUrl, m_fixture.url(u"/tv.m3u"_s));
        // Passes both when no channel address is set and when it is empty.
        QVERIFY(!section->parameters().channelUrl.value_or(QString()).size());
        QVERIFY(!section->parameters().openRequestedChannel);
        // One Back reaches the home screen only because the live screen was replaced and not
        // covered.
        tvtest::tap(m_fixture.view(), Qt::Key_Escape);
        QVERIFY(m_fixture.waitForStack({u"HomeView"_s}));
    }
}

// "Playlists" opens over the channels screen, which pauses while covered and plays again once
// it is on top again.
void TestSectionRouting::channelsCoveredByPlaylists()
{
    QVERIFY(openLiveChannels());
    // A plain pointer is enough, as this screen stays on the stack for the whole test.
    auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
    QVERIFY(m_fixture.chooseOnRail(u"Playlists"_s));
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s, u"PlaylistsView all"_s}));
    // Polled, since the pause may follow the change of the stack a little later.
    QTRY_VERIFY(!channels->player()->playing());
    tvtest::tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}));
    // Given the same ten seconds as the first start, more than the macro's usual five.
    QTRY_VERIFY_WITH_TIMEOUT(channels->player()->playing(), 10'000);
}

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestSectionRouting)
#include "tst_sectionrouting.moc"
