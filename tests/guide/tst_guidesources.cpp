/*
 * Fetches TV guides from a local HTTP server into a temporary data folder, then judges each
 * download by the flag it returns, the files left on disk, the requests the server recorded and
 * the log lines captured. A typical test sets an answer for a path, turns the path into a URL,
 * refreshes it and compares the cached file with the body that was served. Tests of freshness then
 * change the date of the copy's last confirmation instead of waiting, and refresh again to see
 * whether a request goes out and with which headers. The server, the folder and the captured log
 * are shared by all tests, so they are emptied before each test and each data row.
 */
#include "folderevents.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include "core/debuglog.h"
#include "guide/guidesources.h"
#include "playlist/m3uparser.h"
#include "playlist/playlistcache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;
using Response = TestHttpServer::Response;

// Lets an answer travel through QVariant, which the data tables need for their Response columns
// and for QFETCH.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// Short enough that a stalled server fails the download within the test's patience.
constexpr zentavo::GuideDownloadLimits kQuick {500ms, 500ms};

// Builds a small guide with one channel and one programme. Only the title varies, so comparing
// whole files tells which answer was kept.
QByteArray guide(const QByteArray &title)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv><channel id=\"one\"><display-name>One</display-name>"
           "</channel><programme start=\"20260101000000 +0000\" stop=\"20260101010000 +0000\" channel=\"one\">"
           "<title>"
        + title + "</title></programme></tv>\n";
}

// The assignment replaces the whole header list, so these two are the only headers set here. A
// later request for the same URL is expected to send them back as If-None-Match and
// If-Modified-Since.
Response withValidators(QByteArray body, const QByteArray &etag, const QByteArray &lastModified)
{
    Response response = Response::withBody(std::move(body));
    response.headers = {{"ETag", etag}, {"Last-Modified", lastModified}};
    return response;
}

// A file that is missing or can't be opened gives the same empty array as an empty file, so a test
// that must tell them apart also checks that the file exists.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the task finished and reported a new copy. False covers both a failure and a copy
// that didn't change, so callers look at the requests, the file or the log to tell which it was.
bool refresh(const QString &url, zentavo::GuideDownloadLimits limits = kQuick)
{
    const auto outcome = testsupport::runTask(zentavo::refreshGuide(url, limits), 10s);
    return outcome.succeeded() && *outcome.value;
}

// Dates the last confirmation of url's copy hours ago.
void confirmedHoursAgo(const QString &url, int hours)
{
    // The time of the last confirmation is the modification time of the .validators file beside
    // the copy, not that of the guide itself. ReadWrite doesn't truncate, so the validators stored
    // in it survive the change of date. A negative count dates it ahead: -1 adds 3600 seconds to
    // now.
    QFile file(zentavo::_guideCacheFile(url) + u".validators"_s);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hours), QFileDevice::FileModificationTime));
}

// A port on 127.0.0.1 where nobody listens.
quint16 deadPort()
{
    // Listening without naming a port lets the system pick a free one. The number is read while
    // the server still listens; the server then closes as it goes out of scope, so connecting
    // there is refused. Gives 0 if listening failed.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

} // namespace

// Guide downloads and their cache against a real HTTP server on 127.0.0.1 and real files:
// freshness, revalidation, atomic replacement and failures that keep the last good copy.
class TestGuideSources : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function, and before each row of those with a data table,
    // so rows don't see each other's cached files.
    void init();
    void cleanup();

    void resolvesGuideUrls_data();
    void resolvesGuideUrls();
    void headerWithManyGuideUrls();

    void firstDownloadKeepsTheBodyAsSent_data();
    void firstDownloadKeepsTheBodyAsSent();
    void freshCopyNeedsNoRequest();
    void staleCopyIsRevalidated_data();
    void staleCopyIsRevalidated();
    void failureKeepsTheLastGoodCopy_data();
    void failureKeepsTheLastGoodCopy();
    void severalGuidesAtOnce();
    void aFewDownloadsAtATime();
    void relativeGuideUrlIsFetchedBesideThePlaylist();
    void oneUrlIsDownloadedOnceAtATime();
    void downloadFileThatStaysIsLogged();

