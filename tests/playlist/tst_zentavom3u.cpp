/*
 * Starts the real zentavo-m3u program as a child process and checks its exit code, standard output
 * and standard error. A typical test writes a playlist into a temporary folder or registers it
 * with a loopback HTTP server, passes the path or URL to run(), and compares the Run that comes
 * back. The slots ending in _data supply rows to the slot of the same name. init() renews the
 * folder before every row, but the server lives as long as the test object, so its responses and
 * its list of requests carry over from one row to the next.
 */
#include "m3ureference.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

// Runs the zentavo-m3u command as a user would.
class TestZentavoM3u : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test function and again before each data row, so a row can
    // count files in the folder without seeing those of the row before.
    void init();
    void exitCodes_data();
    void exitCodes();
    void jsonLines();
    void jsonLinesOfHugeEntries_data();
    void jsonLinesOfHugeEntries();
    void endlessFileStopsAtTheDownloadBound();
    void summary();
    void url_data();
    void url();
    void urlAsJson();
    void providerFieldsAsJson();
    void catchupUrls_data();
    void catchupUrls();
    void epg_data();
    void epg();

private:
    // What one finished process left behind. Both streams are kept as raw bytes, so tests can
    // count line ends and compare output exactly before decoding anything.
    struct Run {
        int exitCode;
        QByteArray out, err;
    };
    // dataLimit: the most memory the program may take, in bytes (0: no limit).
    Run run(const QStringList &args, qint64 dataLimit = 0);
    // Creates a file in the test's folder and returns its full path, ready to be used as a program
    // argument.
    QString write(const QString &name, const QByteArray &bytes);

    // Held by pointer because init() swaps in a new folder for each row; a QTemporaryDir removes
    // its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by the tests that download. A path registered by one test still answers in later
    // ones, so a path meant to give a 404 by default must not be registered anywhere.
    testsupport::TestHttpServer m_server;
};

void TestZentavoM3u::init()
{
    // The assignment destroys the previous row's folder together with its playlists and downloads.
    m_dir = std::make_unique<QTemporaryDir>();
    // The port is zero until the server listens, so this happens once and later rows reuse the
    // same port.
    if (!m_server.port())
        QVERIFY(m_server.listen());
}

