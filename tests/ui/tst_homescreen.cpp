/*
 * Checks the home screen by filling the real stores, showing the app, pressing remote keys and
 * reading the result back from the QML items by object name. The stores must be written before the
 * app is shown or before the home screen comes back on top, since that is when the screen reads
 * them. init() puts the stores and the static startup flag back to a known state before each data
 * row, as both outlive a single test. Helpers wait for the screen to settle, because loading is
 * asynchronous, and the page stack shows where a key press led.
 */
#include "navigationfixture.h"
#include "testsupport.h"
#include "tvtestview.h"

#include "channels/channelsscreen.h"
#include "core/debuglog.h"
#include "core/navigator.h"
#include "device/serviceaddress.h"
#include "library/librarystore.h"
#include "library/preferencesstore.h"
#include "library/securestore.h"
#include "library/storekeys.h"
#include "ui/homescreen.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::runTask;
using tvtest::find;
using tvtest::tap;

namespace {

// Serializes any JSON value, although QJsonDocument takes only an array or an object at the top.
// The value is wrapped in an array of one and the outer brackets are cut off again: {"a":1}
// becomes [{"a":1}] and then {"a":1}. This relies on the compact format, which puts no white space
// next to those brackets.
QString json(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Builds one library record in the shape shared by the last activity, the recent list and the
// favorites. Tests change or remove single members of the result to make damaged records. The
// default URLs are meant for tests that only display the record; those that open it pass or set a
// URL from the fixture.
QJsonObject entry(const QString &name, const QString &contentType, const QString &playlistUrl = u"http://127.0.0.1:9/list.m3u"_s)
{
    return {
        {u"playlistName"_s, u"Family"_s},
        {u"playlistUrl"_s, playlistUrl},
        {u"channelName"_s, name},
        {u"channelUrl"_s, u"http://127.0.0.1:9/"_s + name},
        {u"logo"_s, QString()},
        {u"group"_s, u"News"_s},
        {u"tvgId"_s, name.toLower()},
        {u"contentType"_s, contentType},
    };
}

} // namespace

// Records the pages the home screen asks the system to open.
class PageOpener : public QObject {
    Q_OBJECT
public:
    // Kept as a list rather than a flag, so that a comparison also catches a page opened twice.
    QList<QUrl> opened;
public slots:
    // Has to be a slot, because QDesktopServices finds the handler method by its name at run time.
    void open(const QUrl &url) { opened.append(url); }
};

// The home screen on real QML, driven with a remote's keys, over the real stores: the spotlight
// in both forms, the library rows, the browse tiles and footer, the startup resume, the reload
// when the screen is on top again, and the legal pages.
class TestHomeScreen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots itself: initTestCase() once at the start, init() and
    // cleanup() around each data row, and a slot ending in _data before the test of the same name
    // to supply its rows. A helper must therefore not be declared in this section, or it would run
    // as a test.
    void initTestCase();
    void init();
    void cleanup();

    void spotlight_data();
    void spotlight();
    void rows_data();
    void rows();
    void deviceLine_data();
    void deviceLine();
    void resumeOpensTheChannelsScreen_data();
    void resumeOpensTheChannelsScreen();
    void theRemoteReachesEveryPart();
    void startupResume_data();
    void startupResume();
    void startupResumeOncePerProcess();
    void reloadsWhenOnTopAgain();
    void justWatchedComesFirst();
    void legalPages_data();
    void legalPages();
    void screenshots_data();
    void screenshots();

private:
    // Returns void because QVERIFY leaves the function with a plain return.
    static void store(QLatin1StringView key, const QString &value);
    static PreferencesStore *preferences();
    bool showHome();
    [[nodiscard]] HomeScreen *home() const;
    [[nodiscard]] static QQuickItem *item(const QString &name) { return NavigationFixture::onTop(name); }
    [[nodiscard]] static QString text(const QString &name);
    [[nodiscard]] QStringList rowNames() const;
    // Waits until the rows read `rows` and stand in place, one under the other below the
    // spotlight, as the remote's arrows see them.
    [[nodiscard]] bool waitForRows(const QStringList &rows) const;
    [[nodiscard]] QStringList tiles(const QString &row, const QString &part) const;

    // Shared by all tests: set up once in initTestCase() and closed after each row in cleanup().
    NavigationFixture m_fixture;
};

void TestHomeScreen::initTestCase()
{
    QVERIFY(m_fixture.setUp());
}

void TestHomeScreen::init()
{
    // An empty text gives the welcome form of the spotlight, and empty lists give no library rows.
    // A test therefore writes only the stores it is about.
    store(storekeys::lastActivity, QString());
    store(storekeys::recent, u"[]"_s);
    store(storekeys::favorites, u"[]"_s);
    // Removed rather than set to false, so that the "never set" row of the startup tests finds the
    // key absent.
    QVERIFY(runTask(preferences()->remove(storekeys::openLastActivity)).succeeded());
    // The device line checks in the reload and screenshot tests expect this value.
    QVERIFY(runTask(preferences()->setString(storekeys::deviceId, u"ZX-1"_s)).succeeded());
    // Only the startup tests start as a new process would.
    HomeScreen::setStartupResumeTried(true);
}

