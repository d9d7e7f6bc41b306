/*
 * Draws a device's dashboard address as a QR code. A new device id rebuilds the symbol as a small
 * image with one pixel per module, and painting only scales that image, so a change of size needs
 * no new encoding.
 */
#include "dashboardqrcode.h"

#include "serviceaddress.h"

#include <QPainter>
#include <QPainterPath>

#include <qrcodegen/qrcodegen.hpp>

using qrcodegen::QrCode;
using qrcodegen::QrSegment;

DashboardQrCode::DashboardQrCode(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitWidth(m_edge);
    setImplicitHeight(m_edge);
}

void DashboardQrCode::setDeviceId(const QString &deviceId)
{
    if (deviceId == m_deviceId)
        return;
    m_deviceId = deviceId;
    // Without an id there is no symbol, and paint() leaves a plain white square.
    m_symbol = m_deviceId.isEmpty() ? QImage() : symbol(address());
    emit deviceIdChanged();
    update();
}

void DashboardQrCode::setEdge(qreal edge)
{
    if (qFuzzyCompare(edge, m_edge))
        return;
    m_edge = edge;
    setImplicitWidth(edge);
    setImplicitHeight(edge);
    emit edgeChanged();
    update();
}

QString DashboardQrCode::address() const
{
    return serviceaddress::dashboardAddress(m_deviceId);
}

QImage DashboardQrCode::symbol(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    try {
        // Level L exactly: encodeText would raise the level wherever the version has room.
        const std::vector<QrSegment> segments = QrSegment::makeSegments(utf8.constData());
        // The -1 lets the encoder choose the mask pattern itself.
        const QrCode code = QrCode::encodeSegments(
            segments, QrCode::Ecc::LOW, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, /*boostEcl*/ false);
        const int modules = code.getSize();
        QImage image(modules, modules, QImage::Format_Grayscale8);
        for (int y = 0; y < modules; ++y) {
            // Rows are reached through scanLine because QImage pads them to 4 bytes: a symbol 25
            // modules wide takes 28 bytes a row.
            uchar *line = image.scanLine(y);
            for (int x = 0; x < modules; ++x)
                line[x] = code.getModule(x, y) ? 0 : 255;
        }
        return image;
    } catch (const qrcodegen::data_too_long &) {
        return {};
    }
}

void DashboardQrCode::paint(QPainter *painter)
{
    const QRectF square(0, 0, m_edge, m_edge);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(square, kCornerRadius, kCornerRadius);
    if (m_symbol.isNull())
        return;
    // Square modules, sharp: each image pixel becomes one block, without smoothing.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // At the default edge of 112 the symbol gets 112 - 2 * 8 = 96 px, so 25 modules come out at
    // 3.84 px each.
    painter->drawImage(square.adjusted(kMargin, kMargin, -kMargin, -kMargin), m_symbol);
}
