#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

// The QR code that opens a device's page on the web dashboard: black modules on a white
// rounded square with an 8 px white margin, as wide and as high as `size`. The symbol is the
// smallest QR version that holds the address, at error-correction level L.
class DashboardQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(qreal size READ edge WRITE setEdge NOTIFY edgeChanged)
    // What the code says.
    Q_PROPERTY(QString address READ address NOTIFY deviceIdChanged)

public:
    static constexpr qreal kMargin = 8;
    static constexpr qreal kCornerRadius = 12;

    explicit DashboardQrCode(QQuickItem *parent = nullptr);

    [[nodiscard]] QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId);
    [[nodiscard]] qreal edge() const { return m_edge; }
    void setEdge(qreal edge);
    [[nodiscard]] QString address() const;

    void paint(QPainter *painter) override;

    // The symbol for text, one pixel per module (black on white, no quiet zone); a null image
    // when text does not fit in any QR version.
    [[nodiscard]] static QImage symbol(const QString &text);

signals:
    void deviceIdChanged();
    void edgeChanged();

private:
    QString m_deviceId;
    qreal m_edge = 112;
    QImage m_symbol;
};