void TestHomeScreen::cleanup()
{
    m_fixture.close();
}

void TestHomeScreen::store(QLatin1StringView key, const QString &value)
{
    QVERIFY(runTask(SecureStore().write(key, value)).succeeded());
}

PreferencesStore *TestHomeScreen::preferences()
{
    // The store itself is handed out by a task, so it is run to its end here and callers can use
    // the result as a plain pointer.
    return *runTask(PreferencesStore::instance()).value;
}

// Shows the app and waits until keys can be sent. Returns false if the app does not show or the
// screen is not ready within ten seconds. It needs the home screen to stay on top, so tests that
// expect a startup resume call the fixture's showApp() directly.
bool TestHomeScreen::showHome()
{
    if (!m_fixture.showApp())
        return false;
    // Ready once the spotlight and the device line are read and a control has the focus.
    return QTest::qWaitFor(
        [this] {
            // The order of the conditions matters: home() is null while no home screen is on top
            // and guards the call after it, and the focus item is tested before it is asked
            // anything. Focus on an item that is no tab stop does not count, because a key sent
            // then would not start from a real control.
            return home() && !home()->spotlightPending() && item(u"spotlight"_s)->property("item").isValid()
                && m_fixture.view()->activeFocusItem() && m_fixture.view()->activeFocusItem()->activeFocusOnTab();
        },
        10000);
}

// Gives null when there is no page or when another screen is on top, so callers that may run
// during a page change have to test the result.
HomeScreen *TestHomeScreen::home() const
{
    QQuickItem *top = NavigationFixture::top();
    return top ? top->findChild<HomeScreen *>() : nullptr;
}

// A missing item gives a marker such as "<no deviceLine>" instead of a crash, so a failed
// comparison names the item that was not found.
QString TestHomeScreen::text(const QString &name)
{
    QQuickItem *found = item(name);
    return found ? found->property("text").toString() : u"<no %1>"_s.arg(name);
}

QStringList TestHomeScreen::rowNames() const
{
    // The names are collected in this fixed order wherever the rows stand; waitForRows() checks
    // the order on the screen by position.
    QStringList names;
    for (const QString &row : {u"Continue Watching"_s, u"Favorites"_s})
        if (item(u"row "_s + row))
            names << row;
    return names;
}

bool TestHomeScreen::waitForRows(const QStringList &rows) const
{
    const bool placed = QTest::qWaitFor(
        [&] {
            // Comes first because it proves that the row items exist, which the loop below relies
            // on when it uses them without a null test.
            if (rowNames() != rows)
                return false;
            QQuickItem *above = item(u"spotlight"_s);
            for (const QString &row : rows) {
                QQuickItem *below = item(u"row "_s + row);
                // Each row has to start exactly 28 below the bottom of the item above it. With the
                // spotlight at y 0 and 176 high, the first row belongs at 204. While the layout is
                // still moving this fails and the wait goes on; a key pressed too early could pick
                // the wrong neighbor.
                if (below->y() != above->y() + above->height() + 28)
                    return false;
                above = below;
            }
            return true;
        },
        10000);
    // The caller's QVERIFY would only report false, so the actual and the expected rows are
    // written out here.
    if (!placed)
        qWarning().noquote() << "The rows read" << rowNames().join(u", "_s) << "instead of" << rows.join(u", "_s);
    return placed;
}

// The titles or badges of a row's tiles, in order.
QStringList TestHomeScreen::tiles(const QString &row, const QString &part) const
{
    QStringList found;
    // Tiles are numbered from 0 and the loop ends at the first number without an item. A row that
    // is not shown therefore gives an empty list, which is what the data rows expect for it.
    for (int i = 0; QQuickItem *tile = item(u"%1 tile %2"_s.arg(row).arg(i)); ++i)
        found << find(tile, part)->property("text").toString();
    return found;
}

