#pragma once

#include "mediaplayer.h"

#include <QPointer>
#include <QQuickFramebufferObject>

// How the picture fills the video area.
namespace VideoFitEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(VideoFit)
enum Value { Contain, Cover, Fill };
Q_ENUM_NS(Value)
} // namespace VideoFitEnum
using VideoFit = VideoFitEnum::Value;

class VideoSurface;

// Draws a MediaPlayer's video into the scene through libmpv's OpenGL render API. The render
// context lives on the render thread and is created there on first use; it keeps the player's
// libmpv handle alive until it is freed, so the player may be disposed first.
//
// libmpv allows one render context per player, and freeing it while a file plays switches the
// video off; so a player has exactly one output, and the places that show the picture (the
// preview, the fullscreen player) are VideoSurfaces that the output moves between without ever
// leaving the window.
class VideoOutput : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MediaPlayer *player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(VideoFitEnum::Value fit READ fit WRITE setFit NOTIFY fitChanged)

public:
    explicit VideoOutput(QQuickItem *parent = nullptr);
    ~VideoOutput() override;

    [[nodiscard]] MediaPlayer *player() const { return m_player; }
    void setPlayer(MediaPlayer *player);
    [[nodiscard]] VideoFit fit() const { return m_fit; }
    void setFit(VideoFit fit);

    Renderer *createRenderer() const override;

    // The output is shown by the surface that claimed it last and still holds its claim.
    void claim(VideoSurface *surface);
    void release(VideoSurface *surface);
    [[nodiscard]] VideoSurface *surface() const;

    // Shared with the render thread and libmpv's: libmpv asks for a new frame through it.
    struct FrameRequests;

signals:
    void playerChanged();
    void fitChanged();

private:
    void drawNewFrame();
    void applyFit();
    void moveToSurface();

    QPointer<MediaPlayer> m_player;
    VideoFit m_fit = VideoFit::Contain;
    std::shared_ptr<FrameRequests> m_frameRequests;
    QList<QPointer<VideoSurface>> m_claims;
};

// A place where a video output is shown, filling the surface. A surface claims its output while
// it is active; when it lets go, the output returns to the surface that held it before.
class VideoSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VideoOutput *output READ output WRITE setOutput NOTIFY outputChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit VideoSurface(QQuickItem *parent = nullptr);
    ~VideoSurface() override;

    [[nodiscard]] VideoOutput *output() const { return m_output; }
    void setOutput(VideoOutput *output);
    [[nodiscard]] bool isActive() const { return m_active; }
    void setActive(bool active);

    void componentComplete() override;

signals:
    void outputChanged();
    void activeChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void updateClaim();
    // Whether the output is here now.
    [[nodiscard]] bool showing() const { return m_output && m_output->surface() == this; }

    QPointer<VideoOutput> m_output;
    bool m_active = true;
    bool m_claimed = false;
};
