/*
 * Tests the shared image cache and the network provider that fills it. The cache tests insert
 * images of known byte size under a chosen bound, then check which keys can still be found. The
 * provider tests run against a local HTTP server: each requests an image by its percent-encoded
 * id, waits for the finished signal, then checks the error string and, in some, the decoded size
 * or the requests the server recorded. The tests all work on the one ImageCache instance, so each
 * clears it first; an image left by an earlier test could otherwise change the result.
 */
#include "core/imagecache.h"
#include "core/networkimageprovider.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include <QBuffer>
#include <QSignalSpy>

#include <QTest>

using namespace Qt::StringLiterals;

class TestImageCache : public QObject {
    Q_OBJECT

private slots:
    void staysWithinItsByteBound();
    void keepsRecentlyUsedImages();
    void refusesAnImageLargerThanTheBound();
    void providerDecodesAtTheRequestedWidth_data();
    void providerDecodesAtTheRequestedWidth();
    void providerTakesTheProxyOfTheEnvironment();
    void providerSendsTheEntrysHeaders();
};

// Encodes a single-colour picture in memory, so the provider tests need no image files on disk.
static QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    image.save(&png, "PNG");
    return png.data();
}

// A row of 256 ARGB32 pixels takes 1024 bytes, so the height is the byte count divided by 1024: 1
// MiB gives 256 x 1024. Sizes that are not a multiple of 1024 round down. The pixels stay
// uninitialised, as only the size matters here.
static QImage imageOfBytes(qsizetype bytes)
{
    return QImage(256, int(bytes / (256 * 4)), QImage::Format_ARGB32);
}

void TestImageCache::staysWithinItsByteBound()
{
    ImageCache &cache = ImageCache::instance();
    cache.clear();
    cache.setMaxBytes(ImageCache::kDefaultMaxBytes);
    // Far more posters than fit: 2,000 images of 300 x 450 (about 527 KiB each).
    const QImage poster(300, 450, QImage::Format_ARGB32);
    for (int i = 0; i < 2000; ++i) {
        cache.insert(u"http://h/p/%1.jpg@300"_s.arg(i), poster);
        // Checked after each insert, so the bound has to hold all the way through and not just at
        // the end.
        QVERIFY(cache.totalBytes() <= 64 * 1024 * 1024);
    }
    // One poster takes 300 * 450 * 4 = 540,000 bytes, so 124 fit in 64 MiB and fill about 63.9 MiB
    // of it.
    QVERIFY(cache.totalBytes() > 60 * 1024 * 1024); // it does use its budget
    QVERIFY(!cache.find(u"http://h/p/0.jpg@300"_s));
    QVERIFY(cache.find(u"http://h/p/1999.jpg@300"_s));
}

void TestImageCache::keepsRecentlyUsedImages()
{
    ImageCache &cache = ImageCache::instance();
    cache.clear();
    cache.setMaxBytes(4 * 1024 * 1024);
    for (int i = 0; i < 4; ++i)
        cache.insert(u"k%1"_s.arg(i), imageOfBytes(1024 * 1024));
    // Four images of 1 MiB fill the 4 MiB bound exactly, so inserting k4 must push one out. This
    // lookup makes k1 the oldest; if find() did not count as a use, k0 would go instead.
    QVERIFY(cache.find(u"k0"_s)); // k0 is now the most recently used
    cache.insert(u"k4"_s, imageOfBytes(1024 * 1024));
    QVERIFY(cache.find(u"k0"_s));
    QVERIFY(!cache.find(u"k1"_s));
    // The bound belongs to the shared instance and would otherwise stay at 4 MiB for the tests
    // that follow.
    cache.setMaxBytes(ImageCache::kDefaultMaxBytes);
}

void TestImageCache::refusesAnImageLargerThanTheBound()
{
    ImageCache &cache = ImageCache::instance();
    cache.clear();
    cache.setMaxBytes(1024 * 1024);
    cache.insert(u"small"_s, imageOfBytes(256 * 1024));
    cache.insert(u"huge"_s, imageOfBytes(2 * 1024 * 1024));
    QVERIFY(!cache.find(u"huge"_s));
    // Refusing the 2 MiB image must not cost the cache what it already holds.
    QVERIFY(cache.find(u"small"_s));
    QVERIFY(cache.totalBytes() <= 1024 * 1024);
    cache.setMaxBytes(ImageCache::kDefaultMaxBytes);
}