void TestHomeScreen::spotlight_data()
{
    // Each row holds the raw stored text and what the spotlight has to make of it. Unusable
    // activities must all end in the same welcome form, while usable ones with odd members fall
    // back member by member.
    QTest::addColumn<QString>("stored"); // "zenta_last_activity"
    QTest::addColumn<QString>("kicker");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("primary"); // the focused first button
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("vod");

    const QString welcome = u"WELCOME TO ZENTAVO"_s;
    const QString welcomeTitle = u"Your content. Your way."_s;
    const QString welcomeText = u"Add your own playlist, then watch it in one simple player."_s;
    // Captures the welcome texts by reference, which holds because it is called only inside this
    // function. The name is passed as an argument to "%s", so a percent sign in it would not be
    // read as a format.
    const auto welcomeRow = [&](const char *name, const QString &stored) {
        QTest::addRow("%s", name) << stored << welcome << welcomeTitle << welcomeText << u"My Playlists"_s << false
                                  << false;
    };
    welcomeRow("nothing stored", QString());
    welcomeRow("not JSON", u"{\"playlistUrl\": "_s);
    welcomeRow("an array", u"[1, 2]"_s);
    // A channel URL alone is not enough: both URLs have to be there for the activity to count.
    welcomeRow("no playlist URL", json(QJsonObject {{u"channelUrl"_s, u"http://127.0.0.1:9/a"_s}}));
    welcomeRow("empty channel URL", json(QJsonObject {{u"playlistUrl"_s, u"http://127.0.0.1:9/l"_s}, {u"channelUrl"_s, ""}}));
    // Null has no text form and counts as missing, unlike the number used as a playlist URL
    // further down.
    welcomeRow("null channel URL",
        json(QJsonObject {{u"playlistUrl"_s, u"http://127.0.0.1:9/l"_s}, {u"channelUrl"_s, QJsonValue::Null}}));

    QTest::addRow("live") << json(entry(u"News 24"_s, u"live"_s)) << u"LAST WATCHED"_s << u"News 24"_s << u"Family"_s
                          << u"Play"_s << true << false;
    // Series and movies take the "Resume" form and set the picture's isVod; the other types used
    // here take the "Play" form.
    QTest::addRow("series") << json(entry(u"Dark"_s, u"series"_s)) << u"CONTINUE WATCHING"_s << u"Dark"_s
                            << u"Family"_s << u"Resume"_s << true << true;
    QTest::addRow("movies") << json(entry(u"Heat"_s, u"movies"_s)) << u"CONTINUE WATCHING"_s << u"Heat"_s
                            << u"Family"_s << u"Resume"_s << true << true;
    QJsonObject untyped = entry(u"Radio"_s, QString());
    untyped.remove(u"contentType"_s);
    QTest::addRow("no content type") << json(untyped) << u"LAST WATCHED"_s << u"Radio"_s << u"Family"_s << u"Play"_s
                                     << true << false;
    QJsonObject odd = entry(u"Odd"_s, QString());
    // An object has no text form, so the type is treated as unknown and the spotlight uses its
    // live form. The numeric name below does have one and is shown as "42".
    odd[u"contentType"_s] = QJsonObject {{u"movies"_s, true}};
    odd[u"channelName"_s] = 42;
    odd[u"playlistUrl"_s] = 7; // a number has a text form: it counts
    QTest::addRow("wrongly typed members") << json(odd) << u"LAST WATCHED"_s << u"42"_s << u"Family"_s << u"Play"_s
                                           << true << false;
    // Both URLs are present, so the activity is usable although nothing names it. The null channel
    // name and the absent playlist name are each replaced by a default text.
    QJsonObject bare {{u"playlistUrl"_s, u"http://127.0.0.1:9/l"_s}, {u"channelUrl"_s, u"http://127.0.0.1:9/c"_s},
        {u"channelName"_s, QJsonValue::Null}};
    QTest::addRow("names missing") << json(bare) << u"LAST WATCHED"_s << u"Continue watching"_s << u"Your playlist"_s
                                   << u"Play"_s << true << false;
}

void TestHomeScreen::spotlight()
{
    QFETCH(QString, stored);
    QFETCH(QString, kicker);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, primary);
    QFETCH(bool, picture);
    QFETCH(bool, vod);
    // Written before showHome(), since the spotlight is filled while the screen loads.
    store(storekeys::lastActivity, stored);
    QVERIFY(showHome());
    QCOMPARE(text(u"spotlightKicker"_s), kicker);
    QCOMPARE(text(u"spotlightTitle"_s), title);
    QCOMPARE(text(u"spotlightSubtitle"_s), subtitle);
    QQuickItem *button = item(u"spotlight "_s + primary);
    QVERIFY(button);
    // Polled because showHome() accepts focus on any tab stop, and the first button may receive it
    // a little later.
    QTRY_VERIFY(button->hasActiveFocus());
    QQuickItem *art = item(u"spotlightPicture"_s);
    // The picture item exists in the welcome form too and is merely hidden there, so its size can
    // be checked for every row.
    QCOMPARE(art->isVisible(), picture);
    QCOMPARE(art->property("isVod").toBool(), vod);
    QCOMPARE(art->property("size").toReal(), 112.0);
}