private:
    [[nodiscard]] QString folder() const { return m_data.path() + u"/Zentavo"_s; }
    [[nodiscard]] QString urlFor(const QString &path) const { return m_server.url(path).toString(); }
    // Finds downloads that were not finished or tidied up. Hidden files are included, so a
    // leftover whose name begins with a dot counts too.
    [[nodiscard]] QStringList partFiles() const
    {
        return QDir(folder()).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_data;
    TestHttpServer m_server;
    // Lines logged since init(), in order. Tests compare its size, so an extra line from a
    // download makes them fail as well as a lacking one.
    QStringList m_log;
};

void TestGuideSources::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Moves the data folder into the temporary one before any test touches the cache, and makes
    // sure folder() names the same place as the code under test uses.
    QCOMPARE(testsupport::useDataFolder(m_data.path()), folder());
    QVERIFY(m_server.listen());
    zentavo::setLogObserver([this](const QString &line) { m_log.append(line); });
}

void TestGuideSources::init()
{
    // The folder itself goes too, so a test that puts something there by hand must call mkpath
    // first.
    QDir(folder()).removeRecursively();
    m_server.clearRequests();
    m_server.setHandler({});
    m_log.clear();
}

void TestGuideSources::cleanup()
{
    // Ends connections that are still open, such as the one a request without an answer leaves
    // behind, before the next row starts.
    m_server.closeAllConnections();
}

void TestGuideSources::resolvesGuideUrls_data()
{
    QTest::addColumn<QStringList>("guideUrls");
    QTest::addColumn<QString>("playlistUrl");
    QTest::addColumn<QStringList>("resolved");
    const QString playlist = u"http://lists.example/u/p/list.m3u?token=x"_s;
    QTest::newRow("absolute") << QStringList {u"https://epg.example/guide.xml.gz"_s} << playlist
                              << QStringList {u"https://epg.example/guide.xml.gz"_s};
    QTest::newRow("beside the playlist") << QStringList {u"guide.xml"_s} << playlist
                                         << QStringList {u"http://lists.example/u/p/guide.xml"_s};
    QTest::newRow("from the origin") << QStringList {u"/epg/all.xml"_s} << playlist
                                     << QStringList {u"http://lists.example/epg/all.xml"_s};
    QTest::newRow("a folder up") << QStringList {u"../guide.xml"_s} << playlist
                                 << QStringList {u"http://lists.example/u/guide.xml"_s};
    QTest::newRow("other schemes dropped")
        << QStringList {u"file:///etc/passwd"_s, u"ftp://epg.example/g.xml"_s, u"http://epg.example/g.xml"_s}
        << playlist << QStringList {u"http://epg.example/g.xml"_s};
    // The two entries differ as text and become equal only once the first is resolved, so
    // duplicates have to be looked for after resolving.
    QTest::newRow("the same guide once") << QStringList {u"guide.xml"_s, u"http://lists.example/u/p/guide.xml"_s}
                                         << playlist << QStringList {u"http://lists.example/u/p/guide.xml"_s};
    QTest::newRow("order kept") << QStringList {u"http://b.example/2.xml"_s, u"http://a.example/1.xml"_s} << playlist
                                << QStringList {u"http://b.example/2.xml"_s, u"http://a.example/1.xml"_s};
    QTest::newRow("none") << QStringList {} << playlist << QStringList {};
    // Skipped and usable addresses alternate, 40 in all. The first eight entries hold only four
    // usable ones, so the expected eight show that the limit counts accepted sources and not
    // entries read.
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << u"ftp://skipped.example/%1.xml"_s.arg(i) << u"http://epg.example/%1.xml"_s.arg(i);
    QTest::newRow("the first eight sources") << many << playlist << many.filter(u"http:"_s).first(8);
}

