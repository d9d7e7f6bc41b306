#include "core/imagecache.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestImageCache : public QObject {
    Q_OBJECT

private slots:
    void staysWithinItsByteBound();
    void keepsRecentlyUsedImages();
    void refusesAnImageLargerThanTheBound();
};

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
        QVERIFY(cache.totalBytes() <= 64 * 1024 * 1024);
    }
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
    QVERIFY(cache.find(u"k0"_s)); // k0 is now the most recently used
    cache.insert(u"k4"_s, imageOfBytes(1024 * 1024));
    QVERIFY(cache.find(u"k0"_s));
    QVERIFY(!cache.find(u"k1"_s));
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
    QVERIFY(cache.find(u"small"_s));
    QVERIFY(cache.totalBytes() <= 1024 * 1024);
    cache.setMaxBytes(ImageCache::kDefaultMaxBytes);
}

QTEST_GUILESS_MAIN(TestImageCache)
#include "tst_imagecache.moc"