// Blocks until the program ends or 30 seconds pass, while the event loop keeps turning. Waiting
// with waitForFinished() instead would stop the server in this process from answering, and every
// download test would hang until the timeout.
TestZentavoM3u::Run TestZentavoM3u::run(const QStringList &args, qint64 dataLimit)
{
    QProcess process;
    if (dataLimit > 0) {
        // The modifier runs in the child between fork and exec, so the limit binds the program
        // under test and leaves the test process alone.
        process.setChildProcessModifier([dataLimit] {
            // Soft and hard limit are equal, which keeps the program from raising its own limit
            // back up.
            const rlimit limit {rlim_t(dataLimit), rlim_t(dataLimit)};
            setrlimit(RLIMIT_DATA, &limit);
        });
    }
    // The player's data folder, here a temporary one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps downloads out of the real user's data folder, and lets url() look for them under
    // data/Zentavo in the temporary one.
    environment.insert(u"XDG_DATA_HOME"_s, m_dir->filePath(u"data"_s));
    process.setProcessEnvironment(environment);
    // Waits in the event loop, where the test's own HTTP server answers the program.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(testsupport::binDir() + u"/zentavo-m3u"_s, args);
    // The spy is connected before start(), so even a program that ends at once is noticed. A
    // program that hangs is killed here, and the second wait collects it so that process is not
    // destroyed while it still runs.
    if (!finished.wait(30'000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// The QFile closes on return, which flushes the bytes before a caller can start the program on the
// path. A file of the same name is overwritten.
QString TestZentavoM3u::write(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir->filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

void TestZentavoM3u::exitCodes_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<int>("exitCode");
    // The codes expected in these rows: 0 for a playlist, 1 for wrong arguments, 2 for a file that
    // cannot be read, 3 for a file that is not a playlist. Failures of a URL give 4, see
    // url_data().
    QTest::newRow("playlist") << QByteArray("#EXTM3U\n#EXTINF:-1,A\nhttp://h/1.ts\n") << QStringList() << 0;
    // A header with no entries is still a valid playlist, so the code is 0 even though there is
    // nothing to print.
    QTest::newRow("playlist as json") << QByteArray("#EXTM3U\n") << QStringList {u"--json"_s} << 0;
    // The marker #EXTM3U does appear here, but inside a tag and not at the start, so the content
    // must still be refused.
    QTest::newRow("html page") << QByteArray("<html>#EXTM3U</html>") << QStringList() << 3;
    QTest::newRow("html page as json") << QByteArray("<html></html>") << QStringList {u"--json"_s} << 3;
    QTest::newRow("missing file") << QByteArray() << QStringList() << 2;
    QTest::newRow("url without value") << QByteArray("#EXTM3U\n") << QStringList {u"--url"_s} << 1;
}

void TestZentavoM3u::exitCodes()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, extraArgs);
    QFETCH(int, exitCode);
    // An empty content column means that no file is written; init() has just emptied the folder,
    // so missing.m3u cannot exist.
    const QString path = content.isEmpty() ? m_dir->filePath(u"missing.m3u"_s) : write(u"list.m3u"_s, content);
    // The order matters for --url: placed last it has no value, which is the case under test.
    // Placed before the path it would take the path as its value, and the row would test something
    // else.
    const Run result
        = run(extraArgs.contains(u"--url"_s) ? QStringList {path} + extraArgs : extraArgs + QStringList {path});
    QCOMPARE(result.exitCode, exitCode);
    // A failure must leave standard output empty, so that a script reading it never takes half a
    // result for a whole one, and must explain itself in exactly one line.
    if (exitCode != 0) {
        QVERIFY(result.out.isEmpty());
        QCOMPARE(result.err.count('\n'), 1);
    }
}

void TestZentavoM3u::jsonLines()
{
    // Packs several input quirks into one list: a UTF-8 byte order mark, CRLF line ends, a
    // backslash inside an attribute, a non-ASCII name and a relative stream address. The second
    // entry has no attributes, to show the defaults.
    const QString path = write(u"list.m3u"_s,
        "\xEF\xBB\xBF#EXTM3U tvg-shift=\"1\"\r\n"
        "#EXTINF:-1 tvg-id=\"id1\" tvg-name=\"Erste \\ ARD\" tvg-shift=\"-2.5\" tvg-logo=\"http://l/1.png\" "
        "group-title=\"Nachrichten\",Das Erste Ü\r\n"
        "streams/1.ts\r\n"
        "#EXTINF:-1,Film\r\n"
        "http://h/movie/u/p/2.mkv\r\n");
    const Run result = run({u"--json"_s, path, u"--url"_s, u"http://h/lists/main.m3u"_s});
    QCOMPARE(result.exitCode, 0);
    // The output ends in a newline; without trimmed() the split would yield a third, empty item.
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // QJsonObject returns its keys sorted, so this list must stay in alphabetical order. The
    // comparison is exact: a field added to or removed from the JSON has to be changed here too.
    QCOMPARE(first.keys(),
        (QStringList {u"catchup"_s, u"channelName"_s, u"channelNumber"_s, u"channelUrl"_s, u"group"_s, u"groups"_s,
            u"headers"_s, u"kind"_s, u"logo"_s, u"searchName"_s, u"tvgId"_s, u"tvgName"_s, u"tvgShiftMinutes"_s}));
    QCOMPARE(first[u"channelName"_s].toString(), u"Das Erste Ü"_s);
    QCOMPARE(first[u"searchName"_s].toString(), u"das erste ü"_s);
    QCOMPARE(first[u"channelUrl"_s].toString(), u"http://h/lists/streams/1.ts"_s);
    QCOMPARE(first[u"group"_s].toString(), u"Nachrichten"_s);
    QCOMPARE(first[u"logo"_s].toString(), u"http://l/1.png"_s);
    QCOMPARE(first[u"tvgId"_s].toString(), u"id1"_s);
    QCOMPARE(first[u"kind"_s].toString(), u"live"_s);
    QCOMPARE(first[u"tvgName"_s].toString(), u"Erste \\ ARD"_s);
    // The shift is given in hours and printed in minutes: -2.5 * 60 = -150. The default of -1
    // makes a missing or non-numeric field fail, where toInt()'s usual 0 could pass for a real
    // shift.
    QCOMPARE(first[u"tvgShiftMinutes"_s].toInt(-1), -150);
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(second[u"tvgName"_s].toString(), QString());
    // This entry has no tvg-shift of its own, so the header's 1 hour applies: 60 minutes. The
    // first entry shows that an entry's own value replaces the header's and is not added to it,
    // which would give -90.
    QCOMPARE(second[u"tvgShiftMinutes"_s].toInt(-1), 60);
    QCOMPARE(second[u"kind"_s].toString(), u"movie"_s);
    // An entry without a category is filed under the fixed name Other.
    QCOMPARE(second[u"group"_s].toString(), u"Other"_s);
}

void TestZentavoM3u::jsonLinesOfHugeEntries_data()
{
    // The display name: a prefix, then one byte many times, read as one character each.
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<char>("byte");
    QTest::addColumn<QChar>("character");
    QTest::addColumn<qsizetype>("count");
    // The prefix holds a quote, a backslash and a tab, which JSON must escape, so the row also
    // covers escaping in a huge field.
    QTest::newRow("32 MB name") << QByteArray("A\"\\\t") << 'n' << QChar(u'n') << qsizetype(32 << 20);
    // The byte 0xFF can never occur in UTF-8, so each one decodes to U+FFFD. That character takes
    // three bytes in UTF-8, so 16 MB of input would grow to 48 MB if it were encoded again as a
    // whole.
    QTest::newRow("16 MB of malformed UTF-8") << QByteArray() << '\xff' << QChar(0xFFFD) << qsizetype(16 << 20);
}

// Entries of tens of megabytes stream out as JSON: each field goes out from the parsed text,
// without copies of the whole entry in other encodings. Copies took the program past 350 MB.
void TestZentavoM3u::jsonLinesOfHugeEntries()
{
    QFETCH(QByteArray, prefix);
    QFETCH(char, byte);
    QFETCH(QChar, character);
    QFETCH(qsizetype, count);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space up front, and is slow on such sizes.
    const qint64 dataLimit = 0;
    // Cuts the name to 4 MiB and 2 MiB. The expected name below is built from the reduced count,
    // so the comparisons still hold.
    count /= 8;
#else
    // 256 MiB leaves room for the 32 MiB file and the parsed text, but lies below the 350 MB that
    // whole-entry copies needed, so bringing such copies back makes this test fail.
    const qint64 dataLimit = 256 << 20;
#endif
    const Run result = run({u"--json"_s,
                               write(u"huge.m3u"_s,
                                   "#EXTM3U\n#EXTINF:-1 group-title=\"G\"," + prefix + QByteArray(count, byte)
                                       + "\nhttp://h/1.ts\n")},
        dataLimit);
    // Shows the program's own message on failure; a run stopped by the memory limit would
    // otherwise give no more than a number.
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // One entry is one line, however long: a line end inside the JSON would break readers that
    // split on newlines.
    QCOMPARE(result.out.count('\n'), 1);
    QJsonParseError error;
    const QJsonObject entry = QJsonDocument::fromJson(result.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The name is kept to its first kilobyte (the parser's cap on a text field).
    const QString name = m3ureference::cutToBytes(QString::fromUtf8(prefix) + QString(count, character), 1024);
    QCOMPARE(entry[u"channelName"_s].toString(), name);
    QCOMPARE(entry[u"searchName"_s].toString(), name.toLower());
    QCOMPARE(entry[u"channelUrl"_s].toString(), u"http://h/1.ts"_s);
}

// /dev/zero read as a playlist stops at the bound of a download, with its message, before
// it can take more memory than that: it used to read on to 3 GiB, doubling its buffer, and die
// of std::bad_alloc under a memory limit.
void TestZentavoM3u::endlessFileStopsAtTheDownloadBound()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves terabytes of address space: no memory limit can be set");
#endif
    // The limit of 3 GiB lies above the 2 GiB bound, so a program that stops at the bound ends
    // with its message, and one that reads on runs out of memory. The cast comes before the shift
    // because 3 << 30 does not fit an int.
    const Run result = run({u"/dev/zero"_s}, qint64(3) << 30);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err, QByteArray("The playlist is larger than 2 GiB, the most the player takes.\n"));
    QVERIFY(result.out.isEmpty());
}

void TestZentavoM3u::summary()
{
    // Twelve entries: 0 to 5 are live, 6 to 8 movies, 9 to 11 series, told apart by the folder in
    // the address. The category is i % 4, so G0 holds entries 0, 4 and 8, which gives the count of
    // 3 checked below.
    QByteArray text = "#EXTM3U\n";
    for (int i = 0; i < 12; ++i)
        text += "#EXTINF:-1 group-title=\"G" + QByteArray::number(i % 4) + "\",N\nhttp://h/"
            + (i < 6        ? "live"
                    : i < 9 ? "movie"
                            : "series")
            + "/" + QByteArray::number(i) + ".ts\n";
    const Run result = run({write(u"list.m3u"_s, text)});
    QCOMPARE(result.exitCode, 0);
    const QString out = QString::fromUtf8(result.out);
    QVERIFY2(out.contains(u"Entries: 12\n  live: 6\n  movie: 3\n  series: 3\nCategories: 4\n"_s), qPrintable(out));
    QVERIFY2(out.contains(u"  3  G0\n"_s), qPrintable(out));
}

void TestZentavoM3u::url_data()
{
    QTest::addColumn<QByteArray>("path"); // empty: not a URL of the server
    QTest::addColumn<QString>("address"); // used when path is empty
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("stderrLines");

    // The stderr column lists the progress lines in order, followed on failure by the reason. They
    // are compared exactly, so a changed wording or an extra progress step shows up here.
    QTest::newRow("playlist") << QByteArray("/list.m3u") << QString() << 0
                              << QStringList {u"Downloading playlist..."_s, u"Organizing channels..."_s};
    // The body is just over 2.5 MiB, so progress passes 1 MB and 2 MB but never reaches 3.
    QTest::newRow("large playlist") << QByteArray("/large.m3u") << QString() << 0
                                    << QStringList {u"Downloading playlist..."_s, u"Downloading playlist... 1 MB"_s,
                                           u"Downloading playlist... 2 MB"_s, u"Organizing channels..."_s};
    QTest::newRow("404") << QByteArray("/missing.m3u") << QString() << 4
                         << QStringList {u"Downloading playlist..."_s, u"Playlist download failed (HTTP 404)."_s};
    // The download itself succeeds and the content is refused afterwards, hence the Organizing
    // line before the error. The code is 4, where the same kind of page in a local file gives 3.
    QTest::newRow("html page") << QByteArray("/page.html") << QString() << 4
                               << QStringList {u"Downloading playlist..."_s, u"Organizing channels..."_s,
                                      u"The URL did not return a valid M3U playlist."_s};
    // The scheme is refused before any connection is made; url() checks that the server received
    // no request.
    QTest::newRow("ftp") << QByteArray() << u"ftp://127.0.0.1/list.m3u"_s << 4
                         << QStringList {u"Downloading playlist..."_s, u"This playlist has an invalid URL."_s};
}

void TestZentavoM3u::url()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, address);
    QFETCH(int, exitCode);
    QFETCH(QStringList, stderrLines);
    QByteArray large = "#EXTM3U\n";
    // 2'621'440 bytes are 2.5 * 1024 * 1024. The loop overshoots by less than one entry, so the
    // size stays well short of 3 MiB. Using the current size as the file name gives each entry a
    // different address.
    while (large.size() < 2'621'440)
        large += "#EXTINF:-1 group-title=\"G\",Channel\nhttp://h/live/" + QByteArray::number(large.size()) + ".ts\n";
    testsupport::TestHttpServer::Response list;
    list.body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\nhttp://h/live/1.ts\n";
    m_server.setResponse("/list.m3u", list);
    testsupport::TestHttpServer::Response largeList;
    largeList.body = large;
    largeList.pieceSize = 256 * 1024;
    m_server.setResponse("/large.m3u", largeList);
    testsupport::TestHttpServer::Response page;
    page.body = "<html><body>Sign in</body></html>";
    m_server.setResponse("/page.html", page);
    const QString target = path.isEmpty() ? address : m_server.url(QString::fromLatin1(path)).toString();
    // The server also remembers the requests of earlier rows and tests, so the check at the end
    // compares the difference and not the total.
    const int requestsBefore = int(m_server.requests().size());

    const Run result = run({target});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(result.err).split(u'\n', Qt::SkipEmptyParts), stderrLines);
    if (exitCode == 0) {
        QVERIFY(result.out.startsWith("Entries: "));
        // The download went where the player keeps it.
        const QDir cache(m_dir->filePath(u"data/Zentavo"_s));
        // Exactly one, because the folder is new for this row. The name is matched by pattern, as
        // the middle part is chosen by the program.
        QCOMPARE(cache.entryList({u"zenta_playlist_*.m3u"_s}, QDir::Files).size(), 1);
        // A .part file left here would mean that the finished download was copied or abandoned
        // instead of being moved to its final name.
        QCOMPARE(cache.entryList({u"*.part"_s}, QDir::Files).size(), 0);
    } else {
        QVERIFY(result.out.isEmpty());
    }
    // One request per run: a failed download, such as the 404, must not be tried again.
    QCOMPARE(int(m_server.requests().size()) - requestsBefore, path.isEmpty() ? 0 : 1);
}

