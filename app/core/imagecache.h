#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>

#include <optional>

// The process-wide cache of decoded channel logos and posters, bounded by the bytes its images
// hold. Least recently used images leave first. Thread-safe: images are decoded off the UI thread.
class ImageCache {
public:
    static constexpr qsizetype kDefaultMaxBytes = 64 * 1024 * 1024;

    static ImageCache &instance();

    void setMaxBytes(qsizetype bytes);
    [[nodiscard]] qsizetype maxBytes() const;
    [[nodiscard]] qsizetype totalBytes() const;

    [[nodiscard]] std::optional<QImage> find(const QString &key) const;
    // An image larger than the whole limit is not kept.
    void insert(const QString &key, const QImage &image);
    void clear();

private:
    mutable QMutex m_mutex;
    // QCache's cost is an int; kilobytes keep the 64 MiB limit far below its range.
    mutable QCache<QString, QImage> m_images {int(kDefaultMaxBytes / 1024)};
};
