#pragma once

#include "channeltimings.h"
#include "mediaplayer.h"
#include "routing/channelsscreenparameters.h"
#include "viewinganalytics.h"
#include "zapdebounce.h"

#include "core/completion.h"
#include "core/operationline.h"
#include "core/stillcurrent.h"
#include "playlist/m3uchannel.h"

#include <QCoroQmlTask>
#include <QDateTime>
#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

#include <memory>
#include <optional>

// A past programme of a live channel, played from the provider's archive as a recording.
struct Recording {
    QString title;
    QDateTime start; // the programme's, in UTC
    QDateTime end;
    std::chrono::milliseconds from {0}; // how far into the programme the stream was opened
};

// Turns requests to play an entry into a running stream on the screen's one player, and keeps
// it honest: tunes libmpv for live streams, opens one stream at a time, waits until a stream
// really delivers picture, sound or time, reports streams that never start, keeps live channels
// on air (a live stream that stops delivering, ends or breaks off is reopened, after longer and
// longer waits, until it plays again or the viewer moves on), resumes movies where they were
// left, and pauses while the application is in the background or another screen covers this
// one. Every request carries a generation; whatever belongs to an older one is dropped.
//
// A viewing is what the user asked for: a reconnect belongs to the viewing it keeps going, which
// is confirmed (recorded, reported as one analytics session) once.
//
// It owns what is playing: the current entry, its favorite flag, whether a request is opening,
// buffering or has failed, and the resume key of a movie or episode. Nobody else sets them;
// others ask (a play request, the library's answer about a favorite). Owned by its
// ChannelsScreen; UI thread only.
class PlaybackController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(QVariant currentChannel READ currentChannelValue NOTIFY currentChannelChanged)
    Q_PROPERTY(QString currentChannelUrl READ currentChannelUrl NOTIFY currentChannelChanged)
    // The list position of the entry that plays, -1 when it has none.
    Q_PROPERTY(int currentEntry READ currentEntry NOTIFY currentChannelChanged)
    Q_PROPERTY(bool spinnerVisible READ spinnerVisible NOTIFY spinnerVisibleChanged)
    Q_PROPERTY(QString playerError READ playerErrorText NOTIFY playerErrorChanged)
    Q_PROPERTY(bool hasPlayerError READ hasPlayerError NOTIFY playerErrorChanged)
    // A live channel that stopped is being reopened; the views say so over its last picture.
    Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
    // A past programme plays from the archive: its title, its times, its length and how far it
    // has got (milliseconds from the programme's start).
    Q_PROPERTY(bool playingRecording READ playingRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingTitle READ recordingTitle NOTIFY recordingChanged)
    Q_PROPERTY(QString recordingTimes READ recordingTimes NOTIFY recordingChanged)
    Q_PROPERTY(qint64 recordingLength READ recordingLengthMs NOTIFY recordingChanged)
    Q_PROPERTY(qint64 recordingPosition READ recordingPositionMs NOTIFY recordingPositionChanged)
    Q_PROPERTY(bool fullscreenOpen READ fullscreenOpen NOTIFY fullscreenOpenChanged)
    Q_PROPERTY(bool hasActiveResumeKey READ hasActiveResumeKey NOTIFY activeResumeKeyChanged)
    Q_PROPERTY(bool currentIsFavorite READ currentIsFavorite NOTIFY currentIsFavoriteChanged)

