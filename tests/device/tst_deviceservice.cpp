/*
 * Runs the operations of DeviceService against a loopback HTTP server and checks what each
 * answers, sends, stores and logs. A test sets the server's reply for a path, runs the operation
 * to its end with testsupport::runTask and then reads the recorded request and the stores. init()
 * gives each test and each data row new settings with an unused secure store name, so it starts
 * without a token. The preferences are shared by the whole run, so tests that look at the identity
 * set or remove it first. cleanup() searches the collected log for the tokens noted in m_secrets.
 */
#include "testhttpserver.h"
#include "testsupport.h"

#include "core/debuglog.h"
#include "core/hostchannels.h"
#include "device/deviceservice.h"
#include "library/preferencesstore.h"
#include "library/securestore.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;
using Response = TestHttpServer::Response;

namespace {

// Start of the path of each service request. It is a plain character array, so a sum with a path
// needs a QByteArray on one side.
constexpr char kApi[] = "/wp-json/zentavo/v1";
// Stands for an empty optional in comparisons, which keeps a missing value apart from a stored
// empty text and shows it in failure messages.
const QString kAbsent = u"<absent>"_s;
// What the host answers unless a test asks for another reply; registration has to send it on
// unchanged.
const QString kHardwareId = u"3f2a6c1d9e8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29"_s;

// How the host answers "hardwareId" on the device channel.
enum class HostReply { text, null, number, error, notImplemented, noHandler };

// A reply marked as JSON. Rows that play a broken gateway use Response::withBody directly and so
// carry no such header.
Response json(int status, QByteArray body)
{
    Response response = Response::withBody(std::move(body), status);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// Bodies are compared as parsed objects, so the order of keys and the spacing do not matter. Text
// that is no JSON object gives an empty object.
QJsonObject object(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// What an operation answered, as text.
template<typename T, typename Describe>
QCoro::Task<QString> described(QCoro::Task<T> task, Describe describe)
{
    // Task and describe are taken by value and so live in the coroutine's frame: the caller may
    // pass temporaries and need not keep them until the answer comes.
    co_return describe(co_await std::move(task));
}

// For operations without a result: the fixed text shows only that the task ended without an error.
QCoro::Task<QString> described(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return u"done"_s;
}

// Starts operation on client.
QCoro::Task<QString> start(const QString &operation, const DeviceService &client)
{
    // This function is no coroutine. It uses client only until it returns the started task, so the
    // caller may destroy the client right afterwards, as requestsOutliveTheirClient does.
    if (operation == "registration"_L1)
        return described(client.registerDevice(), [](const DeviceRegistration &added) { return added.deviceId; });
    if (operation == "pairing"_L1)
        return described(client.pairDevice(u"D-late"_s, u"123456"_s));
    if (operation == "playlists"_L1) {
        // value(0) on an empty list gives an empty object, so a missing playlist shows up as an
        // empty name and not as a read past the end.
        return described(client.fetchPlaylists(),
            [](const QList<QJsonObject> &playlists) { return playlists.value(0).value("name"_L1).toString(); });
    }
    if (operation == "viewing session"_L1)
        return described(client.startViewingSession(u"bGF0ZQ"_s, u"Late"_s), [](qint64 id) { return QString::number(id); });
    if (operation == "heartbeat"_L1)
        return described(client.updateViewingSession(17, true));
    // Takes "stop" and any name not matched above, so a new operation needs its branch before this
    // line.
    return described(client.stopViewingSession(17));
}

} // namespace

// Lets the enum travel in a QVariant as a test data column. The macro specializes a Qt template
// and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(HostReply)

// DeviceService against a loopback server that answers as told: registration, pairing, the
// playlists and viewing sessions with every answer the service may give, the exact requests,
// the stores they write (preferences in a temporary folder, the token in a gnome-keyring of the
// test's own or, without one, the secure store's private file; see with-keyring.sh), the host's
// hardware ID and the debug log; plus the playlist operations.
class TestDeviceService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registerDevice_data();
    void registerDevice();
    void registrationSendsTheHardwareId_data();
    void registrationSendsTheHardwareId();
    void registrationFailsWhenThePreferencesCannotBeWritten();
    void pairDevice_data();
    void pairDevice();
    void pairingFailsWhenTheTokenCannotBeStored();
    void fetchPlaylists_data();
    void fetchPlaylists();
    void fetchPlaylistsWithoutTokenSendsNothing();
    void tokenIsReadOnceAndAbsenceIsNotCached();
    void loadSavedDevice();
    void requestsTimeOut();
    void decodeJsonResponse_data();
    void decodeJsonResponse();
    void requestsOutliveTheirClient_data();
    void requestsOutliveTheirClient();

    void viewingChannelKey_data();
    void viewingChannelKey();
    void startViewingSession_data();
    void startViewingSession();
    void updateAndStopViewingSession_data();
    void updateAndStopViewingSession();
    void viewingSessionsWithoutTokenSendNothing();

    void downloadThenCache();
    void timingsReachTheDownload();

private:
    // The only other mode that initTestCase() lets through is "none", in which the secure store
    // works on its private file.
    [[nodiscard]] bool keyringRuns() const { return m_mode == "running"; }
    // A service on the test server with a secure store (and so a token cache) of its own.
    [[nodiscard]] DeviceService freshService();
    // Makes a new client from the settings as they are now, so a test changes m_settings first and
    // calls this afterwards. Clients made from the same settings share one token cache.
    [[nodiscard]] DeviceService service() const { return DeviceService(m_settings); }
    void answerHardwareId(HostReply reply);
    void setIdentity(const QString &deviceId, const QString &pairingCode, const QString &expiresAt);
    // The stored values, "<absent>" for none.
    [[nodiscard]] QString preference(QLatin1StringView key) const;
    // These two look at different places: storedToken() reads the secure store itself,
    // cachedToken() asks a DeviceService, which may answer from memory.
    [[nodiscard]] QString storedToken() const;
    [[nodiscard]] QString cachedToken() const;
    // A device token in the secure store, for the operations that need one.
    void storeToken(const QString &token);
    // Checks the one request the last operation sent.
    void checkRequest(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headerNames);

    // "running" or "none", from the environment; it tells whether a real keyring stands behind the
    // secure store.
    QByteArray m_mode;
    QTemporaryDir m_data;
    TestHttpServer m_server;
    // Registered by address in initTestCase() and given a new handler by answerHardwareId(), so it
    // has to live as long as requests may ask the host.
    MethodMessenger m_messenger;
    // Reset by init(), completed by freshService() and read by service().
    DeviceService::Settings m_settings;
    // Not owned: the program's one instance, fetched in initTestCase(). Its contents carry over
    // from test to test.
    PreferencesStore *m_preferences = nullptr;
    // Lines logged since the last init().
    QStringList m_log;
    // Kept for the whole run, so a token used by an early test is still searched for in the logs
    // of later ones.
    QStringList m_secrets; // texts no log line may hold
    // Number in the secure store's name. It only rises, so no test meets the token of an earlier
    // one.
    int m_stores = 0;
};

// Prepares what all tests share. A check that fails here ends the run, since no test could work
// without the server, the preferences or a known keyring mode.
void TestDeviceService::initTestCase()
{
    m_mode = qgetenv("ZENTAVO_TEST_KEYRING");
    QVERIFY2(m_mode == "running" || m_mode == "none", "run through with-keyring.sh");
    QVERIFY(m_data.isValid());
    // Set before PreferencesStore::instance() is first asked, so that the shared store has its
    // file in the temporary folder.
    testsupport::useDataFolder(m_data.path());
    QVERIFY(m_server.listen());
    // instance() answers through a task, so it is run to its end here once and the tests can use
    // the plain pointer.
    const auto preferences = testsupport::runTask(PreferencesStore::instance(), 10s);
    QVERIFY(preferences.succeeded());
    m_preferences = *preferences.value;
    hostchannels::setMessenger(&m_messenger);
    // Stays in place for all tests; init() empties the list that it fills.
    zentavo::setLogObserver([this](const QString &line) { m_log.append(line); });
}

// Runs before each data row as well as each plain test, so no row sees requests, replies or log
// lines of the one before.
void TestDeviceService::init()
{
    m_server.clearRequests();
    m_server.setHandler({});
    m_log.clear();
    answerHardwareId(HostReply::text);
    // Reset before freshService(), which writes the server's address and a new store name into
    // these settings. Timings that a test shortened are back to standard here. The service it
    // returns is not needed, only the settings.
    m_settings = DeviceService::Settings {};
    (void)freshService();
}

// Runs after each test and data row, failed ones included, so each of them is also a check that no
// token reaches the log.
void TestDeviceService::cleanup()
{
    // Ends what is still open, such as the connection of a request that the server was told never
    // to answer.
    m_server.closeAllConnections();
    for (const QString &line : std::as_const(m_log)) {
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// The counter rises before the name is built: the first call gives "Zentavo test 1", the next
// "Zentavo test 2". An unused name means an empty store, even in a keyring that runs through all
// tests.
DeviceService TestDeviceService::freshService()
{
    m_settings.serviceBaseUrl = m_server.url(QString()).toString();
    m_settings.secureStoreService = u"Zentavo test %1"_s.arg(++m_stores);
    return service();
}

// Replaces the handler of the device channel. The lambda holds its own copy of reply, because it
// is called later, during registration.
void TestDeviceService::answerHardwareId(HostReply reply)
{
    // An empty handler stands for a host that does not listen at all, unlike notImplemented, where
    // a handler is there but does not know the method.
    if (reply == HostReply::noHandler) {
        m_messenger.setHandler(u"com.zentavo.app/device"_s, {});
        return;
    }
    m_messenger.setHandler(u"com.zentavo.app/device"_s, [reply](const QString &method, const QVariant &) {
        if (method != "hardwareId"_L1)
            return MethodResult::notImplemented();
        switch (reply) {
        case HostReply::text:
            return MethodResult::success(kHardwareId);
        case HostReply::null:
            // Success without a value: the host works but has no identifier to give, which is no
            // error.
            return MethodResult::success();
        case HostReply::number:
            // A number where text is expected, to show that the service checks the type of the
            // answer.
            return MethodResult::success(42);
        case HostReply::error:
            return MethodResult::error(u"registry"_s, u"MachineGuid is missing"_s);
        case HostReply::notImplemented:
        // Left above already; listed so that the switch names each value of the enum.
        case HostReply::noHandler:
            break;
        }
        return MethodResult::notImplemented();
    });
}

// Writes the three values one after another and waits for each, so the preferences hold them all
// when the operation under test starts.
void TestDeviceService::setIdentity(const QString &deviceId, const QString &pairingCode, const QString &expiresAt)
{
    QVERIFY(testsupport::runTask(m_preferences->setString(storekeys::deviceId, deviceId)).succeeded());
    QVERIFY(testsupport::runTask(m_preferences->setString(storekeys::pairingCode, pairingCode)).succeeded());
    QVERIFY(testsupport::runTask(m_preferences->setString(storekeys::pairingExpiresAt, expiresAt)).succeeded());
}

QString TestDeviceService::preference(QLatin1StringView key) const
{
    return m_preferences->getString(key).value_or(kAbsent);
}

// Opens the store anew under the current name and passes by any token cache. The result has two
// layers: a failed read gives "<unreadable>", a good read that finds nothing gives kAbsent.
QString TestDeviceService::storedToken() const
{
    const auto read
        = testsupport::runTask(SecureStore(m_settings.secureStoreService).read(storekeys::deviceToken), 10s);
    return read.succeeded() ? read.value->value_or(kAbsent) : u"<unreadable>"_s;
}

// The first value_or turns a failed task into "no token", the second turns "no token" into
// kAbsent, so failure and absence look the same here. Use storedToken() where the difference
// matters.
QString TestDeviceService::cachedToken() const
{
    return testsupport::runTask(service().deviceToken(), 10s).value.value_or(std::nullopt).value_or(kAbsent);
}

// Puts the token straight into the store, without a pairing. It also notes it in m_secrets, so
// cleanup() looks for it in the log.
void TestDeviceService::storeToken(const QString &token)
{
    m_secrets.append(token);
    QVERIFY(testsupport::runTask(SecureStore(m_settings.secureStoreService).write(storekeys::deviceToken, token))
                .succeeded());
}

// Compares the header names as a list, so an extra, missing or moved header fails too. A check
// that fails in a helper like this ends only the helper: the test is marked as failed but goes on.
void TestDeviceService::checkRequest(
    const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headerNames)
{
    // Exactly one, so a repeated request or a second, unexpected one is noticed. It relies on
    // init() having emptied the list.
    QCOMPARE(m_server.requests().size(), 1);
    const TestHttpServer::Request &request = m_server.requests().constFirst();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, kApi + path);
    QCOMPARE(request.headerNames(), headerNames);
    QCOMPARE(request.header("Accept"), "application/json");
    // A GET sends no body and so no content type; the name list given by the caller already shows
    // its absence.
    if (method == "POST")
        QCOMPARE(request.header("Content-Type"), "application/json");
}

void TestDeviceService::registerDevice_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("deviceId"); // empty: the registration fails with message
    QTest::addColumn<QString>("pairingCode");
    // Seconds until the pairing code expires; 600 is what the service is expected to assume when
    // the answer holds no whole number. Failing rows carry 0, which is not looked at.
    QTest::addColumn<int>("lifetime");
    QTest::addColumn<QString>("message");

    // One text for each way an answer is turned down: no success, JSON that is no object, a body
    // that is no JSON, and a success that lacks the device ID or the pairing code.
    const QString failed = u"Device registration failed."_s;
    const QString unexpected = u"Unexpected response from the server."_s;
    const QString unreadable = u"The server returned an unreadable response."_s;
    const QString missing = u"The server response is missing device information."_s;

    QTest::newRow("success") << json(
        200, R"({"success":true,"device_id":"D-7","pairing_code":"123456","expires_in_seconds":900})")
                             << u"D-7"_s << u"123456"_s << 900 << QString();
    // Numbers are taken as text, so 42 becomes "42". Status 201 counts as success like 200, and
    // without a lifetime 600 seconds apply.
    QTest::newRow("device id 42 as a number, no lifetime")
        << json(201, R"({"success":true,"device_id":42,"pairing_code":"777"})") << u"42"_s << u"777"_s << 600
        << QString();
    QTest::newRow("pairing code as a number") << json(200, R"({"success":true,"device_id":"a","pairing_code":123456})")
                                              << u"a"_s << u"123456"_s << 600 << QString();
    QTest::newRow("lifetime as the text 900")
        << json(200, R"({"success":true,"device_id":"a","pairing_code":"b","expires_in_seconds":"900"})") << u"a"_s
        << u"b"_s << 900 << QString();
    // As text, "900" is a whole number but "900.0" is not, so this row falls back to 600 while the
    // one above gives 900.
    QTest::newRow("lifetime as the text 900.0")
        << json(200, R"({"success":true,"device_id":"a","pairing_code":"b","expires_in_seconds":"900.0"})") << u"a"_s
        << u"b"_s << 600 << QString();
    // JSON readers keep no difference between 900.0 and 900; a fraction is no whole number.
    QTest::newRow("lifetime as the number 900.0")
        << json(200, R"({"success":true,"device_id":"a","pairing_code":"b","expires_in_seconds":900.0})") << u"a"_s
        << u"b"_s << 900 << QString();
    // The fraction is not rounded to 900 or 901: the whole value is dropped and 600 takes its
    // place.
    QTest::newRow("lifetime as the number 900.5")
        << json(200, R"({"success":true,"device_id":"a","pairing_code":"b","expires_in_seconds":900.5})") << u"a"_s
        << u"b"_s << 600 << QString();
    QTest::newRow("lifetime that is no number")
        << json(200, R"({"success":true,"device_id":"a","pairing_code":"b","expires_in_seconds":"soon"})") << u"a"_s
        << u"b"_s << 600 << QString();
    // An ordinary literal, because a raw one would not turn \xff and \xfe into bytes. Each of the
    // two becomes a replacement character of its own.
    QTest::newRow("invalid UTF-8 is replaced")
        << json(200, "{\"success\":true,\"device_id\":\"TV-\xff\xfe\",\"pairing_code\":\"1\"}") << u"TV-\uFFFD\uFFFD"_s
        << u"1"_s << 600 << QString();

    // Only the JSON value true counts as success. The text "true" is a refusal, even with a
    // complete identity beside it.
    QTest::newRow("success as the text true") << json(200, R"({"success":"true","device_id":"a","pairing_code":"b"})")
                                              << QString() << QString() << 0 << failed;
    // Status and body both have to report success.
    QTest::newRow("success true under an error status")
        << json(500, R"({"success":true,"device_id":"a","pairing_code":"b"})") << QString() << QString() << 0 << failed;
    // With both present, the message is shown and the code is not.
    QTest::newRow("message") << json(200, R"({"success":false,"message":"Too many devices","code":"limit"})")
                             << QString() << QString() << 0 << u"Too many devices"_s;
    QTest::newRow("code without message")
        << json(429, R"({"code":"rate_limited"})") << QString() << QString() << 0 << u"rate_limited"_s;
    // A null message is passed over and the code is used, as text even when it is a number: 17
    // becomes "17".
    QTest::newRow("null message, numeric code")
        << json(400, R"({"message":null,"code":17})") << QString() << QString() << 0 << u"17"_s;
    // An empty message is not shown as an empty error; with no code either, the standard text
    // steps in.
    QTest::newRow("empty message") << json(400, R"({"message":"","code":null})") << QString() << QString() << 0
                                   << failed;
    QTest::newRow("array") << json(200, "[1,2]") << QString() << QString() << 0 << unexpected;
    QTest::newRow("lone text") << json(200, R"("registered")") << QString() << QString() << 0 << unexpected;
    // The status is 502, but the error is about the body: the body is decoded before the status is
    // judged.
    QTest::newRow("html error page") << Response::withBody("<html><body>Bad gateway</body></html>", 502) << QString()
                                     << QString() << 0 << unreadable;
    QTest::newRow("empty body") << Response::withBody({}, 200) << QString() << QString() << 0 << unreadable;
    // 10,485,760 bytes that cannot be parsed; even a body of this size has to end in the ordinary
    // error.
    QTest::newRow("10 MB of garbage") << Response::withBody(QByteArray(10 * 1024 * 1024, 'z'), 200) << QString()
                                      << QString() << 0 << unreadable;
    // Missing, null and empty all count as no device information, as this row and the next two
    // show.
    QTest::newRow("device id missing") << json(200, R"({"success":true,"pairing_code":"b"})") << QString() << QString()
                                       << 0 << missing;
    QTest::newRow("device id null") << json(200, R"({"success":true,"device_id":null,"pairing_code":"b"})") << QString()
                                    << QString() << 0 << missing;
    QTest::newRow("pairing code empty") << json(200, R"({"success":true,"device_id":"a","pairing_code":""})")
                                        << QString() << QString() << 0 << missing;
}

// Starts with an earlier identity in the preferences. A failing row thus proves that it was kept,
// a good row that all three values were replaced.
void TestDeviceService::registerDevice()
{
    QFETCH(Response, response);
    QFETCH(QString, deviceId);
    QFETCH(QString, pairingCode);
    QFETCH(int, lifetime);
    QFETCH(QString, message);
    m_server.setResponse(QByteArray(kApi) + "/devices/register", response);
    setIdentity(u"earlier-id"_s, u"earlier-code"_s, u"2030-01-01T00:00:00.000"_s);

    // Taken on both sides of the call, as the moment at which the service reads the clock is not
    // known exactly.
    const auto before = std::chrono::system_clock::now();
    const auto outcome = testsupport::runTask(service().registerDevice(), 20s);
    const auto after = std::chrono::system_clock::now();
    QVERIFY(outcome.finished);
    checkRequest("POST", "/devices/register", {"host", "accept", "content-type", "content-length"});
    // An empty expected ID marks the rows in which registration fails.
    if (deviceId.isEmpty()) {
        QCOMPARE(outcome.error.value_or(QString()), message);
        // The identity stays as it was.
        QCOMPARE(preference(storekeys::deviceId), u"earlier-id"_s);
        QCOMPARE(preference(storekeys::pairingCode), u"earlier-code"_s);
        QCOMPARE(preference(storekeys::pairingExpiresAt), u"2030-01-01T00:00:00.000"_s);
        return;
    }
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    const DeviceRegistration &registration = *outcome.value;
    QCOMPARE(registration.deviceId, deviceId);
    QCOMPARE(registration.pairingCode, pairingCode);
    // The fraction may have three or six digits. Nothing may follow it, so the text holds no time
    // zone.
    QVERIFY2(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"_s)
                 .match(registration.expiresAt)
                 .hasMatch(),
        qPrintable(registration.expiresAt));
    // The first 23 characters reach to the milliseconds; microseconds, if there are any, are cut
    // off. Without a zone the text is read as local time.
    const QDateTime expiry = QDateTime::fromString(registration.expiresAt.left(23), u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    QVERIFY(expiry.isValid());
    const auto toDateTime = [](std::chrono::system_clock::time_point time) {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    };
    // For a lifetime of 900, a start at 12:00:00.000 and an end at 12:00:00.050, the expiry has to
    // lie between 12:14:59.999 and 12:15:00.050. The extra millisecond allows for digits lost in
    // cutting.
    QVERIFY(expiry >= toDateTime(before + std::chrono::seconds(lifetime) - 1ms));
    QVERIFY(expiry <= toDateTime(after + std::chrono::seconds(lifetime)));
    QCOMPARE(preference(storekeys::deviceId), deviceId);
    QCOMPARE(preference(storekeys::pairingCode), pairingCode);
    // The very text that the caller got, not a newly computed time.
    QCOMPARE(preference(storekeys::pairingExpiresAt), registration.expiresAt);
}

// Six ways the host can reply. Only a text is sent on; the others lead to an empty object as the
// body, and registration still succeeds.
void TestDeviceService::registrationSendsTheHardwareId_data()
{
    QTest::addColumn<HostReply>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine"); // besides "Registering device ..."; may be a prefix

    QTest::newRow("identifier") << HostReply::text << QByteArray(R"({"hardware_id":")" + kHardwareId.toLatin1() + "\"}")
                                << QString();
    // No extra log line is expected here, since a host without an identifier has reported no
    // failure.
    QTest::newRow("host has none") << HostReply::null << QByteArray("{}") << QString();
    QTest::newRow("host answers no text")
        << HostReply::number << QByteArray("{}") << u"Could not read the hardware ID: "_s;
    // Code and message of the host's error both end up in the log line, joined by a colon.
    QTest::newRow("host reports an error") << HostReply::error << QByteArray("{}")
                                           << u"Could not read the hardware ID: registry: MachineGuid is missing"_s;
    // A missing method and a missing host are logged as "unavailable", unlike an answer that could
    // not be used, which is logged as "could not read".
    QTest::newRow("host lacks the method")
        << HostReply::notImplemented << QByteArray("{}") << u"Hardware ID is unavailable: "_s;
    QTest::newRow("no host at all") << HostReply::noHandler << QByteArray("{}") << u"Hardware ID is unavailable: "_s;
}

// The lifetime is in the reply only to complete it; the body sent and the log are what counts
// here.
void TestDeviceService::registrationSendsTheHardwareId()
{
    QFETCH(HostReply, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, logLine);
    answerHardwareId(reply);
    m_server.setResponse(QByteArray(kApi) + "/devices/register",
        json(200, R"({"success":true,"device_id":"D","pairing_code":"P","expires_in_seconds":60})"));

    const auto outcome = testsupport::runTask(service().registerDevice(), 20s);
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(m_server.requests().size(), 1);
    // Compared byte for byte: a null or an empty hardware_id instead of {} would fail.
    QCOMPARE(m_server.requests().constFirst().body, body);
    const bool sent = reply == HostReply::text;
    QVERIFY2(m_log.contains(
                 sent ? u"Registering device with a hardware ID."_s : u"Registering device without a hardware ID."_s),
        qPrintable(m_log.join(u'\n')));
    // Compared by its beginning, because some rows leave the end of the line open.
    if (!logLine.isEmpty()) {
        QVERIFY2(
            std::any_of(m_log.cbegin(), m_log.cend(), [&](const QString &line) { return line.startsWith(logLine); }),
            qPrintable(m_log.join(u'\n')));
    }
}

void TestDeviceService::registrationFailsWhenThePreferencesCannotBeWritten()
{
    m_server.setResponse(QByteArray(kApi) + "/devices/register",
        json(200, R"({"success":true,"device_id":"D","pairing_code":"P","expires_in_seconds":60})"));
    // A folder where the preferences file belongs: no write can replace it, not even as root.
    const QString file = m_preferences->filePath();
    // Passes when the file is gone, whether it was removed now or was never written.
    QVERIFY(QFile::remove(file) || !QFile::exists(file));
    QVERIFY(QDir().mkpath(file));
    const auto outcome = testsupport::runTask(service().registerDevice(), 20s);
    // Removed before the first check: a failing check leaves the function at once, and the folder
    // would then block the preferences of the later tests.
    QVERIFY(QDir(file).removeRecursively());
    QVERIFY(outcome.finished);
    // Registration may not report success when the server has accepted the device but the identity
    // was not saved.
    QVERIFY(outcome.error);
    QVERIFY2(!outcome.error->isEmpty(), "the store's error");
}

// The same stages as for registration, with texts of pairing's own for a refusal without a reason
// and for a missing token.
void TestDeviceService::pairDevice_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("token"); // empty: pairing fails with message
    QTest::addColumn<QString>("message");