// A header may name hundreds of thousands of guides: the list is read once, linearly, and the
// player fetches the first few.
void TestGuideSources::headerWithManyGuideUrls()
{
    QByteArray header = "#EXTM3U x-tvg-url=\"";
    // The modulo names each of 150,000 addresses twice, the second time far from the first, so
    // dropping duplicates can't rely on neighbours. The comma after the last address leaves an
    // empty entry, which must not be counted either.
    for (int i = 0; i < 300'000; ++i)
        header += "http://epg.example/" + QByteArray::number(i % 150'000) + ".xml,";
    header += "\"\n#EXTINF:-1,One\nhttp://streams.example/1.ts\n";
    const M3UChannelList channels = M3UParser::parseUtf8(header, std::nullopt);
    QCOMPARE(channels.guideUrls().size(), 150'000);
    QStringList expected;
    // The first addresses are all different, so the expected list is simply numbers 0 up to the
    // limit, in header order.
    for (int i = 0; i < zentavo::kMaxGuideSources; ++i)
        expected.append(u"http://epg.example/%1.xml"_s.arg(i));
    QCOMPARE(zentavo::resolveGuideUrls(channels.guideUrls(), u"http://lists.example/l.m3u"_s), expected);
}

void TestGuideSources::resolvesGuideUrls()
{
    QFETCH(QStringList, guideUrls);
    QFETCH(QString, playlistUrl);
    QFETCH(QStringList, resolved);
    QCOMPARE(zentavo::resolveGuideUrls(guideUrls, playlistUrl), resolved);
}

void TestGuideSources::firstDownloadKeepsTheBodyAsSent_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("kept");
    const QByteArray xml = guide("News");
    QTest::newRow("plain XML") << Response::withBody(xml) << xml;
    // Here gzip is the file's own format, as the content type says, so the cache must hold the
    // compressed bytes.
    Response gzipFile = Response::withBody(TestHttpServer::gzip(xml));
    gzipFile.headers = {{"Content-Type", "application/gzip"}};
    QTest::newRow("a gzip file stays gzip") << gzipFile << TestHttpServer::gzip(xml);
    // Here gzip is only the encoding of the transfer, so the cache must hold the plain XML that
    // was inside.
    Response compressed = Response::withBody(xml);
    compressed.encoding = TestHttpServer::Encoding::gzip;
    QTest::newRow("a compressed transfer is decoded") << compressed << xml;
    // A byte order mark and white space before the XML declaration must neither get the guide
    // rejected nor be stripped from the kept file.
    Response withBom = Response::withBody("\xef\xbb\xbf\n  " + xml);
    QTest::newRow("byte order mark") << withBom << withBom.body;
}

void TestGuideSources::firstDownloadKeepsTheBodyAsSent()
{
    QFETCH(Response, response);
    QFETCH(QByteArray, kept);
    m_server.setResponse("/guide.xml", response);
    const QString url = urlFor(u"/guide.xml"_s);
    QVERIFY(!zentavo::isGuideCacheFresh(url));

    QVERIFY(refresh(url));
    QCOMPARE(m_server.requests().size(), 1);
    const TestHttpServer::Request &request = m_server.requests().first();
    // With no copy there is nothing to revalidate. Sending a validator could bring a 304, which
    // has no body to store.
    QCOMPARE(request.header("If-None-Match"), QByteArray());
    QCOMPARE(request.header("If-Modified-Since"), QByteArray());
    QCOMPARE(request.header("Accept-Encoding"), "gzip, deflate");
    QCOMPARE(contentOf(zentavo::_guideCacheFile(url)), kept);
    QCOMPARE(zentavo::cachedGuideFiles({url}), QStringList {zentavo::_guideCacheFile(url)});
    QVERIFY(zentavo::isGuideCacheFresh(url));
    // A finished download leaves no .part file behind, and success is silent in the log.
    QCOMPARE(partFiles(), QStringList());
    QCOMPARE(m_log, QStringList());
}

void TestGuideSources::freshCopyNeedsNoRequest()
{
    m_server.setResponse("/fresh.xml", Response::withBody(guide("First")));
    const QString url = urlFor(u"/fresh.xml"_s);
    QVERIFY(refresh(url));
    // The server now has something else to offer, so the old content staying in place shows that
    // it wasn't asked.
    m_server.setResponse("/fresh.xml", Response::withBody(guide("Second")));
    m_server.clearRequests();

    // 11 hours still counts as fresh, while the revalidation test uses 13 hours as stale, so the
    // limit lies between the two.
    confirmedHoursAgo(url, 11);
    QVERIFY(!refresh(url));
    QCOMPARE(m_server.requests().size(), 0);
    QCOMPARE(contentOf(zentavo::_guideCacheFile(url)), guide("First"));

    // Dated in the future: the clock was wrong once, so the copy is checked.
    confirmedHoursAgo(url, -1);
    QVERIFY(!zentavo::isGuideCacheFresh(url));
}

void TestGuideSources::staleCopyIsRevalidated_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QByteArray>("nextEtag"); // sent with the request after this answer
    // A bare 304 brings no validators, so the ones stored with the first download must stay in
    // use.
    Response notModified = Response::withBody({}, 304);
    QTest::newRow("304 keeps the copy") << notModified << false << QByteArray("\"v1\"");
    // A 304 may carry a new ETag. The body stays the same, but the next request has to send "v1b"
    // instead of "v1".
    Response newEtag = Response::withBody({}, 304);
    newEtag.headers = {{"ETag", "\"v1b\""}};
    QTest::newRow("304 with a new ETag") << newEtag << false << QByteArray("\"v1b\"");
    QTest::newRow("200 replaces the copy")
        << withValidators(guide("Second"), "\"v2\"", "Fri, 02 Jan 2026 00:00:00 GMT") << true << QByteArray("\"v2\"");
}

void TestGuideSources::staleCopyIsRevalidated()
{
    QFETCH(Response, answer);
    QFETCH(bool, changed);
    QFETCH(QByteArray, nextEtag);
    const QByteArray first = guide("First");
    m_server.setResponse("/stale.xml", withValidators(first, "\"v1\"", "Thu, 01 Jan 2026 00:00:00 GMT"));
    const QString url = urlFor(u"/stale.xml"_s);
    const QString file = zentavo::_guideCacheFile(url);
    QVERIFY(refresh(url));
    // Taken from the guide file, not its .validators file, because only the latter may be touched
    // when the server answers 304.
    const QDateTime written = QFileInfo(file).lastModified();

    confirmedHoursAgo(url, 13);
    QVERIFY(!zentavo::isGuideCacheFresh(url));
    m_server.setResponse("/stale.xml", answer);
    m_server.clearRequests();
    // Only a replaced copy reports true. A 304 is a success as well, but gives false because there
    // is nothing new to read.
    QCOMPARE(refresh(url), changed);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().header("If-None-Match"), "\"v1\"");
    QCOMPARE(m_server.requests().first().header("If-Modified-Since"), "Thu, 01 Jan 2026 00:00:00 GMT");
    QCOMPARE(contentOf(file), changed ? answer.body : first);
    if (!changed) // untouched: an index built from it stays valid
        QCOMPARE(QFileInfo(file).lastModified(), written);
    // A 304 confirms the copy just as a new body does, so the 12 or so hours start again without
    // the guide being rewritten.
    QVERIFY(zentavo::isGuideCacheFresh(url));
    QCOMPARE(partFiles(), QStringList());
    QCOMPARE(m_log, QStringList());

    // Ageing the copy once more forces another request, whose If-None-Match reveals which ETag was
    // stored after the answer: "v1", "v1b" or "v2", depending on the row.
    confirmedHoursAgo(url, 13);
    m_server.setResponse("/stale.xml", Response::withBody({}, 304));
    m_server.clearRequests();
    QVERIFY(!refresh(url));
    QCOMPARE(m_server.requests().first().header("If-None-Match"), nextEtag);
}