void TestImageCache::providerDecodesAtTheRequestedWidth_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("requestedWidth");
    QTest::addColumn<QSize>("size"); // empty: the view shows its fallback icon
    QTest::newRow("poster at 300") << QByteArray("/poster.png") << 300 << QSize(300, 450);
    // The height follows the 600 x 900 source: 96 * 900 / 600 = 144.
    QTest::newRow("logo at 96") << QByteArray("/poster.png") << 96 << QSize(96, 144);
    QTest::newRow("never enlarged") << QByteArray("/poster.png") << 2000 << QSize(600, 900);
    QTest::newRow("missing") << QByteArray("/missing.png") << 300 << QSize();
    QTest::newRow("not an image") << QByteArray("/text.png") << 300 << QSize();
}

void TestImageCache::providerDecodesAtTheRequestedWidth()
{
    QFETCH(QByteArray, path);
    QFETCH(int, requestedWidth);
    QFETCH(QSize, size);
    ImageCache::instance().clear();
    testsupport::TestHttpServer server;
    QVERIFY(server.listen());
    server.setResponse("/poster.png", {.body = pngOf(QSize(600, 900))});
    server.setResponse("/text.png", {.body = "not a picture"});

    NetworkImageProvider provider;
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(server.url(QString::fromUtf8(path)).toString()));
    // A height of 0 leaves only the width to constrain the decoding.
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(requestedWidth, 0)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QVERIFY(finished.wait(10'000));
    // A default QSize is invalid, so the rows without a size expect an error and the others expect
    // none.
    QCOMPARE(response->errorString().isEmpty(), size.isValid());
    if (!size.isValid())
        return;
    // The caller owns the factory that textureFactory() returns, hence the unique_ptr.
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    QCOMPARE(texture->image().size(), size);
    // The decoded image is kept, so the same request is answered without the network.
    server.clearRequests();
    std::unique_ptr<QQuickImageResponse> again(provider.requestImageResponse(id, QSize(requestedWidth, 0)));
    // The spy is attached after the request was made, so even an answer from the cache has to emit
    // finished later; a signal sent inside requestImageResponse() would be missed and the wait
    // would time out.
    QSignalSpy finishedAgain(again.get(), &QQuickImageResponse::finished);
    QVERIFY(finishedAgain.wait(10'000));
    QVERIFY(server.requests().isEmpty());
}

void TestImageCache::providerTakesTheProxyOfTheEnvironment()
{
    ImageCache::instance().clear();
    testsupport::TestHttpServer proxy;
    QVERIFY(proxy.listen());
    // A host that exists nowhere: only the proxy can answer for it.
    const QString url = u"http://logos.zentavo.invalid/one.png"_s;
    // A client asks a proxy for the absolute URL, so the response is registered under the whole
    // URL and not just its path.
    proxy.setResponse(url.toLatin1(), {.body = pngOf(QSize(40, 40))});
    const testsupport::ScopedEnvironment proxyVariable("http_proxy", proxy.url(QString()).toEncoded());
    const testsupport::ScopedEnvironment noProxyVariable("no_proxy", "");

    NetworkImageProvider provider;
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(url));
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(40, 0)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QVERIFY(finished.wait(10'000));
    QVERIFY2(response->errorString().isEmpty(), qPrintable(response->errorString()));
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    QCOMPARE(texture->image().size(), QSize(40, 40));
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().constFirst().target, url.toLatin1());
}

// A logo of an entry with request headers comes as its URL and then "Name: Value" lines (what
// the channel list gives its views): the request carries them, and a server that wants them
// answers; the same URL without them is another image.
void TestImageCache::providerSendsTheEntrysHeaders()
{
    ImageCache::instance().clear();
    testsupport::TestHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const testsupport::TestHttpServer::Request &request) {
        if (request.header("User-Agent") != "Box/1.0" || request.header("Referer") != "http://portal/")
            return testsupport::TestHttpServer::Response::withBody("no", 403);
        return testsupport::TestHttpServer::Response {.body = pngOf(QSize(40, 40))};
    });
    NetworkImageProvider provider;
    const QString logo = server.url(u"/logo.png"_s).toString();
    // The request with headers goes first, so its image is already cached when the bare URL is
    // asked for. The second must still reach the server and fail with 403, which is why two
    // requests are expected below.
    for (const auto &[id, loads] :
        {std::pair {logo + u"\nUser-Agent: Box/1.0\nReferer: http://portal/"_s, true}, std::pair {logo, false}}) {
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(QString::fromUtf8(QUrl::toPercentEncoding(id)), QSize(40, 0)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        QVERIFY(finished.wait(10'000));
        QCOMPARE(response->errorString().isEmpty(), loads);
    }
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests().constFirst().header("User-Agent"), QByteArray("Box/1.0"));
    // The header lines of the id must not end up in the requested path.
    QCOMPARE(server.requests().constFirst().path(), QByteArray("/logo.png"));
}

QTEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
