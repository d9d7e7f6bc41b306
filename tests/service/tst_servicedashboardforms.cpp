// Dashboard rules that depend on time or on the raw requests, checked over real HTTP
// with the clock moved by hand: expiry of setup links and sign-in sessions, sign-in
// throttling, server-side sign-out, escaping of values taken from the address. Runs on
// SQLite, or on a PostgreSQL server it starts itself when ZENTAVO_TEST_DATABASE=postgres.

#include "servicetestsupport.h"
#include "testpostgres.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

using namespace zentavo::service;

namespace {

// Twenty-two characters, well over the minimum of 10 that the account form enforces, so a case
// that uses it can fail only for some other reason.
const QByteArray kPassword = "a long enough password";

// Takes the first hidden token field found in the page and returns its hex value, or an empty
// array if the page has none. The pattern relies on the attribute order and on lower-case hex
// digits, so a change in the form's markup has to be matched here.
QByteArray csrfOf(const TestReply &page)
{
    static const QRegularExpression field(R"re(name="csrf_token" value="([0-9a-f]+)")re");
    return field.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}

QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery query;
    // Each value is percent-encoded before it is added, because QUrlQuery leaves a plain "+" as it
    // is and a form decoder reads that as a space. Encoded first, "+" travels as "%2B" and arrives
    // intact.
    for (const auto &[name, value] : fields)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

const QList<QPair<QByteArray, QByteArray>> kFormHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just every function, so each row
// gets its own harness, clock and database. A failed check in init() keeps that row's test body
// from running.
class ServiceDashboardFormsTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all cases and null when the run uses SQLite; the other slots test this pointer to
    // tell which database is in use.
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<ServiceHarness> m_harness;
    ServiceHarness &h() { return *m_harness; }

    // Drops the scheme and host and keeps the path with its query, so the token stays in the
    // address passed to get(). The link is dereferenced unchecked, which needs a setup link to
    // exist; init() verifies that.
    QString setupPath() const { return QUrl(*m_harness->service().setupLink()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority); }

    // Goes through the real form: loads the setup page for its CSRF token, takes the setup token
    // from the link, then posts both. On success the client is left signed in, which several cases
    // depend on.
    TestReply createFirstAccount(const QString &email)
    {
        const TestReply page = h().get(setupPath());
        const QString token = QUrlQuery(QUrl(*h().service().setupLink())).queryItemValue("token");
        return h().send("POST", "/dashboard/setup",
                        form({{"csrf_token", csrfOf(page)}, {"token", token}, {"email", email},
                              {"password", kPassword}, {"password_repeat", kPassword}}),
                        kFormHeaders);
    }

    // Call it while signed out, since the CSRF token is read from whatever /dashboard/ shows at
    // that moment. The reply is returned unchecked so that callers can expect 303, 401 or 429.
    TestReply signIn(const QString &email, const QByteArray &password)
    {
        const TestReply page = h().get("/dashboard/");
        return h().send("POST", "/dashboard/login",
                        form({{"csrf_token", csrfOf(page)}, {"email", email}, {"password", password}}), kFormHeaders);
    }