void TestGuideSources::failureKeepsTheLastGoodCopy_data()
{
    QTest::addColumn<Response>("answer");
    QTest::addColumn<bool>("deadHost");
    QTest::addColumn<bool>("hadCopy");
    QTest::addColumn<QString>("reason");
    // The padding makes the body far longer than the 1000 bytes after which the connection is
    // reset, so the transfer can't complete.
    Response cutShort = Response::withBody(guide("Cut") + QByteArray(64 * 1024, ' '));
    cutShort.resetAfter = 1000;
    // Nothing ever comes back, so only the 500 ms limits in kQuick end this download.
    Response silent;
    silent.neverAnswer = true;
    // One entry for each way to fail, with the text expected in the log where the wording is
    // fixed. The redirect points at the very path the test requests, so it loops until the limit
    // of five is passed.
    const struct {
        const char *name;
        Response answer;
        bool deadHost;
        QString reason;
    } failures[] {
        {"404", Response::withBody("<html>Not found</html>", 404), false, u"HTTP 404"_s},
        {"500", Response::withBody({}, 500), false, u"HTTP 500"_s},
        {"garbage", Response::withBody("\x01\x02 not a guide at all"), false, u"not XML"_s},
        {"HTML page", Response::withBody("<!DOCTYPE html><html><body>Log in</body></html>"), false, u"HTML page"_s},
        {"empty", Response::withBody({}), false, u"empty file"_s},
        {"cut short", cutShort, false, QString()},
        {"no answer", silent, false, QString()},
        {"dead host", {}, true, QString()},
        {"redirect loop", Response::redirect(302, "/failing.xml"), false, u"more than 5 redirects"_s},
        {"headers without end",
            [] {
                // The same header line is repeated and the blank line that would end the headers
                // never comes, so the download has to stop by size.
                Response endless;
                endless.raw = "HTTP/1.1 200 OK\r\n";
                endless.rawRepeated = "X-More: header\r\n";
                return endless;
            }(),
            false, u"headers are larger than 64 KiB"_s},
    };
    for (const auto &failure : failures) {
        // Each of the ten failures runs twice, giving 20 rows: one must keep the old copy, the
        // other must not leave an empty or partial file.
        for (const bool hadCopy : {true, false})
            QTest::addRow("%s, %s", failure.name, hadCopy ? "with a copy" : "without a copy")
                << failure.answer << failure.deadHost << hadCopy << failure.reason;
    }
}

