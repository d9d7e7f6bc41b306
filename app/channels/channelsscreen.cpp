#include "channelsscreen.h"

#include "channelcatalogue.h"
#include "channellibrary.h"
#include "channelnavigation.h"
#include "playbackcontroller.h"
#include "playersettings.h"

#include "core/applifecycle.h"
#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/hostchannels.h"
#include "core/navigator.h"
#include "core/routeobserver.h"
#include "library/resumepositions.h"

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;

ChannelsScreen::ChannelsScreen(QObject *parent) : ChannelsScreen(ChannelTimings(), MediaPlayer::Configuration(), parent)
{ }

ChannelsScreen::ChannelsScreen(const ChannelTimings &timings, const MediaPlayer::Configuration &player, QObject *parent)
    : QObject(parent), m_timings(timings), m_player(new MediaPlayer(player, this)),
      m_catalogue(new ChannelCatalogue(*this, DeviceService())), m_playback(new PlaybackController(*this)),
      m_library(new ChannelLibrary(*this, SecureStore())), m_navigation(new ChannelNavigation(*this)),
      m_settings(new PlayerSettings(*this))
{ }

ChannelsScreen::~ChannelsScreen()
{
    dispose();
}

void ChannelsScreen::componentComplete()
{
    start();
}

void ChannelsScreen::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    AppLifecycle *lifecycle = AppLifecycle::instance();
    connect(lifecycle, &AppLifecycle::backgrounded, m_playback, &PlaybackController::onBackgrounded);
    connect(lifecycle, &AppLifecycle::resumed, m_playback, &PlaybackController::onResumed);
    _fireAndForget(m_playback->_tunePlayer(), u"Tuning"_s);
    _fireAndForget(m_catalogue->_loadChannels(), u"Loading"_s);
}

bool ChannelsScreen::isVodSection() const
{
    return contentType == PlaylistContentType::movies || contentType == PlaylistContentType::series;
}

void ChannelsScreen::setContentTypeValue(int value)
{
    contentType = PlaylistContentType(qBound(0, value, int(PlaylistContentType::series)));
}

void ChannelsScreen::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    RouteObserver::instance()->unsubscribe(this);
    m_view = view;
    if (view)
        RouteObserver::instance()->subscribe(this, view);
    emit viewChanged();
}

void ChannelsScreen::didPushNext()
{
    m_playback->onCovered();
}

void ChannelsScreen::didPopNext()
{
    if (m_fullscreenClosed)
        m_fullscreenClosed->complete();
    m_playback->onUncovered();
}

void ChannelsScreen::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_catalogue->cancelTimers();
    m_playback->cancelTimers();
    m_navigation->cancelTimers();
    m_settings->dispose();
    disconnect(AppLifecycle::instance(), nullptr, m_playback, nullptr);
    RouteObserver::instance()->unsubscribe(this);
    m_playback->abortStartWait();
    m_playback->unsubscribePlayer();
    // Saving reads the player, so it comes before the player goes.
    _saveVodProgress();
    _stopAnalyticsSession();
    m_player->dispose();
    if (m_fullscreenClosed)
        m_fullscreenClosed->complete();
}

void ChannelsScreen::toggleFavorite()
{
    _fireAndForget(m_library->_toggleFavorite(), u"Favorite"_s);
}

void ChannelsScreen::_refreshFavorite(const M3UChannel &channel)
{
    _fireAndForget(m_library->_refreshFavorite(channel), u"Favorite check"_s);
}

void ChannelsScreen::_saveLastActivity(const M3UChannel &channel)
{
    m_library->_saveLastActivity(channel);
}

QString ChannelsScreen::_vodResumeKey(const M3UChannel &channel) const
{
    return resumepositions::_vodResumeKey(playlistUrl, channel);
}

QCoro::Task<std::optional<qint64>> ChannelsScreen::_readResumePosition(QString key)
{
    return resumepositions::readPosition(std::move(key));
}

void ChannelsScreen::_saveVodProgress()
{
    if (const std::optional<QString> &key = m_playback->activeResumeKey())
        _fireAndForget(resumepositions::savePosition(*key, m_player->position(), m_player->duration()), u"Saving"_s);
}

void ChannelsScreen::_clearResumePosition(const QString &key)
{
    _fireAndForget(resumepositions::clearPosition(key), u"Clearing resume position"_s);
}

void ChannelsScreen::_startAnalyticsSession(const M3UChannel &, int)
{ }

void ChannelsScreen::_stopAnalyticsSession()
{ }

void ChannelsScreen::_updateAnalyticsPlaying(bool)
{ }

QCoro::Task<> ChannelsScreen::_openFullscreenPlayer()
{
    QPointer self(this);
    if (!m_catalogue->currentChannel() || m_playback->fullscreenOpen() || !isShown())
        co_return;
    // Set before the push: a covered screen pauses its stream, but not for its own fullscreen.
    m_playback->setFullscreenOpen(true);
    co_await zentavo::_setWindowFullScreen(true);
    if (!self || !isShown()) {
        _fireAndForget(zentavo::_setWindowFullScreen(false), u"Window"_s);
        co_return;
    }
    auto closed = std::make_shared<Completion>();
    m_fullscreenClosed = closed;
    const bool pushed = pushFullscreenPlayer() != nullptr;
    if (pushed)
        co_await closed->wait();
    _fireAndForget(zentavo::_setWindowFullScreen(false), u"Window"_s);
    if (self && isShown()) {
        m_fullscreenClosed.reset();
        m_playback->setFullscreenOpen(false);
        if (const std::optional<M3UChannel> &current = m_catalogue->currentChannel())
            m_navigation->revealChannel(current->channelUrl);
    }
    if (!pushed)
        throw AppError(u"The fullscreen player could not be opened."_s);
}

QQuickItem *ChannelsScreen::pushFullscreenPlayer()
{
    QQmlEngine *engine = qmlEngine(m_view);
    if (!engine)
        return nullptr;
    if (!m_fullscreenRoute) {
        // Named by module, not linked: the fullscreen player is built on this screen.
        m_fullscreenRoute = new QQmlComponent(engine, this);
        m_fullscreenRoute->setData(
            "import Zentavo.Fullscreen\nFullscreenPlayerView {}\n", QUrl(u"qrc:/zentavo/fullscreenroute.qml"_s));
    }
    if (m_fullscreenRoute->isError()) {
        zentavo::debugLog(m_fullscreenRoute->errorString());
        return nullptr;
    }
    // The route hands the screen to script code, which must not take it over.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    return Navigator::instance()->push(m_fullscreenRoute, {{u"screen"_s, QVariant::fromValue(this)}}, false);
}

void ChannelsScreen::openFullscreenPlayer()
{
    _fireAndForget(_openFullscreenPlayer(), u"Fullscreen"_s);
}