public:
    static inline const QString kStreamFailure = QStringLiteral("Could not open this stream. Try another channel.");
    static constexpr int kMaxLiveRestarts = 3;
    static constexpr int kIdleReadingsToFail = 3;
    static constexpr qint64 kResumeThresholdMs = 15'000;

    // The wait before reconnect attempt `attempt` (0 is the first): 1, 2, 4, 8 units, then 10.
    [[nodiscard]] static std::chrono::milliseconds reconnectDelay(int attempt, std::chrono::milliseconds unit);

    PlaybackController(MediaPlayer &player, const ChannelsScreenParameters &parameters, const ChannelTimings &timings,
        QObject *parent = nullptr);

    // The two headers every stream request carries, with the entry's own in their place or
    // after them.
    static QList<std::pair<QString, QString>> streamHeaders(const M3URequestHeaders &own = {});

    // Tunes the player for live streams, once, before the first play.
    QCoro::Task<> tunePlayer() { return _tunePlayer(); }
    // Plays channel as a new request; every play goes through here.
    QCoro::Task<> playChannel(M3UChannel channel, bool recordActivity = true, bool isRetry = false)
    {
        return _playChannel(std::move(channel), recordActivity, isRetry);
    }
    // The same for the preview's "Try again": the entry as the view holds it.
    Q_INVOKABLE QCoro::QmlTask playChannel(const QVariant &channel);
    // A programme of channel from its archive, from recording.from on; the channel is current,
    // and the stream is no live one (it is not reconnected). Fails as any play does.
    QCoro::Task<> playRecording(M3UChannel channel, Recording recording, bool recordActivity = true)
    {
        return _playRecording(std::move(channel), std::move(recording), recordActivity);
    }
    // Moves the recording to positionMs (from the programme's start): within an archive file by
    // a seek, else by opening the archive again from there. The same viewing goes on.
    QCoro::Task<> seekRecording(qint64 positionMs) { return _seekRecording(positionMs); }
    // Back from a recording to the channel live, as a new play.
    Q_INVOKABLE QCoro::QmlTask playLive();
    QCoro::Task<> togglePlayback() { return _togglePlayback(); }
    // The same for the preview's play/pause button.
    Q_INVOKABLE QCoro::QmlTask playPause();
    // Pauses a playing title and saves where it is.
    void pauseAndSave() { _pauseAndSave(); }

    // The resume key of a movie or episode.
    [[nodiscard]] QString vodResumeKey(const M3UChannel &channel) const { return _vodResumeKey(channel); }

    // After the playlist was loaded again: the new list's entry that stands for the current one
    // takes its place. The stream goes on.
    void replaceCurrentEntry(M3UChannel entry);
    // The library's word on whether the channel with that stream URL is a favorite; it becomes
    // the favorite flag only while that channel is current.
    void applyFavorite(const QString &channelUrl, bool favorite);
    // Set while the fullscreen player is shown: a title then plays on instead of waiting in the
    // preview, and that screen over this one does not pause it.
    void setFullscreenOpen(bool open);

    // The zap of the channel list: a pending entry that a play request cancels.
    void queueZap(const M3UChannel &channel);
    [[nodiscard]] const std::optional<M3UChannel> &pendingZapChannel() const { return m_zap.pending(); }
    void cancelZap();

    // Lifecycle: the application in the background or back; another screen over this one.
    void onBackgrounded();
    void onResumed();
    void onCovered();
    void onUncovered();

    // The screen closes: timers stop, the start wait ends, the player's news is no longer
    // heard, the title's position is saved; nothing that waits goes on.
    void close();

    [[nodiscard]] const std::optional<M3UChannel> &currentChannel() const { return m_currentChannel; }
    // The channel played before the current one (the remote's 0 goes back to it).
    [[nodiscard]] const std::optional<M3UChannel> &previousChannel() const { return m_previousChannel; }
    [[nodiscard]] bool isCurrent(const M3UChannel &channel) const;
    [[nodiscard]] int currentEntry() const { return m_currentChannel ? m_currentChannel->entry : -1; }
    [[nodiscard]] bool spinnerVisible() const { return m_spinnerVisible; }
    [[nodiscard]] const std::optional<QString> &playerError() const { return m_playerError; }
    [[nodiscard]] QString playerErrorText() const { return m_playerError.value_or(QString()); }
    [[nodiscard]] bool hasPlayerError() const { return m_playerError.has_value(); }
    [[nodiscard]] bool reconnecting() const { return m_reconnecting; }
    [[nodiscard]] const std::optional<Recording> &recording() const { return m_recording; }
    [[nodiscard]] bool playingRecording() const { return m_recording.has_value(); }
    [[nodiscard]] QString recordingTitle() const { return m_recording ? m_recording->title : QString(); }
    [[nodiscard]] QString recordingTimes() const;
    [[nodiscard]] qint64 recordingLengthMs() const;
    [[nodiscard]] qint64 recordingPositionMs() const;
    // How long the pending restart or reconnect waits; absent while none is pending.
    [[nodiscard]] std::optional<std::chrono::milliseconds> pendingRetryDelay() const;
    [[nodiscard]] bool openingStream() const { return m_openingStream; }
    [[nodiscard]] bool fullscreenOpen() const { return m_fullscreenOpen; }
    [[nodiscard]] const std::optional<QString> &activeResumeKey() const { return m_activeResumeKey; }
    [[nodiscard]] bool hasActiveResumeKey() const { return m_activeResumeKey.has_value(); }
    [[nodiscard]] bool currentIsFavorite() const { return m_currentIsFavorite; }
    [[nodiscard]] int playGeneration() const { return m_playGeneration.value(); }
    [[nodiscard]] const ViewingAnalytics &analytics() const { return m_analytics; }
    [[nodiscard]] int retryCount() const { return m_retryCount; }
    [[nodiscard]] bool resumeAfterBackground() const { return m_resumeAfterBackground; }
    [[nodiscard]] bool resumeAfterCovered() const { return m_resumeAfterCovered; }

