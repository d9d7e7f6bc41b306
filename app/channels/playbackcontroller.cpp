#include "playbackcontroller.h"

#include "channelcatalogue.h"
#include "channelsscreen.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;
using zentavo::debugLog;

PlaybackController::PlaybackController(ChannelsScreen &screen)
    : QObject(&screen), m_screen(screen), _player(*screen.player())
{
    _openChain = std::make_shared<Completion>();
    _openChain->complete();
    for (QTimer *timer : {&_retryTimer, &_errorCheckTimer, &_confirmTimer, &_zapTimer})
        timer->setSingleShot(true);
    _vodProgressTimer.setInterval(screen.timings().resumeSave);
    connect(&_vodProgressTimer, &QTimer::timeout, this, [this] { m_screen._saveVodProgress(); });
    connect(&_zapTimer, &QTimer::timeout, this, [this] {
        if (std::optional<M3UChannel> channel = std::exchange(_pendingZapChannel, std::nullopt))
            _fireAndForget(_playChannel(*channel), u"Play"_s);
    });
    connect(&_retryTimer, &QTimer::timeout, this, [this] {
        const std::optional<M3UChannel> &current = m_screen.catalogue()->currentChannel();
        if (!m_screen.isDisposed() && current && current->channelUrl == _retryUrl)
            _fireAndForget(_playChannel(*current, false, true), u"Play"_s);
    });
    connect(&_errorCheckTimer, &QTimer::timeout, this, [this] {
        if (m_screen.isDisposed() || _errorCheckGeneration != _playGeneration)
            return;
        if (_readyWaiter && !_readyWaiter->isDone())
            _readyWaiter->complete(false);
        else if (_player.playing() && _player.position() == _errorCheckPosition)
            _reportPlaybackFailure();
    });

    m_playerStreams = {
        connect(&_player, &MediaPlayer::errorOccurred, this, &PlaybackController::_onPlayerError),
        connect(&_player, &MediaPlayer::completed, this, &PlaybackController::_onPlaybackCompleted),
        connect(&_player, &MediaPlayer::bufferingChanged, this, &PlaybackController::setBuffering),
    };
}

QList<std::pair<QString, QString>> PlaybackController::streamHeaders()
{
    return {{u"User-Agent"_s, u"Zentavo/1.0"_s}, {u"Accept"_s, u"*/*"_s}};
}

QCoro::Task<> PlaybackController::_tunePlayer()
{
    QPointer self(this);
    if (!m_screen.isVodSection()) {
        try {
            // Live streams: start after 2 s of analysis, and never cache to disk.
            co_await _player.setMpvProperty(u"demuxer-lavf-analyzeduration"_s, u"2"_s);
            if (!self || m_screen.isDisposed())
                co_return;
            co_await _player.setMpvProperty(u"cache-on-disk"_s, u"no"_s);
        } catch (const std::exception &error) {
            debugLog(u"Could not tune the player: "_s + zentavo::errorText(error));
        }
    }
    if (self)
        _playerTuned->complete();
}

bool PlaybackController::isStale(const QPointer<PlaybackController> &self, int generation) const
{
    return !self || m_screen.isDisposed() || _playGeneration != generation;
}

