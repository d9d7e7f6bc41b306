#include "channelsscreen.h"

#include "channelcatalogue.h"
#include "channellibrary.h"
#include "channelnavigation.h"
#include "playbackcontroller.h"
#include "playersettings.h"

#include "core/applifecycle.h"
#include "core/fireandforget.h"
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
    emit fullscreenPlayerRequested();
    co_return;
}

void ChannelsScreen::openFullscreenPlayer()
{
    _fireAndForget(_openFullscreenPlayer(), u"Fullscreen"_s);
}
