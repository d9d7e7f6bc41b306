// Contract of the device API over real HTTP on 127.0.0.1: registration, pairing, the
// device's playlists and viewing sessions, with every error path. Runs on SQLite, or on
// a PostgreSQL server it starts itself when ZENTAVO_TEST_DATABASE=postgres.

#include "servicetestsupport.h"
#include "testpostgres.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <functional>

using namespace zentavo::service;

namespace {

const QString kApi = QStringLiteral("/wp-json/zentavo/v1");
using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct PairedDevice
{
    QString deviceId;
    QString pairingCode;
    QByteArray token;
};

} // namespace

class ServiceApiTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<ServiceHarness> m_harness;
    bool m_onPostgres = false;

    ServiceHarness &h() { return *m_harness; }

    QJsonObject registerDevice(const QJsonObject &body = {})
    {
        const TestReply reply = h().post(kApi + "/devices/register", json(body));
        if (reply.status != 200)
            qWarning() << "register answered" << reply.status << reply.body;
        return reply.json;
    }

    PairedDevice pairNewDevice(const QString &hardwareId = {})
    {
        const QJsonObject registered = registerDevice(hardwareId.isEmpty() ? QJsonObject{} : QJsonObject{{"hardware_id", hardwareId}});
        PairedDevice device{registered.value("device_id").toString(), registered.value("pairing_code").toString(), {}};
        const TestReply reply = h().post(kApi + "/devices/pair",
                                         json({{"device_id", device.deviceId}, {"pairing_code", device.pairingCode}}));
        device.token = reply.json.value("token").toString().toLatin1();
        return device;
    }

    qint64 devicePk(const QString &deviceId) { return h().storage().deviceByPublicId(deviceId)->id; }

    static void verifyError(const TestReply &reply, int status, const QString &code)
    {
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.headers.value("content-type").startsWith("application/json"), reply.headers.value("content-type"));
        QVERIFY2(reply.isJsonObject, reply.body);
        QCOMPARE(reply.json.value("success"), QJsonValue(false));
        QCOMPARE(reply.json.value("code").toString(), code);
        QVERIFY(!reply.json.value("message").toString().isEmpty());
    }

    // Runs work on a plain SQL connection of the test's own to the service's database.
    void withRawDatabase(const std::function<void(QSqlDatabase &)> &work)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(m_onPostgres ? "QPSQL" : "QSQLITE", "raw-sql");
            if (m_onPostgres) {
                const QUrl url(m_postgres->url());
                db.setHostName(url.host());
                db.setPort(url.port());
                db.setUserName(url.userName());
                db.setPassword(url.password());
                db.setDatabaseName(url.path().mid(1));
            } else {
                db.setDatabaseName(h().dataDir() + "/zentavo.sqlite3");
            }
            if (db.open())
                work(db);
            else
                QTest::qFail("could not open the database", __FILE__, __LINE__);
            db.close();
        }
        QSqlDatabase::removeDatabase("raw-sql");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString databaseUrl;
        m_onPostgres = qEnvironmentVariable("ZENTAVO_TEST_DATABASE") == "postgres";
        if (m_onPostgres) {
            m_postgres = std::make_unique<TestPostgres>();
            QString error;
            QVERIFY2(m_postgres->start(&error), qPrintable(error));
            databaseUrl = m_postgres->url();
        }
        m_harness = std::make_unique<ServiceHarness>(databaseUrl);
        // Many devices register from this one address here; the limit has a test of its own.
        m_harness->options().registrations = {.burst = 100'000};
        QString error;
        QVERIFY2(m_harness->start(&error), qPrintable(error));
        QCOMPARE(h().storage().backend(), m_onPostgres ? Storage::Backend::Postgres : Storage::Backend::Sqlite);
    }

    void cleanupTestCase()
    {
        m_harness.reset();
        if (m_postgres)
            m_postgres->stop();
    }

    void schemaIsMigratedAndReopensUnchanged()
    {
        QCOMPARE(h().storage().schemaVersion(), Storage::latestSchemaVersion());
        // Opening the same database again must neither fail nor re-run a migration.
        Storage again;
        QString error;
        const bool opened = m_onPostgres ? again.openPostgres(m_postgres->url(), &error)
                                         : again.openSqlite(h().dataDir() + "/zentavo.sqlite3", &error);
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(again.schemaVersion(), Storage::latestSchemaVersion());
    }

    void sqliteUsesWriteAheadLog()
    {
        if (m_onPostgres)
            QSKIP("SQLite only");
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "wal-check");
        db.setDatabaseName(h().dataDir() + "/zentavo.sqlite3");
        QVERIFY(db.open());
        {
            QSqlQuery query(db);
            QVERIFY(query.exec("PRAGMA journal_mode"));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("wal-check");
    }

    void registerAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("empty object") << QByteArray("{}");
        QTest::addRow("hardware id") << QByteArray(R"({"hardware_id":"hw-register-1"})");
        QTest::addRow("null hardware id") << QByteArray(R"({"hardware_id":null})");
        QTest::addRow("unknown members ignored") << QByteArray(R"({"platform":"windows"})");
    }
    void registerAnswers()
    {
        QFETCH(QByteArray, body);
        const TestReply reply = h().post(kApi + "/devices/register", body);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.headers.value("content-type").startsWith("application/json"));
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        static const QRegularExpression codePattern("^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{6}$");
        QVERIFY2(codePattern.match(reply.json.value("pairing_code").toString()).hasMatch(), reply.body);
        QVERIFY(!reply.json.value("device_id").toString().isEmpty());
        QCOMPARE(reply.json.value("expires_in_seconds"), QJsonValue(600));
    }

    void registerRefusesBadBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addRow("not json") << QByteArray("hardware_id=1") << "invalid_json";
        QTest::addRow("empty body") << QByteArray() << "invalid_json";
        QTest::addRow("truncated json") << QByteArray(R"({"hardware_id":)") << "invalid_json";
        QTest::addRow("array") << QByteArray("[]") << "invalid_json";
        QTest::addRow("string") << QByteArray(R"("x")") << "invalid_json";
        QTest::addRow("html") << QByteArray("<html></html>") << "invalid_json";
        QTest::addRow("number id") << QByteArray(R"({"hardware_id":42})") << "invalid_hardware_id";
        QTest::addRow("list id") << QByteArray(R"({"hardware_id":["a"]})") << "invalid_hardware_id";
        QTest::addRow("object id") << QByteArray(R"({"hardware_id":{}})") << "invalid_hardware_id";
        QTest::addRow("overlong id") << (R"({"hardware_id":")" + QByteArray(600, 'x') + R"("})") << "invalid_hardware_id";
    }
    void registerRefusesBadBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        verifyError(h().post(kApi + "/devices/register", body), 400, code);
    }

    void registeringAgainNeverReachesAnExistingDevice_data()
    {
        QTest::addColumn<QString>("earlierState");
        QTest::addRow("not paired yet") << "registered";
        QTest::addRow("paired") << "paired";
        QTest::addRow("paired, with a playlist") << "listing";
    }
    void registeringAgainNeverReachesAnExistingDevice()
    {
        // Whoever knows a device's hardware ID gets a new, empty device by registering with
        // it; the earlier device keeps its code, token and playlists.
        QFETCH(QString, earlierState);
        const QString hardwareId = "hw-known-" + earlierState;
        const QJsonObject earlier = registerDevice({{"hardware_id", hardwareId}});
        QByteArray earlierToken;
        if (earlierState != "registered") {
            earlierToken = h().post(kApi + "/devices/pair", json({{"device_id", earlier.value("device_id")},
                                                                  {"pairing_code", earlier.value("pairing_code")}}))
                               .json.value("token")
                               .toString()
                               .toLatin1();
            QVERIFY(!earlierToken.isEmpty());
        }
        QJsonArray earlierPlaylists;
        if (earlierState == "listing") {
            h().storage().addPlaylist(devicePk(earlier.value("device_id").toString()), "Mine",
                                      "http://example.test/list.m3u?password=secret", false, h().now());
            earlierPlaylists.append(QJsonObject{{"name", "Mine"},
                                                {"playlist_url", "http://example.test/list.m3u?password=secret"},
                                                {"is_pin_protected", false}});
        }

        const QJsonObject again = registerDevice({{"hardware_id", hardwareId}});
        QVERIFY(!again.value("device_id").toString().isEmpty());
        QVERIFY(again.value("device_id") != earlier.value("device_id"));
        const TestReply paired = h().post(kApi + "/devices/pair", json({{"device_id", again.value("device_id")},
                                                                         {"pairing_code", again.value("pairing_code")}}));
        QCOMPARE(paired.status, 200);
        const QByteArray newToken = paired.json.value("token").toString().toLatin1();
        QCOMPARE(h().get(kApi + "/playlists", {{"X-Zentavo-Token", newToken}}).json.value("playlists").toArray(), QJsonArray());

        if (earlierState == "registered") {
            // The earlier code was not replaced: the device it belongs to still pairs.
            QCOMPARE(h().post(kApi + "/devices/pair", json({{"device_id", earlier.value("device_id")},
                                                            {"pairing_code", earlier.value("pairing_code")}}))
                         .status,
                     200);
            return;
        }
        const TestReply earlierList = h().get(kApi + "/playlists", {{"X-Zentavo-Token", earlierToken}});
        QCOMPARE(earlierList.status, 200);
        QCOMPARE(earlierList.json.value("playlists").toArray(), earlierPlaylists);
        // A paired device's code is used up: nobody gets a second token for it.
        verifyError(h().post(kApi + "/devices/pair", json({{"device_id", earlier.value("device_id")},
                                                           {"pairing_code", earlier.value("pairing_code")}})),
                    400, "invalid_pairing_code");
    }

    void aPairingCodeGivesOneToken()
    {
        // Two pairings racing with the same code (on two service instances, say): one wins.
        const QJsonObject registered = registerDevice();
        const auto device = h().storage().deviceByPublicId(registered.value("device_id").toString());
        QVERIFY(device);
        Storage &storage = h().storage();
        QVERIFY(storage.completePairing(device->id, device->pairingCodeHash, "token-hash-1", h().now()));
        QVERIFY(!storage.completePairing(device->id, device->pairingCodeHash, "token-hash-2", h().now()));
        QCOMPARE(storage.deviceForToken("token-hash-1"), std::optional<qint64>(device->id));
        QCOMPARE(storage.deviceForToken("token-hash-2"), std::nullopt);
    }

    void unpairedRegistrationsExpire_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<bool>("removed");
        QTest::addRow("unpaired, code still valid") << "registered" << 599LL << false;
        QTest::addRow("unpaired, code expired") << "registered" << 600LL << true;
        QTest::addRow("code used up by wrong guesses, expired") << "guessed" << 600LL << true;
        QTest::addRow("paired, long ago") << "paired" << 86'400LL << false;
    }
    void unpairedRegistrationsExpire()
    {
        QFETCH(QString, state);
        QFETCH(qint64, secondsLater);
        QFETCH(bool, removed);
        const QJsonObject registered = registerDevice();
        const QString deviceId = registered.value("device_id").toString();
        const QString code = registered.value("pairing_code").toString();
        if (state == "paired")
            QCOMPARE(h().post(kApi + "/devices/pair", json({{"device_id", deviceId}, {"pairing_code", code}})).status, 200);
        if (state == "guessed") {
            for (int i = 0; i < DeviceApi::kMaxPairingFailures; ++i)
                h().post(kApi + "/devices/pair", json({{"device_id", deviceId}, {"pairing_code", code == "AAAAAA" ? "BBBBBB" : "AAAAAA"}}));
        }
        h().advanceSeconds(secondsLater);
        // The next registration clears out what has expired.
        registerDevice();
        QCOMPARE(!h().storage().deviceByPublicId(deviceId).has_value(), removed);
    }

    void upgradeKeepsPairedDevicesAndDropsHardwareIds()
    {
        // A database from before devices recorded when they were paired: the upgrade finds
        // the paired ones by their tokens, so clearing out expired registrations spares them.
        const PairedDevice paired = pairNewDevice();
        const QString unpaired = registerDevice().value("device_id").toString();
        withRawDatabase([](QSqlDatabase &db) {
            for (const char *statement : {"DROP INDEX devices_awaiting_pairing", "ALTER TABLE devices DROP COLUMN paired_at",
                                          "DELETE FROM schema_migrations WHERE version = 2",
                                          "UPDATE devices SET hardware_hash = device_id"})
                QVERIFY2(QSqlQuery(db).exec(statement), statement);
        });
        Storage upgraded;
        QString error;
        QVERIFY2(h().openDatabase(upgraded, &error), qPrintable(error));
        QCOMPARE(upgraded.schemaVersion(), Storage::latestSchemaVersion());
        QVERIFY(upgraded.deviceByPublicId(paired.deviceId)->pairedAt > 0);
        QCOMPARE(upgraded.deviceByPublicId(unpaired)->pairedAt, 0);
        withRawDatabase([](QSqlDatabase &db) {
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT COUNT(*) FROM devices WHERE hardware_hash IS NOT NULL"));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 0);
        });

        h().advanceSeconds(DeviceApi::kPairingCodeLifetimeSeconds);
        registerDevice();
        QVERIFY(!upgraded.deviceByPublicId(unpaired));
        QCOMPARE(h().get(kApi + "/playlists", {{"X-Zentavo-Token", paired.token}}).status, 200);
    }

    void pairing_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<QString>("deviceIdChange");
        QTest::addColumn<QString>("codeChange");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addRow("valid code") << 0LL << "" << "" << 200 << "";
        QTest::addRow("one second before expiry") << 599LL << "" << "" << 200 << "";
        QTest::addRow("at expiry") << 600LL << "" << "" << 400 << "pairing_code_expired";
        QTest::addRow("long expired") << 86'400LL << "" << "" << 400 << "pairing_code_expired";
        QTest::addRow("lower-case code") << 0LL << "" << "lower" << 200 << "";
        QTest::addRow("wrong code") << 0LL << "" << "wrong" << 400 << "invalid_pairing_code";
        QTest::addRow("unknown device") << 0LL << "unknown" << "" << 400 << "invalid_pairing_code";
    }
    void pairing()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(QString, deviceIdChange);
        QFETCH(QString, codeChange);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QJsonObject registered = registerDevice();
        QString deviceId = registered.value("device_id").toString();
        QString pairingCode = registered.value("pairing_code").toString();
        if (deviceIdChange == "unknown")
            deviceId = "ZZZZZ-ZZZZZ";
        if (codeChange == "lower")
            pairingCode = pairingCode.toLower();
        if (codeChange == "wrong")
            pairingCode = pairingCode == "AAAAAA" ? "BBBBBB" : "AAAAAA";
        h().advanceSeconds(secondsLater);
        const TestReply reply = h().post(kApi + "/devices/pair",
                                         json({{"device_id", deviceId}, {"pairing_code", pairingCode}}));
        if (status != 200) {
            verifyError(reply, status, code);
            return;
        }
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        const QString token = reply.json.value("token").toString();
        QVERIFY2(token.size() >= 40, qPrintable(token));
        // The token works at once and the code is used up.
        QCOMPARE(h().get(kApi + "/playlists", {{"X-Zentavo-Token", token.toLatin1()}}).status, 200);
        verifyError(h().post(kApi + "/devices/pair", json({{"device_id", deviceId}, {"pairing_code", pairingCode}})), 400,
                    "invalid_pairing_code");
    }

    void pairRefusesBadBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addRow("not json") << QByteArray("device_id=A&pairing_code=B") << "invalid_json";
        QTest::addRow("array") << QByteArray(R"(["A","B"])") << "invalid_json";
        QTest::addRow("missing code") << QByteArray(R"({"device_id":"ABCDE-FGHJK"})") << "invalid_request";
        QTest::addRow("missing device") << QByteArray(R"({"pairing_code":"ABCDEF"})") << "invalid_request";
        QTest::addRow("number code") << QByteArray(R"({"device_id":"ABCDE-FGHJK","pairing_code":123456})") << "invalid_request";
        QTest::addRow("bool device") << QByteArray(R"({"device_id":true,"pairing_code":"ABCDEF"})") << "invalid_request";
        QTest::addRow("empty strings") << QByteArray(R"({"device_id":"","pairing_code":""})") << "invalid_request";
    }
    void pairRefusesBadBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        verifyError(h().post(kApi + "/devices/pair", body), 400, code);
    }

    void repeatedWrongCodesUseTheCodeUp()
    {
        const QJsonObject registered = registerDevice();
        const QString deviceId = registered.value("device_id").toString();
        const QString right = registered.value("pairing_code").toString();
        const QString wrong = right == "AAAAAA" ? "BBBBBB" : "AAAAAA";
        for (int i = 0; i < DeviceApi::kMaxPairingFailures; ++i)
            verifyError(h().post(kApi + "/devices/pair", json({{"device_id", deviceId}, {"pairing_code", wrong}})), 400,
                        "invalid_pairing_code");
        verifyError(h().post(kApi + "/devices/pair", json({{"device_id", deviceId}, {"pairing_code", right}})), 400,
                    "invalid_pairing_code");
        // Registering again hands out a code that works.
        const PairedDevice fresh = pairNewDevice();
        QVERIFY(!fresh.token.isEmpty());
    }

    void tokenIsRequiredForPlaylists_data()
    {
        QTest::addColumn<bool>("sendHeader");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("code");
        QTest::addRow("no header") << false << QByteArray() << "missing_token";
        QTest::addRow("empty header") << true << QByteArray("") << "missing_token";
        QTest::addRow("unknown token") << true << QByteArray("aW52YWxpZC10b2tlbi12YWx1ZS10aGF0LWlzLWxvbmc") << "invalid_token";
        QTest::addRow("garbage") << true << QByteArray("' OR 1=1 --") << "invalid_token";
    }
    void tokenIsRequiredForPlaylists()
    {
        QFETCH(bool, sendHeader);
        QFETCH(QByteArray, token);
        QFETCH(QString, code);
        Headers headers = {{"Accept", "application/json"}};
        if (sendHeader)
            headers.append({"X-Zentavo-Token", token});
        verifyError(h().get(kApi + "/playlists", headers), 401, code);
        verifyError(h().post(kApi + "/analytics/playback/start",
                             json({{"channel_name", "News"}, {"channel_key", "bmV3cw"}}), headers),
                    401, code);
    }

    void playlistsComeInArrangedOrder()
    {
        const PairedDevice device = pairNewDevice();
        const PairedDevice other = pairNewDevice();
        const qint64 pk = devicePk(device.deviceId);
        Storage &storage = h().storage();
        TestReply reply = h().get(kApi + "/playlists", {{"X-Zentavo-Token", device.token}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        QCOMPARE(reply.json.value("playlists"), QJsonValue(QJsonArray()));

        const qint64 first = storage.addPlaylist(pk, "Sports", "http://example.test/sports.m3u", false, h().now());
        storage.addPlaylist(pk, "Kids ♫ <b>", "https://example.test/kids.m3u?user=a&pass=b", true, h().now());
        storage.addPlaylist(devicePk(other.deviceId), "Not yours", "http://example.test/x.m3u", false, h().now());
        QVERIFY(storage.movePlaylist(pk, first, +1));

        reply = h().get(kApi + "/playlists", {{"X-Zentavo-Token", device.token}});
        QCOMPARE(reply.status, 200);
        const QJsonArray playlists = reply.json.value("playlists").toArray();
        QCOMPARE(playlists.size(), 2);
        QCOMPARE(playlists[0].toObject(), (QJsonObject{{"name", "Kids ♫ <b>"},
                                                        {"playlist_url", "https://example.test/kids.m3u?user=a&pass=b"},
                                                        {"is_pin_protected", true}}));
        QCOMPARE(playlists[1].toObject(), (QJsonObject{{"name", "Sports"},
                                                        {"playlist_url", "http://example.test/sports.m3u"},
                                                        {"is_pin_protected", false}}));
    }

    void playlistEditsStayWithTheirDevice()
    {
        const PairedDevice device = pairNewDevice();
        const PairedDevice other = pairNewDevice();
        const qint64 pk = devicePk(device.deviceId);
        const qint64 otherPk = devicePk(other.deviceId);
        Storage &storage = h().storage();
        const qint64 a = storage.addPlaylist(pk, "A", "http://example.test/a.m3u", false, h().now());
        const qint64 b = storage.addPlaylist(pk, "B", "http://example.test/b.m3u", false, h().now());
        const qint64 c = storage.addPlaylist(pk, "C", "http://example.test/c.m3u", false, h().now());
        // Another device cannot reach these rows, whatever playlist id it names.
        QVERIFY(!storage.renamePlaylist(otherPk, a, "X"));
        QVERIFY(!storage.setPlaylistPinProtected(otherPk, a, true));
        QVERIFY(!storage.removePlaylist(otherPk, a, h().now()));
        QVERIFY(!storage.movePlaylist(otherPk, a, +1));
        // The first cannot move up, the last cannot move down.
        QVERIFY(!storage.movePlaylist(pk, a, -1));
        QVERIFY(!storage.movePlaylist(pk, c, +1));
        QVERIFY(storage.renamePlaylist(pk, b, "Bee"));
        QVERIFY(storage.setPlaylistPinProtected(pk, c, true));
        QVERIFY(storage.movePlaylist(pk, c, -1));
        QVERIFY(storage.removePlaylist(pk, a, h().now()));
        QVERIFY(!storage.removePlaylist(pk, a, h().now()));

        const QJsonArray expected = {
            QJsonObject{{"name", "C"}, {"playlist_url", "http://example.test/c.m3u"}, {"is_pin_protected", true}},
            QJsonObject{{"name", "Bee"}, {"playlist_url", "http://example.test/b.m3u"}, {"is_pin_protected", false}},
        };
        QCOMPARE(h().get(kApi + "/playlists", {{"X-Zentavo-Token", device.token}}).json.value("playlists").toArray(), expected);
        QCOMPARE(h().get(kApi + "/playlists", {{"X-Zentavo-Token", other.token}}).json.value("playlists").toArray(), QJsonArray());
    }

    void playbackSessionLifecycle()
    {
        const PairedDevice device = pairNewDevice();
        const Headers auth = {{"X-Zentavo-Token", device.token}};
        TestReply reply = h().post(kApi + "/analytics/playback/start",
                                   json({{"channel_name", "Nature HD"}, {"channel_key", "bmF0dXJl"}}), auth);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        QVERIFY(reply.json.value("session_id").isDouble());
        const qint64 sessionId = reply.json.value("session_id").toInteger();
        QVERIFY(sessionId > 0);
        QVERIFY2(QRegularExpression(R"("session_id":\d+[,}])").match(QString::fromUtf8(reply.body)).hasMatch(), reply.body);

        Storage &storage = h().storage();
        auto session = storage.playbackSession(sessionId);
        QVERIFY(session);
        QCOMPARE(session->channelName, QStringLiteral("Nature HD"));
        QCOMPARE(session->channelKey, QStringLiteral("bmF0dXJl"));
        QCOMPARE(session->startedAt, h().now());
        QVERIFY(session->isPlaying);

        h().advanceSeconds(30);
        reply = h().post(kApi + "/analytics/playback/heartbeat", json({{"session_id", sessionId}, {"is_playing", false}}), auth);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        session = storage.playbackSession(sessionId);
        QCOMPARE(session->lastHeartbeatAt, h().now());
        QVERIFY(!session->isPlaying);
        QCOMPARE(session->heartbeats, 1);
        QCOMPARE(session->stoppedAt, 0);

        h().advanceSeconds(5);
        reply = h().post(kApi + "/analytics/playback/stop", json({{"session_id", sessionId}}), auth);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json.value("success"), QJsonValue(true));
        QCOMPARE(storage.playbackSession(sessionId)->stoppedAt, h().now());

        // A retried stop is harmless; a heartbeat after the stop is refused.
        QCOMPARE(h().post(kApi + "/analytics/playback/stop", json({{"session_id", sessionId}}), auth).status, 200);
        verifyError(h().post(kApi + "/analytics/playback/heartbeat", json({{"session_id", sessionId}, {"is_playing", true}}), auth),
                    409, "session_stopped");
    }

    void sessionsBelongToTheirDevice()
    {
        const PairedDevice owner = pairNewDevice();
        const PairedDevice stranger = pairNewDevice();
        const TestReply started = h().post(kApi + "/analytics/playback/start",
                                           json({{"channel_name", "A"}, {"channel_key", "YQ"}}),
                                           {{"X-Zentavo-Token", owner.token}});
        const qint64 sessionId = started.json.value("session_id").toInteger();
        const Headers foreign = {{"X-Zentavo-Token", stranger.token}};
        verifyError(h().post(kApi + "/analytics/playback/heartbeat", json({{"session_id", sessionId}, {"is_playing", true}}), foreign),
                    404, "session_not_found");
        verifyError(h().post(kApi + "/analytics/playback/stop", json({{"session_id", sessionId}}), foreign), 404,
                    "session_not_found");
        verifyError(h().post(kApi + "/analytics/playback/stop", json({{"session_id", 987654321}}), foreign), 404,
                    "session_not_found");
        QCOMPARE(h().storage().playbackSession(sessionId)->stoppedAt, 0);
    }

    void analyticsRefusesBadBodies_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addRow("start: not json") << "start" << QByteArray("channel=1") << "invalid_json";
        QTest::addRow("start: missing key") << "start" << QByteArray(R"({"channel_name":"A"})") << "invalid_request";
        QTest::addRow("start: number name") << "start" << QByteArray(R"({"channel_name":5,"channel_key":"NQ"})") << "invalid_request";
        QTest::addRow("start: overlong name") << "start" << (R"({"channel_key":"x","channel_name":")" + QByteArray(600, 'n') + R"("})") << "invalid_request";
        QTest::addRow("heartbeat: id as text") << "heartbeat" << QByteArray(R"({"session_id":"{id}","is_playing":true})") << "invalid_request";
        QTest::addRow("heartbeat: fractional id") << "heartbeat" << QByteArray(R"({"session_id":1.5,"is_playing":true})") << "invalid_request";
        QTest::addRow("heartbeat: playing as text") << "heartbeat" << QByteArray(R"({"session_id":{id},"is_playing":"true"})") << "invalid_request";
        QTest::addRow("heartbeat: missing playing") << "heartbeat" << QByteArray(R"({"session_id":{id}})") << "invalid_request";
        QTest::addRow("heartbeat: huge id") << "heartbeat" << QByteArray(R"({"session_id":1e300,"is_playing":true})") << "invalid_request";
        QTest::addRow("stop: id null") << "stop" << QByteArray(R"({"session_id":null})") << "invalid_request";
        QTest::addRow("stop: array") << "stop" << QByteArray("[1]") << "invalid_json";
    }
    void analyticsRefusesBadBodies()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        const PairedDevice device = pairNewDevice();
        const Headers auth = {{"X-Zentavo-Token", device.token}};
        const TestReply started = h().post(kApi + "/analytics/playback/start",
                                           json({{"channel_name", "A"}, {"channel_key", "YQ"}}), auth);
        const qint64 sessionId = started.json.value("session_id").toInteger();
        body.replace("{id}", QByteArray::number(sessionId));
        verifyError(h().post(kApi + "/analytics/playback/" + endpoint, body, auth), 400, code);
        // The valid session is untouched by the refused request.
        const auto session = h().storage().playbackSession(sessionId);
        QCOMPARE(session->heartbeats, 0);
        QCOMPARE(session->stoppedAt, 0);
    }

    void routesAndMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("allow");
        QTest::addRow("GET register") << QByteArray("GET") << "/devices/register" << 405 << "method_not_allowed" << QByteArray("POST");
        QTest::addRow("POST playlists") << QByteArray("POST") << "/playlists" << 405 << "method_not_allowed" << QByteArray("GET");
        QTest::addRow("DELETE pair") << QByteArray("DELETE") << "/devices/pair" << 405 << "method_not_allowed" << QByteArray("POST");
        QTest::addRow("unknown endpoint") << QByteArray("GET") << "/devices" << 404 << "not_found" << QByteArray();
        QTest::addRow("prefix only") << QByteArray("GET") << "" << 404 << "not_found" << QByteArray();
    }
    void routesAndMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QByteArray, allow);
        const TestReply reply = h().send(method, kApi + path, method == "GET" ? QByteArray() : QByteArray("{}"),
                                         {{"Content-Type", "application/json"}});
        verifyError(reply, status, code);
        QCOMPARE(reply.headers.value("allow"), allow);
    }

    void bodySizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("status");
        QTest::addRow("exactly 64 KiB") << 64 * 1024 << 200;
        QTest::addRow("one byte more") << 64 * 1024 + 1 << 413;
        QTest::addRow("one MiB") << 1024 * 1024 << 413;
    }
    void bodySizeLimit()
    {
        QFETCH(int, size);
        QFETCH(int, status);
        QByteArray body = R"({"hardware_id":"size-limit"})";
        body += QByteArray(size - body.size(), ' ');
        const TestReply reply = h().post(kApi + "/devices/register", body);
        if (status == 200) {
            QCOMPARE(reply.status, 200);
            return;
        }
        verifyError(reply, status, "payload_too_large");
    }

    void malformedRequestsOnTheSocket_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        const QByteArray head = "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::addRow("announced huge body") << head + "Content-Length: 1000000000000\r\n\r\n{}" << 413 << "payload_too_large";
        QTest::addRow("length not a number") << head + "Content-Length: abc\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("negative length") << head + "Content-Length: -5\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("chunked body") << head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" << 411 << "length_required";
        QTest::addRow("header without colon") << head + "Broken header\r\nContent-Length: 2\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("huge headers") << head + "X-Filler: " + QByteArray(20'000, 'a') + "\r\n\r\n" << 431 << "headers_too_large";
        QTest::addRow("bad version") << QByteArray("GET /wp-json/zentavo/v1/playlists HTTP/9.9\r\n\r\n") << 505 << "http_version_not_supported";
        QTest::addRow("bad request line") << QByteArray("GET\r\n\r\n") << 400 << "";
        const QByteArray request = "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\n";
        QTest::addRow("no Host") << request + "Content-Length: 2\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("two Host headers")
            << request + "Host: a\r\nHost: b\r\nContent-Length: 2\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("bare CR in a value")
            << request + "Host: a\rContent-Length: 0\r\nContent-Length: 2\r\n\r\n{}" << 400 << "bad_request";
        QTest::addRow("NUL in a value") << request + QByteArray("Host: a\0b\r\nContent-Length: 2\r\n\r\n{}", 34) << 400
                                        << "bad_request";
    }
    void malformedRequestsOnTheSocket()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QString, code);
        const TestReply reply = parseRawReply(h().raw(request));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        if (!code.isEmpty())
            verifyError(reply, status, code);
        // The service is still up and answering.
        QCOMPARE(h().post(kApi + "/devices/register", "{}").status, 200);
    }

    void truncatedBodyDoesNotHurt()
    {
        // The client announces 100 bytes, sends 10 and goes away.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, h().service().port());
        QVERIFY(socket.waitForConnected(5'000));
        socket.write(
            "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"hardware");
        QVERIFY(socket.waitForBytesWritten(5'000));
        socket.abort();
        QCOMPARE(h().post(kApi + "/devices/register", "{}").status, 200);
    }

    void keepAliveServesSeveralRequests()
    {
        const QByteArray one = "POST /wp-json/zentavo/v1/devices/register HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
        const QByteArray last = "GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const QByteArray all = h().raw(one + one + last);
        QCOMPARE(all.count("HTTP/1.1 200 OK"), 2);
        QCOMPARE(all.count("HTTP/1.1 401 Unauthorized"), 1);
    }

    void secretsAreStoredOnlyAsHashes()
    {
        const QString hardwareId = QStringLiteral("hw-secret-check-7f3a");
        const QJsonObject registered = registerDevice({{"hardware_id", hardwareId}});
        const QString code = registered.value("pairing_code").toString();
        const QString codeBeforePairing = code;
        const QJsonObject registeredAgain = registerDevice({{"hardware_id", hardwareId}});
        const TestReply paired = h().post(kApi + "/devices/pair", json({{"device_id", registeredAgain.value("device_id")},
                                                                         {"pairing_code", registeredAgain.value("pairing_code")}}));
        const QString token = paired.json.value("token").toString();
        QVERIFY(!token.isEmpty());

        int rowsSeen = 0;
        withRawDatabase([&](QSqlDatabase &db) {
            const QStringList tables = {"devices", "device_tokens", "accounts", "one_time_links", "web_sessions"};
            for (const QString &table : tables) {
                QSqlQuery query(db);
                QVERIFY(query.exec("SELECT * FROM " + table));
                while (query.next()) {
                    ++rowsSeen;
                    for (int column = 0; column < query.record().count(); ++column) {
                        const QString value = query.value(column).toString();
                        QVERIFY2(!value.contains(token), qPrintable(table));
                        QVERIFY2(!value.contains(hardwareId), qPrintable(table));
                        QVERIFY2(value != codeBeforePairing, qPrintable(table));
                        QVERIFY2(value != registeredAgain.value("pairing_code").toString(), qPrintable(table));
                    }
                }
            }
        });
        QVERIFY(rowsSeen > 3);
    }

    void nonApiPagesAnswer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        QTest::addRow("privacy policy") << "/privacy-policy/" << 200 << QByteArray("text/html") << "Privacy policy";
        QTest::addRow("terms of service") << "/terms-of-service/" << 200 << QByteArray("text/html") << "Terms of service";
        QTest::addRow("privacy without slash") << "/privacy-policy" << 303 << QByteArray("text/plain") << "/privacy-policy/";
        QTest::addRow("dashboard without account") << "/dashboard/?device_id=ABCDE-FGHJK" << 200 << QByteArray("text/html") << "setup link";
        QTest::addRow("stylesheet") << "/assets/zentavo.css" << 200 << QByteArray("text/css") << "--accent";
        QTest::addRow("unknown page") << "/nope" << 404 << QByteArray("text/html") << "no such page";
        QTest::addRow("demo playlist when demo is off") << "/demo/playlist.m3u" << 404 << QByteArray("text/html") << "no such page";
    }
    void nonApiPagesAnswer()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        const TestReply reply = h().get(path);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.headers.value("content-type").startsWith(contentType), reply.headers.value("content-type"));
        QVERIFY2(QString::fromUtf8(reply.body).contains(text), reply.body.left(400));
    }
};

QTEST_GUILESS_MAIN(ServiceApiTest)
#include "tst_serviceapi.moc"
