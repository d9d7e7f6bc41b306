#include "core/debuglog.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The log's lines as an observer receives them: a URL's user information and its password and
// token parameters never reach a line, whoever composed it; the rest stays as written.
class TestDebugLog : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { zentavo::setLogObserver({}); }
    void linesLoseUrlCredentials_data();
    void linesLoseUrlCredentials();
};

void TestDebugLog::linesLoseUrlCredentials_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("logged");

    // libmpv's words when a stream does not open.
    QTest::newRow("player failure")
        << u"Player error: stream: Failed to open http://viewer:S3cret@127.0.0.1:8080/live/1.ts."_s
        << u"Player error: stream: Failed to open http://***@127.0.0.1:8080/live/1.ts."_s;
    QTest::newRow("user alone") << u"rtsp://viewer@cam.example/ch1"_s << u"rtsp://***@cam.example/ch1"_s;
    QTest::newRow("unencoded @ in the password")
        << u"http://u:p@ss@host.example/list.m3u"_s << u"http://***@host.example/list.m3u"_s;
    QTest::newRow("@ in the path is no user information")
        << u"https://host.example/users/@me?x=1"_s << u"https://host.example/users/@me?x=1"_s;
    QTest::newRow("query password and token, any case")
        << u"get http://h.example/get.php?username=v&PASSWORD=Q-77&type=m3u&token=abc#top done"_s
        << u"get http://h.example/get.php?username=v&PASSWORD=***&type=m3u&token=***#top done"_s;
    QTest::newRow("pass and pwd, several URLs")
        << u"http://a.example/?pass=1 and https://k:w@b.example/x?pwd=2;passwd=3"_s
        << u"http://a.example/?pass=*** and https://***@b.example/x?pwd=***;passwd=***"_s;
    QTest::newRow("names that only contain a secret word stay")
        << u"http://h.example/?passage=1&tokens=2&bypass=3"_s << u"http://h.example/?passage=1&tokens=2&bypass=3"_s;
    QTest::newRow("no URL") << u"Could not save the library: disk full (user:pass@ is text here)"_s
                            << u"Could not save the library: disk full (user:pass@ is text here)"_s;
}

void TestDebugLog::linesLoseUrlCredentials()
{
    QFETCH(QString, line);
    QFETCH(QString, logged);
    QStringList lines;
    zentavo::setLogObserver([&lines](const QString &text) { lines.append(text); });
    zentavo::debugLog(line);
    zentavo::alwaysLog(line);
    QCOMPARE(lines, QStringList({logged, logged}));
}

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