void TestHomeScreen::rows_data()
{
    QTest::addColumn<QString>("recent");
    QTest::addColumn<QString>("favorites");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("recentTitles");
    QTest::addColumn<QStringList>("recentBadges");
    QTest::addColumn<QStringList>("favoriteTitles");
    QTest::addColumn<QStringList>("favoriteBadges");

    // Serves as the recent list in one row and as the favorites in another, which shows that both
    // rows label their tiles alike: "Continue" for movies and series, "Live" for the rest.
    const QString two = json(QJsonArray {entry(u"Heat"_s, u"movies"_s), entry(u"News 24"_s, u"live"_s)});
    QTest::addRow("none") << u"[]"_s << u"[]"_s << QStringList() << QStringList() << QStringList() << QStringList()
                          << QStringList();
    QTest::addRow("both") << two << json(QJsonArray {entry(u"Dark"_s, u"series"_s)})
                          << QStringList {u"Continue Watching"_s, u"Favorites"_s}
                          << QStringList {u"Heat"_s, u"News 24"_s} << QStringList {u"Continue"_s, u"Live"_s}
                          << QStringList {u"Dark"_s} << QStringList {u"Continue"_s};
    QTest::addRow("favorites only") << u"[]"_s << two << QStringList {u"Favorites"_s} << QStringList() << QStringList()
                                    << QStringList {u"Heat"_s, u"News 24"_s} << QStringList {u"Continue"_s, u"Live"_s};
    QJsonObject numberName = entry(QString(), u"live"_s);
    numberName[u"channelName"_s] = 42;
    numberName[u"contentType"_s] = QJsonObject {{u"kind"_s, u"movies"_s}};
    QJsonObject untitled = entry(QString(), u"all"_s);
    untitled.remove(u"channelName"_s);
    QJsonObject nullName = entry(QString(), u"series"_s);
    nullName[u"channelName"_s] = QJsonValue::Null;
    // Of the six elements only the three objects become tiles; the text, the null and the number 5
    // are dropped without disturbing the order of the others. A number as name is shown as text,
    // while a missing or null name becomes "Untitled". Favorites that hold an object instead of a
    // list count as empty, so that row is not shown.
    QTest::addRow("bad entries") << json(QJsonArray {numberName, u"not an entry"_s, QJsonValue::Null, untitled, 5, nullName})
                                 << u"{\"not\": \"a list\"}"_s << QStringList {u"Continue Watching"_s}
                                 << QStringList {u"42"_s, u"Untitled"_s, u"Untitled"_s}
                                 << QStringList {u"Live"_s, u"Live"_s, u"Continue"_s} << QStringList() << QStringList();
}

void TestHomeScreen::rows()
{
    QFETCH(QString, recent);
    QFETCH(QString, favorites);
    QFETCH(QStringList, rows);
    store(storekeys::recent, recent);
    store(storekeys::favorites, favorites);
    QVERIFY(showHome());
    QVERIFY(waitForRows(rows));
    // QTEST compares with the named column of the current data row, which saves fetching it into a
    // variable first.
    QTEST(tiles(u"Continue Watching"_s, u"tileTitle"_s), "recentTitles");
    QTEST(tiles(u"Continue Watching"_s, u"tileBadge"_s), "recentBadges");
    QTEST(tiles(u"Favorites"_s, u"tileTitle"_s), "favoriteTitles");
    QTEST(tiles(u"Favorites"_s, u"tileBadge"_s), "favoriteBadges");

    // The browse tiles do not depend on the library, so they have to be there even in the row
    // where both lists are empty.
    for (const QString &label : {u"Live TV"_s, u"Movies"_s, u"Series"_s, u"Playlists"_s})
        QVERIFY(item(u"browse "_s + label));
}

void TestHomeScreen::deviceLine_data()
{
    QTest::addColumn<QString>("deviceId"); // "-": none stored
    QTest::addColumn<QString>("line");
    QTest::addRow("paired") << u"ZX-42"_s << u"Device ID  ZX-42"_s;
    QTest::addRow("empty") << QString() << u"Device not paired yet"_s;
    QTest::addRow("none") << u"-"_s << u"Device not paired yet"_s;
}

void TestHomeScreen::deviceLine()
{
    QFETCH(QString, deviceId);
    // The marker stands for an absent key, which a stored empty text could not express. init() has
    // stored a device ID, so it has to be removed here.
    if (deviceId == "-"_L1)
        QVERIFY(runTask(preferences()->remove(storekeys::deviceId)).succeeded());
    else
        QVERIFY(runTask(preferences()->setString(storekeys::deviceId, deviceId)).succeeded());
    QFETCH(QString, line);
    QVERIFY(showHome());
    // Polled because showHome() does not check this text itself.
    QTRY_COMPARE(text(u"deviceLine"_s), line);
}

void TestHomeScreen::resumeOpensTheChannelsScreen_data()
{
    QTest::addColumn<QJsonObject>("activity");
    QTest::addColumn<bool>("fromTile"); // else the spotlight's first button
    // The number of the expected section: 0 all, 1 live, 2 movies, 3 series. The test also uses it
    // as an index into its list of section names.
    QTest::addColumn<int>("contentType");
    QTest::addColumn<QString>("playlistName");

    for (const bool fromTile : {false, true}) {
        const char *where = fromTile ? "tile" : "spotlight";
        QTest::addRow("%s live", where) << entry(u"News 24"_s, u"live"_s) << fromTile << 1 << u"Family"_s;
        QTest::addRow("%s movies", where) << entry(u"Heat"_s, u"movies"_s) << fromTile << 2 << u"Family"_s;
        QTest::addRow("%s series", where) << entry(u"Dark"_s, u"series"_s) << fromTile << 3 << u"Family"_s;
        // Covers both fallbacks at once: a type that is none of the three sections opens number 0,
        // and a missing playlist name is passed on as "Playlist".
        QJsonObject other = entry(u"Radio"_s, u"all"_s);
        other.remove(u"playlistName"_s);
        QTest::addRow("%s other type", where) << other << fromTile << 0 << u"Playlist"_s;
    }
}