    const QString tryAgain = u"Could not connect this device. Please try again."_s;
    const QString noToken = u"The server did not return a device token."_s;
    QTest::newRow("token") << json(200, R"({"success":true,"token":"tok-ABC-123"})") << u"tok-ABC-123"_s << QString();
    // Taken as text, like the device ID in a registration.
    QTest::newRow("token as a number") << json(200, R"({"success":true,"token":987654})") << u"987654"_s << QString();
    QTest::newRow("no token") << json(200, R"({"success":true})") << QString() << noToken;
    QTest::newRow("empty token") << json(200, R"({"success":true,"token":""})") << QString() << noToken;
    QTest::newRow("success as the text true")
        << json(200, R"({"success":"true","token":"tok-XYZ"})") << QString() << tryAgain;
    QTest::newRow("wrong code") << json(403, R"({"success":false,"message":"Invalid or expired pairing code."})")
                                << QString() << u"Invalid or expired pairing code."_s;
    QTest::newRow("code only") << json(409, R"({"code":"already_linked"})") << QString() << u"already_linked"_s;
    QTest::newRow("object without a reason") << json(500, R"({"success":false})") << QString() << tryAgain;
    // Valid JSON but no object, so it counts as unexpected and not as unreadable.
    QTest::newRow("not an object") << json(200, "true") << QString() << u"Unexpected response from the server."_s;
    QTest::newRow("html") << Response::withBody("<!doctype html><title>502</title>", 502) << QString()
                          << u"The server returned an unreadable response."_s;
}