    // Judges by the text of the page, at the cost of one real request per call, so the session is
    // tested as the server sees it and not by the cookie the client holds.
    bool signedIn() { return h().get("/dashboard/").body.contains("Signed in as"); }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("ZENTAVO_TEST_DATABASE") != "postgres")
            return;
        m_postgres = std::make_unique<TestPostgres>();
        QString error;
        QVERIFY2(m_postgres->start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        if (m_postgres)
            m_postgres->stop();
    }

    // Every case starts on an empty database: no account, a fresh setup link.
    void init()
    {
        // Stays empty for a SQLite run; with PostgreSQL each row gets a newly created database on
        // the one running server.
        QString databaseUrl;
        if (m_postgres) {
            QString error;
            databaseUrl = m_postgres->createDatabase(&error);
            QVERIFY2(!databaseUrl.isEmpty(), qPrintable(error));
        }
        m_harness = std::make_unique<ServiceHarness>(databaseUrl);
        QString error;
        QVERIFY2(m_harness->start(&error), qPrintable(error));
        QVERIFY(h().service().setupLink().has_value());
    }

    // Destroys the harness after each row, so it is gone before cleanupTestCase() stops the
    // database server.
    void cleanup() { m_harness.reset(); }

    void setupLinkExpires_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<int>("status");
        // The LL suffix is needed: Qt Test checks each value against the column's type, and a
        // plain int would not match qint64.
        QTest::addRow("fresh") << 0LL << 200;
        QTest::addRow("a second before a day") << 86'399LL << 200;
        // A day is 24 * 3600 = 86,400 seconds, and the link is already gone at exactly that age:
        // 86,399 gives 200, 86,400 gives 410.
        QTest::addRow("after a day") << 86'400LL << 410;
    }
    void setupLinkExpires()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(int, status);
        h().advanceSeconds(secondsLater);
        QCOMPARE(h().get(setupPath()).status, status);
    }

    void accountCreationValidatesInput_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("message");
        QTest::addRow("no at sign") << "owner.example.test" << QString(kPassword) << QString(kPassword) << "valid email";
        QTest::addRow("two at signs") << "a@b@example.test" << QString(kPassword) << QString(kPassword) << "valid email";
        // Both fields hold the same five characters, so only the length rule can refuse them; the
        // next row uses a long enough password, so only the mismatch can.
        QTest::addRow("short password") << "owner@example.test" << "short" << "short" << "at least 10";
        QTest::addRow("passwords differ") << "owner@example.test" << QString(kPassword) << "something else" << "differ";
    }
    void accountCreationValidatesInput()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, repeat);
        QFETCH(QString, message);
        const TestReply page = h().get(setupPath());
        const QString token = QUrlQuery(QUrl(*h().service().setupLink())).queryItemValue("token");
        const TestReply reply = h().send("POST", "/dashboard/setup",
                                         form({{"csrf_token", csrfOf(page)}, {"token", token}, {"email", email},
                                               {"password", password}, {"password_repeat", repeat}}),
                                         kFormHeaders);
        QCOMPARE(reply.status, 422);
        QVERIFY2(reply.body.contains(message.toUtf8()), reply.body);
        // The link is not used up by a refused attempt.
        QCOMPARE(h().storage().accountCount(), 0);
        QCOMPARE(h().get(setupPath()).status, 200);
    }

    void sessionsExpireAfterThirtyDays()
    {
        const TestReply created = createFirstAccount("owner@example.test");
        QCOMPARE(created.status, 303);
        QVERIFY(created.headers.value("set-cookie").contains("HttpOnly"));
        QVERIFY(created.headers.value("set-cookie").contains("SameSite=Lax"));
        QVERIFY(signedIn());
        // Thirty days are 2,592,000 seconds. The session still works at 2,591,999 and ends one
        // second later, even though signedIn() has just used it, so activity does not extend its
        // life.
        h().advanceSeconds(30LL * 24 * 3600 - 1);
        QVERIFY(signedIn());
        h().advanceSeconds(1);
        QVERIFY(!signedIn());
    }

    void signOutEndsTheSessionOnTheServer()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        QNetworkCookieJar *jar = h().network().cookieJar();
        // Copied before signing out, because the sign-out reply may change or remove the cookie in
        // the jar.
        const QList<QNetworkCookie> before = jar->cookiesForUrl(QUrl(h().baseUrl()));
        QCOMPARE(before.size(), 1);
        const TestReply page = h().get("/dashboard/");
        QCOMPARE(h().send("POST", "/dashboard/logout", form({{"csrf_token", csrfOf(page)}}), kFormHeaders).status, 303);
        QVERIFY(!signedIn());
        // The old cookie value, replayed, no longer signs anybody in.
        for (const QNetworkCookie &cookie : jar->cookiesForUrl(QUrl(h().baseUrl())))
            jar->deleteCookie(cookie);
        // The jar was emptied for this address first, so the saved cookie is the only one sent
        // with the next request.
        jar->insertCookie(before.first());
        QVERIFY(!signedIn());
    }

    void signInIsThrottledPerAddress()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const TestReply page = h().get("/dashboard/");
        // Creating the account signed the client in, so it signs out first; otherwise signIn()
        // would not find the sign-in form.
        QCOMPARE(h().send("POST", "/dashboard/logout", form({{"csrf_token", csrfOf(page)}}), kFormHeaders).status, 303);
        // Every failure up to the limit still answers 401; the block shows only on the attempt
        // after it.
        for (int i = 0; i < Dashboard::kMaxSignInFailures; ++i)
            QCOMPARE(signIn("owner@example.test", "wrong password " + QByteArray::number(i)).status, 401);
        // Even the right password is refused for a while, and other addresses are not affected.
        QCOMPARE(signIn("owner@example.test", kPassword).status, 429);
        QCOMPARE(signIn("nobody@example.test", "whatever it is").status, 401);
        h().advanceSeconds(15 * 60);
        // Upper case and a trailing space still reach the same account, so the address is
        // normalised before it is looked up.
        const TestReply reply = signIn("OWNER@example.test ", kPassword);
        QCOMPARE(reply.status, 303);
        QCOMPARE(reply.headers.value("location"), QByteArray("/dashboard/"));
        QVERIFY(signedIn());
    }

    void deviceLinkedBeforePairingOutlivesItsCode()
    {
        // Registrations nobody paired are cleared out once their code expires, but not one
        // that somebody has already linked to an account.
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
        const QString linked = h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json).json.value("device_id").toString();
        const QString forgotten = h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json).json.value("device_id").toString();
        const TestReply page = h().get("/dashboard/?device_id=" + linked);
        QCOMPARE(h().send("POST", "/dashboard/devices/link", form({{"csrf_token", csrfOf(page)}, {"device_id", linked}}),
                          kFormHeaders)
                     .status,
                 303);

        h().advanceSeconds(600);
        // The storage is examined only after this further registration, made once the clock stands
        // at 600 seconds and the first two codes have expired.
        QCOMPARE(h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json).status, 200);
        QVERIFY(h().storage().deviceByPublicId(linked).has_value());
        QVERIFY(!h().storage().deviceByPublicId(forgotten).has_value());
        QVERIFY(h().get("/dashboard/").body.contains(linked.toUtf8()));
    }

    void valuesFromTheAddressAreEscaped()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const TestReply reply = h().get("/dashboard/?device_id=%3Cscript%3Ealert(1)%3C%2Fscript%3E%22");
        QCOMPARE(reply.status, 404);
        QVERIFY(!reply.body.contains("<SCRIPT>"));
        // The address carries a script element followed by a double quote. The page shows the
        // identifier in capitals, hence the upper-case text here, and the quote must come out as
        // an entity too, or it could close an attribute.
        QVERIFY2(reply.body.contains("&lt;SCRIPT&gt;ALERT(1)&lt;/SCRIPT&gt;&quot;"), reply.body);
        QVERIFY(reply.headers.value("content-security-policy").contains("default-src 'none'"));
    }
};

// Runs with a QCoreApplication, which supplies the event loop for networking without needing a
// display.
QTEST_GUILESS_MAIN(ServiceDashboardFormsTest)
#include "tst_servicedashboardforms.moc"