void TestGuideSources::failureKeepsTheLastGoodCopy()
{
    QFETCH(Response, answer);
    QFETCH(bool, deadHost);
    QFETCH(bool, hadCopy);
    QFETCH(QString, reason);
    // Credentials in a guide URL never reach the log.
    QUrl address = m_server.url(u"/failing.xml"_s);
    address.setUserInfo(u"subscriber:s3cret"_s);
    // Only the port changes, so the log line still begins with the same host and the checks below
    // hold for this row too.
    if (deadHost)
        address.setPort(deadPort());
    const QString url = address.toString();
    const QString file = zentavo::_guideCacheFile(url);
    // The copy is written by hand without a .validators file, so it has no confirmation date,
    // doesn't count as fresh and the refresh really goes to the network. The file is closed at the
    // end of this block, before the refresh starts.
    if (hadCopy) {
        QVERIFY(QDir().mkpath(folder()));
        QFile copy(file);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(guide("Good"));
    }
    m_server.setResponse("/failing.xml", answer);

    QVERIFY(!refresh(url));
    QCOMPARE(contentOf(file), hadCopy ? guide("Good") : QByteArray());
    // Needed beside the content check, which can't tell a missing file from an empty one.
    QCOMPARE(QFileInfo::exists(file), hadCopy);
    QCOMPARE(zentavo::cachedGuideFiles({url}), hadCopy ? QStringList {file} : QStringList());
    QVERIFY(!zentavo::isGuideCacheFresh(url)); // tried again next time
    QCOMPARE(partFiles(), QStringList());
    // One failure gives exactly one line, so a guide that is down doesn't flood the log.
    QCOMPARE(m_log.size(), 1);
    QVERIFY2(m_log.first().startsWith(u"The guide http://***@127.0.0.1:"_s), qPrintable(m_log.first()));
    QVERIFY(!m_log.first().contains(u"s3cret"_s));
    QVERIFY2(m_log.first().contains(reason), qPrintable(m_log.first()));
}