// Checks the request, the untouched identity and then both token places: after a failure neither
// may hold anything, after a success both hold the new token.
void TestDeviceService::pairDevice()
{
    QFETCH(Response, response);
    QFETCH(QString, token);
    QFETCH(QString, message);
    // Noted before the request runs. The token of the row that is refused is in the list too,
    // since it also arrives in a reply and could be logged.
    m_secrets.append({u"tok-ABC-123"_s, u"987654"_s, u"tok-XYZ"_s});
    m_server.setResponse(QByteArray(kApi) + "/devices/pair", response);
    setIdentity(u"D-7"_s, u"123456"_s, u"2030-01-01T00:00:00.000"_s);

    const auto outcome = testsupport::runTask(service().pairDevice(u"D-7"_s, u"123456"_s), 20s);
    QVERIFY(outcome.finished);
    checkRequest("POST", "/devices/pair", {"host", "accept", "content-type", "content-length"});
    QCOMPARE(
        object(m_server.requests().constFirst().body), QJsonObject({{"device_id", "D-7"}, {"pairing_code", "123456"}}));
    // Pairing leaves the identity in place either way.
    QCOMPARE(preference(storekeys::deviceId), u"D-7"_s);
    QCOMPARE(preference(storekeys::pairingCode), u"123456"_s);
    if (token.isEmpty()) {
        QCOMPARE(outcome.error.value_or(QString()), message);
        QCOMPARE(storedToken(), kAbsent);
        QCOMPARE(cachedToken(), kAbsent);
        return;
    }
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(storedToken(), token);
    // Asked through a new client, so this also shows that the token serves clients other than the
    // one that paired.
    QCOMPARE(cachedToken(), token);
}

