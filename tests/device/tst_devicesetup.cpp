/*
 * Drives device registration, pairing and the wait for a playlist through the real user interface,
 * and checks the result on screen, in the log and in the requests that reached the server. Much of
 * the state is process-wide (service settings, timings, preferences, notices), so init() puts back
 * what the tests rely on. A test then scripts the server's answers or saves a device, opens the
 * interface with showApp() or showSettings(), and changes answers as it goes. Since everything
 * runs on the event loop, results that take time are polled with the QTRY macros, while plain
 * checks state what must already hold.
 */
#include "testhttpserver.h"
#include "testsupport.h"
#include "tvtestview.h"

#include "core/applifecycle.h"
#include "core/debuglog.h"
#include "core/navigator.h"
#include "core/notice.h"
#include "device/deviceservice.h"
#include "device/devicesetuptimings.h"
#include "device/devicesetupcard.h"
#include "device/serviceaddress.h"
#include "library/preferencesstore.h"
#include "library/resumepositions.h"
#include "library/securestore.h"
#include "library/storekeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;
using tvtest::find;
using tvtest::tap;

namespace {

// These paths serve both to script an answer and to count requests in requestsFor(), which
// compares the whole path for equality.
const QByteArray kRegister = "/wp-json/zentavo/v1/devices/register";
const QByteArray kPair = "/wp-json/zentavo/v1/devices/pair";
const QByteArray kPlaylists = "/wp-json/zentavo/v1/playlists";

TestHttpServer::Response json(const QByteArray &body, int status = 200)
{
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// The values go into the JSON unescaped, so they must hold no quotes or backslashes.
// registered("NEW-2", "999888") gives a device_id of NEW-2, a pairing_code of 999888 and a
// lifetime of 600 seconds.
TestHttpServer::Response registered(const QByteArray &deviceId, const QByteArray &code)
{
    return json(R"({"success":true,"device_id":")" + deviceId + R"(","pairing_code":")" + code
        + R"(","expires_in_seconds":600})");
}

// The ready-made answers are shared by the tests and const; a test that needs a delay copies one
// and sets headerDelay on the copy, as firstRunFromNothing() does.
const TestHttpServer::Response kPaired = json(R"({"success":true,"token":"tok-screen"})");
const TestHttpServer::Response kNoPlaylists = json(R"({"success":true,"playlists":[]})");
const TestHttpServer::Response kOnePlaylist = json(
    R"({"success":true,"playlists":[{"name":"Zentavo Demo","playlist_url":"http://127.0.0.1:9/demo.m3u","is_pin_protected":false}]})");

// A stored expiry: local time, ISO-8601 with milliseconds, as the service client writes it.
QString expiryIn(std::chrono::seconds fromNow)
{
    // A negative offset gives a code that has already run out: expiryIn(-30s) lies half a minute
    // back. Coarser units convert by themselves, so expiryIn(5min) adds 300 seconds. Local time is
    // written without a zone suffix.
    return QDateTime::currentDateTime().addSecs(fromNow.count()).toString(Qt::ISODateWithMs);
}

} // namespace

// The gate's route has given way to the home screen, which holds the focus.
#define VERIFY_HOME_OPENS()                                                                                            \
    do {                                                                                                               \
        QTRY_VERIFY(homeScreen());                                                                                     \
        QTRY_VERIFY(tvtest::holdsFocus(homeScreen()));                                                                 \
        QTRY_VERIFY(!item(u"setupCard"_s));                                                                            \
    } while (false)

// Both types travel through QTest data columns, which store their values by meta type.
Q_DECLARE_METATYPE(testsupport::TestHttpServer::Response)
Q_DECLARE_METATYPE(std::optional<QString>)

// The first run and the Settings screen as the application shows them: the startup gate as the
// first route of the real shell, the device screen and its card, driven with a remote's keys,
// against a loopback service that answers what each test scripts. The playlist wait runs in
// milliseconds; the stores are real (preferences in a temporary folder, the token on a keyring
// of the test's own).
class TestDeviceSetup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around every data row as well as every plain test, so each
    // row starts from the same state.
    void init();
    void cleanup();

    void expiryText_data();
    void expiryText();

    void firstRunFromNothing();
    void savedTokenOpensHome();
    void gateMovesResumeKeysOfEarlierVersions();
    void savedCode_data();
    void savedCode();
    void codeIssuedAlreadyExpiredIsUsedOnce();
    void pairingRejectedThenTryAgain();
    void registrationFailures_data();
    void registrationFailures();
    void failedPlaylistChecksOnlyWait();
    void oneCheckAtATime();
    void noPlaylistWithinTheLimit();
    void leavingStopsTheWait();

    void settingsConnects();
    void settingsConnectedAndLaidOut();

