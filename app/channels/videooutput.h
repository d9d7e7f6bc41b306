#pragma once

#include "mediaplayer.h"

#include <QPointer>
#include <QQuickFramebufferObject>

// How the picture fills the video area.
class VideoFitEnum {
    Q_GADGET
    QML_NAMED_ELEMENT(VideoFit)
    QML_UNCREATABLE("An enumeration")
public:
    enum Value { Contain, Cover, Fill };
    Q_ENUM(Value)
};
using VideoFit = VideoFitEnum::Value;

// Draws a MediaPlayer's video into the scene through libmpv's OpenGL render API. The render
// context lives on the render thread and is created there on first use; it keeps the player's
// libmpv handle alive until it is freed, so the player may be disposed first.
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

    // Shared with the render thread: libmpv asks for a new frame through it.
    struct FrameRequests;

signals:
    void playerChanged();
    void fitChanged();

private:
    void applyFit();

    QPointer<MediaPlayer> m_player;
    VideoFit m_fit = VideoFit::Contain;
    std::shared_ptr<FrameRequests> m_frameRequests;
};