void TestDeviceService::pairingFailsWhenTheTokenCannotBeStored()
{
    if (keyringRuns())
        QSKIP("a running keyring cannot be made to fail; its file stand-in can");
    m_secrets.append(u"tok-lost"_s);
    m_server.setResponse(QByteArray(kApi) + "/devices/pair", json(200, R"({"success":true,"token":"tok-lost"})"));
    // Without a keyring the store keeps a file; a folder in its place fails every read and
    // write, even as root.
    const QString storeFile = SecureStore::fallbackFilePath();
    // Clears the way for a folder of the same name; it does not matter whether the file existed.
    QVERIFY(QFile::remove(storeFile) || !QFile::exists(storeFile));
    QVERIFY(QDir().mkpath(storeFile));
    // A guard, because the folder has to stay until the last check and each check may leave the
    // function early. It keeps its own copy of the path.
    const auto removeFolder = qScopeGuard([storeFile] { QDir(storeFile).removeRecursively(); });
    const auto paired = testsupport::runTask(service().pairDevice(u"D"_s, u"P"_s), 20s);
    QVERIFY(paired.finished);
    QVERIFY(paired.error);
    QVERIFY2(paired.error->startsWith(u"Could not write to the secure store"_s), qPrintable(*paired.error));

    // Nothing was kept: the device is not connected, and no request goes out for playlists.
    m_server.clearRequests();
    // The folder is still in place, so reading the token fails as well. The user is told that the
    // device is not connected, and the real cause goes to the log.
    const auto playlists = testsupport::runTask(service().fetchPlaylists(), 20s);
    QCOMPARE(playlists.error.value_or(QString()), u"This device is not connected. Please connect it first."_s);
    QCOMPARE(m_server.requests().size(), 0);
    QVERIFY2(std::any_of(m_log.cbegin(), m_log.cend(),
                 [](const QString &line) { return line.startsWith(u"Could not read the device token: "_s); }),
        qPrintable(m_log.join(u'\n')));
}

