#include "videooutput.h"

#include "core/fireandforget.h"
#include "libmpv.h"

#include <QMutex>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRunnable>


using namespace Qt::StringLiterals;

namespace {
class MpvRenderer;
} // namespace

// How a frame libmpv has ready reaches the screen: libmpv's thread hands it to the item on the
// UI thread, which has the render thread draw it.
struct VideoOutput::FrameRequests {
    // Shared with libmpv's thread; the item may be gone by the time it calls.
    QMutex mutex;
    QPointer<VideoOutput> item;
    // Set and cleared by the renderer on the thread that renders, the only one to read it.
    MpvRenderer *renderer = nullptr;

    static void onUpdate(void *context)
    {
        auto *self = static_cast<FrameRequests *>(context);
        QMutexLocker lock(&self->mutex);
        if (self->item)
            QMetaObject::invokeMethod(self->item.data(), &VideoOutput::drawNewFrame, Qt::QueuedConnection);
    }
};

namespace {

void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
}

class MpvRenderer : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(std::shared_ptr<VideoOutput::FrameRequests> requests) : m_requests(std::move(requests))
    {
        m_requests->renderer = this;
    }

    ~MpvRenderer() override
    {
        if (m_context)
            LibMpv::get().renderContextFree(m_context);
        m_requests->renderer = nullptr;
    }

    // Draws libmpv's new frame in the next frame of the window, without a sync with the items.
    void drawNewFrame() { update(); }

    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override
    {
        return new QOpenGLFramebufferObject(size);
    }

    // On the render thread, while the UI thread waits: the place to read the item.
    void synchronize(QQuickFramebufferObject *item) override
    {
        auto *output = static_cast<VideoOutput *>(item);
        std::shared_ptr<mpv_handle> handle = output->player() ? output->player()->handle() : nullptr;
        if (handle == m_handle)
            return;
        if (m_context) {
            LibMpv::get().renderContextFree(m_context);
            m_context = nullptr;
        }
        m_handle = std::move(handle);
        if (!m_handle)
            return;
        mpv_opengl_init_params gl {procAddress, nullptr};
        int advancedControl = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advancedControl},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (LibMpv::get().renderContextCreate(&m_context, m_handle.get(), params) < 0) {
            m_context = nullptr;
            m_handle.reset();
            return;
        }
        LibMpv::get().renderContextSetUpdateCallback(m_context, VideoOutput::FrameRequests::onUpdate, m_requests.get());
    }

    void render() override
    {
        QOpenGLFramebufferObject *target = framebufferObject();
        if (!m_context) {
            QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
            QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        mpv_opengl_fbo fbo {int(target->handle()), target->width(), target->height(), 0};
        // libmpv draws the top row first, which is how the scene graph samples the texture.
        int flipY = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        LibMpv::get().renderContextRender(m_context, params);
    }

private:
    std::shared_ptr<VideoOutput::FrameRequests> m_requests;
    std::shared_ptr<mpv_handle> m_handle;
    mpv_render_context *m_context = nullptr;
};

} // namespace

VideoOutput::VideoOutput(QQuickItem *parent)
    : QQuickFramebufferObject(parent), m_frameRequests(std::make_shared<FrameRequests>())
{
    m_frameRequests->item = this;
}

VideoOutput::~VideoOutput()
{
    QMutexLocker lock(&m_frameRequests->mutex);
    m_frameRequests->item = nullptr;
}

QQuickFramebufferObject::Renderer *VideoOutput::createRenderer() const
{
    return new MpvRenderer(m_frameRequests);
}

void VideoOutput::drawNewFrame()
{
    // A job wakes the render thread at once, where an item update would wait for the window's
    // next update slot and sync every item first. Where the window renders on this thread, the
    // job runs right here. The renderer may be gone by the time the job runs.
    if (QQuickWindow *target = window())
        target->scheduleRenderJob(QRunnable::create([requests = m_frameRequests] {
            if (requests->renderer)
                requests->renderer->drawNewFrame();
        }),
            QQuickWindow::NoStage);
}

void VideoOutput::setPlayer(MediaPlayer *player)
{
    if (m_player == player)
        return;
    m_player = player;
    applyFit();
    update();
    emit playerChanged();
}

void VideoOutput::setFit(VideoFit fit)
{
    if (m_fit == fit)
        return;
    m_fit = fit;
    applyFit();
    emit fitChanged();
}

void VideoOutput::applyFit()
{
    if (!m_player || m_player->isDisposed())
        return;
    // contain: letterbox; cover: crop to fill; fill: stretch.
    const bool keepAspect = m_fit != VideoFit::Fill;
    const QString panscan = m_fit == VideoFit::Cover ? u"1.0"_s : u"0.0"_s;
    zentavo::_fireAndForget(m_player->setMpvProperty(u"keepaspect"_s, keepAspect ? u"yes"_s : u"no"_s), u"Video fit"_s);
    zentavo::_fireAndForget(m_player->setMpvProperty(u"panscan"_s, panscan), u"Video fit"_s);
}

void VideoOutput::claim(VideoSurface *surface)
{
    m_claims.removeAll(surface);
    m_claims.append(surface);
    moveToSurface();
}

void VideoOutput::release(VideoSurface *surface)
{
    if (m_claims.removeAll(surface) > 0)
        moveToSurface();
}

VideoSurface *VideoOutput::surface() const
{
    return m_claims.isEmpty() ? nullptr : m_claims.last().data();
}

void VideoOutput::moveToSurface()
{
    m_claims.removeAll(nullptr);
    VideoSurface *target = surface();
    if (target) {
        // Same window: the item keeps its scene-graph node, and with it the render context.
        setParentItem(target);
        setPosition({0, 0});
        setSize(target->size());
    }
    // Without a surface the output stays where it is, out of sight.
    setVisible(target != nullptr);
}

VideoSurface::VideoSurface(QQuickItem *parent) : QQuickItem(parent)
{ }

VideoSurface::~VideoSurface()
{
    if (m_output && m_claimed)
        m_output->release(this);
}

void VideoSurface::setOutput(VideoOutput *output)
{
    if (m_output == output)
        return;
    if (m_output && m_claimed)
        m_output->release(this);
    m_claimed = false;
    m_output = output;
    updateClaim();
    emit outputChanged();
}

void VideoSurface::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    updateClaim();
    emit activeChanged();
}

void VideoSurface::componentComplete()
{
    QQuickItem::componentComplete();
    updateClaim();
}

void VideoSurface::updateClaim()
{
    if (!isComponentComplete() || !m_output)
        return;
    if (m_active == m_claimed)
        return;
    m_claimed = m_active;
    if (m_claimed)
        m_output->claim(this);
    else
        m_output->release(this);
}

void VideoSurface::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (showing())
        m_output->setSize(newGeometry.size());
}
