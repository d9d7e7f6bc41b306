/*
 * Drives the playlist download and its cache from outside: a test programs a local HTTP server
 * with a Response, runs the real download against it through fetch(), and then checks the outcome,
 * the progress texts, the requests the server saw and the files left on disk. The tests share one
 * server and one temporary data folder; init() empties the folder and the request log before each
 * test function and each data row. The list that the player keeps in memory is not reset between
 * tests, so tests use URLs of their own. Several slots work in pairs, where the one ending in
 * _data fills a table and its partner runs once per row. Rows that must fail go through
 * failsWith(), which also proves that an earlier cache file survives.
 */
#include "folderevents.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include "core/debuglog.h"
#include "core/httpclient.h"
#include "playlist/playlistcache.h"
#include "playlist/playlistdownload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;
using Response = TestHttpServer::Response;

// Registers Response as a meta type, so that it can be the type of a test-data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// Short enough that a stalled server fails the download within the test's patience.
constexpr zentavo::PlaylistDownloadLimits kQuick {300ms, 300ms};

// One channel whose fields all derive from i, so a test can tell which entry it got. For i = 8
// this gives id c8, Group 1 (8 % 7), the name Channel 8 and a URL ending in /8.ts. An entry is 89
// bytes plus three times the digits of i: 92 bytes for 0 to 9, 95 for 10 to 99.
QByteArray entry(int i)
{
    return "#EXTINF:-1 tvg-id=\"c" + QByteArray::number(i) + "\" group-title=\"Group " + QByteArray::number(i % 7)
        + "\",Channel " + QByteArray::number(i) + "\nhttp://streams.example/live/u/p/" + QByteArray::number(i)
        + ".ts\n";
}

// Entries are numbered from 0, so playlist(3) ends with Channel 2. With the 8-byte header line it
// is 8 + 3 * 92 = 284 bytes long; several rows below depend on such sizes.
QByteArray playlist(int entries)
{
    QByteArray text = "#EXTM3U\n";
    for (int i = 0; i < entries; ++i)
        text += entry(i);
    return text;
}

// A playlist of at least bytes bytes; answers its entry count through entries.
QByteArray playlistOfSize(qint64 bytes, int *entries = nullptr)
{
    // Whole entries are added until the size is reached, so the text overshoots by less than one
    // entry. A request for 8 bytes or fewer gives the header line alone and a count of 0.
    QByteArray text = "#EXTM3U\n";
    int count = 0;
    while (text.size() < bytes)
        text += entry(count++);
    if (entries)
        *entries = count;
    return text;
}

// Shorthand for a response with a body and a status. The rows start from it and then change single
// fields to shape how the body is sent.
Response answer(QByteArray body, int status = 200)
{
    return Response::withBody(std::move(body), status);
}

// What one download produced: its result or error, the progress texts in the order they came, and
// whether a progress call ever arrived on a thread other than the one that started the download.
struct Fetch {
    testsupport::TaskOutcome<M3UChannelList> outcome;
    QStringList progress;
    bool progressOffThread = false;
};

// Runs one download to its end, or for at most 20 seconds. That is far more than the limits in
// kQuick, so a download that hangs shows up as an outcome that is not finished rather than
// blocking the whole run.
Fetch fetch(const QString &url, zentavo::PlaylistDownloadLimits limits = kQuick)
{
    Fetch result;
    QThread *const thread = QThread::currentThread();
    Fetch *const target = &result;
    result.outcome = testsupport::runTask(zentavo::fetchM3UChannels(
                                              url,
                                              [target, thread](const QString &text) {
                                                  target->progress.append(text);
                                                  // The |= keeps the flag set once a single call has
                                                  // come from a wrong thread; a plain assignment would
                                                  // let a later, correct call hide it.
                                                  target->progressOffThread |= QThread::currentThread() != thread;
                                              },
                                              limits),
        20s);
    return result;
}

// Sets a file's modification time. QVERIFY returns only from this helper, so the calling test runs
// on after a failure here, although the failure is recorded.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    // ReadWrite opens the file without truncating it, so the content written before stays.
    // WriteOnly alone would empty it. The file has to be open for setFileTime to work.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Answers an empty array both for an empty file and for one that cannot be opened. Comparing the
// result with text that is not empty therefore also proves that the file exists.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The download of a playlist by URL, its cache file, freshness and in-memory copy, against a
// real HTTP server on 127.0.0.1 and real files with chosen modification times.
class TestPlaylistDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cacheKey_data();
    void cacheKey();
    void cacheFileIsNamedByUrl();

    void deliversPlaylist_data();
    void deliversPlaylist();
    void sendsItsTwoHeadersAndOffersCompression();
    void followsRedirects();
    void httpsIsVerifiedAndNeverDowngraded();
    void redirectToAnotherHostDropsCredentials();
    void throughTheProxyOfTheEnvironment();
    void fromTheIpv6Loopback();

    void failsAndLeavesNothingBehind_data();
    void failsAndLeavesNothingBehind();
    void failsOverTheSizeCap_data();
    void failsOverTheSizeCap();
    void invalidUrlFailsBeforeAnyTraffic_data();
    void invalidUrlFailsBeforeAnyTraffic();
    void unwritableFolderFails();
    void fullDiskFails();
    void concurrentDownloadsOfOneUrl();
    void downloadFileThatStaysIsLogged();

    void freshness_data();
    void freshness();
    void abandonedDownloadsAreDeleted();
    void downloadStartsTheCleanup();

    void cachedListComesFromMemoryFirst();
    void cacheFileIsParsedOnce();
    void unusableCacheFileGivesNothing_data();
    void unusableCacheFileGivesNothing();
    void failedDownloadKeepsTheListInMemory();

private:
    // Where the code under test is expected to keep its cache files; initTestCase() checks that it
    // agrees.
    [[nodiscard]] QString folder() const { return m_data.path() + u"/Zentavo"_s; }
    [[nodiscard]] QStringList partFiles() const;
    [[nodiscard]] QString urlFor(const QByteArray &path) const
    {
        // The full URL on the plain HTTP server for a path that is already percent-encoded.
        return m_server.url(QString::fromLatin1(path)).toString();
    }
    // A cache file for url with content, written an hour ago.
    QString writeCache(const QString &url, const QByteArray &content);
    // Downloads response, which must fail with message (empty: any transport error) and leave
    // no file behind and an earlier cache file untouched.
    void failsWith(const Response &response, const QString &message, const zentavo::PlaylistDownloadLimits &limits);

    // Root of the data folder for the whole run. It is deleted together with the test object, so
    // nothing stays on the machine.
    QTemporaryDir m_data;
    TestHttpServer m_server;
};