void TestHomeScreen::resumeOpensTheChannelsScreen()
{
    QFETCH(QJsonObject, activity);
    QFETCH(bool, fromTile);
    QFETCH(int, contentType);
    QFETCH(QString, playlistName);
    const QString playlist = m_fixture.url(u"/missing.m3u"_s); // the channels screen's own business
    activity[u"playlistUrl"_s] = playlist;
    // The last activity is a single object, while the favorites are a list, so the tile case wraps
    // the same record in an array.
    store(fromTile ? storekeys::favorites : storekeys::lastActivity,
        fromTile ? json(QJsonArray {activity}) : json(activity));
    QVERIFY(showHome());
    if (fromTile) {
        QVERIFY(waitForRows({u"Favorites"_s}));
        QQuickItem *tile = item(u"Favorites tile 0"_s);
        // One press is enough, because init() left the recent list empty and Favorites is the
        // first row below the spotlight.
        tap(m_fixture.view(), Qt::Key_Down);
        QVERIFY(tile->hasActiveFocus());
    } else {
        // Types 2 and 3, movies and series, have "Resume" as their first button, the others
        // "Play".
        QVERIFY(item(u"spotlight "_s + (contentType >= 2 ? u"Resume"_s : u"Play"_s))->hasActiveFocus());
    }
    tap(m_fixture.view(), Qt::Key_Return);

    const QStringList sections {u"all"_s, u"live"_s, u"movies"_s, u"series"_s};
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView "_s + sections.at(contentType)}));
    auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
    QVERIFY(channels);
    const ChannelsScreenParameters &parameters = channels->parameters();
    QCOMPARE(parameters.playlistName, playlistName);
    QCOMPARE(parameters.playlistUrl, playlist);
    QCOMPARE(int(parameters.contentType), contentType);
    // An unset optional gives "-", which differs from the empty text that a missing member of the
    // activity gives. A parameter that was not passed on therefore cannot pass for an empty one.
    QCOMPARE(parameters.channelUrl.value_or(u"-"_s), activity.value(u"channelUrl"_s).toString());
    QCOMPARE(parameters.channelName.value_or(u"-"_s), activity.value(u"channelName"_s).toString());
    QCOMPARE(parameters.tvgId.value_or(u"-"_s), activity.value(u"tvgId"_s).toString());
    QVERIFY(parameters.openRequestedChannel);

    // Back: the home screen again, a control of it focused.
    tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s}));
    QTRY_VERIFY(m_fixture.view()->activeFocusItem()->activeFocusOnTab());
    // The focus must lie inside the page now on top, not on an item of the screen that was just
    // left.
    QVERIFY(NavigationFixture::top()->isAncestorOf(m_fixture.view()->activeFocusItem()));
}

// From the spotlight, Down walks through the rows, the browse tiles and the footer; Left from
// anywhere reaches the rail; the focused control is always in view.
void TestHomeScreen::theRemoteReachesEveryPart()
{
    // Twelve tiles make the row longer than the window is wide, which the checks of sideways
    // scrolling below need.
    QJsonArray many;
    for (int i = 0; i < 12; ++i)
        many.append(entry(u"Title %1"_s.arg(i), i % 2 ? u"movies"_s : u"live"_s));
    store(storekeys::recent, json(many));
    store(storekeys::favorites, json(QJsonArray {entry(u"Dark"_s, u"series"_s)}));
    QVERIFY(showHome());
    QVERIFY(waitForRows({u"Continue Watching"_s, u"Favorites"_s}));
    QWindow *window = m_fixture.view();
    QQuickItem *scroller = item(u"homeScroller"_s);
    const auto focusedName = [window] { return window->property("activeFocusItem").value<QQuickItem *>()->objectName(); };
    // Maps the whole focused item to window coordinates, so a control that is cut off at an edge
    // fails as well.
    const auto inView = [window] {
        QQuickItem *focused = window->property("activeFocusItem").value<QQuickItem *>();
        const QRectF rect = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        return QRectF(0, 0, window->width(), window->height()).contains(rect);
    };
    // init() left no last activity, so the focus starts on the first button of the welcome form.
    QCOMPARE(focusedName(), u"spotlight My Playlists"_s);
    // Compared as prefixes, so that the last step accepts whichever footer link takes the focus.
    const QStringList down {u"Continue Watching tile 0"_s, u"Favorites tile 0"_s, u"browse Live TV"_s, u"footer "_s};
    for (const QString &expected : down) {
        tap(window, Qt::Key_Down);
        QVERIFY2(focusedName().startsWith(expected), qPrintable(focusedName()));
        QVERIFY(inView());
    }
    QVERIFY(scroller->property("contentY").toReal() > 0);
    // Along the long row: it scrolls sideways to the last tile.
    tap(window, Qt::Key_Up);
    // Three presses in all lead from the footer over the browse tiles and Favorites back to the
    // long row.
    tap(window, Qt::Key_Up);
    tap(window, Qt::Key_Up);
    QCOMPARE(focusedName(), u"Continue Watching tile 0"_s);
    // Eleven presses lead from tile 0 to tile 11, the last of the twelve.
    for (int i = 1; i < 12; ++i)
        tap(window, Qt::Key_Right);
    QCOMPARE(focusedName(), u"Continue Watching tile 11"_s);
    QVERIFY(inView());
    QVERIFY(item(u"Continue Watching strip"_s)->property("contentX").toReal() > 0);
    tap(window, Qt::Key_Right); // the end of the row
    QCOMPARE(focusedName(), u"Continue Watching tile 11"_s);
    for (int i = 0; i < 11; ++i)
        tap(window, Qt::Key_Left);
    QCOMPARE(focusedName(), u"Continue Watching tile 0"_s);
    // The row is already at its first tile, so this further press leaves it for the rail.
    tap(window, Qt::Key_Left);
    QCOMPARE(focusedName(), u"rail Home"_s);
    // Home on the home screen's own rail does nothing.
    tap(window, Qt::Key_Return);
    QCOMPARE(m_fixture.stack(), QStringList {u"HomeView"_s});
    QCOMPARE(focusedName(), u"rail Home"_s);
}