QCoro::Task<> PlaybackController::_playChannel(M3UChannel channel, bool recordActivity, bool isRetry)
{
    QPointer self(this);
    if (m_screen.isDisposed())
        co_return;
    cancelZap();
    _retryTimer.stop();
    if (!isRetry)
        _retryCount = 0;
    const int generation = ++_playGeneration;

    _vodProgressTimer.stop();
    _confirmTimer.stop();
    _errorCheckTimer.stop();
    if (_readyWaiter)
        _readyWaiter->complete(false);

    // The title being left keeps its position.
    m_screen._saveVodProgress();
    setActiveResumeKey(std::nullopt);
    m_screen._stopAnalyticsSession();

    setOpeningStream(true);
    m_screen.catalogue()->setCurrentChannel(channel);
    setPlayerError(std::nullopt);
    m_screen._refreshFavorite(channel);

    const bool vod = m_screen.isVodSection();
    QString resumeKey;
    std::optional<QString> failure;
    try {
        co_await _playerTuned->wait();
        if (isStale(self, generation))
            co_return;

        std::optional<std::chrono::milliseconds> start;
        if (vod) {
            resumeKey = m_screen._vodResumeKey(channel);
            const std::optional<qint64> saved = co_await m_screen._readResumePosition(resumeKey);
            if (isStale(self, generation))
                co_return;
            if (saved.value_or(0) > kResumeThresholdMs)
                start = std::chrono::milliseconds(*saved);
        }

        // One open at a time: wait for the previous one to finish, whatever became of it.
        const std::shared_ptr<Completion> previous = _openChain;
        const auto mine = std::make_shared<Completion>();
        _openChain = mine;
        co_await previous->wait();
        if (isStale(self, generation)) {
            mine->complete();
            co_return;
        }
        bool opened = false;
        try {
            QCoro::Task<> open = _player.open(Media {channel.channelUrl, streamHeaders(), start});
            opened = co_await zentavo::withTimeout(std::move(open), m_screen.timings().openTimeout);
        } catch (...) {
            mine->complete();
            throw;
        }
        mine->complete();
        if (!opened)
            throw AppError(u"The stream did not open in time."_s);

        if (isStale(self, generation))
            co_return;
        const bool started = co_await _waitForStreamReady();
        if (isStale(self, generation))
            co_return;

        if (!started) {
            co_await _stopPlayer();
            if (!isStale(self, generation))
                _reportPlaybackFailure();
            co_return;
        }
        setOpeningStream(false);
        if (vod) {
            // A title picked in the grid waits in the preview; in fullscreen it plays on.
            if (!fullscreenOpenFlag)
                co_await _player.pause();
            co_await _player.setRate(1.0);
            if (isStale(self, generation))
                co_return;
            setActiveResumeKey(resumeKey);
            _vodProgressTimer.start();
        }
        startConfirmation(channel, recordActivity, generation);
    } catch (const std::exception &error) {
        failure = zentavo::errorText(error);
    }
    if (!failure)
        co_return;
    debugLog(u"Could not play the stream: "_s + *failure);
    if (isStale(self, generation))
        co_return;
    co_await _stopPlayer();
    if (!isStale(self, generation))
        _reportPlaybackFailure();
}

void PlaybackController::startConfirmation(const M3UChannel &channel, bool recordActivity, int generation)
{
    disconnect(&_confirmTimer, &QTimer::timeout, this, nullptr);
    connect(&_confirmTimer, &QTimer::timeout, this, [this, channel, recordActivity, generation] {
        if (m_screen.isDisposed() || _playGeneration != generation)
            return;
        _retryCount = 0;
        if (recordActivity)
            m_screen._saveLastActivity(channel);
        m_screen._startAnalyticsSession(channel, generation);
    });
    _confirmTimer.start(m_screen.timings().confirmation);
}

bool PlaybackController::streamStarted() const
{
    return _player.videoWidth().value_or(0) >= 1 || _player.position() > std::chrono::milliseconds(0)
        || _player.audioFormat().has_value();
}

