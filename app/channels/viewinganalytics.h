#pragma once

#include "device/deviceservice.h"

#include "core/stillcurrent.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class MediaPlayer;

// Tells the service what the channels screen plays, as viewing sessions: one per entry that has
// played for a while, kept alive by a heartbeat that says whether it still plays, closed when
// the viewer moves on or the screen closes. The reports never touch playback: each failure is a
// debug log line and nothing more. A session answer that arrives after the viewer moved on is
// closed at once; the play generation of the playback controller, which owns this, says so.
// UI thread only.
class ViewingAnalytics : public QObject {
    Q_OBJECT

public:
    ViewingAnalytics(const MediaPlayer &player, const zentavo::Generation &plays, std::chrono::milliseconds heartbeat,
        QObject *parent = nullptr);

    // Opens a session for channel, started as play request `generation`, and keeps it alive.
    QCoro::Task<> startSession(M3UChannel channel, int generation)
    {
        return _startAnalyticsSession(std::move(channel), generation);
    }
    // Closes the held session, if any.
    void stopSession() { _stopAnalyticsSession(); }
    // The screen's play/pause toggle has just played or paused: the held session hears it now.
    void reportPlaying(bool playing) { _reportPlaying(playing); }

    // The session held, absent while there is none.
    [[nodiscard]] std::optional<qint64> sessionId() const { return m_sessionId; }

private:
    QCoro::Task<> _startAnalyticsSession(M3UChannel channel, int generation);
    void _stopAnalyticsSession();
    void _reportPlaying(bool playing);
    void sendHeartbeat();

    DeviceService m_service;
    const MediaPlayer &m_player;
    const zentavo::Generation &m_plays;
    std::optional<qint64> m_sessionId;
    QTimer m_heartbeat;
};