void TestHomeScreen::startupResume_data()
{
    QTest::addColumn<QString>("preference"); // "zenta_open_last_activity": "-" absent
    QTest::addColumn<bool>("validActivity");
    QTest::addColumn<bool>("resumes");
    QTest::addRow("on") << u"true"_s << true << true;
    QTest::addRow("off") << u"false"_s << true << false;
    QTest::addRow("never set") << u"-"_s << true << false;
    QTest::addRow("on, but no usable activity") << u"true"_s << false << false;
}

void TestHomeScreen::startupResume()
{
    QFETCH(QString, preference);
    QFETCH(bool, validActivity);
    QFETCH(bool, resumes);
    // For "-" nothing is written, and the key stays absent as init() left it.
    if (preference != "-"_L1)
        QVERIFY(runTask(preferences()->setBool(storekeys::openLastActivity, preference == "true"_L1)).succeeded());
    QJsonObject activity = entry(u"News 24"_s, u"live"_s, m_fixture.url(u"/missing.m3u"_s));
    // An empty channel URL makes the activity unusable even though its playlist URL is good.
    if (!validActivity)
        activity[u"channelUrl"_s] = QString();
    store(storekeys::lastActivity, json(activity));
    // Has to come before the app is shown, because the home screen looks at the flag when it is
    // created and sets it again.
    HomeScreen::setStartupResumeTried(false);
    // Not showHome(), which waits for a home screen on top: a resume covers it with the channels
    // screen, and the wait could run out.
    QVERIFY(m_fixture.showApp());
    QVERIFY(HomeScreen::startupResumeTried()); // set at creation, whatever comes of it
    if (resumes) {
        QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}));
        auto *channels = NavigationFixture::top()->findChild<ChannelsScreen *>();
        QVERIFY(channels->parameters().openRequestedChannel);
        QCOMPARE(channels->parameters().channelName.value_or(QString()), u"News 24"_s);
    } else {
        QTRY_VERIFY(home() && !home()->spotlightPending());
        // Nothing can be waited for when no resume is expected, so a short fixed time has to pass
        // before the stack is checked.
        QTest::qWait(100); // a resume would be on its way by now
        QCOMPARE(m_fixture.stack(), QStringList {u"HomeView"_s});
    }
}

// Back from the resumed screen, and a second home screen, do not resume again.
void TestHomeScreen::startupResumeOncePerProcess()
{
    QVERIFY(runTask(preferences()->setBool(storekeys::openLastActivity, true)).succeeded());
    store(storekeys::lastActivity, json(entry(u"News 24"_s, u"live"_s, m_fixture.url(u"/missing.m3u"_s))));
    // Cleared once only. The first home screen sets the flag, and both the return to it and the
    // second home screen have to respect that, although the preference and the activity still
    // allow a resume.
    HomeScreen::setStartupResumeTried(false);
    QVERIFY(m_fixture.showApp());
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}));
    tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s}));
    QTRY_VERIFY(!home()->spotlightPending());
    QVERIFY(showHome()); // a new home screen in the same process
    QTest::qWait(100);
    QCOMPARE(m_fixture.stack(), QStringList {u"HomeView"_s});
}

