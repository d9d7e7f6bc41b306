/*
 * Keeps images in a QCache behind one mutex, converting between the bytes callers use and the
 * kilobytes the cache counts.
 */
#include "imagecache.h"

namespace {
qsizetype costOf(const QImage &image)
{
    // Rounds up, so 1 byte costs 1 and 1025 bytes cost 2.
    return (image.sizeInBytes() + 1023) / 1024;
}
} // namespace

ImageCache &ImageCache::instance()
{
    static ImageCache cache;
    return cache;
}

void ImageCache::setMaxBytes(qsizetype bytes)
{
    QMutexLocker lock(&m_mutex);
    m_images.setMaxCost(bytes / 1024);
}

qsizetype ImageCache::maxBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_images.maxCost() * 1024;
}

qsizetype ImageCache::totalBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_images.totalCost() * 1024;
}

std::optional<QImage> ImageCache::find(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // The image is copied out under the lock, since a later insert may delete the cached object.
    if (const QImage *image = m_images.object(key))
        return *image;
    return std::nullopt;
}

void ImageCache::insert(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    m_images.insert(key, new QImage(image), costOf(image));
}

void ImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_images.clear();
}