private:
    // The shell with the startup gate as its first route, shown at this size.
    bool showApp(int width = 1280, int height = 720);
    // The device screen in Settings mode pushed above an empty first route.
    bool showSettings(int width = 1280, int height = 720);
    // Searches below the root object of the current view, so it may be called only after showApp()
    // or showSettings() and not once m_view has been reset. An item that does not exist yet comes
    // back as null, which is why the first look at a screen is usually a QTRY on the pointer.
    [[nodiscard]] QQuickItem *item(const QString &name) const { return find(m_view->rootObject(), name); }
    [[nodiscard]] DeviceSetupCard *card() const;
    // The home screen when it is the one route left, else null.
    [[nodiscard]] static QQuickItem *homeScreen();
    [[nodiscard]] int requestsFor(const QByteArray &path) const;
    // Returns void because QVERIFY leaves its function with a plain return. The show functions
    // return bool instead, and their callers wrap them in QVERIFY so that a failed start ends the
    // test itself.
    void saveDevice(const QString &deviceId, const QString &code, const QString &expiresAt);
    void saveScreenshot(const QString &name) const;

    // One server listens for the whole run. A scripted answer stays in force until it is replaced,
    // and the list of requests grows until init() clears it.
    TestHttpServer m_server;
    // Owned here and made anew by each test that shows a screen. The components made for the
    // routes are its children and go with it.
    std::unique_ptr<QQuickView> m_view;
    // Every log line since init(). Tests wait on certain lines to learn that the gate or the setup
    // has reached a decision.
    QStringList m_log;
    QStringList m_notices; // every notice shown, in order
    // Numbers the keyring entries. It only ever counts up, so no two rounds of one run share an
    // entry.
    int m_round = 0;
};

void TestDeviceSetup::initTestCase()
{
    // The stores are real, so a run whose home folder is not below the temporary folder stops
    // here, before any test can write to a user's own preferences.
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    QVERIFY(m_server.listen());
    // The observer and the connection below capture this object and stay in place for the whole
    // run; only the lists they fill are emptied between tests.
    zentavo::setLogObserver([this](const QString &line) { m_log << line; });
    // The signal also covers changes that leave no notice on screen, so only those with a notice
    // shown are recorded. Tests compare the whole list, which also catches a notice shown twice.
    connect(Notice::instance(), &Notice::changed, this, [this] {
        if (Notice::instance()->shown())
            m_notices << Notice::instance()->text();
    });
}

void TestDeviceSetup::init()
{
    // A device of its own each time: another keyring entry (the token cache is per entry) and
    // no identity in the preferences.
    DeviceService::Settings &service = DeviceService::processSettings();
    // Set again each time because registrationFailures() points it at an address where nobody
    // answers.
    service.serviceBaseUrl = m_server.url(QString()).toString();
    service.secureStoreService = u"Zentavo test %1"_s.arg(++m_round);
    service.timings.serviceRequest = 5s;
    // A check every 150 ms keeps the tests short, while 30 s is long enough that the wait does not
    // time out in tests about something else. noPlaylistWithinTheLimit() lowers the limit for
    // itself.
    DeviceSetupTimings::current() = {.playlistCheckInterval = 150ms, .playlistWaitLimit = 30s};
    PreferencesStore *store = *runTask(PreferencesStore::instance(), 10s).value;
    for (const QLatin1StringView key : {storekeys::deviceId, storekeys::pairingCode, storekeys::pairingExpiresAt})
        QVERIFY(runTask(store->remove(key), 10s).succeeded());
    // The default service registers, pairs and has no playlist yet. Left alone, the first run
    // therefore gets as far as waiting and stays there.
    m_server.setResponse(kRegister, registered("ZX7Q-41D2", "482913"));
    m_server.setResponse(kPair, kPaired);
    m_server.setResponse(kPlaylists, kNoPlaylists);
    m_server.clearRequests();
    m_log.clear();
    m_notices.clear();
    // A notice of the test before has gone (it lasts 4 s), so that none shows in a screenshot.
    QTRY_VERIFY_WITH_TIMEOUT(!Notice::instance()->shown(), 6000);
}

// Destroying the view ends the running setup before the next init() changes the shared settings,
// so a late check cannot be counted in the next test.
void TestDeviceSetup::cleanup()
{
    m_view.reset();
}

// Loads the gate as a component and hands it to the shell as homeRoute. The initial properties
// must be set before setSource(), which creates the root object with them. The result is true only
// once the QML is ready and the window is exposed; without an active window, the focus checks and
// key presses would have nothing to work on.
bool TestDeviceSetup::showApp(int width, int height)
{
    m_view = tvtest::makeView(width, height);
    AppLifecycle::instance()->attach(m_view.get());
    auto *gate
        = new QQmlComponent(m_view->engine(), QUrl(u"qrc:/Zentavo/Device/qml/StartupGateView.qml"_s), m_view.get());
    // A broken gate is reported here with its QML errors; otherwise the test would only show up as
    // a timeout on a missing item.
    if (gate->isError()) {
        qWarning().noquote() << gate->errorString();
        return false;
    }
    m_view->setInitialProperties({{u"homeRoute"_s, QVariant::fromValue(gate)}});
    m_view->setSource(QUrl(u"qrc:/Zentavo/Core/qml/ZentavoApp.qml"_s));
    m_view->show();
    m_view->requestActivate();
    return m_view->status() == QQuickView::Ready && QTest::qWaitForWindowExposed(m_view.get());
}