void TestDeviceService::fetchPlaylists_data()
{
    QTest::addColumn<Response>("response");
    // The text "[]" is not empty, so the "none yet" row expects a success with no records. Only an
    // empty byte array means failure.
    QTest::addColumn<QByteArray>("playlists"); // JSON array of the expected records; empty: fails
    QTest::addColumn<QString>("message");

    const QByteArray first
        = R"({"name":"Sports","playlist_url":"http://lists.example/s.m3u","is_pin_protected":false,"id":3})";
    const QByteArray second = R"({"name":"Kids","playlist_url":"https://lists.example/k.m3u","is_pin_protected":true})";
    // A number, a text, a null and an array stand between the two records. These four are left out
    // without failing the request, and the records keep their order and all their fields, "id"
    // included.
    QTest::newRow("records in order, others skipped")
        << json(200, R"({"success":true,"playlists":[)" + first + R"(,5,"text",null,[1],)" + second + "]}")
        << "[" + first + "," + second + "]" << QString();
    QTest::newRow("none yet") << json(200, R"({"success":true,"playlists":[]})") << QByteArray("[]") << QString();
    // A playlists value of the wrong type is a failure even when success is true, and the server's
    // message is still the one shown.
    QTest::newRow("playlists not an array, with message")
        << json(200, R"({"success":true,"playlists":{},"message":"Odd"})") << QByteArray() << u"Odd"_s;
    QTest::newRow("playlists missing") << json(200, R"({"success":true})") << QByteArray()
                                       << u"Could not load playlists."_s;
    QTest::newRow("token refused") << json(401, R"({"success":false,"code":"invalid_token"})") << QByteArray()
                                   << u"invalid_token"_s;
    QTest::newRow("success as the text true")
        << json(200, R"({"success":"true","playlists":[]})") << QByteArray() << u"Could not load playlists."_s;
    // This text ends in "from the server." and so differs from the one for an object that lacks
    // its playlists.
    QTest::newRow("not an object") << json(200, "[]") << QByteArray() << u"Could not load playlists from the server."_s;
    QTest::newRow("html") << Response::withBody("<html>Maintenance</html>", 503) << QByteArray()
                          << u"The server returned an unreadable response."_s;
}

void TestDeviceService::fetchPlaylists()
{
    QFETCH(Response, response);
    QFETCH(QByteArray, playlists);
    QFETCH(QString, message);
    // Stored before the service is asked, for without a token no request would go out.
    storeToken(u"tok-playlists"_s);
    m_server.setResponse(QByteArray(kApi) + "/playlists", response);

    const auto outcome = testsupport::runTask(service().fetchPlaylists(), 20s);
    QVERIFY(outcome.finished);
    // No content-type and no content-length: a GET request carries no body.
    checkRequest("GET", "/playlists", {"host", "accept", "x-zentavo-token"});
    QCOMPARE(m_server.requests().constFirst().header("X-Zentavo-Token"), "tok-playlists");
    QVERIFY(m_server.requests().constFirst().body.isEmpty());
    if (playlists.isEmpty()) {
        QCOMPARE(outcome.error.value_or(QString()), message);
        return;
    }
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    // Built from the column's JSON. Objects compare by their contents, so the order of keys does
    // not matter, but the order of the records does.
    QList<QJsonObject> expected;
    for (const QJsonValue &value : QJsonDocument::fromJson(playlists).array())
        expected.append(value.toObject());
    QCOMPARE(*outcome.value, expected);
}

void TestDeviceService::fetchPlaylistsWithoutTokenSendsNothing()
{
    // A good reply is ready, so the error can come only from the missing token.
    m_server.setResponse(QByteArray(kApi) + "/playlists", json(200, R"({"success":true,"playlists":[]})"));
    const auto outcome = testsupport::runTask(service().fetchPlaylists(), 20s);
    QCOMPARE(outcome.error.value_or(QString()), u"This device is not connected. Please connect it first."_s);
    QCOMPARE(m_server.requests().size(), 0);
}

