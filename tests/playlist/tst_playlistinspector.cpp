/*
 * Drives the built zentavo-m3u program in a child process and checks its exit code, standard
 * output and standard error. Tests put a playlist into a temporary folder with write(), hand its
 * path to run(), and compare the returned Run with what the content should give. init() must have
 * made the folder first, which Qt Test ensures by calling it before each test and each data row.
 * The rows of exitCodes_data() cover success and failures, while the other tests look into the
 * JSON lines and the text summary.
 */
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs the zentavo-m3u command as a user would.
class TestPlaylistInspector : public QObject {
    Q_OBJECT

private slots:
    void init();
    void exitCodes_data();
    void exitCodes();
    void jsonLines();
    void summary();

private:
    struct Run {
        int exitCode;
        QByteArray out, err;
    };
    Run run(const QStringList &args);
    QString write(const QString &name, const QByteArray &bytes);

    // Replaced by init(); dropping the old object deletes its folder, so no playlist carries over
    // into the next test or row.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPlaylistInspector::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

TestPlaylistInspector::Run TestPlaylistInspector::run(const QStringList &args)
{
    QProcess process;
    process.start(testsupport::binDir() + u"/zentavo-m3u"_s, args);
    // Blocks for up to 30 seconds; past that the program is killed, so that a hang cannot stall
    // the whole test run.
    if (!process.waitForFinished(30'000))
        process.kill();
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QString TestPlaylistInspector::write(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir->filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

void TestPlaylistInspector::exitCodes_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QStringList>("extraArgs");
    // The rows expect 0 for a playlist, 1 for a wrong command line, 2 for a file that cannot be
    // read and 3 for content that is no playlist.
    QTest::addColumn<int>("exitCode");
    QTest::newRow("playlist") << QByteArray("#EXTM3U\n#EXTINF:-1,A\nhttp://h/1.ts\n") << QStringList() << 0;
    QTest::newRow("playlist as json") << QByteArray("#EXTM3U\n") << QStringList {u"--json"_s} << 0;
    // The #EXTM3U marker is present but not at the start, so merely finding it somewhere in the
    // file is not enough.
    QTest::newRow("html page") << QByteArray("<html>#EXTM3U</html>") << QStringList() << 3;
    QTest::newRow("html page as json") << QByteArray("<html></html>") << QStringList {u"--json"_s} << 3;
    QTest::newRow("missing file") << QByteArray() << QStringList() << 2;
    QTest::newRow("url without value") << QByteArray("#EXTM3U\n") << QStringList {u"--url"_s} << 1;
}

void TestPlaylistInspector::exitCodes()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, extraArgs);
    QFETCH(int, exitCode);
    const QString path = content.isEmpty() ? m_dir->filePath(u"missing.m3u"_s) : write(u"list.m3u"_s, content);
    // With --url the path goes first, so that the option ends the command line without a value. In
    // the usual order it would take the path as its value.
    const Run result
        = run(extraArgs.contains(u"--url"_s) ? QStringList {path} + extraArgs : extraArgs + QStringList {path});
    QCOMPARE(result.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY(result.out.isEmpty());
        QCOMPARE(result.err.count('\n'), 1);
    }
}

void TestPlaylistInspector::jsonLines()
{
    // Combines a UTF-8 byte order mark, CRLF line ends, a relative stream path and a second entry
    // without attributes.
    const QString path = write(u"list.m3u"_s,
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:-1 tvg-id=\"id1\" tvg-logo=\"http://l/1.png\" group-title=\"Nachrichten\",Das Erste Ü\r\n"
        "streams/1.ts\r\n"
        "#EXTINF:-1,Film\r\n"
        "http://h/movie/u/p/2.mkv\r\n");
    const Run result = run({u"--json"_s, path, u"--url"_s, u"http://h/lists/main.m3u"_s});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // QJsonObject returns its keys sorted, so this list is alphabetical and also catches a field
    // that should not be there.
    QCOMPARE(first.keys(),
        (QStringList {
            u"channelName"_s, u"channelUrl"_s, u"group"_s, u"kind"_s, u"logo"_s, u"searchName"_s, u"tvgId"_s}));
    QCOMPARE(first[u"channelName"_s].toString(), u"Das Erste Ü"_s);
    QCOMPARE(first[u"searchName"_s].toString(), u"das erste ü"_s);
    QCOMPARE(first[u"channelUrl"_s].toString(), u"http://h/lists/streams/1.ts"_s);
    QCOMPARE(first[u"group"_s].toString(), u"Nachrichten"_s);
    QCOMPARE(first[u"logo"_s].toString(), u"http://l/1.png"_s);
    QCOMPARE(first[u"tvgId"_s].toString(), u"id1"_s);
    QCOMPARE(first[u"kind"_s].toString(), u"live"_s);
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(second[u"kind"_s].toString(), u"movie"_s);
    QCOMPARE(second[u"group"_s].toString(), u"Other"_s);
}

void TestPlaylistInspector::summary()
{
    QByteArray text = "#EXTM3U\n";
    // Entries 0 to 5 are live, 6 to 8 movies and 9 to 11 series. The group is i % 4, so G0 holds
    // entries 0, 4 and 8, hence the count of 3 below.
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

QTEST_GUILESS_MAIN(TestPlaylistInspector)
#include "tst_playlistinspector.moc"