QCoro::Task<bool> PlaybackController::_waitForStreamReady()
{
    if (streamStarted())
        co_return true;
    QPointer self(this);
    const auto waiter = std::make_shared<Completion>();
    _readyWaiter = waiter;

    const auto check = [this, waiter] {
        if (streamStarted())
            waiter->complete(true);
    };
    const QList<QMetaObject::Connection> changes {
        connect(&_player, &MediaPlayer::videoWidthChanged, waiter.get(), check),
        connect(&_player, &MediaPlayer::positionChanged, waiter.get(), check),
        connect(&_player, &MediaPlayer::audioParamsChanged, waiter.get(), check),
    };
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, waiter.get(), [waiter] { waiter->complete(false); });
    timeout.start(m_screen.timings().startTimeout);
    QTimer poll;
    const auto idleReadings = std::make_shared<int>(0);
    connect(&poll, &QTimer::timeout, waiter.get(),
        [this, waiter, idleReadings] { _fireAndForget(pollIdle(waiter, idleReadings), u"Idle check"_s); });
    poll.start(m_screen.timings().idlePoll);

    const bool started = co_await waiter->wait();
    for (const QMetaObject::Connection &connection : changes)
        disconnect(connection);
    if (self && _readyWaiter == waiter)
        _readyWaiter.reset();
    co_return started;
}

QCoro::Task<> PlaybackController::pollIdle(std::shared_ptr<Completion> waiter, std::shared_ptr<int> idleReadings)
{
    QString idle;
    try {
        idle = co_await _player.readMpvProperty(u"idle-active"_s);
    } catch (const std::exception &error) {
        if (!waiter->isDone())
            debugLog(u"Could not read the player state: "_s + zentavo::errorText(error));
        co_return;
    }
    if (waiter->isDone())
        co_return;
    *idleReadings = idle == u"yes"_s ? *idleReadings + 1 : 0;
    if (*idleReadings >= kIdleReadingsToFail)
        waiter->complete(false);
}

void PlaybackController::_reportPlaybackFailure()
{
    setOpeningStream(false);
    if (!m_screen.isDisposed())
        setPlayerError(kStreamFailure);
}

void PlaybackController::_onPlayerError(const QString &text)
{
    debugLog(u"Player error: "_s + text);
    if (m_screen.isDisposed() || _errorCheckTimer.isActive())
        return;
    _errorCheckGeneration = _playGeneration;
    _errorCheckPosition = _player.position();
    _errorCheckTimer.start(m_screen.timings().errorGrace);
}

void PlaybackController::_onPlaybackCompleted(bool completed)
{
    if (!completed || m_screen.isDisposed())
        return;
    if (_readyWaiter && !_readyWaiter->isDone()) {
        // A stream that ends while it opens has failed.
        _readyWaiter->complete(false);
        return;
    }
    if (m_screen.isVodSection()) {
        if (m_activeResumeKey)
            m_screen._clearResumePosition(*m_activeResumeKey); // watched to the end
        return;
    }
    const std::optional<M3UChannel> &current = m_screen.catalogue()->currentChannel();
    if (!current)
        return;
    if (_retryCount < kMaxLiveRestarts) {
        ++_retryCount;
        _retryUrl = current->channelUrl;
        _retryTimer.start(m_screen.timings().retryUnit * _retryCount);
    } else {
        _reportPlaybackFailure();
    }
}

QCoro::Task<> PlaybackController::_stopPlayer()
{
    try {
        co_await _player.stop();
    } catch (const std::exception &error) {
        debugLog(u"Could not stop the player: "_s + zentavo::errorText(error));
    }
}

QCoro::Task<> PlaybackController::_togglePlayback()
{
    const bool play = !_player.playing();
    if (play)
        co_await _player.play();
    else
        co_await _player.pause();
    m_screen._updateAnalyticsPlaying(play);
}

void PlaybackController::togglePlayback()
{
    _fireAndForget(_togglePlayback(), u"Play/pause"_s);
}

void PlaybackController::_pauseAndSave()
{
    m_screen._saveVodProgress();
    _fireAndForget(_player.pause(), u"Pause"_s);
}

void PlaybackController::_resumePlayback()
{
    const std::optional<M3UChannel> &current = m_screen.catalogue()->currentChannel();
    if (!current || m_screen.isDisposed())
        return;
    if (m_screen.isVodSection())
        _fireAndForget(_player.play(), u"Resume"_s);
    else // a live channel is opened again at the live edge, not unpaused
        _fireAndForget(_playChannel(*current, false), u"Resume"_s);
}