// Points the application's data folder at the temporary directory before anything is downloaded;
// otherwise the tests would empty and fill the user's own cache. If a check fails here, Qt Test
// runs none of the test functions.
void TestPlaylistDownload::initTestCase()
{
    QVERIFY(m_data.isValid());
    QCOMPARE(testsupport::useDataFolder(m_data.path()), folder());
    QCOMPARE(zentavo::_playlistCacheFolder(), folder());
    QVERIFY(m_server.listen());
}

// Runs before each test function and each data row. The folder is made anew because some tests
// remove it or put a file in its place. The list in memory stays as it was.
void TestPlaylistDownload::init()
{
    QDir(folder()).removeRecursively();
    QVERIFY(QDir().mkpath(folder()));
    m_server.clearRequests();
}

// Some responses stall or never end on purpose. Closing their connections here keeps them from
// reaching into the next row.
void TestPlaylistDownload::cleanup()
{
    m_server.closeAllConnections();
}

QStringList TestPlaylistDownload::partFiles() const
{
    // Hidden is needed for names that begin with a dot, which a plain file listing leaves out. An
    // unfinished download under such a name would otherwise go unnoticed.
    return QDir(folder()).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden);
}

// Puts the file exactly where the player looks for this URL. The path is returned even when the
// file could not be written.
QString TestPlaylistDownload::writeCache(const QString &url, const QByteArray &content)
{
    const QString path = zentavo::_playlistCacheFile(url);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    file.close();
    // The time is set after the file is closed, because a later write would move it forward again.
    // One hour is recent enough to count as fresh and old enough that a file rewritten by a
    // download would show a different time.
    setModified(path, QDateTime::currentDateTime().addSecs(-3600));
    return path;
}

// Fixed pairs of text and key. Cache files are named by the key, so a change to how it is computed
// would leave the files already on users' disks unfound; these rows fail first. A key is 16
// lower-case hex digits, and leading zeros are kept, as the row beginning with 00a5 shows.
void TestPlaylistDownload::cacheKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << QString() << u"811c9dc500001505"_s;
    QTest::newRow("abc") << u"abc"_s << u"1a47e90b0b885c8b"_s;
    QTest::newRow("one byte") << u"a"_s << u"e40c292c0002b606"_s;
    QTest::newRow("url") << u"http://example.com/list.m3u"_s << u"582ca1e8a5a7ef44"_s;
    QTest::newRow("utf-8 bytes, zero padded") << u"Kanäle ü 📺"_s << u"00a5f98843ba6fb2"_s;
    QTest::newRow("long text wraps around") << QString(1000, u'x') << u"07d1816599315ec5"_s;
}

void TestPlaylistDownload::cacheKey()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCOMPARE(zentavo::_playlistUrlCacheKey(text), key);
}

void TestPlaylistDownload::cacheFileIsNamedByUrl()
{
    // Pins the whole file name: a fixed prefix, the key from the abc row above and the .m3u
    // ending, directly in the data folder.
    QCOMPARE(zentavo::_playlistCacheFile(u"abc"_s), folder() + u"/zenta_playlist_1a47e90b0b885c8b.m3u"_s);
}

// Each row is a way a server may validly send a playlist, and all of them must end in the same
// list and the same cache file. Where the content column is empty, the expected file is
// response.body, which the row leaves uncompressed even if the server compresses it on the way.
void TestPlaylistDownload::deliversPlaylist_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("content"); // what the cache file must hold; empty: the body
    QTest::addColumn<int>("entries");
    QTest::addColumn<QStringList>("progress");
    // A compressed body is decompressed in bursts that may span a whole megabyte; then only the
    // larger count is reported, so the texts are a subsequence ending as expected.
    QTest::addColumn<bool>("exact");

    int entries = 0;
    // 2,621,440 bytes is 2.5 * 1024 * 1024, so the count passes 1 MB and 2 MB but never 3 MB. That
    // is why exactly two counting texts are expected before the last one.
    const QByteArray large = playlistOfSize(2'621'440, &entries); // 2.5 MiB
    const QStringList largeProgress {
        u"Downloading playlist... 1 MB"_s, u"Downloading playlist... 2 MB"_s, u"Organizing channels..."_s};

    QTest::newRow("2.5 MB with a length") << answer(large) << QByteArray() << entries << largeProgress << true;
    Response chunked = answer(large);
    chunked.chunked = true;
    QTest::newRow("2.5 MB in chunks") << chunked << QByteArray() << entries << largeProgress << true;
    Response closeDelimited = answer(large);
    // Without a length or chunks, only the closing of the connection marks the end of the body, so
    // here the close must count as success.
    closeDelimited.contentLength = false;
    QTest::newRow("2.5 MB until the connection closes")
        << closeDelimited << QByteArray() << entries << largeProgress << true;
    Response gzip = answer(large);
    gzip.encoding = TestHttpServer::Encoding::gzip;
    QTest::newRow("2.5 MB gzip") << gzip << QByteArray() << entries << largeProgress << false;
    Response deflate = answer(large);
    deflate.encoding = TestHttpServer::Encoding::deflate;
    deflate.chunked = true;
    QTest::newRow("2.5 MB deflate in chunks") << deflate << QByteArray() << entries << largeProgress << false;

    // Under a megabyte there is nothing to count.
    QTest::newRow("small") << answer(playlist(3)) << QByteArray() << 3 << QStringList {u"Organizing channels..."_s}
                           << true;
    // Each piece comes well within the inactivity time-out, the whole body well after it.
    Response slow = answer(playlist(40));
    // playlist(40) is 8 + 10 * 92 + 30 * 95 = 3,778 bytes, which makes ten pieces of at most 400
    // bytes. At 60 ms apart they take over 500 ms in all, while no single pause comes near 300 ms.
    // A limit on the total time instead of on silence would fail this row.
    slow.pieceSize = 400;
    slow.pieceDelay = 60ms;
    QTest::newRow("slow pieces") << slow << QByteArray() << 40 << QStringList {u"Organizing channels..."_s} << true;
    // The body is compressed before it is handed to the server and the header is set by hand. The
    // content column must therefore name the plain text, as response.body holds the compressed
    // bytes.
    Response rawDeflate = answer(TestHttpServer::rawDeflate(playlist(5)));
    rawDeflate.headers = {{"Content-Encoding", "deflate"}};
    QTest::newRow("deflate without its wrapper")
        << rawDeflate << playlist(5) << 5 << QStringList {u"Organizing channels..."_s} << true;
    const QByteArray whole = playlist(8);
    // A gzip stream may consist of several members in a row. The cut at byte 300 falls 16 bytes
    // into the fourth entry (8 + 3 * 92 = 284), so a decoder that stopped after the first member
    // would deliver three whole entries instead of eight.
    Response members = answer(TestHttpServer::gzip(whole.left(300)) + TestHttpServer::gzip(whole.mid(300)));
    members.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("gzip in two members") << members << whole << 8 << QStringList {u"Organizing channels..."_s} << true;
    Response interim;
    // The answer is written out byte for byte, since the head comes in two parts. The 100 must be
    // skipped and the 200 after it taken as the real status.
    interim.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
        + QByteArray::number(playlist(3).size()) + "\r\n\r\n" + playlist(3);
    QTest::newRow("interim response first")
        << interim << playlist(3) << 3 << QStringList {u"Organizing channels..."_s} << true;
    Response bareLineFeeds;
    // The lines end in a line feed alone, and no length is given, so the body again runs until the
    // connection closes.
    bareLineFeeds.raw = "HTTP/1.0 200 OK\nContent-Type: audio/x-mpegurl\n\n" + playlist(4);
    QTest::newRow("HTTP/1.0 with bare line feeds")
        << bareLineFeeds << playlist(4) << 4 << QStringList {u"Organizing channels..."_s} << true;
    Response extensions;
    const QByteArray list = playlist(2);
    // playlist(2) is 192 bytes long. The first chunk is announced as a;name=value and holds 10
    // bytes, the second as b6 and holds the other 182. After the zero chunk comes a trailer line.
    // Neither the extension nor the trailer may end up in the cache file.
    extensions.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16)
        + ";name=value\r\n" + list.left(10) + "\r\n" + QByteArray::number(list.size() - 10, 16) + "\r\n" + list.mid(10)
        + "\r\n0\r\nX-Checksum: 1\r\n\r\n";
    QTest::newRow("chunk extensions and trailers")
        << extensions << list << 2 << QStringList {u"Organizing channels..."_s} << true;
    Response late = answer(playlist(2));
    // Half of the 300 ms that kQuick allows, so the wait for the headers is put to use without
    // running out.
    late.headerDelay = 150ms;
    QTest::newRow("answer within the response time-out")
        << late << QByteArray() << 2 << QStringList {u"Organizing channels..."_s} << true;
    QTest::newRow("status 203") << answer(playlist(1), 203) << QByteArray() << 1
                                << QStringList {u"Organizing channels..."_s} << true;
}