// Coming back from a screen above, everything is read again: the spotlight shows its placeholder
// while the rows keep what they showed until the new results are there.
void TestHomeScreen::reloadsWhenOnTopAgain()
{
    store(storekeys::recent, json(QJsonArray {entry(u"Old"_s, u"live"_s)}));
    QVERIFY(showHome());
    QTRY_COMPARE(tiles(u"Continue Watching"_s, u"tileTitle"_s), QStringList {u"Old"_s});
    QTRY_COMPARE(text(u"deviceLine"_s), u"Device ID  ZX-1"_s);
    QCOMPARE(text(u"spotlightKicker"_s), u"WELCOME TO ZENTAVO"_s);

    // A QPointer becomes null when its object is destroyed, so the check after the return proves
    // that the same screen was kept and reloaded, not built anew.
    QPointer<HomeScreen> screen = home();
    tap(m_fixture.view(), Qt::Key_Right); // the spotlight's "Live TV"
    tap(m_fixture.view(), Qt::Key_Return);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"PlaylistsView live"_s}));
    // The stores change while another page covers the home screen, so the new values can appear
    // only if it reads them again on its return.
    store(storekeys::recent, json(QJsonArray {entry(u"New"_s, u"movies"_s), entry(u"Old"_s, u"live"_s)}));
    store(storekeys::lastActivity, json(entry(u"New"_s, u"movies"_s)));
    QVERIFY(runTask(preferences()->setString(storekeys::deviceId, u"ZX-2"_s)).succeeded());

    // Called directly instead of through a key, and the checks that follow do not wait. They have
    // to see the moment between the start of the reload and its first results, which a pass
    // through the event loop could end.
    Navigator::instance()->pop();
    QVERIFY(screen);
    QVERIFY(screen->spotlightPending());
    QVERIFY(item(u"spotlightPlaceholder"_s));
    QCOMPARE(item(u"spotlightPlaceholder"_s)->height(), 176.0);
    QCOMPARE(tiles(u"Continue Watching"_s, u"tileTitle"_s), QStringList {u"Old"_s});

    // The parentheses around the list are needed because the preprocessor would otherwise split
    // the macro's argument at the comma inside the braces.
    QTRY_COMPARE(tiles(u"Continue Watching"_s, u"tileTitle"_s), (QStringList {u"New"_s, u"Old"_s}));
    QTRY_COMPARE(text(u"deviceLine"_s), u"Device ID  ZX-2"_s);
    QTRY_COMPARE(text(u"spotlightKicker"_s), u"CONTINUE WATCHING"_s);
    QCOMPARE(text(u"spotlightTitle"_s), u"New"_s);
    // The focus went back to the screen's controls: the new spotlight's first button.
    QTRY_VERIFY(item(u"spotlight Resume"_s)->hasActiveFocus());
}

// A title watched in the channels screen opened from the home screen is first in "Continue
// Watching" when the user comes back.
void TestHomeScreen::justWatchedComesFirst()
{
    m_fixture.serveLivePlaylist("/family.m3u", 3);
    const QString playlist = m_fixture.url(u"/family.m3u"_s);
    // The record starts with the default channel URL and an ID made from the name, "channel 2".
    // Both are replaced below, the URL by one on the fixture's own server, so that the channel can
    // really play.
    QJsonObject watched = entry(u"Channel 2"_s, u"live"_s, playlist);
    watched[u"channelUrl"_s] = m_fixture.url(u"/s/2.ts"_s);
    watched[u"tvgId"_s] = u"ch2"_s;
    store(storekeys::favorites, json(QJsonArray {watched}));
    store(storekeys::recent, json(QJsonArray {entry(u"Earlier"_s, u"live"_s)}));
    QVERIFY(showHome());
    QVERIFY(waitForRows({u"Continue Watching"_s, u"Favorites"_s}));
    // The first press reaches Continue Watching, the second Favorites.
    tap(m_fixture.view(), Qt::Key_Down);
    tap(m_fixture.view(), Qt::Key_Down);
    QVERIFY(item(u"Favorites tile 0"_s)->hasActiveFocus());
    tap(m_fixture.view(), Qt::Key_Return);

    // The channel opens in the fullscreen player and counts as watched once it has played for
    // a while.
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s, u"FullscreenPlayerView"_s}));
    // Reads the store again on each try until the watched channel is its first entry. The limit is
    // far above the default of five seconds, because the channel has to play for a while first.
    QTRY_COMPARE_WITH_TIMEOUT(runTask(LibraryStore().recent()).value->value(0).value(u"channelName"_s).toString(),
        u"Channel 2"_s, 30000);
    // Back hides the overlay first, then leaves.
    for (int i = 0; i < 3 && Navigator::instance()->depth() > 2; ++i)
        tap(m_fixture.view(), Qt::Key_Escape);
    // The loop above stops at a depth of 2, the home and channels screens. A fixed number of
    // presses could go one too far and leave the channels screen as well.
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s, u"ChannelsView live"_s}));
    tap(m_fixture.view(), Qt::Key_Escape);
    QVERIFY(m_fixture.waitForStack({u"HomeView"_s}));
    QTRY_COMPARE(tiles(u"Continue Watching"_s, u"tileTitle"_s), (QStringList {u"Channel 2"_s, u"Earlier"_s}));
    // Watching has also replaced the last activity, which was empty at the start, so the spotlight
    // has to leave its welcome form.
    QTRY_COMPARE(text(u"spotlightTitle"_s), u"Channel 2"_s);
    QCOMPARE(text(u"spotlightKicker"_s), u"LAST WATCHED"_s);
}