// The first route is an empty item instead of the gate, so requests seen in a Settings test come
// from the device screen alone. Pushing that screen makes the navigator's depth 2, and going back
// brings it to 1.
bool TestDeviceSetup::showSettings(int width, int height)
{
    m_view = tvtest::makeView(width, height);
    auto *first = new QQmlComponent(m_view->engine(), m_view.get());
    // Inline QML has no file of its own, so it is given a URL to serve as its base and as its name
    // in error messages.
    first->setData("import QtQuick\nItem { objectName: \"firstRoute\" }", QUrl(u"qrc:/first.qml"_s));
    m_view->setInitialProperties({{u"homeRoute"_s, QVariant::fromValue(first)}});
    m_view->setSource(QUrl(u"qrc:/Zentavo/Core/qml/ZentavoApp.qml"_s));
    m_view->show();
    m_view->requestActivate();
    if (m_view->status() != QQuickView::Ready || !QTest::qWaitForWindowExposed(m_view.get()))
        return false;
    auto *settings
        = new QQmlComponent(m_view->engine(), QUrl(u"qrc:/Zentavo/Device/qml/DeviceScreen.qml"_s), m_view.get());
    return Navigator::instance()->push(settings) != nullptr;
}

// With more than one route open the answer is null, so a home screen lying under another does not
// count. The type is defined in QML, whose engine adds a suffix to the class name, hence the
// comparison by prefix.
QQuickItem *TestDeviceSetup::homeScreen()
{
    if (Navigator::instance()->depth() != 1)
        return nullptr;
    const QList<QQuickItem *> items = Navigator::instance()->currentRoute()->findChildren<QQuickItem *>();
    const auto home = std::ranges::find_if(
        items, [](QQuickItem *item) { return QByteArrayView(item->metaObject()->className()).startsWith("HomeView"); });
    return home != items.end() ? *home : nullptr;
}

// Reads the C++ object behind the card from the view's "setup" property. It is null until the card
// exists, so tests write card() && card()->connected() while they wait.
DeviceSetupCard *TestDeviceSetup::card() const
{
    QQuickItem *view = item(u"setupCard"_s);
    return view ? view->property("setup").value<DeviceSetupCard *>() : nullptr;
}

// Counts requests since init() that have arrived, whether or not they were answered. A check the
// server leaves hanging counts too, which oneCheckAtATime() depends on.
int TestDeviceSetup::requestsFor(const QByteArray &path) const
{
    return int(std::ranges::count_if(m_server.requests(), [&path](const auto &r) { return r.path() == path; }));
}

// Saves the identity as an earlier run would have left it. It must come before the screen is
// shown, or the card may already have read the preferences. No token is written, so the device
// counts as registered but not paired.
void TestDeviceSetup::saveDevice(const QString &deviceId, const QString &code, const QString &expiresAt)
{
    PreferencesStore *store = *runTask(PreferencesStore::instance(), 10s).value;
    QVERIFY(runTask(store->setString(storekeys::deviceId, deviceId), 10s).succeeded());
    QVERIFY(runTask(store->setString(storekeys::pairingCode, code), 10s).succeeded());
    QVERIFY(runTask(store->setString(storekeys::pairingExpiresAt, expiresAt), 10s).succeeded());
}

void TestDeviceSetup::saveScreenshot(const QString &name) const
{
    QVERIFY(tvtest::saveScreenshot(m_view.get(), name));
}