void TestGuideSources::severalGuidesAtOnce()
{
    m_server.setResponse("/a.xml", Response::withBody(guide("A")));
    m_server.setResponse("/b.xml.gz", Response::withBody(TestHttpServer::gzip(guide("B"))));
    m_server.setResponse("/missing.xml", Response::withBody({}, 404));
    // The failing guide stands in the middle and the order isn't alphabetical, so the checks below
    // show both that a failure doesn't stop the others and that files come back in the order of
    // the URLs.
    const QStringList urls {urlFor(u"/b.xml.gz"_s), urlFor(u"/missing.xml"_s), urlFor(u"/a.xml"_s)};

    const auto outcome = testsupport::runTask(zentavo::refreshGuides(urls, kQuick), 10s);
    QVERIFY(outcome.succeeded());
    // One new guide is enough for true, even though another one failed.
    QVERIFY(*outcome.value);
    QCOMPARE(m_server.requests().size(), 3);
    const QStringList files = zentavo::cachedGuideFiles(urls);
    QCOMPARE(files, (QStringList {zentavo::_guideCacheFile(urls[0]), zentavo::_guideCacheFile(urls[2])}));
    QCOMPARE(contentOf(files[0]), TestHttpServer::gzip(guide("B")));
    QCOMPARE(contentOf(files[1]), guide("A"));
    QCOMPARE(m_log.size(), 1);

    // All fresh now but the missing one, which alone is asked again.
    m_server.clearRequests();
    const auto again = testsupport::runTask(zentavo::refreshGuides(urls, kQuick), 10s);
    QVERIFY(again.succeeded());
    // The two good guides are fresh and the third failed again, so nothing new arrived.
    QVERIFY(!*again.value);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().path(), "/missing.xml");
}

void TestGuideSources::aFewDownloadsAtATime()
{
    // Each answer takes 300 ms: a download starts only when one has ended, so the server sees any
    // request at least 300 ms (less a coarse timer's 5 %) after the one kGuideDownloadsAtOnce
    // before it.
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrived;
    // The lambda holds references to two local variables, so the connection must be cut before
    // this function returns.
    connect(&m_server, &TestHttpServer::requestReceived, this,
        [&arrived, &clock](const TestHttpServer::Request &) { arrived.append(clock.elapsed()); });
    QStringList urls;
    for (int i = 0; i < 9; ++i) {
        Response slow = Response::withBody(guide("G" + QByteArray::number(i)));
        slow.headerDelay = 300ms;
        const QByteArray path = "/many/" + QByteArray::number(i) + ".xml";
        m_server.setResponse(path, slow);
        urls.append(urlFor(QString::fromLatin1(path)));
    }
    // Uses wider limits than kQuick, so the delayed answers can't be taken for a stalled server.
    const auto outcome = testsupport::runTask(zentavo::refreshGuides(urls, {5s, 5s}), 20s);
    disconnect(&m_server, &TestHttpServer::requestReceived, this, nullptr);
    QVERIFY(outcome.succeeded());
    QVERIFY(*outcome.value);
    QCOMPARE(arrived.size(), 9);
    constexpr qsizetype atOnce = zentavo::kGuideDownloadsAtOnce;
    // When request i goes out, one of the atOnce requests before it must have ended, and that took
    // at least its 300 ms delay. With three at once, request 3 is compared with request 0, request
    // 4 with request 1, and so on. The bound of 270 leaves room below the 285 ms that a timer 5 %
    // early would give.
    for (qsizetype i = atOnce; i < arrived.size(); ++i)
        QVERIFY2(arrived[i] - arrived[i - atOnce] >= 270,
            qPrintable(
                u"request %1 at %2 ms, %3 at %4 ms"_s.arg(i - atOnce).arg(arrived[i - atOnce]).arg(i).arg(arrived[i])));
    // The first ones go out together, before the first answer, and in the order given.
    QVERIFY(arrived[atOnce - 1] - arrived[0] < 300);
    QCOMPARE(m_server.requests().first().path(), "/many/0.xml");
    QCOMPARE(zentavo::cachedGuideFiles(urls).size(), 9);
}

