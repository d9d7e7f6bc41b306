#include "channels/channelcatalogue.h"
#include "channels/playbackcontroller.h"
#include "channelsviewfixture.h"
#include "eventloopchecker.h"
#include "testmedia.h"
#include "tvtestview.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::EventLoopChecker;

// The window keeps turning while the channels screen loads a large list and while it changes
// channels: its event loop is never held longer than a bound. Heavy work (download, parse,
// building the catalogue, opening a stream) runs elsewhere; what reaches this thread comes in
// small steps.
class TestResponsiveness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void largeListLoadsAndZapsWithoutHoldingTheLoop();

private:
    [[nodiscard]] ChannelCatalogue *catalogue() const { return m_fixture.screen()->catalogue(); }
    [[nodiscard]] PlaybackController *playback() const { return m_fixture.screen()->playback(); }
    [[nodiscard]] bool plays(int row) const
    {
        return playback()->currentChannel()
            && playback()->currentChannel()->channelUrl == catalogue()->visibleChannels()->urlAt(row)
            && !playback()->openingStream();
    }

    ChannelsViewFixture m_fixture;
    // Serves the large list from a thread of its own, so that sending it costs the loop under
    // test nothing.
    QThread m_listThread;
    testsupport::TestHttpServer *m_listServer = nullptr;
    QTemporaryDir m_dir;
    QString m_clip;
};

namespace {

// 300,000 channels, a list larger than most providers send.
constexpr int kGroups = 24;
constexpr int kChannelsPerGroup = 12'500;

// The longest the loop may stand still. The screen's own steps on this thread take 10 to 40 ms
// while that list loads and while a channel changes, on a busy 15-core machine and on two of its
// cores shared with two busy loops, and once 121 ms amid the whole suite run four at a time on
// that busy machine; parsing the list on this thread instead holds it for 430 to 560 ms there,
// and longer on a slower machine. Under the sanitizers everything runs a few times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kStillAtMost = 600ms;
#else
constexpr auto kStillAtMost = 200ms;
#endif

} // namespace

void TestResponsiveness::initTestCase()
{
    QVERIFY(m_fixture.setUp());
    m_clip = m_dir.filePath(u"live.ts"_s);
    QVERIFY(testmedia::make(m_clip, {.seconds = 10}));
    m_listServer = new testsupport::TestHttpServer;
    m_listServer->moveToThread(&m_listThread);
    m_listThread.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_listServer, [this] { return m_listServer->listen(); }, Qt::BlockingQueuedConnection, &listening);
    QVERIFY(listening);
    // Entries as long as a provider's: a name for the guide, a logo (the same small picture for
    // all), catch-up attributes, and stream and logo URLs with a viewer's credentials and sizes in
    // their paths.
    QByteArray logo;
    QBuffer logoFile(&logo);
    logoFile.open(QIODevice::WriteOnly);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(&logoFile, "PNG"));
    QByteArray list = "#EXTM3U\n";
    int number = 0;
    for (int group = 1; group <= kGroups; ++group) {
        for (int i = 1; i <= kChannelsPerGroup; ++i) {
            ++number;
            list += u"#EXTINF:-1 tvg-id=\"ch%1\" tvg-name=\"Group %2 %3\" tvg-logo=\"%5\" group-title=\"Group %2\" "
                    "catchup=\"default\" catchup-days=\"7\" catchup-source=\"%4?utc={utc}&lutc={lutc}\",Group %2 %3\n"
                    "%4\n"_s.arg(number)
                        .arg(group)
                        .arg(i)
                        .arg(m_listServer->url(u"/live/viewer/8f14e45fceea167a5a36dedd4bea2543/%1.ts"_s.arg(number))
                                 .toString(),
                            m_listServer->url(u"/logo/channels/400x400/%1.png"_s.arg(number)).toString())
                        .toUtf8();
        }
    }
    const QString clip = m_clip;
    QMetaObject::invokeMethod(
        m_listServer,
        [this, list, logo, clip] {
            m_listServer->setHandler([list, logo, clip](const testsupport::TestHttpServer::Request &request) {
                using Response = testsupport::TestHttpServer::Response;
                if (request.path() == "/large.m3u")
                    return Response {.body = list};
                if (request.path().startsWith("/logo/"))
                    return Response {.headers = {{"Content-Type", "image/png"}}, .body = logo};
                return Response {.bodyFile = clip};
            });
        },
        Qt::BlockingQueuedConnection);
}

void TestResponsiveness::cleanup()
{
    m_fixture.close();
}

void TestResponsiveness::cleanupTestCase()
{
    if (m_listServer)
        QMetaObject::invokeMethod(m_listServer, &QObject::deleteLater);
    m_listThread.quit();
    m_listThread.wait();
}

void TestResponsiveness::largeListLoadsAndZapsWithoutHoldingTheLoop()
{
    // The download, the parse and the catalogue, up to the first channel's preview.
    ChannelsScreen *screen = m_fixture.show(PlaylistContentType::live, "/large.m3u");
    QVERIFY(screen);
    screen->setPlaylistUrl(m_listServer->url(u"/large.m3u"_s).toString());
    EventLoopChecker loop(kStillAtMost);
    screen->start();
    QVERIFY(QTest::qWaitFor([this] { return !catalogue()->loadingChannels() && plays(0); }, 60'000));
    QCOMPARE(catalogue()->visibleChannels()->rowCount(), kGroups * kChannelsPerGroup);
    qInfo("loading: the loop stood still for at most %lld ms", qlonglong(loop.longestGap().count()));
    QVERIFY2(loop, qPrintable(loop.report()));

    // A zap: the next row, after the zap delay, stops one stream and opens the next.
    loop.restart();
    tvtest::tap(m_fixture.view(), Qt::Key_Down);
    QVERIFY(QTest::qWaitFor([this] { return plays(1); }, 20'000));
    qInfo("zapping: the loop stood still for at most %lld ms", qlonglong(loop.longestGap().count()));
    QVERIFY2(loop, qPrintable(loop.report()));
}

QTEST_MAIN(TestResponsiveness)
#include "tst_responsiveness.moc"
