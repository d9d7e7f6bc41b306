#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// Draws the texture of another item (in practice an Image kept transparent) covering this
// item, cropped to fill it, with rounded corners, as logos and posters are shown. Qt Quick has no
// rounded clipping of its own; this cuts the corners out of the geometry instead, so it needs
// no shader. The software scene graph (tests without a display) gets square corners.
class TvRoundedImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit TvRoundedImage(QQuickItem *parent = nullptr);

    [[nodiscard]] QQuickItem *source() const { return m_source; }
    void setSource(QQuickItem *source);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

signals:
    void sourceChanged();
    void radiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QPointer<QQuickItem> m_source;
    QMetaObject::Connection m_textureChanged;
    qreal m_radius = 0;
};