signals:
    void currentChannelChanged();
    void spinnerVisibleChanged();
    void playerErrorChanged();
    void reconnectingChanged();
    void recordingChanged();
    void recordingPositionChanged();
    // The current entry is opened again after this wait (a restart or a reconnect).
    void retryScheduled(std::chrono::milliseconds wait);
    void fullscreenOpenChanged();
    void activeResumeKeyChanged();
    void currentIsFavoriteChanged();
    // A play request has made channel current and tunes it.
    void playStarting(const M3UChannel &channel);
    // A play that the user chose has run for the confirmation time: it counts as watched.
    void watched(const M3UChannel &channel);

private:
    // How a request's wait for its stream ended.
    enum class Start { started, failed, stale };

    QCoro::Task<> _tunePlayer();
    QCoro::Task<> _playChannel(M3UChannel channel, bool recordActivity = true, bool isRetry = false);
    QCoro::Task<> _playRecording(M3UChannel channel, Recording recording, bool recordActivity = true);
    QCoro::Task<> _seekRecording(qint64 positionMs);
    QCoro::Task<> _togglePlayback();
    void _pauseAndSave();
    void _resumePlayback();
    QCoro::Task<> _stopPlayer();
    void _reportPlaybackFailure();
    // The resume position of a movie or episode: its key, and the position of the title that
    // plays saved under its key.
    [[nodiscard]] QString _vodResumeKey(const M3UChannel &channel) const;
    void _saveVodProgress();

    // Every play goes here: the channel live, or a recording of it.
    QCoro::Task<> play(M3UChannel channel, std::optional<Recording> recording, bool recordActivity, bool isRetry);
    // The first steps of a play request, before any wait; answers its generation.
    int beginRequest(const M3UChannel &channel, std::optional<Recording> recording, bool recordActivity, bool isRetry);
    // Tunes in: waits for the tuning, opens the stream in turn and waits until it delivers.
    QCoro::Task<Start> tuneIn(M3UChannel channel, zentavo::StillCurrent current);
    // Where a title starts: where it was left, past the threshold; live streams at the live edge.
    QCoro::Task<std::optional<std::chrono::milliseconds>> startPosition(M3UChannel channel);
    // Opens media once the open before it has finished, unless the request has gone stale
    // meanwhile; answers whether it opened. A failed or late open throws.
    QCoro::Task<bool> openInTurn(Media media, zentavo::StillCurrent current);
    // A stream that delivers: a title waits paused in the preview, keeps its resume key and saves
    // its position; every start is confirmed after a while.
    QCoro::Task<> finishStart(M3UChannel channel, int generation, zentavo::StillCurrent current);
    void startConfirmation(const M3UChannel &channel, int generation);
    // A request whose stream did not start: the failure text, or for a reconnect the next one.
    void failStart();
    QCoro::Task<bool> _waitForStreamReady(std::chrono::milliseconds limit);
    QCoro::Task<> pollIdle(std::shared_ptr<Completion> waiter, std::shared_ptr<int> idleReadings);
    [[nodiscard]] bool streamStarted() const;
    void abortStartWait();
    void _onPlayerError(const QString &text);
    void _onPlaybackCompleted(bool completed);
    void _clearResumePosition(const QString &key);

    // Keeping a live channel on air. A live entry that has started is watched: it must bring a
    // new frame or new data within the stall time while it is not paused, and must not end or
    // break off. When it does, it is reopened through the one play path after a wait that grows
    // with each attempt in a row.
    [[nodiscard]] bool isLiveEntry(const M3UChannel &channel) const;
    void startWatching();
    void stopWatching();
    void onProgress();
    void onPlayingChanged();
    void scheduleReconnect();
    // The current entry (m_retryUrl) is played again after wait.
    void startRetry(std::chrono::milliseconds wait);
    void setReconnecting(bool reconnecting);
    // The archive's URL of the recording as of now.
    [[nodiscard]] static QString recordingUrl(const M3UChannel &channel, const Recording &recording);
    // The recording that plays, moved to positionMs.
    [[nodiscard]] Recording recordingFrom(qint64 positionMs) const;
    void setRecording(std::optional<Recording> recording);
    // Going to the background or under another screen: pause, and hold a pending reconnect.
    void pauseUntilBack();
    [[nodiscard]] QVariant currentChannelValue() const;
    [[nodiscard]] QString currentChannelUrl() const;
    void setCurrentChannel(M3UChannel channel);
    void setOpeningStream(bool opening);
    void setBuffering(bool buffering);
    void setPlayerError(std::optional<QString> error);
    void setActiveResumeKey(std::optional<QString> key);
    void setCurrentIsFavorite(bool favorite);

    MediaPlayer &m_player;
    const ChannelsScreenParameters &m_parameters;
    const ChannelTimings m_timings;
    std::optional<M3UChannel> m_currentChannel;
    std::optional<M3UChannel> m_previousChannel;
    bool m_currentIsFavorite = false;
    std::shared_ptr<Completion> m_playerTuned = std::make_shared<Completion>();
    zentavo::Generation m_playGeneration;
    OperationLine m_opens; // the streams opened, one at a time
    std::shared_ptr<Completion> m_readyWaiter;
    bool m_openingStream = false;
    bool m_buffering = false;
    bool m_spinnerVisible = false;
    std::optional<QString> m_playerError;
    bool m_reconnecting = false;
    std::optional<Recording> m_recording;
    bool m_watching = false;
    QTimer m_stallTimer;
    // Restarts or reconnects in a row since the last good start; also the reconnect attempt.
    int m_retryCount = 0;
    QTimer m_retryTimer;
    QString m_retryUrl;
    QTimer m_errorCheckTimer;
    int m_errorCheckGeneration = 0;
    std::chrono::milliseconds m_errorCheckPosition {0};
    QTimer m_confirmTimer;
    QTimer m_vodProgressTimer;
    std::optional<QString> m_activeResumeKey;
    bool m_fullscreenOpen = false;
    bool m_resumeAfterBackground = false;
    bool m_resumeAfterCovered = false;
    ZapDebounce m_zap;
    QList<QMetaObject::Connection> m_playerStreams;
    // The viewings: only requests of the user's (not reconnects or restarts) start one.
    zentavo::Generation m_viewings;
    bool m_viewingConfirmed = false;
    bool m_viewingRecordsActivity = false;
    // After m_viewings, which it reads.
    ViewingAnalytics m_analytics;
};
