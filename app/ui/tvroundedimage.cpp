/*
 * Draws the texture of another item scaled to cover this one, with the overflow cropped and the
 * corners rounded. Property and size changes only request a repaint; updatePaintNode then fetches
 * the current texture and rebuilds the node's contents. The software backend gets a plain image
 * node without the radius, and other backends get a triangle mesh. Both paths compute the same
 * centred crop.
 */
#include "tvroundedimage.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGTextureMaterial>
#include <QSGTextureProvider>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Ten segments need 11 points per corner, so the outline has 44 points and the mesh 3 * 44 = 132
// vertices.
constexpr int kCornerSegments = 10;
// Points of the outline: each corner's quarter circle, ends included.
constexpr int kOutline = 4 * (kCornerSegments + 1);

// The node drawn on a hardware scene graph: the rounded outline filled from the item's centre.
class RoundedTextureNode : public QSGGeometryNode {
public:
    RoundedTextureNode() : m_geometry(QSGGeometry::defaultAttributes_TexturedPoint2D(), 3 * kOutline)
    {
        // Triangles from the centre to each edge of the outline (fans are not drawn everywhere).
        m_geometry.setDrawingMode(QSGGeometry::DrawTriangles);
        // The node is given no ownership flags, so geometry and materials are members that live
        // exactly as long as it does.
        setGeometry(&m_geometry);
        setMaterial(&m_material);
        // The renderer picks this material when the inherited opacity is 1 and the other one
        // otherwise, so both must carry the same texture and filtering.
        setOpaqueMaterial(&m_opaqueMaterial);
        m_material.setFiltering(QSGTexture::Linear);
        m_opaqueMaterial.setFiltering(QSGTexture::Linear);
    }

    void update(QSGTexture *texture, const QSizeF &size, qreal radius)
    {
        m_material.setTexture(texture);
        m_opaqueMaterial.setTexture(texture);
        // The part of the texture that covers the item with the aspect ratio kept, centred.
        const QSizeF textureSize = texture->textureSize();
        // The larger ratio wins, so the texture fills both directions. A 200x100 texture in a
        // 100x100 item gives scale 1, shown 0.5 x 1 and origin (0.25, 0): the middle half is
        // drawn.
        const qreal scale = std::max(size.width() / textureSize.width(), size.height() / textureSize.height());
        const QSizeF shown(size.width() / scale / textureSize.width(), size.height() / scale / textureSize.height());
        // The texture may be one part of a larger atlas, so the 0 to 1 coordinates are mapped into
        // its sub-rectangle.
        const QRectF sub = texture->normalizedTextureSubRect();
        const QPointF origin((1 - shown.width()) / 2, (1 - shown.height()) / 2);
        auto texturePoint = [&](qreal x, qreal y) {
            const qreal u = origin.x() + x / size.width() * shown.width();
            const qreal v = origin.y() + y / size.height() * shown.height();
            return QPointF(sub.x() + u * sub.width(), sub.y() + v * sub.height());
        };

        // Limited to half the shorter side so that corners cannot overlap: radius 80 on a 100x60
        // item becomes 30.
        const qreal r = std::min({radius, size.width() / 2, size.height() / 2});
        // The outline clockwise from the top left corner, each corner a quarter circle.
        QPointF outline[kOutline];
        const QPointF centres[] {
            {r, r}, {size.width() - r, r}, {size.width() - r, size.height() - r}, {r, size.height() - r}};
        int point = 0;
        for (int corner = 0; corner < 4; ++corner) {
            // With y pointing down, the first corner runs from pi (left edge) to 1.5 pi (top
            // edge), and each next corner starts a quarter turn further on.
            const qreal start = std::numbers::pi * (1 + corner * 0.5);
            for (int step = 0; step <= kCornerSegments; ++step) {
                const qreal angle = start + std::numbers::pi / 2 * step / kCornerSegments;
                outline[point++] = centres[corner] + r * QPointF(std::cos(angle), std::sin(angle));
            }
        }
        QSGGeometry::TexturedPoint2D *vertices = m_geometry.vertexDataAsTexturedPoint2D();
        auto set = [&](int index, const QPointF &at) {
            const QPointF t = texturePoint(at.x(), at.y());
            vertices[index].set(float(at.x()), float(at.y()), float(t.x()), float(t.y()));
        };
        const QPointF centre(size.width() / 2, size.height() / 2);
        // The modulo joins point 43 back to point 0. The straight sides need no points of their
        // own: the triangle between one corner's last point and the next corner's first covers
        // them.
        for (int i = 0; i < kOutline; ++i) {
            set(3 * i, centre);
            set(3 * i + 1, outline[i]);
            set(3 * i + 2, outline[(i + 1) % kOutline]);
        }
        // The vertices are rewritten in place behind the same pointers, so the renderer has to be
        // told that they changed.
        markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    }

private:
    QSGGeometry m_geometry;
    QSGTextureMaterial m_material;
    QSGOpaqueTextureMaterial m_opaqueMaterial;
};

} // namespace

TvRoundedImage::TvRoundedImage(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void TvRoundedImage::setSource(QQuickItem *source)
{
    if (m_source == source)
        return;
    // Clearing the handle as well lets updatePaintNode connect to the new source's provider.
    disconnect(m_textureChanged);
    m_textureChanged = {};
    m_source = source;
    emit sourceChanged();
    update();
}

void TvRoundedImage::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void TvRoundedImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The vertices and the crop both depend on the item's size.
    update();
}

// Runs on the render thread, with the UI thread waiting.
QSGNode *TvRoundedImage::updatePaintNode(QSGNode *node, UpdatePaintNodeData *)
{
    QSGTextureProvider *provider = m_source && m_source->isTextureProvider() ? m_source->textureProvider() : nullptr;
    QSGTexture *texture = provider ? provider->texture() : nullptr;
    // Connected once per source, since the handle stays set until setSource clears it. The queued
    // connection makes update() run on the item's own thread rather than inside the provider's
    // signal.
    if (provider && !m_textureChanged) {
        // A texture that arrives later (the image finished loading) is drawn then.
        m_textureChanged
            = connect(provider, &QSGTextureProvider::textureChanged, this, &QQuickItem::update, Qt::QueuedConnection);
    }
    // This also keeps zero sizes out of the divisions below. A node that is not returned has to be
    // deleted here.
    if (!texture || width() <= 0 || height() <= 0 || texture->textureSize().isEmpty()) {
        delete node;
        return nullptr;
    }
    // The software renderer does not draw custom geometry nodes. The casts in both branches rely
    // on the window keeping one graphics API, so an old node has the type its branch created.
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        auto *image = static_cast<QSGImageNode *>(node);
        if (!image)
            image = window()->createImageNode();
        image->setTexture(texture);
        image->setRect(boundingRect());
        const QSizeF size = texture->textureSize();
        // The same crop in texture pixels: for 200x100 in a 100x100 item the source rectangle
        // starts at x = 50 and is 100 wide.
        const qreal scale = std::max(width() / size.width(), height() / size.height());
        const QSizeF shown(width() / scale, height() / scale);
        image->setSourceRect(
            QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown));
        image->setFiltering(QSGTexture::Linear);
        return image;
    }
    auto *rounded = static_cast<RoundedTextureNode *>(node);
    if (!rounded)
        rounded = new RoundedTextureNode;
    rounded->update(texture, size(), m_radius);
    return rounded;
}
