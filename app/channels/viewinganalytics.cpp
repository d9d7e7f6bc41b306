/*
 * Holds at most one viewing session id and sends reports about it without waiting for the answers.
 * Opening is the only step that is awaited: it stores the id and starts the timer, and from then
 * on the heartbeat, the play/pause report and the stop act on that id, sending nothing while it is
 * absent. The player and the generation counter are held by reference, so both must outlive this
 * object.
 */
#include "viewinganalytics.h"

#include "mediaplayer.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;

ViewingAnalytics::ViewingAnalytics(
    const MediaPlayer &player, const zentavo::Generation &plays, std::chrono::milliseconds heartbeat, QObject *parent)
    : QObject(parent), m_player(player), m_plays(plays)
{
    m_heartbeat.setInterval(heartbeat);
    connect(&m_heartbeat, &QTimer::timeout, this, &ViewingAnalytics::sendHeartbeat);
}

QCoro::Task<> ViewingAnalytics::_startAnalyticsSession(M3UChannel channel, int generation)
{
    const zentavo::StillCurrent current(this, m_plays, generation);
    // A copy: the session must be closed even when this screen is gone by the time it opens.
    const DeviceService service = m_service;
    qint64 sessionId = 0;
    try {
        sessionId = co_await service.startViewingSession(DeviceService::viewingChannelKey(channel), channel.channelName);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not start analytics: "_s + zentavo::errorText(error));
        co_return;
    }
    // Runs after a suspension, so members may be touched only once this check passes; the stop
    // below uses the local service copy.
    if (!current) {
        _fireAndForget(service.stopViewingSession(sessionId), u"Stopping analytics"_s);
        co_return;
    }
    m_sessionId = sessionId;
    m_heartbeat.start();
}

void ViewingAnalytics::_stopAnalyticsSession()
{
    m_heartbeat.stop();
    // Taking the id out first makes a second stop send nothing.
    if (const std::optional<qint64> sessionId = std::exchange(m_sessionId, std::nullopt))
        _fireAndForget(m_service.stopViewingSession(*sessionId), u"Stopping analytics"_s);
}

void ViewingAnalytics::_reportPlaying(bool playing)
{
    if (m_sessionId)
        _fireAndForget(m_service.updateViewingSession(*m_sessionId, playing), u"Analytics update"_s);
}

void ViewingAnalytics::sendHeartbeat()
{
    if (m_sessionId)
        _fireAndForget(m_service.updateViewingSession(*m_sessionId, m_player.playing()), u"Analytics heartbeat"_s);
}