void TestPlaylistDownload::deliversPlaylist()
{
    QFETCH(Response, response);
    QFETCH(QByteArray, content);
    QFETCH(int, entries);
    QFETCH(QStringList, progress);
    QFETCH(bool, exact);
    // The row's name becomes part of the path, percent-encoded because it may hold spaces. Each
    // row thus has its own URL, its own cache file and its own list in memory.
    const QByteArray path = "/deliver/" + QByteArray(QTest::currentDataTag()).toPercentEncoding() + ".m3u";
    m_server.setResponse(path, response);
    const QString url = urlFor(path);

    const Fetch result = fetch(url);
    QVERIFY(result.outcome.finished);
    QVERIFY2(result.outcome.succeeded(), qPrintable(result.outcome.error.value_or(QString())));
    QCOMPARE(result.outcome.value->size(), entries);
    // The last channel is numbered one below the count. Together with the size this shows that the
    // end of the playlist arrived and not just its beginning.
    QCOMPARE(result.outcome.value->channelName(entries - 1), u"Channel %1"_s.arg(entries - 1));
    if (exact) {
        QCOMPARE(result.progress, progress);
    } else {
        // Whatever was skipped, the last two texts must be the 2 MB count and the organizing step.
        QVERIFY2(result.progress.size() >= 2, qPrintable(result.progress.join(u'|')));
        QCOMPARE(result.progress.mid(result.progress.size() - 2), progress.mid(progress.size() - 2));
        qsizetype next = 0;
        for (const QString &text : result.progress) {
            // Each text is searched for behind the place where the one before it was found. For 2
            // MB, Organizing the indexes are 1 and 2, which passes. For 1 MB twice the second
            // search starts at 1 and gives -1, so repeated or reordered texts fail.
            next = progress.indexOf(text, next);
            QVERIFY2(next >= 0, qPrintable(result.progress.join(u'|')));
            ++next;
        }
    }
    QVERIFY(!result.progressOffThread);

    // The cache file is the playlist exactly as sent (decompressed), and nothing else is left.
    QCOMPARE(contentOf(zentavo::_playlistCacheFile(url)), content.isEmpty() ? response.body : content);
    QCOMPARE(partFiles(), QStringList());
    // init() emptied the folder, so the single file can only be the cache file of this row.
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 1);
}

void TestPlaylistDownload::sendsItsTwoHeadersAndOffersCompression()
{
    m_server.setResponse("/headers.m3u", answer(playlist(1)));
    QVERIFY(fetch(urlFor("/headers.m3u")).outcome.succeeded());
    QCOMPARE(m_server.requests().size(), 1);
    const TestHttpServer::Request &request = m_server.requests().constFirst();
    QCOMPARE(request.method, "GET");
    QCOMPARE(request.target, "/headers.m3u");
    QCOMPARE(request.header("Accept"), "*/*");
    QCOMPARE(request.header("User-Agent"), "Zentavo/1.0");
    QVERIFY(request.body.isEmpty());
    // Besides the two, only the Host line that HTTP/1.1 itself requires and the offer of
    // compressed playlists.
    QCOMPARE(request.headerNames(), (QList<QByteArray> {"host", "accept", "user-agent", "accept-encoding"}));
    QCOMPARE(request.header("Accept-Encoding"), "gzip, deflate");
    QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(m_server.port()));
}

void TestPlaylistDownload::followsRedirects()
{
    // The first hop has a relative target and the second an absolute one; both forms must be
    // resolved. The three requests counted below are the two redirects and the final answer.
    m_server.setResponse("/moved.m3u", Response::redirect(301, "/hop.m3u"));
    m_server.setResponse("/hop.m3u", Response::redirect(302, urlFor("/final.m3u").toLatin1()));
    Response final = answer(playlist(4));
    final.headers = {{"Set-Cookie", "session=1"}};
    m_server.setResponse("/final.m3u", final);
    const QString url = urlFor("/moved.m3u");

    const Fetch result = fetch(url);
    QVERIFY2(result.outcome.succeeded(), qPrintable(result.outcome.error.value_or(QString())));
    QCOMPARE(result.outcome.value->size(), 4);
    // Cached under the URL that was asked for, not the one that answered.
    QCOMPARE(contentOf(zentavo::_playlistCacheFile(url)), playlist(4));
    QCOMPARE(m_server.requests().size(), 3);
    for (const TestHttpServer::Request &request : m_server.requests()) {
        QCOMPARE(request.header("User-Agent"), "Zentavo/1.0");
        QCOMPARE(request.header("Accept"), "*/*");
        QVERIFY(request.header("Cookie").isEmpty());
    }
}