void TestHomeScreen::legalPages_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("opens"); // else the system has nothing that opens it
    // Built from the service address the program uses, so the expected pages follow it if it
    // changes.
    const QString privacy = serviceaddress::baseUrl() + u"/privacy-policy/"_s;
    const QString terms = serviceaddress::baseUrl() + u"/terms-of-service/"_s;
    QTest::addRow("privacy") << u"Privacy Policy"_s << privacy << true;
    QTest::addRow("terms") << u"Terms & Conditions"_s << terms << true;
    QTest::addRow("privacy, nothing opens it") << u"Privacy Policy"_s << privacy << false;
}

void TestHomeScreen::legalPages()
{
    QFETCH(QString, link);
    QFETCH(QString, page);
    QFETCH(bool, opens);
    // Declared before the guard that removes the handler. Locals are destroyed in reverse order,
    // so the handler is gone before the object it points to, even when a check returns early.
    PageOpener opener;
    // A handler without the method named stands for a system that cannot open the page.
    QDesktopServices::setUrlHandler(QUrl(page).scheme(), &opener, opens ? "open" : "openNothing");
    const auto unsetHandler = qScopeGuard([&page] { QDesktopServices::unsetUrlHandler(QUrl(page).scheme()); });
    // Has to outlive the observer, which writes to it by reference; the guard below clears the
    // observer first.
    QStringList log;
    zentavo::setLogObserver([&log](const QString &line) { log << line; });
    const auto stopObserving = qScopeGuard([] { zentavo::setLogObserver({}); });
    QVERIFY(showHome());
    QQuickItem *button = item(u"footer "_s + link);
    QVERIFY(button);
    // Down to the footer, then along it to the link.
    for (int i = 0; i < 6 && !m_fixture.view()->activeFocusItem()->objectName().startsWith("footer "_L1); ++i)
        tap(m_fixture.view(), Qt::Key_Down);
    // Down may arrive at either link. They stand side by side, with Privacy Policy on the left, so
    // one press sideways reaches the other.
    if (!button->hasActiveFocus())
        tap(m_fixture.view(), link == "Privacy Policy"_L1 ? Qt::Key_Left : Qt::Key_Right);
    QVERIFY(button->hasActiveFocus());
    tap(m_fixture.view(), Qt::Key_Return);
    // Comparing the whole list shows that one press opens exactly one page, or none when the
    // handler lacks the method.
    QCOMPARE(opener.opened, opens ? QList<QUrl> {QUrl(page)} : QList<QUrl>());
    const QStringList failures = log.filter(u"Could not open legal page: "_s);
    // A page that cannot be opened leaves exactly one log line, which has to contain its address;
    // a page that opens leaves none.
    QCOMPARE(failures.size(), opens ? 0 : 1);
    if (!opens)
        QVERIFY(failures.first().contains(page));
    // In both cases the user stays on the home screen with the link still focused, so the remote
    // can go on from there.
    QCOMPARE(m_fixture.stack(), QStringList {u"HomeView"_s});
    QVERIFY(button->hasActiveFocus());
}

void TestHomeScreen::screenshots_data()
{
    QTest::addColumn<QString>("lastActivity");
    QTest::addColumn<QString>("recent");
    QTest::addColumn<QString>("favorites");
    QTest::addColumn<QStringList>("rows");
    // The row names also serve as the names handed to the screenshot helper, so renaming a row
    // renames its picture.
    QTest::addRow("home-welcome") << QString() << u"[]"_s << u"[]"_s << QStringList();
    QJsonArray recent;
    // The long name shows how a tile copes with a title wider than itself. The types chosen below
    // give the row both kinds of badge.
    for (const QString &name : {u"Heat"_s, u"News 24"_s, u"Dark"_s, u"Sport Extra HD with a very long channel name"_s})
        recent.append(entry(name, name == "Heat"_L1 ? u"movies"_s : name == "Dark"_L1 ? u"series"_s : u"live"_s));
    QTest::addRow("home-rows") << json(entry(u"Heat"_s, u"movies"_s)) << json(recent)
                               << json(QJsonArray {entry(u"News 24"_s, u"live"_s)})
                               << QStringList {u"Continue Watching"_s, u"Favorites"_s};
}

void TestHomeScreen::screenshots()
{
    QFETCH(QString, lastActivity);
    QFETCH(QString, recent);
    QFETCH(QString, favorites);
    QFETCH(QStringList, rows);
    store(storekeys::lastActivity, lastActivity);
    store(storekeys::recent, recent);
    store(storekeys::favorites, favorites);
    QVERIFY(showHome());
    QVERIFY(waitForRows(rows));
    // The device line may arrive after the rows, and a picture taken before that would differ from
    // run to run.
    QTRY_COMPARE(text(u"deviceLine"_s), u"Device ID  ZX-1"_s);
    QVERIFY(tvtest::saveScreenshot(m_fixture.view(), QString::fromLatin1(QTest::currentDataTag())));
}

// Both Q_OBJECT classes are declared in this source file and not in a header, so the code that moc
// generates for them has to be included here, after their declarations.
QTEST_MAIN(TestHomeScreen)
#include "tst_homescreen.moc"
