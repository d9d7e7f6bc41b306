#pragma once

#include "core/completion.h"
#include "mediaplayer.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <memory>
#include <optional>

class ChannelsScreen;

// Turns requests to play an entry into a running stream on the screen's one player, and keeps
// it honest: tunes libmpv for live streams, opens one stream at a time, waits until a stream
// really delivers picture, sound or time, reports streams that never start or die, restarts
// live streams that end, resumes movies where they were left, and pauses while the application
// is in the background or another screen covers this one. Every request carries a generation;
// whatever belongs to an older one is dropped. Owned by its ChannelsScreen.
class PlaybackController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(bool spinnerVisible READ spinnerVisible NOTIFY spinnerVisibleChanged)
    Q_PROPERTY(QString playerError READ playerErrorText NOTIFY playerErrorChanged)
    Q_PROPERTY(bool hasPlayerError READ hasPlayerError NOTIFY playerErrorChanged)
    Q_PROPERTY(bool fullscreenOpen READ fullscreenOpen WRITE setFullscreenOpen NOTIFY fullscreenOpenChanged)
    Q_PROPERTY(bool hasActiveResumeKey READ hasActiveResumeKey NOTIFY activeResumeKeyChanged)
    Q_PROPERTY(bool currentIsFavorite READ currentIsFavorite NOTIFY currentIsFavoriteChanged)

public:
    static inline const QString kStreamFailure = QStringLiteral("Could not open this stream. Try another channel.");
    static constexpr int kMaxLiveRestarts = 3;
    static constexpr int kIdleReadingsToFail = 3;
    static constexpr qint64 kResumeThresholdMs = 15'000;

    explicit PlaybackController(ChannelsScreen &screen);

    // The two headers every stream request carries, exactly these.
    static QList<std::pair<QString, QString>> streamHeaders();

    QCoro::Task<> _tunePlayer();
    QCoro::Task<> _playChannel(M3UChannel channel, bool recordActivity = true, bool isRetry = false);
    QCoro::Task<> _playVodItem(M3UChannel channel);
    QCoro::Task<> _togglePlayback();
    void _pauseAndSave();
    void _resumePlayback();
    QCoro::Task<> _stopPlayer();
    void _reportPlaybackFailure();
    Q_INVOKABLE void playChannel(const QVariant &channel);
    Q_INVOKABLE void togglePlayback();

    // The zap of the channel list: a pending entry that a play request cancels.
    void queueZap(const M3UChannel &channel, std::chrono::milliseconds delay);
    [[nodiscard]] const std::optional<M3UChannel> &pendingZapChannel() const { return _pendingZapChannel; }
    void cancelZap();

    // Lifecycle: the application in the background or back; another screen over this one.
    void onBackgrounded();
    void onResumed();
    void onCovered();
    void onUncovered();

    // Disposal, in the screen's order: timers, the start wait, the subscriptions.
    void cancelTimers();
    void abortStartWait();
    void unsubscribePlayer();

    [[nodiscard]] bool spinnerVisible() const { return _spinnerVisible; }
    [[nodiscard]] const std::optional<QString> &playerError() const { return _playerError; }
    [[nodiscard]] QString playerErrorText() const { return _playerError.value_or(QString()); }
    [[nodiscard]] bool hasPlayerError() const { return _playerError.has_value(); }
    [[nodiscard]] bool openingStream() const { return _openingStream; }
    [[nodiscard]] bool fullscreenOpen() const { return fullscreenOpenFlag; }
    void setFullscreenOpen(bool open);
    [[nodiscard]] const std::optional<QString> &activeResumeKey() const { return m_activeResumeKey; }
    [[nodiscard]] bool hasActiveResumeKey() const { return m_activeResumeKey.has_value(); }
    void clearActiveResumeKey();
    [[nodiscard]] bool currentIsFavorite() const { return m_currentIsFavorite; }
    void setCurrentIsFavorite(bool favorite);
    [[nodiscard]] int playGeneration() const { return _playGeneration; }
    [[nodiscard]] int retryCount() const { return _retryCount; }
    [[nodiscard]] bool resumeAfterBackground() const { return _resumeAfterBackground; }
    [[nodiscard]] bool resumeAfterCovered() const { return _resumeAfterCovered; }

signals:
    void spinnerVisibleChanged();
    void playerErrorChanged();
    void fullscreenOpenChanged();
    void activeResumeKeyChanged();
    void currentIsFavoriteChanged();

private:
    QCoro::Task<bool> _waitForStreamReady();
    QCoro::Task<> pollIdle(std::shared_ptr<Completion> waiter, std::shared_ptr<int> idleReadings);
    [[nodiscard]] bool streamStarted() const;
    [[nodiscard]] bool isStale(const QPointer<PlaybackController> &self, int generation) const;
    void _onPlayerError(const QString &text);
    void _onPlaybackCompleted(bool completed);
    void startConfirmation(const M3UChannel &channel, bool recordActivity, int generation);
    void setOpeningStream(bool opening);
    void setBuffering(bool buffering);
    void setPlayerError(std::optional<QString> error);
    void setActiveResumeKey(std::optional<QString> key);

    ChannelsScreen &m_screen;
    MediaPlayer &_player;
    std::shared_ptr<Completion> _playerTuned = std::make_shared<Completion>();
    int _playGeneration = 0;
    std::shared_ptr<Completion> _openChain;
    std::shared_ptr<Completion> _readyWaiter;
    bool _openingStream = false;
    bool _buffering = false;
    bool _spinnerVisible = false;
    std::optional<QString> _playerError;
    int _retryCount = 0;
    QTimer _retryTimer;
    QString _retryUrl;
    QTimer _errorCheckTimer;
    int _errorCheckGeneration = 0;
    std::chrono::milliseconds _errorCheckPosition {0};
    QTimer _confirmTimer;
    QTimer _vodProgressTimer;
    std::optional<QString> m_activeResumeKey;
    bool fullscreenOpenFlag = false;
    bool _resumeAfterBackground = false;
    bool _resumeAfterCovered = false;
    QTimer _zapTimer;
    std::optional<M3UChannel> _pendingZapChannel;
    bool m_currentIsFavorite = false;
    QList<QMetaObject::Connection> m_playerStreams;
};