QCoro::Task<> PlaybackController::_playVodItem(M3UChannel channel)
{
    QPointer self(this);
    if (fullscreenOpenFlag)
        co_return;
    const std::optional<M3UChannel> &current = m_screen.catalogue()->currentChannel();
    if (current && current->channelUrl == channel.channelUrl && !_playerError)
        _fireAndForget(_player.play(), u"Resume"_s);
    else
        _fireAndForget(_playChannel(channel), u"Play"_s);
    co_await m_screen._openFullscreenPlayer();
    if (!self || m_screen.isDisposed())
        co_return;
    _pauseAndSave();
}

void PlaybackController::playChannel(const QVariant &channel)
{
    if (channel.canConvert<M3UChannel>())
        _fireAndForget(_playChannel(channel.value<M3UChannel>()), u"Play"_s);
}

void PlaybackController::queueZap(const M3UChannel &channel, std::chrono::milliseconds delay)
{
    _pendingZapChannel = channel;
    _zapTimer.start(delay);
}

void PlaybackController::cancelZap()
{
    _zapTimer.stop();
    _pendingZapChannel.reset();
}

void PlaybackController::onBackgrounded()
{
    _resumeAfterBackground = m_screen.catalogue()->currentChannel() && (_player.playing() || _openingStream);
    if (_resumeAfterBackground)
        _pauseAndSave();
}

void PlaybackController::onResumed()
{
    if (!std::exchange(_resumeAfterBackground, false))
        return;
    _resumePlayback();
}

void PlaybackController::onCovered()
{
    if (fullscreenOpenFlag) // the fullscreen player is what covers us, and it plays on
        return;
    _resumeAfterCovered = _player.playing() || _openingStream;
    if (_resumeAfterCovered)
        _pauseAndSave();
}

void PlaybackController::onUncovered()
{
    if (!std::exchange(_resumeAfterCovered, false))
        return;
    _resumePlayback();
}

void PlaybackController::cancelTimers()
{
    for (QTimer *timer : {&_vodProgressTimer, &_zapTimer, &_confirmTimer, &_errorCheckTimer, &_retryTimer})
        timer->stop();
    _pendingZapChannel.reset();
}

void PlaybackController::abortStartWait()
{
    if (_readyWaiter)
        _readyWaiter->complete(false);
}

void PlaybackController::unsubscribePlayer()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_playerStreams))
        disconnect(connection);
    m_playerStreams.clear();
}

void PlaybackController::setOpeningStream(bool opening)
{
    _openingStream = opening;
    const bool spinner = _openingStream || _buffering;
    if (spinner != _spinnerVisible) {
        _spinnerVisible = spinner;
        emit spinnerVisibleChanged();
    }
}

void PlaybackController::setBuffering(bool buffering)
{
    _buffering = buffering;
    setOpeningStream(_openingStream);
}

void PlaybackController::setPlayerError(std::optional<QString> error)
{
    if (error == _playerError)
        return;
    _playerError = std::move(error);
    emit playerErrorChanged();
}

void PlaybackController::setActiveResumeKey(std::optional<QString> key)
{
    if (key == m_activeResumeKey)
        return;
    m_activeResumeKey = std::move(key);
    emit activeResumeKeyChanged();
}

void PlaybackController::clearActiveResumeKey()
{
    setActiveResumeKey(std::nullopt);
}

void PlaybackController::setFullscreenOpen(bool open)
{
    if (open == fullscreenOpenFlag)
        return;
    fullscreenOpenFlag = open;
    emit fullscreenOpenChanged();
}

void PlaybackController::setCurrentIsFavorite(bool favorite)
{
    if (favorite == m_currentIsFavorite)
        return;
    m_currentIsFavorite = favorite;
    emit currentIsFavoriteChanged();
}