void TestZentavoM3u::urlAsJson()
{
    testsupport::TestHttpServer::Response list;
    list.body = "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",One\nstreams/1.ts\n#EXTINF:-1,Two\nhttp://h/series/2.mkv\n";
    // The body travels compressed, so this run also shows that the parser gets the decoded text
    // and not the gzip bytes.
    list.encoding = testsupport::TestHttpServer::Encoding::gzip;
    m_server.setResponse("/lists/main.m3u", list);
    const Run result = run({u"--json"_s, m_server.url(u"/lists/main.m3u"_s).toString()});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // Relative entries resolve against the playlist's URL, as in the player.
    QCOMPARE(first[u"channelUrl"_s].toString(), m_server.url(u"/lists/streams/1.ts"_s).toString());
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object()[u"kind"_s].toString(), u"series"_s);
    // A URL goes with no --url.
    QCOMPARE(run({m_server.url(u"/lists/main.m3u"_s).toString(), u"--url"_s, u"http://x/"_s}).exitCode, 1);
}

namespace {

// Builds a guide with one channel and two programmes that follow each other. The second is written
// with offset +0100: 14:00 to 16:00 there is 13:00 to 15:00 UTC, so it starts just as the first
// one ends, and a reader that ignored offsets would leave a gap of an hour.
QByteArray guideXml(const QByteArray &channelId, const QByteArray &displayName, const QByteArray &title)
{
    return "<?xml version=\"1.0\"?>\n<tv><channel id=\"" + channelId + "\"><display-name>" + displayName
        + "</display-name></channel>"
          "<programme start=\"20260110120000 +0000\" stop=\"20260110130000 +0000\" channel=\"" + channelId + "\"><title>"
        + title + "</title></programme>"
          "<programme start=\"20260110140000 +0100\" stop=\"20260110160000 +0100\" channel=\"" + channelId + "\"><title>"
        + title + " later</title></programme></tv>\n";
}

// What --epg prints for an entry: null, or now and next of guideXml().
QByteArray epgLine(const QString &name, const QString &channelId = {}, const QString &title = {})
{
    // Times are expected in UTC with a Z, whatever offset the guide used.
    const auto programme = [](const char *start, const char *stop, const QString &title) {
        return QJsonObject {{u"start"_s, QString::fromLatin1(start)}, {u"stop"_s, QString::fromLatin1(stop)}, {u"title"_s, title}};
    };
    // An entry without a guide channel still gets its line, with null in the three other fields,
    // so output lines match playlist entries one to one.
    const bool matched = !channelId.isEmpty();
    const QJsonObject line {
        {u"name"_s, name},
        {u"guideChannel"_s, matched ? QJsonValue(channelId) : QJsonValue()},
        {u"now"_s, matched ? QJsonValue(programme("2026-01-10T12:00:00Z", "2026-01-10T13:00:00Z", title)) : QJsonValue()},
        {u"next"_s, matched ? QJsonValue(programme("2026-01-10T13:00:00Z", "2026-01-10T15:00:00Z", title + u" later"_s))
                            : QJsonValue()},
    };
    // The program's line is compared byte for byte, so this relies on the compact form and on the
    // sorted keys of QJsonObject: guideChannel, name, next, now.
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

} // namespace

// The fields of provider playlists in the JSON lines: the entry's own headers as they will be
// sent, every category in order, the channel number, the catch-up declaration.
void TestZentavoM3u::providerFieldsAsJson()
{
    // A has no catchup attribute and takes the header's, B overrides it in part, and C names a
    // mode that does not exist.
    const QString path = write(u"list.m3u"_s,
        "#EXTM3U catchup=\"shift\" catchup-days=\"3\"\n"
        "#EXTINF:-1 tvg-chno=\"101\" group-title=\"News;Sports\",A\n"
        "#EXTVLCOPT:http-user-agent=VLC/3.0\n"
        "http://h/1.ts|Referer=http%3A%2F%2Fr%2F\n"
        "#EXTINF:-1 catchup=\"default\" catchup-source=\"http://a/{utc}\" catchup-days=\"40\",B\n"
        "#EXTGRP:Films\n"
        "http://h/2.ts\n"
        "#EXTINF:-1 catchup=\"unknown\",C\n"
        "http://h/3.ts\n");
    const Run result = run({u"--json"_s, path});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject a = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(a[u"channelUrl"_s].toString(), u"http://h/1.ts"_s);
    // The two headers come from different places: the user agent from the #EXTVLCOPT line, the
    // referer from the part after the pipe, percent-decoded. Neither may remain in channelUrl.
    QCOMPARE(
        a[u"headers"_s].toObject(), (QJsonObject {{u"User-Agent"_s, u"VLC/3.0"_s}, {u"Referer"_s, u"http://r/"_s}}));
    QCOMPARE(a[u"groups"_s].toArray(), (QJsonArray {u"News"_s, u"Sports"_s}));
    QCOMPARE(a[u"group"_s].toString(), u"News"_s);
    QCOMPARE(a[u"channelNumber"_s].toString(), u"101"_s);
    QCOMPARE(
        a[u"catchup"_s].toObject(), (QJsonObject {{u"mode"_s, u"shift"_s}, {u"days"_s, 3}, {u"source"_s, QString()}}));
    const QJsonObject b = QJsonDocument::fromJson(lines[1]).object();
    // Headers belong to a single entry: those of A must not leak into the next one.
    QCOMPARE(b[u"headers"_s].toObject(), QJsonObject());
    // The #EXTGRP line supplies the category when the entry has no group-title.
    QCOMPARE(b[u"groups"_s].toArray(), (QJsonArray {u"Films"_s}));
    QCOMPARE(b[u"channelNumber"_s].toString(), QString());
    // Days out of range count as absent: the header's apply.
    QCOMPARE(b[u"catchup"_s].toObject(),
        (QJsonObject {{u"mode"_s, u"default"_s}, {u"days"_s, 3}, {u"source"_s, u"http://a/{utc}"_s}}));
    const QJsonObject c = QJsonDocument::fromJson(lines[2]).object();
    // An unknown mode switches catch-up off for the entry; it does not fall back to the header's
    // shift.
    QCOMPARE(c[u"catchup"_s].toObject(), QJsonObject());
}

// The URL opened for a programme, against fixed times: the programme 12:00-13:30 UTC on
// 10 January 2026 (1768046400-1768051800, 5400 s), seen at 08:00 the next day (1768118400,
// 72000 s after its start).
void TestZentavoM3u::catchupUrls_data()
{
    QTest::addColumn<QByteArray>("header"); // the #EXTM3U line's attributes
    QTest::addColumn<QByteArray>("attributes"); // the entry's
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");
    const QString start = u"2026-01-10T12:00:00Z"_s;
    QTest::newRow("default: every placeholder")
        << QByteArray()
        << QByteArray(
               R"(catchup="default" catchup-source="http://a/{utc}/{utcend}/{start}/{end}/{lutc}/{duration}/{offset}")")
        << QByteArray("http://h/1.ts") << start
        << u"http://a/1768046400/1768051800/1768046400/1768051800/1768118400/5400/72000"_s;
    QTest::newRow("default: dollar placeholders")
        << QByteArray()
        << QByteArray(
               R"(catchup="default" catchup-source="http://a/${start}-${end}?t=${timestamp}&o=${offset}&d=${duration}")")
        << QByteArray("http://h/1.ts") << start << u"http://a/1768046400-1768051800?t=1768118400&o=72000&d=5400"_s;
    // Divisors round down: 5400 / 60 = 90, and from 12:05:09 to 08:00 the next day is 71691 s,
    // which divided by 3600 gives 19.
    QTest::newRow("default: date parts and divisors")
        << QByteArray()
        << QByteArray(
               R"(catchup="default" catchup-source="http://a/{Y}-{m}-{d}/{H}{M}{S}/{duration:60}/{offset:3600}")")
        << QByteArray("http://h/1.ts") << u"2026-01-10T12:05:09Z"_s << u"http://a/2026-01-10/120509/90/19"_s;
    QTest::newRow("append") << QByteArray() << QByteArray(R"(catchup="append" catchup-source="?utc={utc}&lutc={lutc}")")
                            << QByteArray("http://h/live/1.m3u8") << start
                            << u"http://h/live/1.m3u8?utc=1768046400&lutc=1768118400"_s;
    QTest::newRow("shift") << QByteArray() << QByteArray(R"(catchup="shift")") << QByteArray("http://h/live/1.m3u8")
                           << start << u"http://h/live/1.m3u8?utc=1768046400&lutc=1768118400"_s;
    // The address already has a query, so the times are joined with & where the row before needs a
    // question mark.
    QTest::newRow("shift onto a query") << QByteArray() << QByteArray(R"(catchup="shift")")
                                        << QByteArray("http://h/1.m3u8?token=x") << start
                                        << u"http://h/1.m3u8?token=x&utc=1768046400&lutc=1768118400"_s;
    // The flussonic rows replace the last part of the path and keep the query, so the access token
    // survives. MPEG-TS carries just the start; HLS carries start and duration.
    QTest::newRow("flussonic MPEG-TS") << QByteArray() << QByteArray(R"(catchup="flussonic")")
                                       << QByteArray("http://f:8080/ch1/mpegts?token=t") << start
                                       << u"http://f:8080/ch1/timeshift_abs-1768046400.ts?token=t"_s;
    QTest::newRow("flussonic HLS") << QByteArray() << QByteArray(R"(catchup="flussonic")")
                                   << QByteArray("http://f/ch1/index.m3u8?token=t") << start
                                   << u"http://f/ch1/index-1768046400-5400.m3u8?token=t"_s;
    QTest::newRow("flussonic HLS of another list")
        << QByteArray() << QByteArray(R"(catchup="flussonic-hls")") << QByteArray("http://f/a/b/mono.m3u8") << start
        << u"http://f/a/b/mono-1768046400-5400.m3u8"_s;
    QTest::newRow("flussonic-ts of an HLS URL")
        << QByteArray() << QByteArray(R"(catchup="flussonic-ts")") << QByteArray("http://f/ch1/index.m3u8") << start
        << u"http://f/ch1/timeshift_abs-1768046400.ts"_s;
    // The path becomes timeshift/user/pass, then the length in minutes (5400 / 60 = 90), the start
    // as date:hour-minute, and the stream's own file name.
    QTest::newRow("xc, MPEG-TS") << QByteArray() << QByteArray(R"(catchup="xc")")
                                 << QByteArray("http://x:8080/live/user/pass/1477.ts") << start
                                 << u"http://x:8080/timeshift/user/pass/90/2026-01-10:12-00/1477.ts"_s;
    QTest::newRow("xc, HLS, without live/")
        << QByteArray() << QByteArray(R"(catchup-type="xc")") << QByteArray("http://x/user/pass/1477.m3u8") << start
        << u"http://x/timeshift/user/pass/90/2026-01-10:12-00/1477.m3u8"_s;
    QTest::newRow("xc with its own source")
        << QByteArray() << QByteArray(R"(catchup="xc" catchup-source="http://s/{utc}")")
        << QByteArray("http://x/live/u/p/1.ts") << start << u"http://s/1768046400"_s;
    QTest::newRow("the header's default")
        << QByteArray(R"(catchup="append" catchup-source="&s={utc}" catchup-days="2")") << QByteArray()
        << QByteArray("http://h/1.ts?a=1") << start << u"http://h/1.ts?a=1&s=1768046400"_s;
    // An entry that names its own mode does not inherit the header's source; otherwise &s= would
    // turn up in the result.
    QTest::newRow("the entry's mode over the header's, without its source")
        << QByteArray(R"(catchup="append" catchup-source="&s={utc}")") << QByteArray(R"(catchup="shift")")
        << QByteArray("http://h/1.ts") << start << u"http://h/1.ts?utc=1768046400&lutc=1768118400"_s;
    QTest::newRow("unknown mode: live") << QByteArray()
                                        << QByteArray(R"(catchup="vod" catchup-source="http://a/{utc}")")
                                        << QByteArray("http://h/1.ts") << start << u"http://h/1.ts"_s;
    QTest::newRow("unknown placeholder: live")
        << QByteArray() << QByteArray(R"(catchup="default" catchup-source="http://a/{now}")")
        << QByteArray("http://h/1.ts") << start << u"http://h/1.ts"_s;
    QTest::newRow("not an xc URL: live") << QByteArray() << QByteArray(R"(catchup="xc")")
                                         << QByteArray("http://h/streams/one.ts") << start
                                         << u"http://h/streams/one.ts"_s;
    // One day of archive reaches back to 10 January 08:00. The programme started 44 hours before
    // the fixed time, so the live address is expected.
    QTest::newRow("outside the window: live")
        << QByteArray() << QByteArray(R"(catchup="shift" timeshift="1")") << QByteArray("http://h/1.ts")
        << u"2026-01-09T12:00:00Z"_s << u"http://h/1.ts"_s;
    // With 31 refused, the default of 7 days applies. The start lies 5 days and 20 hours back and
    // is still inside it.
    QTest::newRow("days out of range count as absent (7)")
        << QByteArray() << QByteArray(R"(catchup="shift" catchup-days="31")") << QByteArray("http://h/1.ts")
        << u"2026-01-05T12:00:00Z"_s << u"http://h/1.ts?utc=1767614400&lutc=1768118400"_s;
    // It runs from 07:30 to 09:00 and the clock says 08:00, so its end is still to come; utc lies
    // 1800 s before lutc.
    QTest::newRow("a programme on air plays from its start")
        << QByteArray() << QByteArray(R"(catchup="shift")") << QByteArray("http://h/1.ts") << u"2026-01-11T07:30:00Z"_s
        << u"http://h/1.ts?utc=1768116600&lutc=1768118400"_s;
    QTest::newRow("the pipe suffix is not part of it")
        << QByteArray() << QByteArray(R"(catchup="shift")") << QByteArray("http://h/1.ts|User-Agent=x") << start
        << u"http://h/1.ts?utc=1768046400&lutc=1768118400"_s;
}

void TestZentavoM3u::catchupUrls()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, url);
    QFETCH(QString, start);
    QFETCH(QString, expected);
    const QString path = write(u"list.m3u"_s,
        "#EXTM3U " + header + "\n#EXTINF:-1,Other\nhttp://h/other.ts\n#EXTINF:-1 " + attributes + ",A\n" + url + "\n");
    const QDateTime begin = QDateTime::fromString(start, Qt::ISODate);
    // --at fixes the current time, without which lutc, offset and the archive window would change
    // with every run.
    const Run result = run({u"--catchup"_s, u"1"_s, u"--start"_s, start, u"--end"_s,
        begin.addSecs(5400).toString(Qt::ISODate), u"--at"_s, u"2026-01-11T08:00:00Z"_s, path});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(QString::fromUtf8(result.out.trimmed()), expected);
    // Where the live stream plays, one line says why.
    const bool live = expected == QString::fromUtf8(url).section(u'|', 0, 0);
    QCOMPARE(result.err.count('\n'), live ? 1 : 0);
}

void TestZentavoM3u::epg_data()
{
    QTest::addColumn<QByteArray>("header"); // the playlist's first line
    QTest::addColumn<QStringList>("extraArgs"); // %1: the server's origin, %2: the test's folder
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("requests"); // paths the server was asked for

    // One matches by tvg-id. Two has no id and matches by name regardless of case: SECOND channel
    // against Second Channel. Three has an id found in no guide, so its line holds nulls.
    const QByteArrayList both {epgLine(u"One"_s, u"one.tv"_s, u"First"_s), epgLine(u"Two"_s, u"two.tv"_s, u"Second"_s),
                               epgLine(u"Three"_s)};
    QTest::newRow("header URLs, relative and absolute, gzip file and gzip encoding")
        << QByteArray("#EXTM3U x-tvg-url=\"guides/one.xml.gz,%1/two.xml\"") << QStringList {u"--url"_s, u"%1/lists/list.m3u"_s}
        << both << QStringList {u"/lists/guides/one.xml.gz"_s, u"/two.xml"_s};
    QTest::newRow("url-tvg in another case, several attributes")
        << QByteArray("#EXTM3U URL-TVG=\"%1/lists/guides/one.xml.gz\" tvg-url=\"%1/two.xml\"") << QStringList() << both
        << QStringList {u"/lists/guides/one.xml.gz"_s, u"/two.xml"_s};
    // missing.xml answers 404, so One loses its programmes, while Two keeps its own and the exit
    // code stays 0.
    QTest::newRow("a failing guide leaves the others")
        << QByteArray("#EXTM3U x-tvg-url=\"%1/missing.xml,%1/two.xml\"") << QStringList()
        << QByteArrayList {epgLine(u"One"_s), epgLine(u"Two"_s, u"two.tv"_s, u"Second"_s), epgLine(u"Three"_s)}
        << QStringList {u"/missing.xml"_s, u"/two.xml"_s};
    // The empty request list is the point of this row: with --guide the header's two.xml must not
    // be fetched at all.
    QTest::newRow("--guide files instead of the header's")
        << QByteArray("#EXTM3U x-tvg-url=\"%1/two.xml\"") << QStringList {u"--guide"_s, u"%2/local.xml"_s}
        << QByteArrayList {epgLine(u"One"_s, u"one.tv"_s, u"Local"_s), epgLine(u"Two"_s), epgLine(u"Three"_s)}
        << QStringList();
    // Without --url a relative guide address resolves against the playlist's folder, where epg()
    // has put local.xml.
    QTest::newRow("header URL relative to the playlist file")
        << QByteArray("#EXTM3U x-tvg-url=\"local.xml\"") << QStringList()
        << QByteArrayList {epgLine(u"One"_s, u"one.tv"_s, u"Local"_s), epgLine(u"Two"_s), epgLine(u"Three"_s)}
        << QStringList();
    QTest::newRow("no guide") << QByteArray("#EXTM3U") << QStringList()
                              << QByteArrayList {epgLine(u"One"_s), epgLine(u"Two"_s), epgLine(u"Three"_s)}
                              << QStringList();
}

// --epg fetches the playlist's guides from a loopback server and prints now and next per entry.
void TestZentavoM3u::epg()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, extraArgs);
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, requests);
    const QString origin = m_server.url(QString()).toString();

    testsupport::TestHttpServer::Response gzipFile;
    // Here the file itself is gzip, announced by its type, so the program has to unpack it. For
    // two.xml below the compression belongs to the HTTP transfer.
    gzipFile.body = testsupport::TestHttpServer::gzip(guideXml("one.tv", "Number One", "First"));
    gzipFile.headers = {{"Content-Type", "application/gzip"}};
    m_server.setResponse("/lists/guides/one.xml.gz", gzipFile);
    testsupport::TestHttpServer::Response encoded;
    encoded.body = guideXml("two.tv", "Second Channel", "Second");
    encoded.encoding = testsupport::TestHttpServer::Encoding::gzip;
    m_server.setResponse("/two.xml", encoded);
    m_server.setResponse("/missing.xml", testsupport::TestHttpServer::Response::withBody("Not found", 404));
    write(u"local.xml"_s, guideXml("one.tv", "One", "Local"));

    const QByteArray playlist = header.replace("%1", origin.toUtf8())
        + "\n#EXTINF:-1 tvg-id=\"one.tv\",One\nhttp://h/live/1.ts\n"
          "#EXTINF:-1 tvg-name=\"SECOND channel\",Two\nhttp://h/live/2.ts\n"
          "#EXTINF:-1 tvg-id=\"three.tv\",Three\nhttp://h/live/3.ts\n";
    // 12:30 UTC falls within the first programme of guideXml(), so that one is now and the one
    // called later is next.
    QStringList args {u"--epg"_s, u"--at"_s, u"2026-01-10T12:30:00Z"_s, write(u"list.m3u"_s, playlist)};
    for (const QString &arg : std::as_const(extraArgs))
        args.append(QString(arg).replace(u"%1"_s, origin).replace(u"%2"_s, m_dir->path()));
    // Forgets the requests of earlier rows, so that the list compared below belongs to this run
    // alone.
    m_server.clearRequests();

    const Run result = run(args);
    QCOMPARE(result.exitCode, 0);
    // The output ends in a newline, so the split yields one empty item after the last line; the
    // expected list gets the same.
    QCOMPARE(result.out.split('\n'), lines + QByteArrayList {QByteArray()});
    QStringList asked;
    for (const auto &request : m_server.requests())
        asked.append(QString::fromUtf8(request.path()));
    // The order counts as well: guides are requested in the order in which the header names them.
    QCOMPARE(asked, requests);
}

// Creates a QCoreApplication, whose event loop run() and the server need, without requiring a
// display. The .moc file is included below because a class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestZentavoM3u)
#include "tst_zentavom3u.moc"
