// Dashboard rules that depend on time or on the raw requests, checked over real HTTP
// with the clock moved by hand: expiry of setup links and sign-in sessions, sign-in
// throttling, server-side sign-out, escaping of values taken from the address. Runs on
// SQLite, or on a PostgreSQL server it starts itself when ZENTAVO_TEST_DATABASE=postgres.

#include "servicetestsupport.h"
#include "testpostgres.h"

#include "secrets.h"
#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <vector>

using namespace zentavo::service;

namespace {

// Twenty-two characters, so it passes the length rule that accountCreationValidatesInput checks.
// Account creation and the sign-ins meant to succeed share it, so changing it in one place keeps
// them matched.
const QByteArray kPassword = "a long enough password";

// Takes the hidden form token out of a dashboard page. Without a match the capture is empty and so
// is the result, which signedInFormToken passes on as its sign of failure. The pattern needs name
// directly before value and lower-case hex digits, so a change to the form's markup must be made
// here too.
QByteArray csrfOf(const TestReply &page)
{
    // The literal needs its own delimiter because the pattern contains a closing bracket followed
    // by a quote, which would end a plain raw string early.
    static const QRegularExpression field(R"re(name="csrf_token" value="([0-9a-f]+)")re");
    return field.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}

// Builds a urlencoded request body. Values are percent-encoded before QUrlQuery sees them, since
// it would leave a plus sign alone and the receiver would read that as a space: "a+b" has to
// travel as "a%2Bb". Names are added as they are, so they must need no encoding.
QByteArray form(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery query;
    for (const auto &[name, value] : fields)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

const QList<QPair<QByteArray, QByteArray>> kFormHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}};

// Another connection holding the database so that the service's statements wait: SQLite's
// write lock, or on PostgreSQL a lock on the sign-in counts that reading waits for too.
class DatabaseLock {
public:
    // An empty URL selects SQLite, the same convention as m_databaseUrl. Failure is not reported
    // here: held() stays false, and a case must check it before relying on the service being
    // blocked.
    DatabaseLock(const QString &postgresUrl, const QString &dataDir)
    {
        // The connection has a name of its own to stay apart from other connections in this
        // process. The name is fixed, so only one DatabaseLock may exist at a time.
        m_db = QSqlDatabase::addDatabase(postgresUrl.isEmpty() ? "QSQLITE" : "QPSQL", "test-lock-holder");
        if (postgresUrl.isEmpty()) {
            // Has to be the very file the service uses. SQLite creates a file that does not exist,
            // so with a wrong name the lock would be taken on an empty database and hold nobody
            // up.
            m_db.setDatabaseName(dataDir + "/zentavo.sqlite3");
        } else {
            const QUrl url(postgresUrl);
            m_db.setHostName(url.host());
            m_db.setPort(url.port());
            m_db.setUserName(url.userName());
            m_db.setPassword(url.password());
            // The path of the URL starts with a slash that is not part of the database name:
            // "/cases" gives "cases".
            m_db.setDatabaseName(url.path().mid(1));
        }
        if (!m_db.open())
            return;
        QSqlQuery query(m_db);
        // IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the
        // first write. PostgreSQL keeps a table lock only inside a transaction, hence the BEGIN
        // before it, and ACCESS EXCLUSIVE is the mode that blocks even a plain SELECT. The
        // transaction belongs to the connection, so it outlives the local query object.
        m_held = postgresUrl.isEmpty()
            ? query.exec("BEGIN IMMEDIATE")
            : query.exec("BEGIN") && query.exec("LOCK TABLE sign_in_failures IN ACCESS EXCLUSIVE MODE");
    }
    // Releases the lock, so destroying the object is how a case lets the service go on.
    ~DatabaseLock()
    {
        if (m_db.isOpen())
            QSqlQuery(m_db).exec("ROLLBACK");
        m_db.close();
        // Drops the last handle to the connection first; Qt warns that a connection is still in
        // use when removeDatabase is called while a QSqlDatabase refers to it.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase("test-lock-holder");
    }
    [[nodiscard]] bool held() const { return m_held; }

private:
    QSqlDatabase m_db;
    bool m_held = false;
};

} // namespace