void TestDeviceSetup::expiryText_data()
{
    // A fixed moment instead of the clock, so that the rows can test limits to the millisecond.
    const QDateTime now(QDate(2025, 3, 1), QTime(20, 15, 7, 123));
    const auto in = [&now](qint64 ms) { return std::optional(now.addMSecs(ms).toString(Qt::ISODateWithMs)); };
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<std::optional<QString>>("expiresAt");
    QTest::addColumn<QString>("text");
    // A missing, unreadable or empty expiry all fall back to the general text instead of an error.
    QTest::addRow("none") << now << std::optional<QString>() << u"Pairing code validity: 10 minutes"_s;
    QTest::addRow("unparsable") << now << std::optional(u"in ten minutes"_s) << u"Pairing code validity: 10 minutes"_s;
    QTest::addRow("empty") << now << std::optional(QString()) << u"Pairing code validity: 10 minutes"_s;
    // One millisecond past the expiry is enough for the "may have expired" text; exactly at the
    // expiry the code still counts as valid, as the next row shows.
    QTest::addRow("past") << now << in(-1) << u"Pairing code may have expired"_s;
    QTest::addRow("just now") << now << in(0) << u"Pairing code expires in about 1 min"_s;
    // The text gives whole minutes rounded down, plus one. 59 s is 0 whole minutes and shows 1, 60
    // s shows 2, 570 s is 9 whole minutes and shows 10, and 600 s shows 11.
    QTest::addRow("59 s") << now << in(59'000) << u"Pairing code expires in about 1 min"_s;
    QTest::addRow("60 s") << now << in(60'000) << u"Pairing code expires in about 2 min"_s;
    QTest::addRow("9 min 30 s") << now << in(570'000) << u"Pairing code expires in about 10 min"_s;
    QTest::addRow("10 min") << now << in(600'000) << u"Pairing code expires in about 11 min"_s;
    // Six decimals must parse as well. From 20:15:07.123 to 20:20:07.123 is 5 whole minutes, so
    // the text says 6.
    QTest::addRow("with microseconds") << now << std::optional(u"2025-03-01T20:20:07.123456"_s)
                                       << u"Pairing code expires in about 6 min"_s;
}

void TestDeviceSetup::expiryText()
{
    QFETCH(QDateTime, now);
    QFETCH(std::optional<QString>, expiresAt);
    QFETCH(QString, text);
    QCOMPARE(DeviceSetupCard::expiryText(expiresAt, now), text);
}

void TestDeviceSetup::firstRunFromNothing()
{
    // The pairing answer waits a moment, so that the card is seen connecting.
    TestHttpServer::Response slowRegister = registered("ZX7Q-41D2", "482913");
    // Holds the registration back so that the loading state still stands when the plain checks
    // after the first QTRY look at it.
    slowRegister.headerDelay = 600ms;
    m_server.setResponse(kRegister, slowRegister);
    TestHttpServer::Response slowPair = kPaired;
    slowPair.headerDelay = 600ms;
    m_server.setResponse(kPair, slowPair);
    QVERIFY(showApp());
    // Registering: the welcome and a spinner, nothing of a device yet.
    QTRY_VERIFY(card());
    QVERIFY(card()->loading());
    QVERIFY(item(u"loadingSpinner"_s)->isVisible());
    QVERIFY(!item(u"deviceIdText"_s)->isVisible());
    QVERIFY(!item(u"registerAgainButton"_s)->isVisible());
    QVERIFY(item(u"welcome"_s)->isVisible());
    QTRY_VERIFY(item(u"connectingRow"_s)->isVisible());
    QCOMPARE(item(u"deviceIdText"_s)->property("text").toString(), u"ZX7Q-41D2"_s);
    // The QR code must carry the address for the very device ID that was just issued, not a
    // general one.
    QCOMPARE(item(u"dashboardQr"_s)->property("address").toString(), serviceaddress::dashboardAddress(u"ZX7Q-41D2"_s));
    QCOMPARE(item(u"statusLine"_s)->property("text").toString(), u"Connecting this device..."_s);
    QVERIFY(!item(u"titleBar"_s)->isVisible());
    saveScreenshot(u"device-first-run-connecting"_s);

    // Paired with what the registration issued; then waiting, "Continue" holding the focus.
    QTRY_VERIFY(card()->connected());
    QTRY_VERIFY(item(u"continueButton"_s)->hasActiveFocus());
    QVERIFY(item(u"connectedMark"_s)->isVisible());
    QCOMPARE(item(u"statusLine"_s)->property("text").toString(),
        u"This device is paired. Link it to your account on your phone, then add a playlist."_s);
    QCOMPARE(item(u"waitingText"_s)->property("text").toString(),
        u"Waiting for your playlist... Zentavo opens it automatically once you add it."_s);
    QVERIFY(!item(u"checkAgainButton"_s)->isVisible());
    // One request each: the first run registers and pairs once, with no repeat while the slow
    // answers are on their way.
    QCOMPARE(requestsFor(kRegister), 1);
    QCOMPARE(requestsFor(kPair), 1);
    const auto pair = std::ranges::find_if(m_server.requests(), [](const auto &r) { return r.path() == kPair; });
    QCOMPARE(QJsonDocument::fromJson(pair->body).object(),
        QJsonObject({{u"device_id"_s, u"ZX7Q-41D2"_s}, {u"pairing_code"_s, u"482913"_s}}));
    // Two checks show that the card keeps asking after an answer with an empty list.
    QTRY_VERIFY(requestsFor(kPlaylists) >= 2);
    saveScreenshot(u"device-first-run-waiting"_s);

    // The user adds a playlist on the phone: the next check ends the first run.
    m_server.setResponse(kPlaylists, kOnePlaylist);
    // Read right after the new answer is set, with no event loop in between. A check already
    // counted may still bring the empty list, so at most one more is needed to find the playlist.
    const int checksBefore = requestsFor(kPlaylists);
    QTRY_VERIFY(m_log.contains(u"First-run setup finished (playlist added: true)."_s));
    QVERIFY(requestsFor(kPlaylists) <= checksBefore + 1);
    QCOMPARE(m_notices, QStringList {u"Playlist added. Opening Zentavo..."_s});
    QVERIFY(m_log.contains(u"Startup: saved device token missing."_s));
    // The checks have stopped.
    const int checksAtEnd = requestsFor(kPlaylists);
    // 500 ms covers three intervals of 150 ms, so a timer still running would raise the count.
    QTest::qWait(500);
    QCOMPARE(requestsFor(kPlaylists), checksAtEnd);
    // Nothing logged gives the token away.
    QVERIFY(!m_log.join(u'\n').contains(u"tok-screen"_s));
    VERIFY_HOME_OPENS();
}

void TestDeviceSetup::savedTokenOpensHome()
{
    const QString service = DeviceService::processSettings().secureStoreService;
    // Written to the entry init() chose for this round, which is where the gate looks for it.
    QVERIFY(runTask(SecureStore(service).write(storekeys::deviceToken, u"tok-saved"_s), 10s).succeeded());
    saveDevice(u"ZX7Q-41D2"_s, u"482913"_s, expiryIn(-1h));
    QVERIFY(showApp());
    QTRY_VERIFY(m_log.contains(u"Startup: saved device token found."_s));
    QVERIFY(!item(u"setupCard"_s));
    VERIFY_HOME_OPENS();
    // A saved token is enough: although the saved code ran out an hour ago, the service is not
    // asked for anything, neither a new code nor a playlist.
    QVERIFY(m_server.requests().isEmpty());
}

void TestDeviceSetup::gateMovesResumeKeysOfEarlierVersions()
{
    PreferencesStore *store = *runTask(PreferencesStore::instance(), 10s).value;
    const QString source = u"http://127.0.0.1:9/list.m3u|A Film"_s;
    // The old key was the prefix followed by the Base64 of the source's UTF-8 bytes. The test
    // builds it by hand, since it stands for data already stored in that form.
    const QString legacy = storekeys::legacyVodResumePrefix + QString::fromLatin1(source.toUtf8().toBase64());
    QVERIFY(runTask(store->setInt(legacy, 90'000), 10s).succeeded());
    QVERIFY(showApp());
    // The value must turn up unchanged under the new key and the old key must then go. The move
    // runs while the gate starts, so both are waited for.
    QTRY_COMPARE(store->getInt(resumepositions::_resumeKeyForSource(source)), std::optional<qint64>(90'000));
    QTRY_VERIFY(!store->getKeys().contains(legacy));
}

void TestDeviceSetup::savedCode_data()
{
    QTest::addColumn<QString>("expiresAt");
    QTest::addColumn<QString>("deviceId"); // the device that pairs
    QTest::addColumn<QString>("code"); // with this code
    // The times are worked out when the table is built, before the first row runs. Five minutes
    // leaves room for the rows to run, and 30 s in the past stays past. A text that is no date is
    // treated like an expired code.
    QTest::addRow("unexpired: reused") << expiryIn(5min) << u"SAVED-1"_s << u"111222"_s;
    QTest::addRow("expired: registered again") << expiryIn(-30s) << u"NEW-2"_s << u"999888"_s;
    QTest::addRow("unreadable: registered again") << u"soon"_s << u"NEW-2"_s << u"999888"_s;
}

void TestDeviceSetup::savedCode()
{
    QFETCH(QString, expiresAt);
    QFETCH(QString, deviceId);
    QFETCH(QString, code);
    saveDevice(u"SAVED-1"_s, u"111222"_s, expiresAt);
    // The server would issue a different identity from the saved one, so the ID on screen and the
    // pairing request show whether the saved code was used or a new one fetched.
    m_server.setResponse(kRegister, registered("NEW-2", "999888"));
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    QCOMPARE(item(u"deviceIdText"_s)->property("text").toString(), deviceId);
    // Reusing the saved code must cost no registration at all, and replacing it exactly one.
    QCOMPARE(requestsFor(kRegister), deviceId == u"SAVED-1"_s ? 0 : 1);
    QCOMPARE(requestsFor(kPair), 1);
    const auto pair = std::ranges::find_if(m_server.requests(), [](const auto &r) { return r.path() == kPair; });
    QCOMPARE(QJsonDocument::fromJson(pair->body).object(),
        QJsonObject({{u"device_id"_s, deviceId}, {u"pairing_code"_s, code}}));
}

void TestDeviceSetup::codeIssuedAlreadyExpiredIsUsedOnce()
{
    // A service whose clock runs ahead dates every new code in the past: the card registers at
    // the start, once more when it finds the code expired, and then pairs with that new code
    // instead of registering again and again.
    saveDevice(u"OLD-1"_s, u"000111"_s, expiryIn(-30s));
    m_server.setResponse(
        kRegister, json(R"({"success":true,"device_id":"NEW-3","pairing_code":"555666","expires_in_seconds":-120})"));
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    // Exactly two registrations, then one pairing. Without a bound, each new code would be judged
    // expired on arrival and the card would never get as far as pairing.
    QCOMPARE(requestsFor(kRegister), 2);
    QCOMPARE(requestsFor(kPair), 1);
    QCOMPARE(item(u"deviceIdText"_s)->property("text").toString(), u"NEW-3"_s);
}

void TestDeviceSetup::pairingRejectedThenTryAgain()
{
    // The card stays on the error after a refusal; it does not pair again until the button is
    // pressed.
    m_server.setResponse(kPair,
        json(
            R"({"success":false,"code":"invalid_pairing_code","message":"Exception: This pairing code is not valid."})",
            400));
    QVERIFY(showApp());
    QTRY_VERIFY(item(u"pairAgainButton"_s) && item(u"pairAgainButton"_s)->isVisible());
    QTRY_VERIFY(item(u"pairAgainButton"_s)->hasActiveFocus());
    QVERIFY(!item(u"connectingRow"_s)->isVisible());
    // The service's message, without its "Exception: ".
    QCOMPARE(item(u"errorText"_s)->property("text").toString(), u"This pairing code is not valid."_s);
    QVERIFY(!card()->connected());
    // Playlists are asked for only once the device is paired.
    QCOMPARE(requestsFor(kPlaylists), 0);

    m_server.setResponse(kPair, kPaired);
    tap(m_view.get(), Qt::Key_Return);
    QTRY_VERIFY(card()->connected());
    QVERIFY(!item(u"errorText"_s)->isVisible());
    QTRY_VERIFY(item(u"continueButton"_s)->hasActiveFocus());
    QTRY_VERIFY(requestsFor(kPlaylists) >= 1);
    // The refused attempt and the one behind the button; nothing else was sent.
    QCOMPARE(requestsFor(kPair), 2);
}

void TestDeviceSetup::registrationFailures_data()
{
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<QString>("message");
    // A body that is not JSON gets its own message, whatever the status code says.
    QTest::addRow("500 with an HTML page") << TestHttpServer::Response::withBody("<html><body>Oops</body></html>", 500)
                                           << u"The server returned an unreadable response."_s;
    QTest::addRow("the service's message")
        << json(R"({"success":false,"message":"Registration is closed."})", 503) << u"Registration is closed."_s;
    // An answer that claims success but lacks the device_id is still a failure.
    QTest::addRow("no device information")
        << json(R"({"success":true,"pairing_code":"1"})") << u"The server response is missing device information."_s;
    // The empty message marks this row as the one without a server. Its text comes from the
    // network layer and may differ between systems, so the test does not spell it out.
    QTest::addRow("unreachable") << TestHttpServer::Response() << QString();
}

void TestDeviceSetup::registrationFailures()
{
    QFETCH(TestHttpServer::Response, response);
    QFETCH(QString, message);
    const bool unreachable = message.isEmpty();
    if (unreachable)
        DeviceService::processSettings().serviceBaseUrl = u"http://127.0.0.1:9"_s;
    else
        m_server.setResponse(kRegister, response);
    QVERIFY(showApp());
    QTRY_VERIFY(item(u"registerAgainButton"_s) && item(u"registerAgainButton"_s)->isVisible());
    QTRY_VERIFY(item(u"registerAgainButton"_s)->hasActiveFocus());
    QVERIFY(!item(u"loadingSpinner"_s)->isVisible());
    const QString shown = item(u"registrationError"_s)->property("text").toString();
    // The text must say something more telling than the general fallback, without being tied to
    // exact words.
    if (unreachable)
        QVERIFY2(!shown.isEmpty() && shown != u"Could not register this device."_s, qPrintable(shown));
    else
        QCOMPARE(shown, message);

    if (unreachable) {
        // Still nobody there: "Try again" tries, and comes back with the message.
        tap(m_view.get(), Qt::Key_Return);
        // A refused connection can fail very quickly, so either sign of the new attempt will do:
        // the loading state or the button gone.
        QTRY_VERIFY(card()->loading() || !item(u"registerAgainButton"_s)->isVisible());
        QTRY_VERIFY(item(u"registerAgainButton"_s)->isVisible() && item(u"registerAgainButton"_s)->hasActiveFocus());
        QCOMPARE(item(u"registrationError"_s)->property("text").toString(), shown);
        return;
    }
    // The service answers again: "Try again" goes all the way.
    m_server.setResponse(kRegister, registered("ZX7Q-41D2", "482913"));
    tap(m_view.get(), Qt::Key_Return);
    QTRY_VERIFY(card()->connected());
    QCOMPARE(item(u"deviceIdText"_s)->property("text").toString(), u"ZX7Q-41D2"_s);
}

void TestDeviceSetup::failedPlaylistChecksOnlyWait()
{
    m_server.setResponse(kPlaylists, json(R"({"success":false,"message":"Database down"})", 500));
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    // Three failed checks in a row show that an error neither ends the wait nor reaches the
    // screen; it goes to the log only.
    QTRY_VERIFY(requestsFor(kPlaylists) >= 3);
    QVERIFY(!item(u"errorText"_s)->isVisible());
    QVERIFY(!card()->waitTimedOut());
    QVERIFY(m_log.contains(u"Playlist check failed: Database down"_s));
    m_server.setResponse(kPlaylists, kOnePlaylist);
    QTRY_VERIFY(m_log.contains(u"First-run setup finished (playlist added: true)."_s));
}

void TestDeviceSetup::oneCheckAtATime()
{
    // A check that gets no answer holds back every tick after it.
    TestHttpServer::Response silent;
    silent.neverAnswer = true;
    m_server.setResponse(kPlaylists, silent);
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    QTRY_COMPARE(requestsFor(kPlaylists), 1);
    // Six intervals of 150 ms fit into this second, yet it stays well below the 5 s that init()
    // sets for a request and the 30 s limit of the wait, so neither can interfere.
    QTest::qWait(1000); // several ticks
    QCOMPARE(requestsFor(kPlaylists), 1);
    QVERIFY(!card()->waitTimedOut());

    // Its connection goes: that check has failed, and the next tick asks again.
    m_server.setResponse(kPlaylists, kOnePlaylist);
    m_server.closeAllConnections();
    QTRY_VERIFY(m_log.contains(u"First-run setup finished (playlist added: true)."_s));
    QCOMPARE(requestsFor(kPlaylists), 2);
}

void TestDeviceSetup::noPlaylistWithinTheLimit()
{
    // Must be set before the screen is shown. 700 ms leaves room for about four checks, and the
    // next init() puts the 30 s back.
    DeviceSetupTimings::current().playlistWaitLimit = 700ms;
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    QTRY_VERIFY(card()->waitTimedOut());
    // The focus matters as much as the text: the Return below presses whichever button holds it.
    QTRY_VERIFY(item(u"checkAgainButton"_s)->hasActiveFocus());
    QCOMPARE(item(u"waitingText"_s)->property("text").toString(),
        u"No playlist yet. Add one on your phone, then select Check again."_s);
    QVERIFY(item(u"continueButton"_s)->isVisible());
    // The checks have stopped.
    const int checks = requestsFor(kPlaylists);
    // More than two intervals of 150 ms, enough for a check that was still scheduled to show up.
    QTest::qWait(400);
    QCOMPARE(requestsFor(kPlaylists), checks);
    saveScreenshot(u"device-first-run-no-playlist"_s);

    // "Check again" waits once more, at once.
    tap(m_view.get(), Qt::Key_Return);
    QTRY_VERIFY(!card()->waitTimedOut());
    QTRY_VERIFY(requestsFor(kPlaylists) > checks);
    // The focus has to move back first, because the next Return is meant for "Continue".
    QTRY_VERIFY(item(u"continueButton"_s)->hasActiveFocus());

    // "Continue without a playlist": home, without a notice.
    tap(m_view.get(), Qt::Key_Return);
    QTRY_VERIFY(m_log.contains(u"First-run setup finished (playlist added: false)."_s));
    QCOMPARE(m_notices, QStringList());
    VERIFY_HOME_OPENS();
}

void TestDeviceSetup::leavingStopsTheWait()
{
    QVERIFY(showApp());
    QTRY_VERIFY(card() && card()->connected());
    QTRY_VERIFY(requestsFor(kPlaylists) >= 1);
    // Removes the whole interface in the middle of the wait. From here on only the server may be
    // asked, as item() and card() need the view.
    m_view.reset();
    // Counted after the view has gone, so a check made while it was closing is not mistaken for a
    // new one.
    const int checks = requestsFor(kPlaylists);
    QTest::qWait(500);
    QCOMPARE(requestsFor(kPlaylists), checks);
}

void TestDeviceSetup::settingsConnects()
{
    // A code that runs out while the screen is open: the first press registers again and shows
    // the new code; the second pairs.
    saveDevice(u"OLD-1"_s, u"000111"_s, expiryIn(2s));
    m_server.setResponse(kRegister, registered("NEW-2", "999888"));
    QVERIFY(showSettings());
    QTRY_VERIFY(card() && !card()->loading());
    QCOMPARE(item(u"pairingCodeText"_s)->property("text").toString(), u"000111"_s);
    QCOMPARE(item(u"expiryText"_s)->property("text").toString(), u"Pairing code expires in about 1 min"_s);
    QCOMPARE(item(u"statusLine"_s)->property("text").toString(),
        u"Connect this device, then add playlists to it on the Zentavo website."_s);
    QVERIFY(!item(u"welcome"_s)->isVisible());
    QVERIFY(!item(u"connectedMark"_s)->isVisible());
    QTRY_VERIFY(item(u"connectButton"_s)->hasActiveFocus());
    QVERIFY(item(u"startupTile"_s)->isVisible());
    saveScreenshot(u"device-settings-not-connected"_s);
    // Nothing happens by itself in Settings.
    QTest::qWait(2500);
    QCOMPARE(requestsFor(kRegister), 0);
    QCOMPARE(requestsFor(kPair), 0);

    tap(m_view.get(), Qt::Key_Return);
    QTRY_COMPARE(item(u"pairingCodeText"_s)->property("text").toString(), u"999888"_s);
    QCOMPARE(item(u"deviceIdText"_s)->property("text").toString(), u"NEW-2"_s);
    // The code lasts 600 s, but a little time has passed since it was issued, so 9 whole minutes
    // remain and the text says 10 rather than 11.
    QCOMPARE(item(u"expiryText"_s)->property("text").toString(), u"Pairing code expires in about 10 min"_s);
    QCOMPARE(requestsFor(kRegister), 1);
    // The first press only renews the code. Pairing waits for a second press, when the new code is
    // on the screen.
    QCOMPARE(requestsFor(kPair), 0);
    QVERIFY(!card()->connected());

    // The service turns the code down: the message, and the button to try once more.
    m_server.setResponse(kPair, json(R"({"success":false,"code":"invalid_pairing_code"})", 400));
    QTRY_VERIFY(item(u"connectButton"_s)->hasActiveFocus());
    tap(m_view.get(), Qt::Key_Return);
    // This refusal carries no message, so the service's error code is shown in its place.
    QTRY_COMPARE(item(u"errorText"_s)->property("text").toString(), u"invalid_pairing_code"_s);
    QVERIFY(item(u"errorText"_s)->isVisible());
    // The button is disabled while a request runs, and must be enabled again before the next
    // Return can press it.
    QTRY_VERIFY(item(u"connectButton"_s)->isEnabled());
    QCOMPARE(item(u"connectButton"_s)->property("label").toString(), u"Connect device"_s);
    QVERIFY(item(u"connectButton"_s)->hasActiveFocus());
    QVERIFY(!card()->connected());
    QCOMPARE(m_notices, QStringList());

    TestHttpServer::Response slowPair = kPaired;
    // Keeps the request open long enough to see the button's label, spinner and disabled state.
    slowPair.headerDelay = 400ms;
    m_server.setResponse(kPair, slowPair);
    tap(m_view.get(), Qt::Key_Return);
    QTRY_COMPARE(item(u"connectButton"_s)->property("label").toString(), u"Connecting..."_s);
    QVERIFY(!item(u"connectButton"_s)->isEnabled());
    QVERIFY(find(item(u"connectButton"_s), u"buttonSpinner"_s)->isVisible());
    QTRY_VERIFY(card()->connected());
    QCOMPARE(m_notices, QStringList {u"Zentavo device connected successfully."_s});
    QVERIFY(item(u"tokenLine"_s)->isVisible());
    QVERIFY(item(u"connectedMark"_s)->isVisible());
    QVERIFY(!item(u"errorText"_s)->isVisible());
    // Settings ends with the connection; the wait for a playlist belongs to the first run.
    QCOMPARE(requestsFor(kPlaylists), 0);
    // The focus did not get lost with the button.
    QTRY_VERIFY(item(u"startupTile"_s)->hasActiveFocus());
}

void TestDeviceSetup::settingsConnectedAndLaidOut()
{
    const QString service = DeviceService::processSettings().secureStoreService;
    QVERIFY(runTask(SecureStore(service).write(storekeys::deviceToken, u"tok-saved"_s), 10s).succeeded());
    saveDevice(u"ZX7Q-41D2"_s, u"482913"_s, expiryIn(-1h));
    // 420 px is too low for the whole screen, which the scrolling checks further down need.
    QVERIFY(showSettings(1280, 420));
    QTRY_VERIFY(card() && card()->connected());
    QVERIFY(item(u"tokenLine"_s)->isVisible());
    QCOMPARE(item(u"statusLine"_s)->property("text").toString(), u"This Zentavo device is connected."_s);
    QVERIFY(!item(u"connectButton"_s)->isVisible());
    QVERIFY(item(u"titleBar"_s)->isVisible());
    QTRY_VERIFY(item(u"startupTile"_s)->hasActiveFocus());

    // One centred column of at most 620 px, with the way to the dashboard.
    QQuickItem *card = item(u"setupCard"_s);
    // The column has reached its full width, and its left edge lies at (1280 - 620) / 2 = 330 in
    // the window. From here on the local variable hides the card() method.
    QCOMPARE(card->width(), 620.0);
    QCOMPARE(card->mapToScene(QPointF(0, 0)).x(), (1280.0 - 620.0) / 2);
    // Children without a text property are passed over, so only the written steps are compared, in
    // the order of the child items.
    const QStringList lines = [this] {
        QStringList texts;
        for (QQuickItem *line : item(u"instructions"_s)->childItems())
            if (line->property("text").isValid())
                texts << line->property("text").toString();
        return texts;
    }();
    QCOMPARE(lines,
        (QStringList {u"1. Scan the QR code, or open "_s + serviceaddress::dashboardShortAddress()
                + u" on your phone or computer."_s,
            u"2. Check that the Device ID matches the one above."_s, u"3. Add your playlist URL."_s}));
    // The address is meant to be typed by hand, so it comes without a scheme but must still lead
    // to the dashboard page.
    QVERIFY(!serviceaddress::dashboardShortAddress().contains(u"://"_s));
    QVERIFY(serviceaddress::dashboardShortAddress().endsWith(u"/dashboard"_s));

    // A short window scrolls to what has the focus.
    QQuickItem *scroller = item(u"scroller"_s);
    // Makes sure there is something to scroll; if all of it fitted, the next check would pass
    // without proving anything.
    QVERIFY(scroller->property("contentHeight").toReal() > scroller->height());
    QQuickItem *tile = item(u"startupTile"_s);
    // Compares the tile's bottom edge, in the scroller's coordinates, with the visible height. It
    // is polled because the scrolling may take a moment.
    QTRY_VERIFY2(tile->mapToItem(scroller, QPointF(0, tile->height())).y() <= scroller->height(),
        "the focused tile is in sight");
    saveScreenshot(u"device-settings-connected"_s);

    // Back leaves Settings.
    tap(m_view.get(), Qt::Key_Escape);
    QTRY_COMPARE(Navigator::instance()->depth(), 1);
}

// Supplies main() with the application object and runs the test slots. The include after it is
// needed because the Q_OBJECT class is declared in a .cpp file, whose moc output has to be
// compiled along with it.
QTEST_MAIN(TestDeviceSetup)
#include "tst_devicesetup.moc"