void TestDeviceService::tokenIsReadOnceAndAbsenceIsNotCached()
{
    m_secrets.append({u"tok-first"_s, u"tok-second"_s});
    m_server.setResponse(QByteArray(kApi) + "/playlists", json(200, R"({"success":true,"playlists":[]})"));
    // Writes past the service, as a change from outside would, so the cache does not learn of it.
    const SecureStore store(m_settings.secureStoreService);

    // Absent: asked again next time.
    QCOMPARE(cachedToken(), kAbsent);
    QVERIFY(testsupport::runTask(store.write(storekeys::deviceToken, u"tok-first"_s)).succeeded());
    QVERIFY(testsupport::runTask(service().fetchPlaylists(), 20s).succeeded());

    // Present: kept for the run. A changed store goes unread, by this instance or another.
    QVERIFY(testsupport::runTask(store.write(storekeys::deviceToken, u"tok-second"_s)).succeeded());
    QVERIFY(testsupport::runTask(service().fetchPlaylists(), 20s).succeeded());
    // A separate instance with the same settings. It too sends the first token, so the cache does
    // not belong to one client.
    QVERIFY(testsupport::runTask(DeviceService(m_settings).fetchPlaylists(), 20s).succeeded());
    // One request for each of the three fetches; asking for the token alone sends nothing.
    QCOMPARE(m_server.requests().size(), 3);
    for (const TestHttpServer::Request &request : m_server.requests())
        QCOMPARE(request.header("X-Zentavo-Token"), "tok-first");
}

void TestDeviceService::loadSavedDevice()
{
    // Nothing saved yet.
    QVERIFY(testsupport::runTask(m_preferences->remove(storekeys::deviceId)).succeeded());
    QVERIFY(testsupport::runTask(m_preferences->remove(storekeys::pairingCode)).succeeded());
    QVERIFY(testsupport::runTask(m_preferences->remove(storekeys::pairingExpiresAt)).succeeded());
    const auto empty = testsupport::runTask(service().loadSavedDevice(), 10s);
    // Nothing saved is a normal state: loading succeeds with four empty values instead of an
    // error.
    QVERIFY2(empty.succeeded(), qPrintable(empty.error.value_or(QString())));
    QCOMPARE(empty.value->deviceId.value_or(kAbsent), kAbsent);
    QCOMPARE(empty.value->pairingCode.value_or(kAbsent), kAbsent);
    QCOMPARE(empty.value->expiresAt.value_or(kAbsent), kAbsent);
    QCOMPARE(empty.value->token.value_or(kAbsent), kAbsent);

    // The expiry is saved text and has to come back with all six digits of its fraction.
    setIdentity(u"D-9"_s, u"654321"_s, u"2031-02-03T04:05:06.789123"_s);
    // Stored after the first load found none, so the second load sees it only because absence is
    // not cached.
    storeToken(u"tok-saved"_s);
    const auto saved = testsupport::runTask(service().loadSavedDevice(), 10s);
    QVERIFY2(saved.succeeded(), qPrintable(saved.error.value_or(QString())));
    QCOMPARE(saved.value->deviceId.value_or(kAbsent), u"D-9"_s);
    QCOMPARE(saved.value->pairingCode.value_or(kAbsent), u"654321"_s);
    QCOMPARE(saved.value->expiresAt.value_or(kAbsent), u"2031-02-03T04:05:06.789123"_s);
    QCOMPARE(saved.value->token.value_or(kAbsent), u"tok-saved"_s);
}

void TestDeviceService::requestsTimeOut()
{
    Response silent;
    silent.neverAnswer = true;
    m_server.setResponse(QByteArray(kApi) + "/devices/register", silent);
    // The service's own limit. The 20 s given to runTask only keep the test from hanging should
    // that limit not work.
    m_settings.timings.serviceRequest = 300ms;
    const auto outcome = testsupport::runTask(service().registerDevice(), 20s);
    QVERIFY(outcome.finished);
    // The text is made from the setting: 300 ms are shown as 0.3 seconds.
    QCOMPARE(outcome.error.value_or(QString()), u"The server did not answer within 0.3 seconds."_s);
}

void TestDeviceService::decodeJsonResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("value"); // compact JSON of the value inside an array; empty: unreadable
    QTest::newRow("object") << QByteArray(R"( {"a": 1} )") << QByteArray(R"([{"a":1}])");
    QTest::newRow("lone number") << QByteArray("42") << QByteArray("[42]");
    QTest::newRow("lone null") << QByteArray("null") << QByteArray("[null]");
    // The byte C3 opens a two-byte sequence that never continues. It becomes the replacement
    // character, written in UTF-8 as EF BF BD.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("\"a\xc3\"") << QByteArray("[\"a\xef\xbf\xbd\"]");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("blank") << QByteArray(" \n") << QByteArray();
    // Put between brackets, this would parse as an array of two. The body has to be exactly one
    // value.
    QTest::newRow("two values") << QByteArray("1,2") << QByteArray();
    QTest::newRow("escape from the wrapping") << QByteArray("1],[2") << QByteArray();
    QTest::newRow("html") << QByteArray("<html></html>") << QByteArray();
    // 100,000 opening brackets: decoding has to give up with the usual error and not run out of
    // stack.
    QTest::newRow("deeply nested") << QByteArray(100'000, '[') << QByteArray();
}

// Needs no server, since the function works on a response that is filled in by hand. It reports
// failure by throwing an AppError.
void TestDeviceService::decodeJsonResponse()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, value);
    zentavo::HttpResponse response;
    response.status = 200;
    response.body = body;
    try {
        const QJsonValue decoded = DeviceService::decodeJsonResponse(response);
        // Reached only when nothing was thrown, so a row that expects an unreadable body fails
        // here.
        QVERIFY2(!value.isEmpty(), "decoded what is no JSON");
        // Wrapped in an array, so that a lone number, text or null can be printed and compared in
        // the same way as an object.
        QCOMPARE(QJsonDocument(QJsonArray {decoded}).toJson(QJsonDocument::Compact), value);
    } catch (const AppError &error) {
        QVERIFY2(value.isEmpty(), qPrintable(error.message()));
        QCOMPARE(error.message(), u"The server returned an unreadable response."_s);
    }
}

void TestDeviceService::requestsOutliveTheirClient_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("placeTaken"); // another client, aimed elsewhere, then lives where it was
    QTest::addColumn<QString>("answer");
    const std::pair<const char *, QString> operations[] = {{"registration", u"D-late"_s}, {"pairing", u"done"_s},
        {"playlists", u"Late list"_s}, {"viewing session", u"17"_s}, {"heartbeat", u"done"_s}, {"stop", u"done"_s}};
    // Six operations in two variants each give twelve rows.
    for (const auto &[operation, answer] : operations) {
        QTest::addRow("%s, client gone", operation) << QString::fromLatin1(operation) << false << answer;
        QTest::addRow("%s, its place taken", operation) << QString::fromLatin1(operation) << true << answer;
    }
}