// Each case talks to a service of its own, started by init() and stopped by cleanup(), while a
// PostgreSQL server, if wanted, serves the whole run. Cases act through HTTP requests, move the
// harness clock, and then check replies or look straight into storage. The HTTP client keeps its
// cookies between requests, so being signed in carries over from one helper call to the next
// within a case.
class ServiceDashboardFormsTest : public QObject
{
    Q_OBJECT

private:
    // Null when the run uses SQLite. Declared before the harness so that it is destroyed after it,
    // and the service does not lose its database server first.
    std::unique_ptr<TestPostgres> m_postgres;
    std::unique_ptr<ServiceHarness> m_harness;
    // Empty for SQLite. Kept beyond init() because restartBehindProxy and DatabaseLock must reach
    // the same PostgreSQL database; a restart there does not empty it, so cases restart before
    // they create anything.
    QString m_databaseUrl;
    ServiceHarness &h() { return *m_harness; }

    QString setupPath() const { return QUrl(*m_harness->service().setupLink()).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority); }

    // Opens the setup page first, because the form token it contains has to come back with the
    // POST. Success is a 303, and the session cookie in that reply leaves the harness client
    // signed in as the new owner.
    TestReply createFirstAccount(const QString &email)
    {
        const TestReply page = h().get(setupPath());
        // The one-time token travels in the link's query when the page is opened, but in the body
        // when the form is sent.
        const QString token = QUrlQuery(QUrl(*h().service().setupLink())).queryItemValue("token");
        return h().send("POST", "/dashboard/setup",
                        form({{"csrf_token", csrfOf(page)}, {"token", token}, {"email", email},
                              {"password", kPassword}, {"password_repeat", kPassword}}),
                        kFormHeaders);
    }

    // Fetches a new form token for each attempt, whether or not the client is signed in already.
    // Without fromNetwork no X-Forwarded-For is sent, and the request counts under 127.0.0.1. The
    // header has an effect here only after restartBehindProxy has made that address a trusted
    // proxy.
    TestReply signIn(const QString &email, const QByteArray &password, const QByteArray &fromNetwork = {})
    {
        const TestReply page = h().get("/dashboard/");
        QList<QPair<QByteArray, QByteArray>> headers = kFormHeaders;
        if (!fromNetwork.isEmpty())
            headers.append({"X-Forwarded-For", fromNetwork});
        return h().send("POST", "/dashboard/login",
            form({{"csrf_token", csrfOf(page)}, {"email", email}, {"password", password}}), headers);
    }

    // Starts the service again, on a fresh database as every case starts, with changed
    // options; requests from 127.0.0.1 then count under the client address they name in
    // X-Forwarded-For.
    void restartBehindProxy(const std::function<void(ServiceOptions &)> &change)
    {
        // The old service has to be gone before the new one starts, since on PostgreSQL both would
        // use the same database.
        m_harness.reset();
        m_harness = std::make_unique<ServiceHarness>(m_databaseUrl);
        h().options().trustedProxies = {QHostAddress::LocalHost};
        // Runs after the proxy setting and before start(), so a case can change any option, that
        // one included.
        change(h().options());
        QString error;
        QVERIFY2(h().start(&error), qPrintable(error));
    }

    // The request written on a connection of its own, as a browser behind the proxy at
    // fromNetwork would send it; with the dashboard cookie of the test's own client.
    QByteArray rawSignIn(const QByteArray &csrf, const QByteArray &email, const QByteArray &fromNetwork)
    {
        // A raw socket has no cookie jar, so the header is put together by hand as "name=value; "
        // pairs. The form token was issued to this client, so its cookie goes along with it.
        QByteArray cookies;
        for (const QNetworkCookie &cookie : h().network().cookieJar()->cookiesForUrl(QUrl(h().baseUrl())))
            cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly) + "; ";
        // The password is wrong on purpose: an attempt that is really checked then shows up as a
        // 401 and as a counted failure.
        const QByteArray body = form({{"csrf_token", csrf}, {"email", email}, {"password", "a wrong password"}});
        return "POST /dashboard/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Cookie: "
            + cookies + "\r\nX-Forwarded-For: " + fromNetwork + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    }

    // The form token of a signed-in browser, the first account's owner; empty on failure.
    QByteArray signedInFormToken()
    {
        // Needs a service without accounts, as the setup link is used here.
        if (createFirstAccount("owner@example.test").status != 303)
            return {};
        return csrfOf(h().get("/dashboard/"));
    }

    // Reads the failure count from storage, under the keyed hash of the address instead of the
    // address itself. The address is hashed exactly as given, so it must be spelled as in the
    // sign-in. No network is named, so callers use only the total over all networks.
    Storage::SignInFailures failuresOf(const QString &email)
    {
        return h().storage().signInFailures(secrets::keyedHash("sign-in", email.toUtf8()), {}, h().now() - 3'600'000);
    }

    // Asks the server instead of looking at the cookie jar, so a cookie that is still held but no
    // longer valid counts as signed out.
    bool signedIn() { return h().get("/dashboard/").body.contains("Signed in as"); }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // A null result with an empty error means that PostgreSQL was not asked for; only an error
        // text fails the run. Later, init() tells the two databases apart by this pointer.
        m_postgres = TestPostgres::startIfWanted(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_postgres.reset(); }

    // Every case starts on an empty database: no account, a fresh setup link.
    void init()
    {
        QString databaseUrl;
        if (m_postgres) {
            QString error;
            // One server, but a new database for each case, so accounts and failure counts cannot
            // leak from one case into the next.
            databaseUrl = m_postgres->createDatabase(&error);
            QVERIFY2(!databaseUrl.isEmpty(), qPrintable(error));
        }
        m_databaseUrl = databaseUrl;
        m_harness = std::make_unique<ServiceHarness>(databaseUrl);
        QString error;
        QVERIFY2(m_harness->start(&error), qPrintable(error));
        // Checked here because setupPath() and createFirstAccount() dereference the link without
        // looking.
        QVERIFY(h().service().setupLink().has_value());
    }

    // Qt Test calls this after a failed case too, so a service never lives on into the next
    // init().
    void cleanup() { m_harness.reset(); }

    void setupLinkExpires_data()
    {
        QTest::addColumn<qint64>("secondsLater");
        QTest::addColumn<int>("status");
        // The rows sit on both sides of the limit: a day is 24 * 3600 = 86,400 seconds, so 86,399
        // still opens the page and exactly 86,400 is already answered 410 Gone.
        QTest::addRow("fresh") << 0LL << 200;
        QTest::addRow("a second before a day") << 86'399LL << 200;
        QTest::addRow("after a day") << 86'400LL << 410;
    }
    void setupLinkExpires()
    {
        QFETCH(qint64, secondsLater);
        QFETCH(int, status);
        // The clock moves before setupPath() asks for the link, so the service must still hand out
        // the old link and not issue a new one in its place.
        h().advanceSeconds(secondsLater);
        QCOMPARE(h().get(setupPath()).status, status);
    }

    void accountCreationValidatesInput_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("message");
        // Each row breaks one rule only, so the message shows which check refused it. In the last
        // row "something else" has 14 characters, enough for the length rule, and only the
        // difference can be the reason.
        QTest::addRow("no at sign") << "owner.example.test" << QString(kPassword) << QString(kPassword) << "valid email";
        QTest::addRow("two at signs") << "a@b@example.test" << QString(kPassword) << QString(kPassword) << "valid email";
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
        // HttpOnly keeps page scripts from reading the session cookie, and SameSite=Lax keeps
        // browsers from sending it with POST requests that come from other sites.
        QVERIFY(created.headers.value("set-cookie").contains("HttpOnly"));
        QVERIFY(created.headers.value("set-cookie").contains("SameSite=Lax"));
        QVERIFY(signedIn());
        // Stops one second short of 30 days, which is 2,592,000 seconds, and the next step lands
        // exactly on the limit. The request made in between must not prolong the session: its age
        // counts from sign-in, not from last use.
        h().advanceSeconds(30LL * 24 * 3600 - 1);
        QVERIFY(signedIn());
        h().advanceSeconds(1);
        QVERIFY(!signedIn());
    }

    void signOutEndsTheSessionOnTheServer()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        QNetworkCookieJar *jar = h().network().cookieJar();
        // Copied before signing out, because the reply to the sign-out may change the jar. Exactly
        // one cookie is expected, so first() is certain to be the session's.
        const QList<QNetworkCookie> before = jar->cookiesForUrl(QUrl(h().baseUrl()));
        QCOMPARE(before.size(), 1);
        const TestReply page = h().get("/dashboard/");
        QCOMPARE(h().send("POST", "/dashboard/logout", form({{"csrf_token", csrfOf(page)}}), kFormHeaders).status, 303);
        QVERIFY(!signedIn());
        // The old cookie value, replayed, no longer signs anybody in.
        for (const QNetworkCookie &cookie : jar->cookiesForUrl(QUrl(h().baseUrl())))
            jar->deleteCookie(cookie);
        // The jar was emptied first, so the old cookie goes out alone and the answer depends on
        // nothing but what the server remembers.
        jar->insertCookie(before.first());
        QVERIFY(!signedIn());
    }

    void signInIsThrottledPerAddress()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const TestReply page = h().get("/dashboard/");
        QCOMPARE(h().send("POST", "/dashboard/logout", form({{"csrf_token", csrfOf(page)}}), kFormHeaders).status, 303);
        // The attempt that reaches the limit is still answered 401; only the one after it gets
        // 429.
        for (int i = 0; i < Dashboard::kMaxSignInFailures; ++i)
            QCOMPARE(signIn("owner@example.test", "wrong password " + QByteArray::number(i)).status, 401);
        // Even the right password is refused for a while, and other addresses are not affected.
        QCOMPARE(signIn("owner@example.test", kPassword).status, 429);
        // An address without an account gets the same 401 as a wrong password, so the status does
        // not tell which addresses exist.
        QCOMPARE(signIn("nobody@example.test", "whatever it is").status, 401);
        h().advanceSeconds(15 * 60);
        // The window of 900 seconds has just run out. The capitals and the trailing space also
        // show that the address is normalised before the account is looked up.
        const TestReply reply = signIn("OWNER@example.test ", kPassword);
        QCOMPARE(reply.status, 303);
        QCOMPARE(reply.headers.value("location"), QByteArray("/dashboard/"));
        QVERIFY(signedIn());
    }

    void signInThrottleIsKeptPerNetwork()
    {
        // Somebody guessing from one network locks only that network out; once guesses for
        // the address come from many networks, every attempt is answered late and networks
        // that failed wait, but a network that never failed still signs in.
        restartBehindProxy([](ServiceOptions &options) {
            options.signIn = {.failuresPerNetwork = 10, .failuresPerAddress = 20, .slowedAnswerMs = 600};
        });
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signIn("owner@example.test", "wrong " + QByteArray::number(i), "198.51.100.1").status, 401);
        const TestReply locked = signIn("owner@example.test", kPassword, "198.51.100.1");
        QCOMPARE(locked.status, 429);
        QVERIFY(locked.headers.value("retry-after").toInt() > 0);
        QElapsedTimer answered;
        answered.start();
        // A success does not wipe the failures counted for the address; the total of 20 checked
        // below depends on that.
        QCOMPARE(signIn("owner@example.test", kPassword, "198.51.100.2").status, 303);

        // Ten more wrong guesses from another network reach the ceiling of the address.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signIn("owner@example.test", "wrong " + QByteArray::number(i), "203.0.113.7").status, 401);
        QCOMPARE(failuresOf("owner@example.test").total, 20);
        answered.restart();
        QCOMPARE(signIn("owner@example.test", kPassword, "192.0.2.50").status, 303);
        QVERIFY2(answered.elapsed() >= 600, "past the ceiling a sign-in is answered late");
        QCOMPARE(signIn("owner@example.test", "one more guess", "192.0.2.60").status, 401);
        QCOMPARE(signIn("owner@example.test", kPassword, "192.0.2.60").status, 429);
        // IPv6 clients count per /64 network.
        QCOMPARE(signIn("owner@example.test", "a guess", "2001:db8:1:2::1").status, 401);
        // Both clients share the first 64 bits, 2001:db8:1:2, so the failure of one locks out the
        // other. The next line differs in the fourth group and counts as another network.
        QCOMPARE(signIn("owner@example.test", kPassword, "2001:db8:1:2::ffff").status, 429);
        QCOMPARE(signIn("owner@example.test", kPassword, "2001:db8:1:3::1").status, 303);

        // Once the window has passed, the first network is welcome again.
        h().advanceSeconds(15 * 60);
        QCOMPARE(signIn("owner@example.test", kPassword, "198.51.100.1").status, 303);
    }

    void passwordChecksAreLimitedPerNetwork()
    {
        restartBehindProxy(
            [](ServiceOptions &options) { options.passwordChecks = {.burst = 3, .intervalMs = 60'000}; });
        QCOMPARE(createFirstAccount("owner@example.test").status, 303); // from 127.0.0.1, the proxy itself
        for (int i = 0; i < 3; ++i)
            QCOMPARE(signIn("someone@example.test", "wrong", "198.51.100.1").status, 401);
        const TestReply refused = signIn("someone@example.test", "wrong", "198.51.100.1");
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.headers.value("retry-after"), QByteArray("60"));
        QVERIFY2(refused.body.contains("Too many sign-in attempts from your network"), refused.body);
        // Four attempts were made but three are counted: the refused one never reached the
        // password check, so it is no failure of the address.
        QCOMPARE(failuresOf("someone@example.test").total, 3);
        QCOMPARE(signIn("someone@example.test", "wrong", "198.51.100.2").status, 401);
        h().advanceSeconds(60);
        QCOMPARE(signIn("someone@example.test", "wrong", "198.51.100.1").status, 401);
    }

    void abandonedSignInsAreNotChecked()
    {
        // Forty sign-ins from four networks wait behind one that the database holds up;
        // their clients hang up meanwhile. The lane spends no password check on them.
        restartBehindProxy([](ServiceOptions &) {});
        // Fetched before the lock is taken, since creating the account writes to the database and
        // would wait for it as well.
        const QByteArray csrf = signedInFormToken();
        // Built in place inside the optional: a temporary copied in would release the lock when
        // destroyed. The optional lets the case drop the lock halfway through with reset().
        std::optional<DatabaseLock> lock(std::in_place, m_databaseUrl, h().dataDir());
        QVERIFY(!csrf.isEmpty() && lock->held());
        constexpr int kSignIns = 40;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < kSignIns; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, h().service().port());
            // Written before the connection is up; the socket buffers the data and sends it once
            // the event loop runs. The remainder spreads the forty requests evenly, ten to each
            // address from .1 to .4.
            socket->write(rawSignIn(csrf, "victim@example.test", "198.51.100." + QByteArray::number(1 + i % 4)));
            sockets.push_back(std::move(socket));
        }
        QTest::qWait(500); // the service has read every request and queued it
        sockets.clear(); // every client hangs up
        // Gives the service time to notice the closed connections. Releasing the lock earlier
        // would let it work through sign-ins it still takes for live ones.
        QTest::qWait(300);
        lock.reset();
        // Answered after everything queued before it.
        QCOMPARE(h().get("/dashboard/").status, 200);
        const int checked = failuresOf("victim@example.test").total;
        // Zero cannot be demanded, because the sign-in the database was holding up had already
        // begun when its client left.
        QVERIFY2(checked <= 2, qPrintable(QStringLiteral("%1 abandoned sign-ins were checked").arg(checked)));
    }

    void aFullDashboardLaneAnswersBusy()
    {
        // One sign-in held up by the database, two waiting: the lane is full, and the rest
        // are answered 503 at once.
        restartBehindProxy([](ServiceOptions &options) { options.dashboardQueue = 3; });
        const QByteArray csrf = signedInFormToken();
        std::optional<DatabaseLock> lock(std::in_place, m_databaseUrl, h().dataDir());
        QVERIFY(!csrf.isEmpty() && lock->held());
        constexpr int kSignIns = 8;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Sized up front, as each socket's handler writes into its own element by index.
        std::vector<QByteArray> received(kSignIns);
        // The blank line ends the headers, so status and headers are complete, though the body may
        // still be on its way.
        const auto answered = [&](int at) { return received[at].contains("\r\n\r\n"); };
        for (int i = 0; i < kSignIns; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            // The handler keeps a raw pointer because the unique_ptr moves into the vector below,
            // where the socket stays alive until the case ends.
            connect(socket.get(), &QTcpSocket::readyRead, this,
                [&received, i, raw = socket.get()] { received[i] += raw->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, h().service().port());
            // Each request names a network of its own, so no limit per network can be the cause of
            // a refusal.
            socket->write(rawSignIn(csrf, "busy@example.test", "198.51.100." + QByteArray::number(1 + i)));
            sockets.push_back(std::move(socket));
            // One at a time, so which ones wait is known: the first three.
            if (i < 3)
                QTest::qWait(100);
            else
                QVERIFY(QTest::qWaitFor([&] { return answered(i); }, 30'000));
        }
        for (int i = 3; i < kSignIns; ++i) {
            const TestReply reply = parseRawReply(received[i]);
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.headers.value("retry-after"), QByteArray("5"));
        }
        // Checked while the lock is still held: the 503 replies got past the three waiting
        // sign-ins instead of taking their places.
        QVERIFY(!answered(0) && !answered(1) && !answered(2));
        lock.reset();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(QTest::qWaitFor([&] { return answered(i); }, 30'000));
            // A 401 shows that the waiting sign-ins were really carried out once the database was
            // free, and not dropped.
            QCOMPARE(parseRawReply(received[i]).status, 401);
        }
    }

    void dashboardBodiesAreSmall()
    {
        const TestReply page = h().get("/dashboard/");
        // 20 KiB in one field is too much for a dashboard form, yet far below what the device API
        // accepts.
        const QByteArray padding(20 * 1024, 'a');
        const TestReply reply = h().send("POST", "/dashboard/login",
            form({{"csrf_token", csrfOf(page)}, {"email", "a@example.test"},
                {"password", QString::fromLatin1(padding)}}),
            kFormHeaders);
        QCOMPARE(reply.status, 413);
        // A browser shows this reply to a person, so even a body refused for its size must be
        // answered with a page.
        QVERIFY(reply.headers.value("content-type").startsWith("text/html"));
        // The device API still takes bodies up to 64 KiB.
        QCOMPARE(h().post("/wp-json/zentavo/v1/devices/register", "{}" + QByteArray(60 * 1024, ' ')).status, 200);
    }

    // A device registered and paired, linked to the signed-in first account; its ID.
    QString linkedDevice()
    {
        // Registering is enough for a device to be linked; no pairing request is made here. Qt
        // Test runs only slots that return nothing and take no arguments, so this helper and
        // postForm are not taken for cases.
        const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
        const QString id
            = h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json).json.value("device_id").toString();
        const TestReply page = h().get("/dashboard/?device_id=" + id);
        h().send(
            "POST", "/dashboard/devices/link", form({{"csrf_token", csrfOf(page)}, {"device_id", id}}), kFormHeaders);
        return id;
    }

    TestReply postForm(const QString &path, QList<QPair<QString, QString>> fields)
    {
        // A fresh token is fetched on every call, so the client must be signed in already. The
        // fields are taken by value because the token is put in front of them.
        fields.prepend({"csrf_token", csrfOf(h().get("/dashboard/"))});
        return h().send("POST", path, form(fields), kFormHeaders);
    }

    void deviceIdsAreReadAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // The real ID is known only after registration, so the rows hold placeholders which the
        // case replaces.
        QTest::addRow("without the dash") << "{plain}";
        QTest::addRow("lower case") << "{lower}";
        QTest::addRow("with spaces") << "{spaced}";
        QTest::addRow("mixed, dash, padding") << "{mixed}";
    }
    void deviceIdsAreReadAsTyped()
    {
        QFETCH(QString, typed);
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
        const QString id
            = h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json).json.value("device_id").toString();
        const QString plain = QString(id).remove(u'-');
        // Each row contains one placeholder, so the other replacements do nothing. With a made-up
        // ID ABCD-EFGH, {spaced} becomes "ABC DEFG  H" and {mixed} becomes "  abCD-EFgh ".
        typed.replace("{plain}", plain)
            .replace("{lower}", id.toLower())
            .replace("{spaced}", plain.left(3) + " " + plain.mid(3, 4) + "  " + plain.mid(7))
            .replace("{mixed}", "  " + id.left(2).toLower() + id.mid(2, 5) + id.mid(7).toLower() + " ");
        const TestReply page = h().get("/dashboard/?device_id=" + QString::fromLatin1(QUrl::toPercentEncoding(typed)));
        QCOMPARE(page.status, 200);
        QVERIFY2(page.body.contains("Device " + id.toUtf8()), page.body);
        // Sends the text as typed again, not the ID shown on the page, so the POST has to
        // normalise it as well as the GET.
        QCOMPARE(postForm("/dashboard/devices/link", {{"device_id", typed}}).status, 303);
        QCOMPARE(h().storage().deviceByPublicId(id)->accountId, h().storage().accountByEmail("owner@example.test")->id);
    }

    void removingAPlaylistAsksFirstAndCanBeUndone()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QString id = linkedDevice();
        const qint64 pk = h().storage().deviceByPublicId(id)->id;
        // Stored directly, past the dashboard, so no check of the address can get in the way.
        const qint64 playlist = h().storage().addPlaylist(pk, "News", "http://example.test/news.m3u", false, h().now());
        const QString playlistId = QString::number(playlist);

        // Without the confirm field the POST changes nothing and answers 200 with a question; only
        // confirm=1 removes the playlist and redirects.
        const TestReply asked
            = postForm("/dashboard/playlists/remove", {{"device_id", id}, {"playlist_id", playlistId}});
        QCOMPARE(asked.status, 200);
        QVERIFY2(asked.body.contains("Remove the playlist <strong>News</strong>"), asked.body);
        QVERIFY(asked.body.contains("Keep it"));
        QCOMPARE(h().storage().playlists(pk).size(), 1);

        const TestReply removed = postForm(
            "/dashboard/playlists/remove", {{"device_id", id}, {"playlist_id", playlistId}, {"confirm", "1"}});
        QCOMPARE(removed.status, 303);
        QVERIFY(h().storage().playlists(pk).isEmpty());
        const TestReply shown = h().get(QString::fromLatin1(removed.headers.value("location")));
        QVERIFY2(shown.body.contains("Playlist removed.") && shown.body.contains(">Undo</button>"), shown.body);
        // The device no longer lists it while it could still be undone.
        QVERIFY(h().storage().playlists(pk).isEmpty());

        // Nine seconds after a removal undoing still works, and eleven seconds after the second
        // one below it does not, so the limit lies between the two.
        h().advanceSeconds(9);
        QCOMPARE(
            postForm("/dashboard/playlists/restore", {{"device_id", id}, {"playlist_id", playlistId}}).status, 303);
        QCOMPARE(h().storage().playlists(pk).size(), 1);
        QCOMPARE(h().storage().playlists(pk)[0].name, QStringLiteral("News"));

        QCOMPARE(
            postForm("/dashboard/playlists/remove", {{"device_id", id}, {"playlist_id", playlistId}, {"confirm", "1"}})
                .status,
            303);
        h().advanceSeconds(11);
        const TestReply late
            = postForm("/dashboard/playlists/restore", {{"device_id", id}, {"playlist_id", playlistId}});
        QCOMPARE(late.status, 422);
        QVERIFY(late.body.contains("too late to undo"));
        // A playlist that can no longer be restored may still be in storage; after maintenance it
        // must be gone for good.
        h().service().runMaintenance();
        QVERIFY(!h().storage().removedPlaylist(pk, playlist));
    }

    void addingAPlaylistChecksItsAddressOnce()
    {
        testsupport::TestHttpServer provider;
        QVERIFY(provider.listen());
        // The list starts with a UTF-8 byte order mark, which must not keep it from being
        // recognised as a playlist.
        provider.setResponse("/list.m3u",
            testsupport::TestHttpServer::Response::withBody("\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,A\nhttp://x/a.ts\n"));
        provider.setResponse("/page.html", testsupport::TestHttpServer::Response::withBody("<html>Welcome</html>"));
        provider.setResponse("/moved.m3u", testsupport::TestHttpServer::Response::redirect(302, "/list.m3u"));
        // The provider listens on this very machine, and such addresses are not fetched by
        // default, as localAddressesAreNotFetchedUnlessAllowed shows.
        restartBehindProxy([](ServiceOptions &options) { options.checkLocalPlaylists = true; });
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QString id = linkedDevice();
        const qint64 pk = h().storage().deviceByPublicId(id)->id;
        const auto add = [&](const QString &url, QList<QPair<QString, QString>> more = {}) {
            more.prepend({"playlist_url", url});
            more.prepend({"name", "Mine"});
            more.prepend({"device_id", id});
            return postForm("/dashboard/playlists/add", more);
        };
        QCOMPARE(add(provider.url("/list.m3u").toString()).status, 303);
        QCOMPARE(add(provider.url("/moved.m3u").toString()).status, 303);
        QCOMPARE(h().storage().playlists(pk).size(), 2);

        struct Case {
            QString url;
            QByteArray says;
        };
        // Three ways to fail: an answer that is no playlist, an HTTP error, and no connection at
        // all, for which port 1 is used on the assumption that nothing listens there.
        const QList<Case> doubtful = {{provider.url("/page.html").toString(), "not with an M3U playlist"},
            {provider.url("/missing.m3u").toString(), "HTTP status 404"},
            {"http://127.0.0.1:1/nothing.m3u", "could not reach the address"}};
        qsizetype stored = 2;
        for (const Case &c : doubtful) {
            const TestReply warned = add(c.url);
            QCOMPARE(warned.status, 200);
            QVERIFY2(warned.body.contains(c.says) && warned.body.contains("Save anyway"), warned.body);
            QCOMPARE(h().storage().playlists(pk).size(), stored);
            // Saved as it is, without a second check.
            const int requestsBefore = int(provider.requests().size());
            // The acceptance counts only together with the address it was given for, so
            // checked_url repeats the one being saved.
            QCOMPARE(add(c.url, {{"url_check", "accepted"}, {"checked_url", c.url}}).status, 303);
            QCOMPARE(int(provider.requests().size()), requestsBefore);
            ++stored;
        }
        // Two playlists passed their check and three were saved despite a warning.
        QCOMPARE(h().storage().playlists(pk).size(), 5);
        // An address changed after its warning is checked again.
        QCOMPARE(add(provider.url("/page.html").toString(),
                     {{"url_check", "accepted"}, {"checked_url", provider.url("/list.m3u").toString()}})
                     .status,
            200);
    }

    void localAddressesAreNotFetchedUnlessAllowed()
    {
        testsupport::TestHttpServer provider;
        QVERIFY(provider.listen());
        provider.setResponse("/list.m3u", testsupport::TestHttpServer::Response::withBody("#EXTM3U\n"));
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QString id = linkedDevice();
        const TestReply local = postForm("/dashboard/playlists/add",
            {{"device_id", id}, {"name", "Mine"}, {"playlist_url", provider.url("/list.m3u").toString()}});
        QCOMPARE(local.status, 200);
        QVERIFY2(local.body.contains("private or local network") && local.body.contains("Save anyway"), local.body);
        // The warning alone would not prove enough: the service must not have contacted the local
        // address at all.
        QVERIFY(provider.requests().isEmpty());
    }

    void devicesShowTheirNameAndWhenTheyWereLastSeen()
    {
        QCOMPARE(createFirstAccount("owner@example.test").status, 303);
        const QList<QPair<QByteArray, QByteArray>> json = {{"Content-Type", "application/json"}};
        const TestReply registered = h().send("POST", "/wp-json/zentavo/v1/devices/register", "{}", json);
        const QString id = registered.json.value("device_id").toString();
        // The pairing code from the registration is exchanged for the token with which the device
        // identifies itself from here on.
        const QByteArray token = h().send("POST", "/wp-json/zentavo/v1/devices/pair",
                                        QJsonDocument(QJsonObject {{"device_id", id},
                                                          {"pairing_code", registered.json.value("pairing_code")}})
                                            .toJson(),
                                        json)
                                     .json.value("token")
                                     .toString()
                                     .toLatin1();
        const TestReply page = h().get("/dashboard/?device_id=" + id);
        h().send(
            "POST", "/dashboard/devices/link", form({{"csrf_token", csrfOf(page)}, {"device_id", id}}), kFormHeaders);
        // Neither pairing nor linking counts as being seen; that takes a request carrying the
        // device's token.
        QVERIFY(h().get("/dashboard/?device_id=" + id).body.contains("Not seen yet"));

        QCOMPARE(h().get("/wp-json/zentavo/v1/playlists", {{"X-Zentavo-Token", token}}).status, 200);
        // Polled because the time may be stored after the reply has gone out. The clock stands
        // still meanwhile, so comparing for equality works.
        QVERIFY(QTest::qWaitFor([&] { return h().storage().deviceByPublicId(id)->lastSeenAt == h().now(); }, 10'000));
        QVERIFY(h().get("/dashboard/?device_id=" + id).body.contains("Last seen just now"));
        h().advanceSeconds(5 * 60);
        QVERIFY(h().get("/dashboard/?device_id=" + id).body.contains("Last seen 5 minutes ago"));
        h().advanceSeconds(3 * 3600);
        // By now 300 + 10,800 seconds have passed, which is 3 hours and 5 minutes, shown as whole
        // hours rounded down.
        QVERIFY(h().get("/dashboard/").body.contains("Last seen 3 hours ago"));

        // The outer spaces must be trimmed and the angle brackets kept, to be escaped only when
        // the page is written.
        QCOMPARE(
            postForm("/dashboard/devices/rename", {{"device_id", id}, {"nickname", " Living room <TV> "}}).status, 303);
        const TestReply named = h().get("/dashboard/?device_id=" + id);
        QVERIFY2(named.body.contains("<h2>Living room &lt;TV&gt;</h2>"), named.body);
        QVERIFY(h().get("/dashboard/").body.contains("<strong>Living room &lt;TV&gt;</strong>"));
        QCOMPARE(
            postForm("/dashboard/devices/rename", {{"device_id", id}, {"nickname", QString(61, u'x')}}).status, 422);
        // An empty nickname is allowed and removes the name, so the heading falls back to the
        // device ID.
        QCOMPARE(postForm("/dashboard/devices/rename", {{"device_id", id}, {"nickname", ""}}).status, 303);
        QVERIFY(h().get("/dashboard/?device_id=" + id).body.contains("<h2>Device " + id.toUtf8() + "</h2>"));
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
        // No maintenance run is asked for here; this registration is the only request between the
        // expiry of the codes and the checks that follow.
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
        // The ID is turned to upper case before it is shown, so the unescaped form to look for is
        // in capitals too.
        QVERIFY(!reply.body.contains("<SCRIPT>"));
        QVERIFY2(reply.body.contains("&lt;SCRIPT&gt;ALERT(1)&lt;/SCRIPT&gt;&quot;"), reply.body);
        // A second barrier: under this policy a browser would not run an inline script even if one
        // got into the page.
        QVERIFY(reply.headers.value("content-security-policy").contains("default-src 'none'"));
    }
};

// Provides the event loop that the sockets and timers need, without requiring a display.
QTEST_GUILESS_MAIN(ServiceDashboardFormsTest)
#include "tst_servicedashboardforms.moc"
