#include "networkimageprovider.h"

#include "environmentproxy.h"
#include "imagecache.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadStorage>

namespace {

constexpr int kTransferTimeoutMs = 30'000;
// Counts bytes received over the network, not the size of the decoded picture.
constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;

// Image responses are created on the QML image loader's thread, which runs an event loop;
// each such thread gets its own network access manager, with the proxies of the HTTP layer.
QNetworkAccessManager &threadNetwork()
{
    // The thread storage owns the manager and deletes it when its thread ends.
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData()) {
        auto *manager = new QNetworkAccessManager;
        manager->setProxyFactory(new EnvironmentProxyFactory);
        managers.setLocalData(manager);
    }
    return *managers.localData();
}

QImage decode(const QByteArray &bytes, int width)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize original = reader.size();
    // Only shrinks: a 1000x500 image asked for at width 200 is decoded at 500 * 200 / 1000 = 100
    // high. A 4000x10 strip would come to 0, so the height is held at 1 or more. The 64-bit
    // product keeps large sizes from overflowing.
    if (width > 0 && original.isValid() && original.width() > width)
        reader.setScaledSize(QSize(width, qMax(1, int(qint64(original.height()) * width / original.width()))));
    return reader.read();
}

class NetworkImageResponse : public QQuickImageResponse {
public:
    // headers: the entry's own request headers, sent with the image's request.
    NetworkImageResponse(const QUrl &url, int width, const QList<std::pair<QByteArray, QByteArray>> &headers)
    {
        QString key = url.toString() + QLatin1Char('@') + QString::number(width);
        for (const auto &[name, value] : headers)
            key += QLatin1Char('\n') + QString::fromUtf8(name + ": " + value);
        if (auto cached = ImageCache::instance().find(key)) {
            m_image = *cached;
            QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
            return;
        }
        if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
            fail(QStringLiteral("Unsupported image URL"));
            return;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(kTransferTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        m_reply = threadNetwork().get(request);
        QObject::connect(m_reply, &QNetworkReply::downloadProgress, m_reply, [this](qint64 received, qint64) {
            if (received > kMaxImageBytes)
                m_reply->abort();
        });
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, [this, key, width] {
            QNetworkReply *reply = m_reply;
            m_reply = nullptr;
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                fail(reply->errorString());
                return;
            }
            m_image = decode(reply->readAll(), width);
            if (m_image.isNull()) {
                fail(QStringLiteral("Unreadable image"));
                return;
            }
            ImageCache::instance().insert(key, m_image);
            emit finished();
        });
    }

    ~NetworkImageResponse() override
    {
        if (m_reply) {
            // Disconnect before aborting: abort() emits finished at once, and the handler would
            // then run on an object being destroyed.
            m_reply->disconnect();
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }
    void cancel() override
    {
        // The aborted reply still goes through the finished handler, so a cancelled response also
        // signals its end.
        if (m_reply)
            m_reply->abort();
    }

private:
    void fail(const QString &error)
    {
        m_error = error;
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    QImage m_image;
    QString m_error;
};

} // namespace

QQuickImageResponse *NetworkImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    // The id is the image URL, percent-encoded by the view so that it survives as one path,
    // then maybe request headers, one "Name: Value" a line.
    const QStringList lines = QUrl::fromPercentEncoding(id.toUtf8()).split(u'\n');
    QList<std::pair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        if (colon > 0)
            headers.append({lines[i].first(colon).trimmed().toUtf8(), lines[i].sliced(colon + 1).trimmed().toUtf8()});
    }
    return new NetworkImageResponse(QUrl(lines.first().trimmed()), requestedSize.width(), headers);
}