void TestGuideSources::relativeGuideUrlIsFetchedBesideThePlaylist()
{
    m_server.setResponse("/lists/epg/guide.xml", Response::withBody(guide("Beside")));
    // The playlist's address serves only as the base for resolving. No answer is set for it, as
    // the guide alone is fetched.
    const QStringList urls = zentavo::resolveGuideUrls({u"epg/guide.xml"_s}, urlFor(u"/lists/mine.m3u"_s));
    QCOMPARE(urls, QStringList {urlFor(u"/lists/epg/guide.xml"_s)});
    QVERIFY(refresh(urls.first()));
    QCOMPARE(contentOf(zentavo::_guideCacheFile(urls.first())), guide("Beside"));
}

void TestGuideSources::oneUrlIsDownloadedOnceAtATime()
{
    Response slow = Response::withBody(guide("Slow"));
    // Keeps the download open long enough for the two calls to overlap, yet stays below the 500 ms
    // limits.
    slow.headerDelay = 200ms;
    m_server.setResponse("/shared.xml", slow);
    const QString url = urlFor(u"/shared.xml"_s);
    // Both calls are made before either result is waited for. The second is waited for first, and
    // both must report a new copy although the server sees a single request.
    auto first = zentavo::refreshGuide(url, kQuick);
    auto second = zentavo::refreshGuide(url, kQuick);
    const auto secondOutcome = testsupport::runTask(std::move(second), 10s);
    const auto firstOutcome = testsupport::runTask(std::move(first), 10s);
    QVERIFY(firstOutcome.succeeded() && *firstOutcome.value);
    QVERIFY(secondOutcome.succeeded() && *secondOutcome.value);
    QCOMPARE(m_server.requests().size(), 1);
}

void TestGuideSources::downloadFileThatStaysIsLogged()
{
    // The download's file turns into a folder as soon as it is made, and the transfer breaks off.
    const Response broken = Response::breakingOff(guide("Broken") + QByteArray(200'000, ' '), 20'000);
    m_server.setResponse("/stays.xml", broken);
    // init() removed the folder, and the blocker needs it in place before the download makes its
    // file there.
    QVERIFY(QDir().mkpath(folder()));
    testsupport::UndeletableNewFile blocker(folder(), u".part"_s);
    // The download fails because of the broken transfer; its temporary file then can't be deleted,
    // and that second problem must get a log line of its own.
    QVERIFY(!refresh(urlFor(u"/stays.xml"_s), {5s, 5s}));
    QVERIFY(blocker.release());
    QCOMPARE(m_log.filter(u"Could not delete a temporary"_s).size(), 1);
    QVERIFY2(
        m_log.filter(u"Could not delete a temporary"_s).first().startsWith(u"Could not delete a temporary guide: "_s),
        qPrintable(m_log.join(u'\n')));
}

// Runs with a plain QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestGuideSources)
#include "tst_guidesources.moc"
