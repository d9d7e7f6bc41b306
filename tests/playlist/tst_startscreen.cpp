/*
 * Checks the sequence of status texts a StartScreenState goes through while it opens a playlist
 * from a local HTTP server or from disk. initTestCase() prepares the server responses, the local
 * file and the entry count, which opens_data() then builds into its addresses and expected texts.
 * opens() records each row's texts through statusesOf(), and laterOpenWins() overlaps two requests
 * on one state. The server runs inside the test, so waiting has to keep the event loop going.
 */
#include "testhttpserver.h"
#include "testsupport.h"

#include "ui/startscreenstate.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::TestHttpServer;

// The start screen opens playlists by file path or by http(s) URL and shows what happens.
class TestStartScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void opens_data();
    void opens();
    void laterOpenWins();

private:
    // Every status the screen showed while opening text, until it is no longer busy.
    QStringList statusesOf(StartScreenState &state, const QString &text);

    QTemporaryDir m_dir;
    TestHttpServer m_server;
    // Counts the entries written to the large playlist, so that the expected "%1 entries" text
    // follows from the generated data.
    int m_entries = 0;
};

void TestStartScreen::initTestCase()
{
    QVERIFY(m_dir.isValid());
    testsupport::useDataFolder(m_dir.filePath(u"data"_s));
    QVERIFY(m_server.listen());
    QByteArray large = "#EXTM3U\n";
    // Stops just past 1,200,000 bytes: enough to pass one megabyte and show "1 MB" once, too
    // little to reach a second.
    for (; large.size() < 1'200'000; ++m_entries)
        large += "#EXTINF:-1,Channel\nhttp://h/live/" + QByteArray::number(m_entries) + ".ts\n";
    TestHttpServer::Response list;
    list.body = large;
    list.pieceSize = 128 * 1024;
    m_server.setResponse("/list.m3u", list);
    TestHttpServer::Response missing;
    missing.status = 404;
    m_server.setResponse("/missing.m3u", missing);
    // The file is closed and flushed when this object goes out of scope, before a test reads it.
    QFile file(m_dir.filePath(u"local.m3u"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a.ts\n#EXTINF:-1,B\nhttp://h/b.ts\n");
}

QStringList TestStartScreen::statusesOf(StartScreenState &state, const QString &text)
{
    QStringList statuses;
    // Connected before open(), because a status may be set during that call. Each signal adds an
    // entry even if the text is unchanged, so a repeated notification makes the comparison fail.
    const auto connection = connect(&state, &StartScreenState::changed, this, [&] { statuses.append(state.status()); });
    state.open(text);
    // On a timeout the extra entry makes the list differ from the expected one, which shows the
    // hang in the test output.
    if (!QTest::qWaitFor([&state] { return !state.busy(); }, 20'000))
        statuses.append(u"(still busy)"_s);
    // The lambda refers to the local list, while the state lives on in the caller, so the
    // connection must end here.
    disconnect(connection);
    return statuses;
}

void TestStartScreen::opens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("statuses");
    const QString url = m_server.url(u"/list.m3u"_s).toString();
    // The blanks around the address check that surrounding white space is ignored.
    QTest::newRow("download") << u"  %1 "_s.arg(url)
                              << QStringList {u"Downloading playlist..."_s, u"Downloading playlist... 1 MB"_s,
                                     u"Organizing channels..."_s, u"%1 entries"_s.arg(m_entries)};
    QTest::newRow("download fails") << m_server.url(u"/missing.m3u"_s).toString()
                                    << QStringList {
                                           u"Downloading playlist..."_s, u"Playlist download failed (HTTP 404)."_s};
    QTest::newRow("other scheme") << u"ftp://127.0.0.1/list.m3u"_s
                                  << QStringList {u"Downloading playlist..."_s, u"This playlist has an invalid URL."_s};
    QTest::newRow("file") << m_dir.filePath(u"local.m3u"_s) << QStringList {u"Loading playlist..."_s, u"2 entries"_s};
    QTest::newRow("missing file") << m_dir.filePath(u"none.m3u"_s)
                                  << QStringList {u"Loading playlist..."_s,
                                         u"Could not read the playlist file: No such file or directory"_s};
    QTest::newRow("nothing") << u"   "_s << QStringList {u"Enter a playlist URL or the path of a playlist file."_s};
}

void TestStartScreen::opens()
{
    QFETCH(QString, text);
    QFETCH(QStringList, statuses);
    StartScreenState state;
    QCOMPARE(statusesOf(state, text), statuses);
}

void TestStartScreen::laterOpenWins()
{
    TestHttpServer::Response slow;
    slow.body = "#EXTM3U\n#EXTINF:-1,Slow\nhttp://h/s.ts\n";
    // Holds the answer back for 300 ms, so that the local file can finish first; the later 600 ms
    // wait outlasts this delay.
    slow.headerDelay = std::chrono::milliseconds(300);
    m_server.setResponse("/slow.m3u", slow);
    StartScreenState state;
    state.open(m_server.url(u"/slow.m3u"_s).toString());
    state.open(m_dir.filePath(u"local.m3u"_s));
    QTRY_COMPARE_WITH_TIMEOUT(state.status(), u"2 entries"_s, 10'000);
    // The slow download ends later and must not replace what the later request shows.
    QTest::qWait(600);
    QCOMPARE(state.status(), u"2 entries"_s);
    QVERIFY(!state.busy());
}

QTEST_GUILESS_MAIN(TestStartScreen)
#include "tst_startscreen.moc"