// Uses two servers, one with TLS and one without, that redirect to each other. The order matters:
// the certificate is first refused, then made trusted for the whole process, and only then can the
// redirects between the two schemes be tried.
void TestPlaylistDownload::httpsIsVerifiedAndNeverDowngraded()
{
    // A certificate for 127.0.0.1 that no authority signed.
    QTemporaryDir keys;
    QProcess openssl;
    openssl.setWorkingDirectory(keys.path());
    // Needs the openssl command on the machine; the test fails if it is not there. The address
    // goes into subjectAltName as an IP entry, because the URL names the server by its address and
    // the trusted download further down has to match it.
    openssl.start(u"openssl"_s,
        {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"1"_s, u"-subj"_s,
            u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, u"key.pem"_s, u"-out"_s,
            u"cert.pem"_s});
    QVERIFY2(openssl.waitForFinished(30'000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    const QByteArray certificate = contentOf(keys.filePath(u"cert.pem"_s));
    TestHttpServer secure;
    QVERIFY(secure.listenTls(certificate, contentOf(keys.filePath(u"key.pem"_s))));
    secure.setResponse("/secure.m3u", answer(playlist(2)));
    secure.setResponse("/down.m3u", Response::redirect(302, urlFor("/plain.m3u").toLatin1()));
    m_server.setResponse("/plain.m3u", answer(playlist(3)));
    m_server.setResponse("/up.m3u", Response::redirect(302, secure.url(u"/secure.m3u"_s).toEncoded()));

    // Untrusted: the TLS error ends the download before any request is sent.
    const QString url = secure.url(u"/secure.m3u"_s).toString();
    const Fetch untrusted = fetch(url);
    QVERIFY(untrusted.outcome.finished);
    QVERIFY(untrusted.outcome.error);
    QVERIFY(!untrusted.outcome.error->isEmpty());
    QCOMPARE(secure.requests().size(), 0);
    QCOMPARE(partFiles(), QStringList());
    QVERIFY(!QFileInfo::exists(zentavo::_playlistCacheFile(url)));

    // Trusted by this process: the download goes through, with the host name it verified.
    zentavo::setHttpCertificateAuthorities(certificate);
    // The authorities apply to the whole process. The guard resets them even when a failed check
    // leaves the function early, so later tests do not inherit the trust.
    const auto restore = qScopeGuard([] { zentavo::setHttpCertificateAuthorities({}); });
    const Fetch trusted = fetch(url);
    QVERIFY2(trusted.outcome.succeeded(), qPrintable(trusted.outcome.error.value_or(QString())));
    QCOMPARE(trusted.outcome.value->size(), 2);
    QCOMPARE(secure.requests().constLast().header("Host"), "127.0.0.1:" + QByteArray::number(secure.port()));

    // From http up to https is followed; from https down to http is not.
    const Fetch up = fetch(urlFor("/up.m3u"));
    QVERIFY2(up.outcome.succeeded(), qPrintable(up.outcome.error.value_or(QString())));
    QCOMPARE(up.outcome.value->size(), 2);
    // The download of /up.m3u has just reached this server. Without clearing the log, the count of
    // zero below would not speak for the refused redirect alone.
    m_server.clearRequests();
    const Fetch down = fetch(secure.url(u"/down.m3u"_s).toString());
    // The refused redirect is not followed, so its own status becomes the final one and is
    // reported like any other that is not a success.
    QCOMPARE(down.outcome.error.value_or(QString()), u"Playlist download failed (HTTP 302)."_s);
    QCOMPARE(m_server.requests().size(), 0);
}

void TestPlaylistDownload::redirectToAnotherHostDropsCredentials()
{
    TestHttpServer mirror;
    QVERIFY(mirror.listen());
    mirror.setResponse("/mirror.m3u", answer(playlist(3)));
    // Both servers listen on the same address and differ only in their port. That difference alone
    // must be enough to hold the credentials back.
    m_server.setResponse("/private.m3u", Response::redirect(302, mirror.url(u"/mirror.m3u"_s).toEncoded()));
    QUrl url = m_server.url(u"/private.m3u"_s);
    url.setUserInfo(u"viewer:s3cret"_s);

    const Fetch result = fetch(url.toString());
    QVERIFY2(result.outcome.succeeded(), qPrintable(result.outcome.error.value_or(QString())));
    QCOMPARE(result.outcome.value->size(), 3);
    // The user name and password of the URL do reach the server they were meant for, as Basic
    // authentication.
    QCOMPARE(
        m_server.requests().constFirst().header("Authorization"), "Basic " + QByteArray("viewer:s3cret").toBase64());
    const TestHttpServer::Request &atMirror = mirror.requests().constFirst();
    // The complete list of names, without authorization in it, shows that the second server was
    // told nothing about the login.
    QCOMPARE(atMirror.headerNames(), (QList<QByteArray> {"host", "accept", "user-agent", "accept-encoding"}));
    QCOMPARE(atMirror.header("User-Agent"), "Zentavo/1.0");
}

void TestPlaylistDownload::throughTheProxyOfTheEnvironment()
{
    TestHttpServer proxy;
    QVERIFY(proxy.listen());
    // Names under .invalid are reserved and never resolve, so this download can succeed only by
    // way of the proxy.
    const QString url = u"http://playlists.zentavo.invalid/family.m3u"_s;
    // A client sends a proxy the absolute URL as the request target, so the response is stored
    // under the full URL and not under a path.
    proxy.setResponse(url.toLatin1(), answer(playlist(4)));
    const testsupport::ScopedEnvironment proxyVariable("http_proxy", proxy.url(QString()).toEncoded());
    const testsupport::ScopedEnvironment noProxyVariable("no_proxy", "");

    const Fetch result = fetch(url);
    QVERIFY2(result.outcome.succeeded(), qPrintable(result.outcome.error.value_or(QString())));
    QCOMPARE(result.outcome.value->size(), 4);
    QCOMPARE(contentOf(zentavo::_playlistCacheFile(url)), playlist(4));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().constFirst().header("User-Agent"), "Zentavo/1.0");
}

void TestPlaylistDownload::fromTheIpv6Loopback()
{
    TestHttpServer server6;
    // A machine without IPv6 is no fault of the download, so the test is skipped there instead of
    // failing.
    if (!server6.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
        QSKIP("This machine has no IPv6 loopback");
    server6.setResponse("/six.m3u", answer(playlist(6)));
    const QString url = server6.url(u"/six.m3u"_s).toString();
    // Makes sure the URL really has the bracketed form, as reading that form is part of what is
    // tested.
    QVERIFY(url.startsWith(u"http://[::1]:"_s));
    const Fetch result = fetch(url);
    QVERIFY2(result.outcome.succeeded(), qPrintable(result.outcome.error.value_or(QString())));
    QCOMPARE(result.outcome.value->size(), 6);
}

// Each row is a response that must not become a playlist, with the message the user gets. An empty
// message stands for errors whose wording comes from the transport, where failsWith() checks only
// that there is a text and that it is not one about an HTTP status.
void TestPlaylistDownload::failsAndLeavesNothingBehind_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("message"); // empty: any transport error

    // 8 + 920 + 8,550 + 88,200 + 202,000 = 299,678 bytes. The breaks at 5,000 or 20,000 bytes
    // below thus fall well inside the body.
    const QByteArray body = playlist(3000);
    QTest::newRow("404") << answer("Not here", 404) << u"Playlist download failed (HTTP 404)."_s;
    QTest::newRow("500") << answer("Broken", 500) << u"Playlist download failed (HTTP 500)."_s;
    QTest::newRow("204, a success without a body")
        << answer({}, 204) << u"The URL did not return a valid M3U playlist."_s;
    QTest::newRow("403") << answer(playlist(1), 403) << u"Playlist download failed (HTTP 403)."_s;
    QTest::newRow("300") << answer(playlist(1), 300) << u"Playlist download failed (HTTP 300)."_s;
    QTest::newRow("html page") << answer("<html><body>#EXTM3U Sign in</body></html>")
                               << u"The URL did not return a valid M3U playlist."_s;
    QTest::newRow("empty body") << answer({}) << u"The URL did not return a valid M3U playlist."_s;
    // The header line makes this a valid playlist, so it gets past the format check and fails with
    // the other message, for having no entries.
    QTest::newRow("header only") << answer("#EXTM3U\n") << u"No channels were found in this M3U playlist."_s;
    QTest::newRow("entries without urls")
        << answer("#EXTM3U\n#EXTINF:-1,A\n#EXTINF:-1,B\n") << u"No channels were found in this M3U playlist."_s;

    Response silent = answer(body);
    silent.neverAnswer = true;
    QTest::newRow("never answers") << silent << u"The playlist server did not respond in time."_s;
    Response late = answer(body);
    // Far beyond the 300 ms allowed for the headers, so the client has given up long before the
    // answer comes.
    late.headerDelay = 2s;
    QTest::newRow("answers too late") << late << u"The playlist server did not respond in time."_s;
    Response stalled = answer(body);
    stalled.stallAfter = 5000;
    QTest::newRow("stalls mid-body") << stalled << u"The playlist download stopped: no data arrived in time."_s;
    Response stalledAtOnce = answer(body);
    // The headers do arrive here, only the body does not. The message must therefore be the one
    // about data stopping, not the one about a server that did not respond.
    stalledAtOnce.stallAfter = 0;
    QTest::newRow("stalls before the body")
        << stalledAtOnce << u"The playlist download stopped: no data arrived in time."_s;
    Response tooSlow = answer(body);
    tooSlow.pieceSize = 100;
    // The counterpart of the slow pieces row: one second between pieces is more than the 300 ms of
    // silence allowed, even though data would go on coming.
    tooSlow.pieceDelay = 1s;
    QTest::newRow("pieces too far apart") << tooSlow << u"The playlist download stopped: no data arrived in time."_s;

    Response reset = answer(body);
    reset.resetAfter = 20000;
    QTest::newRow("reset mid-body") << reset << QString();
    Response chunkedReset = answer(body);
    chunkedReset.chunked = true;
    chunkedReset.resetAfter = 20000;
    QTest::newRow("reset mid-chunks") << chunkedReset << QString();
    Response resetAtOnce = answer(body);
    resetAtOnce.resetAfter = 0;
    QTest::newRow("reset after the headers") << resetAtOnce << QString();
    Response gzipReset = answer(body);
    gzipReset.encoding = TestHttpServer::Encoding::gzip;
    gzipReset.resetAfter = 2000;
    QTest::newRow("gzip reset mid-body") << gzipReset << QString();
    Response gzipCut = answer(body);
    gzipCut.encoding = TestHttpServer::Encoding::gzip;
    gzipCut.contentLength = false;
    gzipCut.stallAfter = 2000;
    QTest::newRow("gzip stalls mid-body") << gzipCut << u"The playlist download stopped: no data arrived in time."_s;
    Response brokenGzip = answer(body);
    // The body goes out as plain text under a gzip label, so the very first bytes cannot be
    // decoded.
    brokenGzip.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("not really gzip") << brokenGzip << u"The playlist server sent a damaged compressed body."_s;
    Response brotli = answer(body);
    brotli.headers = {{"Content-Encoding", "br"}};
    QTest::newRow("unknown encoding")
        << brotli << u"The playlist server sent the playlist in an encoding the player cannot read (br)."_s;

    const QString cutShort = u"The connection closed before the whole playlist arrived."_s;
    const QString invalid = u"The playlist server sent an invalid response."_s;
    Response shortBody;
    // 284 bytes arrive where 5,000 were promised. The three entries are complete and would parse,
    // so the missing bytes have to be noticed from the length.
    shortBody.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + playlist(3);
    QTest::newRow("closed before its length") << shortBody << cutShort;
    Response lastChunkMissing;
    // The one chunk is announced as 11c, which is 284, and arrives whole. Only the closing zero
    // chunk is missing, and that alone must make the download fail.
    lastChunkMissing.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        + QByteArray::number(playlist(3).size(), 16) + "\r\n" + playlist(3) + "\r\n";
    QTest::newRow("closed before the last chunk") << lastChunkMissing << cutShort;
    Response gzipCutByClose;
    // With neither a length nor chunks, a close is a normal end for HTTP. The loss can be seen
    // only from the gzip stream, which has not reached its end.
    gzipCutByClose.raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n"
        + TestHttpServer::gzip(body).left(3000);
    QTest::newRow("gzip closed before its end") << gzipCutByClose << cutShort;
    // The length sent is that of the cut stream, so the transfer itself is complete. Once more
    // only the unfinished gzip stream gives it away.
    Response gzipCutWithLength = answer(TestHttpServer::gzip(body).left(3000));
    gzipCutWithLength.headers = {{"Content-Encoding", "gzip"}};
    QTest::newRow("gzip stream cut short, length intact") << gzipCutWithLength << cutShort;
    Response badChunk;
    badChunk.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n#EXTM3U\r\n0\r\n\r\n";
    QTest::newRow("bad chunk size") << badChunk << invalid;
    Response badLength;
    badLength.raw = "HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\n#EXTM3U\n";
    QTest::newRow("bad length") << badLength << invalid;
    Response notHttp;
    notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
    QTest::newRow("not http") << notHttp << invalid;
    // Headers past 64 KiB, however they come, say so.
    const QString headTooLarge = u"The playlist server sent headers larger than 64 KiB, the most the player reads."_s;
    Response longHeader = answer(body);
    // 70 * 1024 is 71,680 bytes, a little over the limit of 65,536.
    longHeader.headers = {{"X-Padding", QByteArray(70 * 1024, 'x')}};
    QTest::newRow("a header of 70 KiB") << longHeader << headTooLarge;
    Response hugeHeader;
    hugeHeader.raw = "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(200'000, 'x') + "\r\n\r\n" + playlist(3);
    QTest::newRow("a header longer than libcurl keeps") << hugeHeader << headTooLarge;
    Response endlessLine;
    endlessLine.raw = "HTTP/1.1 200 OK\r\nX-Big: ";
    // The line never ends, so the limit has to act on bytes as they come in and cannot wait for a
    // complete header.
    endlessLine.rawRepeated = QByteArray(4096, 'x');
    QTest::newRow("a header line without end") << endlessLine << headTooLarge;
    Response endlessHeaders;
    endlessHeaders.raw = "HTTP/1.1 200 OK\r\n";
    endlessHeaders.rawRepeated = "X-More: header\r\n";
    QTest::newRow("headers without end") << endlessHeaders << headTooLarge;
    Response endlessInterim;
    endlessInterim.raw = "HTTP/1.1 100 Continue\r\n\r\n";
    // Each interim answer is complete and only 25 bytes long. The limit must add them up, and it
    // takes more than 2,600 of them to pass 64 KiB; counted one by one they would never reach it.
    endlessInterim.rawRepeated = "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("interim answers without end") << endlessInterim << headTooLarge;
    Response hangUp;
    hangUp.raw = QByteArray();
    QTest::newRow("closes without answering")
        << hangUp << u"The playlist server closed the connection without answering."_s;

    QTest::newRow("redirect to 404") << Response::redirect(302, "/nowhere.m3u")
                                     << u"Playlist download failed (HTTP 404)."_s;
    // The target must be this row's own URL as failsWith() builds it: /fail/, the percent-encoded
    // row name and .m3u. If the row is renamed, the target has to change with it, or the redirect
    // leads elsewhere and there is no loop.
    QTest::newRow("redirect loop") << Response::redirect(302, "/fail/redirect%20loop.m3u")
                                   << u"The playlist server redirected the download more than 5 times."_s;
    QTest::newRow("redirect without location") << answer("Moved", 302) << u"Playlist download failed (HTTP 302)."_s;
}

void TestPlaylistDownload::failsAndLeavesNothingBehind()
{
    QFETCH(Response, response);
    QFETCH(QString, message);
    failsWith(response, message, kQuick);
}

void TestPlaylistDownload::failsOverTheSizeCap_data()
{
    QTest::addColumn<Response>("response");
    // 2.5 MiB against the cap of 1 MiB that the test sets, so each row goes over it while the
    // transfer is still under way.
    const QByteArray body = playlistOfSize(2'621'440);
    QTest::newRow("length over the cap") << answer(body);
    Response chunked = answer(body);
    chunked.chunked = true;
    QTest::newRow("chunks over the cap") << chunked;
    // The cap counts what goes to disk: a small gzip body that inflates past it.
    Response gzip = answer(body);
    gzip.encoding = TestHttpServer::Encoding::gzip;
    QTest::newRow("gzip inflating over the cap") << gzip;
}

void TestPlaylistDownload::failsOverTheSizeCap()
{
    QFETCH(Response, response);
    // Starts from the quick limits and changes only the cap. The 1 MiB in the expected message is
    // this value, 1024 * 1024.
    zentavo::PlaylistDownloadLimits capped = kQuick;
    capped.maxBytes = 1024 * 1024;
    failsWith(response, u"The playlist is larger than 1 MiB, the most the player takes."_s, capped);
}

// The common check for downloads that must fail. It first plants a cache file for the same URL,
// then downloads, and at the end requires that file to be unchanged in content and time. A
// download that wrote straight into the cache file would be caught here.
void TestPlaylistDownload::failsWith(
    const Response &response, const QString &message, const zentavo::PlaylistDownloadLimits &limits)
{
    const QByteArray path = "/fail/" + QByteArray(QTest::currentDataTag()).toPercentEncoding() + ".m3u";
    m_server.setResponse(path, response);
    const QString url = urlFor(path);
    const QByteArray earlier = playlist(2);
    const QString cacheFile = writeCache(url, earlier);
    // The time is read back from the file rather than calculated, so rounding by the file system
    // cannot make the later comparison fail.
    const QDateTime earlierTime = QFileInfo(cacheFile).lastModified();

    const Fetch result = fetch(url, limits);
    QVERIFY(result.outcome.finished);
    QVERIFY2(!result.outcome.value,
        qPrintable(u"%1 entries"_s.arg(result.outcome.value ? result.outcome.value->size() : 0)));
    QVERIFY(result.outcome.error);
    if (message.isEmpty()) {
        QVERIFY(!result.outcome.error->isEmpty());
        QVERIFY2(!result.outcome.error->startsWith(u"Playlist download failed"_s), qPrintable(*result.outcome.error));
    } else {
        QCOMPARE(*result.outcome.error, message);
    }
    // The organizing text may appear only when the whole body arrived and it was the parsing that
    // failed. Those failures have the two messages named here; after any other error the text
    // would mean that an incomplete playlist was parsed.
    QVERIFY(!result.progress.contains(u"Organizing channels..."_s) || message.startsWith(u"The URL"_s)
        || message.startsWith(u"No channels"_s));
    QCOMPARE(partFiles(), QStringList());
    QCOMPARE(contentOf(cacheFile), earlier);
    QCOMPARE(QFileInfo(cacheFile).lastModified(), earlierTime);
}

// Each of these is turned down for its form alone, with one common message. The rows with a port
// point at the running server, so a request sent by mistake would show up in its log.
void TestPlaylistDownload::invalidUrlFailsBeforeAnyTraffic_data()
{
    QTest::addColumn<QString>("url");
    const QString port = QString::number(m_server.port());
    QTest::newRow("ftp") << u"ftp://127.0.0.1:%1/list.m3u"_s.arg(port);
    QTest::newRow("file") << u"file:///etc/hostname"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("no url") << u"my favourite list"_s;
    QTest::newRow("no scheme") << u"127.0.0.1:%1/list.m3u"_s.arg(port);
    QTest::newRow("no host") << u"http://"_s;
    QTest::newRow("garbage") << u"http://[::1/list"_s;
}

void TestPlaylistDownload::invalidUrlFailsBeforeAnyTraffic()
{
    QFETCH(QString, url);
    // With the folder gone beforehand, its absence at the end proves that the URL is checked
    // before anything is created on disk.
    QDir(folder()).removeRecursively();
    const Fetch result = fetch(url);
    QVERIFY(result.outcome.finished);
    QCOMPARE(result.outcome.error.value_or(QString()), u"This playlist has an invalid URL."_s);
    QVERIFY(result.progress.isEmpty());
    QCOMPARE(m_server.requests().size(), 0);
    QVERIFY(!QFileInfo::exists(folder()));
}

void TestPlaylistDownload::unwritableFolderFails()
{
    m_server.setResponse("/unwritable.m3u", answer(playlist(1)));
    // The data folder's place is taken by a file, so no folder can be made there.
    QDir(folder()).removeRecursively();
    {
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const Fetch result = fetch(urlFor("/unwritable.m3u"));
    // The blocking file is removed before the first check that could leave the function. If it
    // stayed, init() could not make the folder and the tests that follow would fail as well.
    QFile::remove(folder());
    QVERIFY(result.outcome.finished);
    QVERIFY(result.outcome.error);
    QVERIFY2(result.outcome.error->startsWith(u"Could not save the playlist: "_s), qPrintable(*result.outcome.error));
    // The file is opened before the server is contacted, so a folder that cannot be used costs no
    // traffic.
    QCOMPARE(m_server.requests().size(), 0);
}

void TestPlaylistDownload::fullDiskFails()
{
    const QByteArray body = playlistOfSize(1'500'000);
    m_server.setResponse("/full.m3u", answer(body));
    const QString url = urlFor("/full.m3u");
    const QByteArray earlier = playlist(2);
    // Written before the limit is set, so that preparing the test is not affected by it.
    const QString cacheFile = writeCache(url, earlier);

    // A file-size limit makes writes past 256 KiB fail as they do on a full disk.
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default the signal for passing the file-size limit ends the process. Once it is ignored,
    // the write returns an error instead, which is the case the download has to handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit is lowered. The hard one stays as it was, which allows an ordinary
    // process to raise the soft limit again afterwards.
    limited.rlim_cur = 256 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Fetch result = fetch(url);
    // Limit and signal handler hold for the whole process, so both are restored before the first
    // check that could return.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(result.outcome.finished);
    QVERIFY(result.outcome.error);
    QVERIFY2(result.outcome.error->startsWith(u"Could not save the playlist: "_s), qPrintable(*result.outcome.error));
    QCOMPARE(partFiles(), QStringList());
    QCOMPARE(contentOf(cacheFile), earlier);
}

void TestPlaylistDownload::downloadFileThatStaysIsLogged()
{
    // The download's file turns into a folder as soon as it is made, and the transfer breaks off.
    const Response broken = Response::breakingOff(playlistOfSize(200'000), 20'000);
    m_server.setResponse("/stays.m3u", broken);
    // Must be in place before the download starts, as it has to catch the new .part file the
    // moment it appears.
    testsupport::UndeletableNewFile blocker(folder(), u".part"_s);
    QStringList lines;
    zentavo::setLogObserver([&lines](const QString &line) { lines.append(line); });
    // The observer writes into a local list. The guard is declared after the list and so runs
    // before the list is destroyed, also when a check returns early.
    const auto observing = qScopeGuard([] { zentavo::setLogObserver({}); });
    // The longer limits give the blocker time to act, so that the broken transfer ends the
    // download and not the 300 ms of kQuick.
    const Fetch result = fetch(urlFor("/stays.m3u"), {5s, 5s});
    QVERIFY(result.outcome.error);
    // The blocker is released before the log is checked, so the folder is cleared even if one of
    // those checks fails.
    QVERIFY(blocker.release());
    QCOMPARE(lines.filter(u"Could not delete a temporary"_s).size(), 1);
    QVERIFY2(lines.filter(u"Could not delete a temporary"_s)
                 .first()
                 .startsWith(u"Could not delete a temporary playlist: "_s),
        qPrintable(lines.join(u'\n')));
}

void TestPlaylistDownload::concurrentDownloadsOfOneUrl()
{
    // The first request is answered last, so its rename comes last and wins.
    int served = 0;
    m_server.setHandler([&served](const TestHttpServer::Request &) {
        // The count goes up before it is compared, so the request that arrives first gets 5
        // entries and the next one 7. The different sizes show later which download wrote the
        // cache file.
        Response response = answer(playlist(++served == 1 ? 5 : 7));
        if (served == 1)
            response.headerDelay = 300ms;
        return response;
    });
    const QString url = urlFor("/both.m3u");
    // The first answer is held back for 300 ms, which is the whole of what kQuick allows; with
    // those limits it would time out.
    const zentavo::PlaylistDownloadLimits patient {5s, 5s};
    // Both tasks are created before either is waited for, so the two downloads of one URL overlap.
    // Each has to get its own list in full, and neither may disturb the other's temporary file.
    auto first = zentavo::fetchM3UChannels(url, {}, patient);
    auto second = zentavo::fetchM3UChannels(url, {}, patient);
    const auto secondOutcome = testsupport::runTask(std::move(second), 10s);
    const auto firstOutcome = testsupport::runTask(std::move(first), 10s);
    // The handler refers to a local counter, so it is removed before a failed check can end the
    // function.
    m_server.setHandler({});

    QVERIFY(firstOutcome.succeeded());
    QVERIFY(secondOutcome.succeeded());
    QCOMPARE(firstOutcome.value->size(), 5);
    QCOMPARE(secondOutcome.value->size(), 7);
    QCOMPARE(contentOf(zentavo::_playlistCacheFile(url)), playlist(5));
    QCOMPARE(partFiles(), QStringList());
}

// A cache file counts as fresh for less than six hours: 21,540 seconds still is, 21,600 no longer.
// Time goes on between setting the age and checking it, so the 6 h row is always slightly over the
// limit. A file dated in the future is not fresh, otherwise a wrong clock could keep an old
// playlist in use for a year.
void TestPlaylistDownload::freshness_data()
{
    QTest::addColumn<int>("ageSeconds"); // -1: no cache file
    QTest::addColumn<bool>("fresh");
    QTest::newRow("no file") << -1 << false;
    QTest::newRow("just written") << 0 << true;
    QTest::newRow("5 h 59 min") << (5 * 3600 + 59 * 60) << true;
    QTest::newRow("6 h") << (6 * 3600) << false;
    QTest::newRow("2 days") << (48 * 3600) << false;
    QTest::newRow("1 min in the future") << -60 << false;
    QTest::newRow("1 year in the future") << -(365 * 86400) << false;
}

void TestPlaylistDownload::freshness()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, fresh);
    const QString url = u"http://example.com/fresh/%1.m3u"_s.arg(QTest::currentDataTag());
    if (ageSeconds != -1) {
        const QString path = writeCache(url, playlist(1));
        // Replaces the age of one hour that writeCache() has set. A negative age moves the time
        // into the future.
        setModified(path, QDateTime::currentDateTime().addSecs(-ageSeconds));
    }
    const auto outcome = testsupport::runTask(zentavo::isPlaylistCacheFresh(url), 5s);
    QVERIFY(outcome.succeeded());
    QCOMPARE(*outcome.value, fresh);
}

// Checks which files the cleanup takes: those ending in .part that are more than about an hour
// old, whatever else their name says. A finished cache file stays however old it is.
void TestPlaylistDownload::abandonedDownloadsAreDeleted()
{
    const QDateTime now = QDateTime::currentDateTime();
    struct File {
        QString name;
        int ageMinutes;
        bool deleted;
    };
    const QList<File> files {
        {u"zenta_playlist_0123456789abcdef.m3u.1700000000000000.part"_s, 61, true},
        {u"zenta_playlist_0123456789abcdef.m3u.1700000000000001.part"_s, 59, false},
        {u"anything else.part"_s, 120, true},
        {u".hidden.part"_s, 120, true},
        {u"zenta_playlist_0123456789abcdef.m3u"_s, 600, false},
        {u"notes.part.txt"_s, 600, false},
        {u"new.part"_s, 0, false},
        {u"dated in the future.part"_s, -600, false},
    };
    for (const File &file : files) {
        QFile f(folder() + u'/' + file.name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        setModified(f.fileName(), now.addSecs(-60 * file.ageMinutes));
    }
    // Folders are left alone, and so is what lies below the cache folder.
    QVERIFY(QDir().mkpath(folder() + u"/old.part/inner"_s));
    QFile inner(folder() + u"/old.part/inner/deep.part"_s);
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.close();
    // Two hours old and ending in .part, so only its place in a subfolder can save it.
    setModified(inner.fileName(), now.addSecs(-7200));

    QVERIFY(testsupport::runTask(zentavo::_deleteAbandonedDownloads(folder()), 5s).succeeded());
    // The != between the two flags passes when a file exists and was to stay, or is gone and was
    // to go.
    for (const File &file : files)
        QVERIFY2(QFileInfo::exists(folder() + u'/' + file.name) != file.deleted, qPrintable(file.name));
    QVERIFY(QFileInfo::exists(inner.fileName()));

    // A missing folder is no error.
    QVERIFY(testsupport::runTask(zentavo::_deleteAbandonedDownloads(folder() + u"/missing"_s), 5s).succeeded());
}

// The cleanup is not called here but has to come from an ordinary download, which shows that
// abandoned files disappear in normal use.
void TestPlaylistDownload::downloadStartsTheCleanup()
{
    const QString old = folder() + u"/zenta_playlist_ffffffffffffffff.m3u.1.part"_s;
    const QString recent = folder() + u"/zenta_playlist_ffffffffffffffff.m3u.2.part"_s;
    for (const auto &[path, minutes] : {std::pair {old, 61}, std::pair {recent, 59}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        setModified(path, QDateTime::currentDateTime().addSecs(-60 * minutes));
    }
    m_server.setResponse("/cleanup.m3u", answer(playlist(1)));
    QVERIFY(fetch(urlFor("/cleanup.m3u")).outcome.succeeded());
    // The cleanup may still be running when the download has finished, so the test looks again for
    // up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(old), 5000);
    QVERIFY(QFileInfo::exists(recent));
}

void TestPlaylistDownload::cachedListComesFromMemoryFirst()
{
    m_server.setResponse("/memory.m3u", answer(playlist(6)));
    const QString url = urlFor("/memory.m3u");
    // A successful download fills the memory as well as the file, which is what the rest of this
    // test relies on.
    QVERIFY(fetch(url).outcome.succeeded());
    // No disk access: the list is the one in memory even with the file gone.
    QVERIFY(QFile::remove(zentavo::_playlistCacheFile(url)));
    const auto outcome = testsupport::runTask(zentavo::loadCachedM3UChannels(url), 5s);
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->size(), 6);
    // Only the exact same URL matches.
    const auto other = testsupport::runTask(zentavo::loadCachedM3UChannels(url + u'?'), 5s);
    // A URL without a cached list is no error: the task succeeds and gives an empty list.
    QVERIFY(other.succeeded());
    QVERIFY(other.value->isEmpty());
}

// The same memory as above, but filled by reading a cache file and not by a download, as at a
// start of the player with a playlist on disk.
void TestPlaylistDownload::cacheFileIsParsedOnce()
{
    const QString url = u"http://example.com/parsed-once.m3u"_s;
    const QString path = writeCache(url, playlist(9));
    const auto first = testsupport::runTask(zentavo::loadCachedM3UChannels(url), 5s);
    QVERIFY(first.succeeded());
    QCOMPARE(first.value->size(), 9);
    QCOMPARE(first.value->channelUrl(8), u"http://streams.example/live/u/p/8.ts"_s);
    // The second load does not read the file again.
    QVERIFY(QFile::remove(path));
    const auto second = testsupport::runTask(zentavo::loadCachedM3UChannels(url), 5s);
    QVERIFY(second.succeeded());
    QCOMPARE(second.value->size(), 9);
}

void TestPlaylistDownload::unusableCacheFileGivesNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("folderInstead");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("html") << QByteArray("<html></html>") << false;
    QTest::newRow("header only") << QByteArray("#EXTM3U\n") << false;
    // A folder at the place of the cache file exists but cannot be read as a file, which stands in
    // for a read error.
    QTest::newRow("unreadable: a folder") << QByteArray() << true;
}

void TestPlaylistDownload::unusableCacheFileGivesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, folderInstead);
    const QString url = u"http://example.com/unusable/%1.m3u"_s.arg(QTest::currentDataTag());
    const QString path = zentavo::_playlistCacheFile(url);
    if (folderInstead)
        QVERIFY(QDir().mkpath(path));
    else if (!content.isEmpty())
        writeCache(url, content);
    const auto outcome = testsupport::runTask(zentavo::loadCachedM3UChannels(url), 5s);
    // A cache file that cannot be used is treated like a missing one, so the caller sees an empty
    // list and no error.
    QVERIFY(outcome.succeeded());
    QVERIFY(outcome.value->isEmpty());
    // A file that gives no list is not kept to be parsed again at every start; a folder stays.
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).isDir(), folderInstead);
}

void TestPlaylistDownload::failedDownloadKeepsTheListInMemory()
{
    m_server.setResponse("/kept.m3u", answer(playlist(3)));
    const QString url = urlFor("/kept.m3u");
    QVERIFY(fetch(url).outcome.succeeded());
    m_server.setResponse("/gone.m3u", answer("gone", 404));
    // Another URL fails here. The list loaded before must stay in memory, and since its file is
    // removed next, memory is the only place it can still come from.
    QVERIFY(fetch(urlFor("/gone.m3u")).outcome.error);
    QVERIFY(QFile::remove(zentavo::_playlistCacheFile(url)));
    const auto outcome = testsupport::runTask(zentavo::loadCachedM3UChannels(url), 5s);
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->size(), 3);
}

// Runs the tests with a core application and no display, which is enough for the event loop that
// the server and the downloads need. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlaylistDownload)
#include "tst_playlistdownload.moc"