// A screen may close, and its client go, while a request is at the service: the request runs
// on to its answer with the settings it started with.
void TestDeviceService::requestsOutliveTheirClient()
{
    QFETCH(QString, operation);
    QFETCH(bool, placeTaken);
    QFETCH(QString, answer);
    storeToken(u"tok-outlived"_s);
    m_secrets.append(u"tok-paired"_s);
    // Every answer comes late: the client is gone by then.
    const std::pair<const char *, QByteArray> answers[] = {
        {"/devices/register", R"({"success":true,"device_id":"D-late","pairing_code":"123456"})"},
        {"/devices/pair", R"({"success":true,"token":"tok-paired"})"},
        {"/playlists", R"({"success":true,"playlists":[{"name":"Late list","playlist_url":"http://l.example/l.m3u"}]})"},
        {"/analytics/playback/start", R"({"success":true,"session_id":17})"},
        {"/analytics/playback/heartbeat", R"({"success":true})"}, {"/analytics/playback/stop", R"({"success":true})"}};
    // Replies for all six paths are set in each row, though only one operation runs; the count of
    // one request below shows that it used no other.
    for (const auto &[path, body] : answers) {
        Response late = json(200, body);
        // Long enough for the client to be destroyed while the request is still waiting.
        late.headerDelay = 300ms;
        m_server.setResponse(kApi + QByteArray(path), late);
    }

    // The optional keeps the client inside itself, so the emplace() below builds the next client
    // in the same memory. A running request that still looked at its old client would then read
    // the other client's address and store name.
    std::optional<DeviceService> client(std::in_place, m_settings);
    QCoro::Task<QString> answered = start(operation, *client);
    // From here on the operation has only what it took along when it started.
    client.reset();
    if (placeTaken) {
        DeviceService::Settings elsewhere;
        // Not the test server, so a request that went by these settings would be missing from its
        // list.
        elsewhere.serviceBaseUrl = u"http://127.0.0.1:9"_s;
        elsewhere.secureStoreService = u"Zentavo test elsewhere"_s;
        client.emplace(elsewhere);
    }
    const auto outcome = testsupport::runTask(std::move(answered), 20s);
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(*outcome.value, answer);
    QCOMPARE(m_server.requests().size(), 1);
    // Pairing has to write into the store named in the first client's settings. Registration
    // neither needs nor gets a token, and the other operations have to send the stored one.
    if (operation == "pairing"_L1)
        QCOMPARE(storedToken(), u"tok-paired"_s);
    else if (operation != "registration"_L1)
        QCOMPARE(m_server.requests().constFirst().header("X-Zentavo-Token"), "tok-outlived");
}

// The key is URL-safe Base64, without padding, of the trimmed and lower-cased guide ID, or of the
// name when the ID is blank. So "abc" gives "YWJj" whatever the channel is called.
void TestDeviceService::viewingChannelKey_data()
{
    QTest::addColumn<QString>("tvgId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("guide id abc") << u"abc"_s << u"Anything"_s << u"YWJj"_s;
    // The same guide id in another playlist, under another name and case, is the same channel.
    QTest::newRow("guide id trimmed and lower-cased") << u"  ABC \t"_s << u"Other name"_s << u"YWJj"_s;
    // " Sport 1 " becomes "sport 1", seven bytes. That makes ten characters of Base64, whose two
    // padding signs are dropped.
    QTest::newRow("guide id of spaces: the name") << u"   "_s << u" Sport 1 "_s << u"c3BvcnQgMQ"_s;
    QTest::newRow("no guide id: the name") << QString() << u"A"_s << u"YQ"_s;
    QTest::newRow("URL-safe alphabet") << u"?\?>"_s << QString() << u"Pz8-"_s;
    // The letter is lower-cased first and encoded afterwards: "ä" is the bytes C3 A4, which begin
    // the key as "w6R".
    QTest::newRow("UTF-8 of the lower case") << u"ÄRD.de"_s << QString() << u"w6RyZC5kZQ"_s;
}

void TestDeviceService::viewingChannelKey()
{
    QFETCH(QString, tvgId);
    QFETCH(QString, name);
    QFETCH(QString, key);
    M3UChannel channel;
    channel.tvgId = tvgId;
    channel.channelName = name;
    // The same address in each row; it has no part in the expected keys.
    channel.channelUrl = u"http://streams.example/live/1.ts"_s;
    QCOMPARE(DeviceService::viewingChannelKey(channel), key);
}

void TestDeviceService::startViewingSession_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("sessionId");
    QTest::addColumn<QString>("message"); // empty: answers sessionId

    const QString failed = u"Could not start analytics session."_s;
    QTest::newRow("id as a number") << json(200, R"({"success":true,"session_id":17})") << qint64(17) << QString();
    QTest::newRow("id as a text") << json(201, R"({"success":true,"session_id":"42"})") << qint64(42) << QString();
    // This is 2^53 + 1, which a double cannot hold: an ID that went through one would come back as
    // 9007199254740992.
    QTest::newRow("id beyond 2^53") << json(200, R"({"success":true,"session_id":9007199254740993})")
                                    << qint64(9007199254740993) << QString();
    // The fraction is not cut off; the error quotes the value as it was received.
    QTest::newRow("id with a fraction") << json(200, R"({"success":true,"session_id":17.5})") << qint64(0)
                                        << u"The session id \"17.5\" is not a whole number."_s;
    QTest::newRow("id that is no number") << json(200, R"({"success":true,"session_id":"s-17"})") << qint64(0)
                                          << u"The session id \"s-17\" is not a whole number."_s;
    // A missing ID is reported in the same way, with "null" in place of the value.
    QTest::newRow("no id") << json(200, R"({"success":true})") << qint64(0)
                           << u"The session id \"null\" is not a whole number."_s;
    QTest::newRow("success as the text true")
        << json(200, R"({"success":"true","session_id":1})") << qint64(0) << failed;
    QTest::newRow("error status") << json(500, R"({"success":true,"session_id":1})") << qint64(0) << failed;
    // Unlike registration, this operation gives its general failure text for JSON that is no
    // object.
    QTest::newRow("not an object") << json(200, "[1]") << qint64(0) << failed;
    QTest::newRow("html") << Response::withBody("<html>502</html>", 502) << qint64(0)
                          << u"The server returned an unreadable response."_s;
}

void TestDeviceService::startViewingSession()
{
    QFETCH(Response, response);
    QFETCH(qint64, sessionId);
    QFETCH(QString, message);
    storeToken(u"tok-analytics"_s);
    m_server.setResponse(QByteArray(kApi) + "/analytics/playback/start", response);

    const auto outcome = testsupport::runTask(service().startViewingSession(u"c3BvcnQx"_s, u"Sport 1"_s), 20s);
    QVERIFY(outcome.finished);
    // The token's header comes between the content type and the length, and checkRequest()
    // compares that order as well.
    checkRequest(
        "POST", "/analytics/playback/start", {"host", "accept", "content-type", "x-zentavo-token", "content-length"});
    const TestHttpServer::Request &request = m_server.requests().constFirst();
    QCOMPARE(request.header("X-Zentavo-Token"), "tok-analytics");
    QCOMPARE(object(request.body), QJsonObject({{"channel_name", "Sport 1"}, {"channel_key", "c3BvcnQx"}}));
    // The message decides, not the ID: failing rows carry 0 only to fill the column.
    if (!message.isEmpty()) {
        QCOMPARE(outcome.error.value_or(QString()), message);
        return;
    }
    QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(*outcome.value, sessionId);
}

void TestDeviceService::updateAndStopViewingSession_data()
{
    QTest::addColumn<QString>("operation"); // "playing", "paused" (heartbeats) or "stop"
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("body"); // of the request
    QTest::addColumn<QString>("message"); // empty: succeeds

    // The ID beyond 2^53 again, this time on its way out, so a request that rounded it would be
    // noticed.
    const QByteArray playing = R"({"session_id":9007199254740993,"is_playing":true})";
    const QByteArray paused = R"({"session_id":9007199254740993,"is_playing":false})";
    const QByteArray stop = R"({"session_id":9007199254740993})";
    QTest::newRow("heartbeat, playing") << u"playing"_s << json(200, R"({"success":true})") << playing << QString();
    // Status 204 has no body at all, and the heartbeat still succeeds.
    QTest::newRow("heartbeat, paused") << u"paused"_s << Response::withBody({}, 204) << paused << QString();
    // Only the status counts: the body is not read.
    QTest::newRow("heartbeat answered with html")
        << u"playing"_s << Response::withBody("<html>ok</html>", 200) << playing << QString();
    // The body claims success, but status 500 makes the heartbeat fail, with a fixed text.
    QTest::newRow("heartbeat refused") << u"paused"_s << json(500, R"({"success":true})") << paused
                                       << u"Could not update analytics session."_s;
    QTest::newRow("stop") << u"stop"_s << Response::withBody("not json", 200) << stop << QString();
    // The code in the reply is not shown here, unlike in registration and pairing.
    QTest::newRow("stop refused") << u"stop"_s << json(404, R"({"code":"no_session"})") << stop
                                  << u"Could not stop analytics session."_s;
}

void TestDeviceService::updateAndStopViewingSession()
{
    QFETCH(QString, operation);
    QFETCH(Response, response);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    storeToken(u"tok-heartbeat"_s);
    // Playing and paused share the heartbeat's path and differ only in the body.
    const QByteArray path = operation == "stop"_L1 ? "/analytics/playback/stop" : "/analytics/playback/heartbeat";
    m_server.setResponse(kApi + path, response);

    const qint64 sessionId = 9007199254740993;
    // The qualified call is needed, because the local name hides the member function.
    const DeviceService service = this->service();
    const auto outcome = testsupport::runTask(operation == "stop"_L1
            ? service.stopViewingSession(sessionId)
            : service.updateViewingSession(sessionId, operation == "playing"_L1),
        20s);
    QVERIFY(outcome.finished);
    checkRequest("POST", path, {"host", "accept", "content-type", "x-zentavo-token", "content-length"});
    QCOMPARE(m_server.requests().constFirst().header("X-Zentavo-Token"), "tok-heartbeat");
    // Whole numbers are kept as 64-bit integers in parsed JSON, so even a difference of 1 in this
    // ID is seen.
    QCOMPARE(object(m_server.requests().constFirst().body), object(body));
    // A success leaves no error and so gives an empty text, which is what the successful rows
    // expect.
    QCOMPARE(outcome.error.value_or(QString()), message);
}

void TestDeviceService::viewingSessionsWithoutTokenSendNothing()
{
    // Answers any path with a good reply, so a refusal can come only from the missing token and a
    // request sent by mistake would be counted.
    m_server.setHandler(
        [](const TestHttpServer::Request &) { return json(200, R"({"success":true,"session_id":1})"); });
    const DeviceService service = this->service();
    const QString notConnected = u"This device is not connected."_s;
    // The operations below give the same error as the headers they need. The text is shorter than
    // the one for playlists.
    QCOMPARE(testsupport::runTask(service.analyticsHeaders(), 10s).error.value_or(QString()), notConnected);
    QCOMPARE(testsupport::runTask(service.startViewingSession(u"YWJj"_s, u"ABC"_s), 10s).error.value_or(QString()),
        notConnected);
    QCOMPARE(testsupport::runTask(service.updateViewingSession(1, true), 10s).error.value_or(QString()), notConnected);
    QCOMPARE(testsupport::runTask(service.stopViewingSession(1), 10s).error.value_or(QString()), notConnected);
    QCOMPARE(m_server.requests().size(), 0);
}

// Goes from an empty cache through a download to a second client that reads the kept list.
void TestDeviceService::downloadThenCache()
{
    Response response;
    response.body = "#EXTM3U\n#EXTINF:-1,One\nhttp://h/1.ts\n#EXTINF:-1,Two\nhttp://h/movie/2.mp4\n";
    m_server.setResponse("/list.m3u", response);
    const QString url = m_server.url(u"/list.m3u"_s).toString();

    // Standard settings are enough: the playlist's address is given whole, so neither the
    // service's address nor a token is needed.
    const DeviceService first;
    QCOMPARE(*testsupport::runTask(first.isPlaylistCacheFresh(url), 5s).value, false);
    // A list that was never cached loads as an empty one, not as an error.
    QVERIFY(testsupport::runTask(first.loadCachedM3UChannels(url), 5s).value->isEmpty());
    QStringList progress;
    const auto fetched = testsupport::runTask(
        first.fetchM3UChannels(url, [&progress](const QString &text) { progress << text; }), 10s);
    QVERIFY2(fetched.succeeded(), qPrintable(fetched.error.value_or(QString())));
    QCOMPARE(fetched.value->size(), 2);
    // One text in all, so the steps of the download may not report anything else.
    QCOMPARE(progress, QStringList {u"Organizing channels..."_s});
    QCOMPARE(*testsupport::runTask(first.isPlaylistCacheFresh(url), 5s).value, true);

    // Another instance, as another screen creates it, finds the same list in memory.
    QVERIFY(QFile::remove(zentavo::_playlistCacheFile(url)));
    const DeviceService second;
    const auto cached = testsupport::runTask(second.loadCachedM3UChannels(url), 5s);
    QCOMPARE(cached.value->size(), 2);
    // Channels are counted from 0, so this is the second entry of the list.
    QCOMPARE(cached.value->channelName(1), u"Two"_s);
}

void TestDeviceService::timingsReachTheDownload()
{
    Response silent;
    silent.neverAnswer = true;
    m_server.setResponse("/silent.m3u", silent);
    // With the standard 30 s this would outlast the wait below.
    m_settings.timings.playlistDownload = {200ms, 200ms};
    // The 10 s have to stay below the standard limit, or the test would pass without the shorter
    // timings. The empty braces mean that no progress is reported.
    const auto outcome
        = testsupport::runTask(service().fetchM3UChannels(m_server.url(u"/silent.m3u"_s).toString(), {}), 10s);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error.value_or(QString()), u"The playlist server did not respond in time."_s);
}

// Starts a core application only: the server and the tasks need an event loop, but no test here
// shows a window.
QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
