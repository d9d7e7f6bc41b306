#include "testhttpserver.h"
#include "testsupport.h"

#include "device/deviceservice.h"
#include "playlist/playlistcache.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;

// DeviceService's playlist operations: the player reaches the download and the cache through
// it, with its time-outs, and every instance shares the one in-memory playlist.
class TestDeviceService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadThenCache();
    void timingsReachTheDownload();

private:
    QTemporaryDir m_data;
    TestHttpServer m_server;
};

void TestDeviceService::initTestCase()
{
    QVERIFY(m_data.isValid());
    testsupport::useDataFolder(m_data.path());
    QVERIFY(m_server.listen());
}

void TestDeviceService::downloadThenCache()
{
    TestHttpServer::Response response;
    response.body = "#EXTM3U\n#EXTINF:-1,One\nhttp://h/1.ts\n#EXTINF:-1,Two\nhttp://h/movie/2.mp4\n";
    m_server.setResponse("/list.m3u", response);
    const QString url = m_server.url(u"/list.m3u"_s).toString();

    const DeviceService first;
    QCOMPARE(*testsupport::runTask(first.isPlaylistCacheFresh(url), 5s).value, false);
    QVERIFY(testsupport::runTask(first.loadCachedM3UChannels(url), 5s).value->isEmpty());
    QStringList progress;
    const auto fetched = testsupport::runTask(
        first.fetchM3UChannels(url, [&progress](const QString &text) { progress << text; }), 10s);
    QVERIFY2(fetched.succeeded(), qPrintable(fetched.error.value_or(QString())));
    QCOMPARE(fetched.value->size(), 2);
    QCOMPARE(progress, QStringList {u"Organizing channels..."_s});
    QCOMPARE(*testsupport::runTask(first.isPlaylistCacheFresh(url), 5s).value, true);

    // Another instance, as another screen creates it, finds the same list in memory.
    QVERIFY(QFile::remove(zentavo::_playlistCacheFile(url)));
    const DeviceService second;
    const auto cached = testsupport::runTask(second.loadCachedM3UChannels(url), 5s);
    QCOMPARE(cached.value->size(), 2);
    QCOMPARE(cached.value->channelName(1), u"Two"_s);
}

void TestDeviceService::timingsReachTheDownload()
{
    TestHttpServer::Response silent;
    silent.neverAnswer = true;
    m_server.setResponse("/silent.m3u", silent);
    // With the standard 30 s this would outlast the wait below.
    const DeviceService service(DeviceService::Timings {{200ms, 200ms}});
    const auto outcome
        = testsupport::runTask(service.fetchM3UChannels(m_server.url(u"/silent.m3u"_s).toString(), {}), 10s);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error.value_or(QString()), u"The playlist server did not respond in time."_s);
}

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
