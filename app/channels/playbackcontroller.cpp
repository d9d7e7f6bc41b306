/*
 * Drives one media player for a channel screen, taking each play request from channel choice to
 * confirmed playback. A request first resets the shared state, then waits for the player tuning,
 * works out the address and start position, opens the stream in turn and waits for signs of life.
 * Requests overlap because they are coroutines, so each carries a generation number and gives up
 * after a wait if a newer one has begun. Once a live channel runs, player events and a stall timer
 * watch it and reopen it with growing waits. Recordings are opened at an offset into their
 * programme, and titles of the VOD section save their position under a resume key. Closing ends
 * the generation first, so that whatever is still suspended finds itself out of date.
 */
#include "playbackcontroller.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/qmltask.h"
#include "guide/programmenownext.h"
#include "library/resumepositions.h"
#include "playlist/m3uchannelcatchup.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;
using zentavo::debugLog;
using zentavo::StillCurrent;

PlaybackController::PlaybackController(
    MediaPlayer &player, const ChannelsScreenParameters &parameters, const ChannelTimings &timings, QObject *parent)
    : QObject(parent), m_player(player), m_parameters(parameters), m_timings(timings),
      m_analytics(player, m_viewings, timings.analyticsHeartbeat)
{
    // These four fire once per start. The progress timer is left out because it has to repeat for
    // as long as a title plays.
    for (QTimer *timer : {&m_retryTimer, &m_errorCheckTimer, &m_confirmTimer, &m_stallTimer})
        timer->setSingleShot(true);
    m_stallTimer.setInterval(m_timings.stallTimeout);
    m_vodProgressTimer.setInterval(m_timings.resumeSave);
    connect(&m_vodProgressTimer, &QTimer::timeout, this, &PlaybackController::_saveVodProgress);
    m_zap.setDelay(m_timings.channelZap);
    connect(&m_zap, &ZapDebounce::settled, this,
        [this](const M3UChannel &channel) { _fireAndForget(_playChannel(channel), u"Play"_s); });
    // The URL test drops a retry whose channel has since been replaced. The last argument marks
    // the request as a retry, which keeps the retry count and the viewing.
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_playGeneration.hasEnded() && m_currentChannel && m_currentChannel->channelUrl == m_retryUrl)
            _fireAndForget(_playChannel(*m_currentChannel, false, true), u"Play"_s);
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_watching && !m_player.paused())
            scheduleReconnect();
    });
    // Runs one grace period after a player error. If a start is still being waited for, the error
    // fails it. Otherwise playback counts as stuck only when the position has not moved: 12000 ms
    // at the error and 12000 ms now is a failure, 12500 ms means the player got over it.
    connect(&m_errorCheckTimer, &QTimer::timeout, this, [this] {
        if (!m_playGeneration.isCurrent(m_errorCheckGeneration))
            return;
        if (m_readyWaiter && !m_readyWaiter->isDone())
            m_readyWaiter->complete(false);
        else if (m_player.playing() && m_player.position() == m_errorCheckPosition)
            m_watching ? scheduleReconnect() : _reportPlaybackFailure();
    });

    // The connections are kept so that close() can cut exactly these before the player is
    // released.
    m_playerStreams = {
        connect(&m_player, &MediaPlayer::errorOccurred, this, &PlaybackController::_onPlayerError),
        connect(&m_player, &MediaPlayer::completed, this, &PlaybackController::_onPlaybackCompleted),
        connect(&m_player, &MediaPlayer::bufferingChanged, this, &PlaybackController::setBuffering),
        connect(&m_player, &MediaPlayer::positionChanged, this, &PlaybackController::onProgress),
        connect(&m_player, &MediaPlayer::demuxedUntilChanged, this, &PlaybackController::onProgress),
        connect(&m_player, &MediaPlayer::playingChanged, this, &PlaybackController::onPlayingChanged),
        connect(&m_player, &MediaPlayer::positionChanged, this,
            [this] {
                if (m_recording)
                    emit recordingPositionChanged();
            }),
    };
}

QList<std::pair<QString, QString>> PlaybackController::streamHeaders(const M3URequestHeaders &own)
{
    return zentavo::withEntryHeaders({{u"User-Agent"_s, u"Zentavo/1.0"_s}, {u"Accept"_s, u"*/*"_s}}, own);
}

QCoro::Task<> PlaybackController::_tunePlayer()
{
    const StillCurrent current(this, m_playGeneration);
    // Play requests wait for this, whatever becomes of the tuning.
    const std::shared_ptr<Completion> tuned = m_playerTuned;
    // The guard holds its own pointer to the completion, so it can complete it on each way out,
    // exceptions included, without touching the controller after a wait. If it were not completed,
    // tuneIn() would wait for good.
    const auto done = qScopeGuard([tuned] { tuned->complete(); });
    if (m_parameters.isVodSection())
        co_return;
    try {
        // Live streams: start after 2 s of analysis, and never cache to disk.
        co_await m_player.setMpvProperty(u"demuxer-lavf-analyzeduration"_s, u"2"_s);
        if (!current)
            co_return;
        co_await m_player.setMpvProperty(u"cache-on-disk"_s, u"no"_s);
    } catch (const std::exception &error) {
        debugLog(u"Could not tune the player: "_s + zentavo::errorText(error));
    }
}

// --- A play request -------------------------------------------------------------------------------

QCoro::Task<> PlaybackController::_playChannel(M3UChannel channel, bool recordActivity, bool isRetry)
{
    QCoro::Task<> request = play(std::move(channel), std::nullopt, recordActivity, isRetry);
    co_await std::move(request);
}

QCoro::Task<> PlaybackController::_playRecording(M3UChannel channel, Recording recording, bool recordActivity)
{
    QCoro::Task<> request = play(std::move(channel), std::move(recording), recordActivity, false);
    co_await std::move(request);
}

// Runs a request from beginning to end. A stale request returns without touching the player, which
// by then belongs to a newer one. A start that failed or threw stops the player and then either
// reconnects or shows the failure.
QCoro::Task<> PlaybackController::play(
    M3UChannel channel, std::optional<Recording> recording, bool recordActivity, bool isRetry)
{
    if (m_playGeneration.hasEnded())
        co_return;
    const int generation = beginRequest(channel, std::move(recording), recordActivity, isRetry);
    const StillCurrent current(this, m_playGeneration, generation);
    // The text is carried out of the catch block because co_await is not allowed inside a handler,
    // and the stop below has to be awaited.
    std::optional<QString> failure;
    try {
        switch (co_await tuneIn(channel, current)) {
        case Start::stale:
            co_return;
        case Start::started:
            co_await finishStart(channel, generation, current);
            co_return;
        case Start::failed:
            break;
        }
    } catch (const std::exception &error) {
        failure = zentavo::errorText(error);
    }
    if (failure) {
        debugLog(u"Could not play the stream: "_s + *failure);
        // Stopping the player here for a stale request would cut off the stream of the request
        // that replaced it.
        if (!current)
            co_return;
    }
    co_await _stopPlayer();
    // Stopping takes time as well, so a newer request may have begun meanwhile; its state must not
    // be overwritten with this failure.
    if (current)
        failStart();
}

// beginRequest() clears m_reconnecting for a fresh request and leaves it alone for a retry, which
// is what tells the two cases apart here.
void PlaybackController::failStart()
{
    // A channel that played before and went off air is reconnected on; the failure text is for a
    // stream that never started.
    if (m_reconnecting)
        scheduleReconnect();
    else
        _reportPlaybackFailure();
}

// Switches all shared state to the new request and returns its generation. It has no suspension
// point, so no other request can get in between the steps. Retries pass through here too, but keep
// the viewing, the retry count and the current channel.
int PlaybackController::beginRequest(
    const M3UChannel &channel, std::optional<Recording> recording, bool recordActivity, bool isRetry)
{
    cancelZap();
    m_retryTimer.stop();
    stopWatching();
    if (!isRetry) {
        m_retryCount = 0;
        setReconnecting(false);
    }
    // The generation moves on before abortStartWait() wakes the earlier request. That one then
    // finds itself stale; otherwise it would take the aborted wait for a failed start and stop the
    // player.
    const int generation = m_playGeneration.next();

    m_vodProgressTimer.stop();
    m_confirmTimer.stop();
    m_errorCheckTimer.stop();
    abortStartWait();

    // The title being left keeps its position.
    _saveVodProgress();
    // This comes after the save, which writes only while a key is set. With no key, nothing is
    // stored until finishStart() sets the new one, so the position of a stream that is still
    // opening cannot replace a saved position.
    setActiveResumeKey(std::nullopt);
    // A retry belongs to the viewing that is under way. Starting a new one for it would count the
    // channel as watched again after each reconnect.
    if (!isRetry) {
        m_analytics.stopSession();
        m_viewings.next();
        m_viewingConfirmed = false;
        m_viewingRecordsActivity = recordActivity;
    }

    setOpeningStream(true);
    setPlayerError(std::nullopt);
    setRecording(std::move(recording));
    // A retry plays the entry that is current already.
    if (!isRetry) {
        // What played becomes the channel to go back to (playing it again is no change).
        if (m_currentChannel && !isCurrent(channel))
            m_previousChannel = m_currentChannel;
        setCurrentChannel(channel);
        emit playStarting(channel);
    }
    return generation;
}

// Brings the stream up and tells how it went: stale if a newer request took over, failed if no
// sign of playback came in time. An address that cannot be built or an open that times out is
// thrown and handled in play(). Each wait is followed by a check of the generation, since the
// members read next may belong to another request by then.
QCoro::Task<PlaybackController::Start> PlaybackController::tuneIn(M3UChannel channel, StillCurrent current)
{
    co_await m_playerTuned->wait();
    if (!current)
        co_return Start::stale;
    const std::optional<std::chrono::milliseconds> start = co_await startPosition(channel);
    if (!current)
        co_return Start::stale;
    // Arguments of a coroutine awaited at once are named first: g++ 12 may destroy temporaries
    // in a co_await expression twice.
    const QString url = m_recording ? recordingUrl(channel, *m_recording) : channel.channelUrl;
    if (url.isEmpty())
        throw AppError(u"The programme is not in the channel's archive."_s);
    const Media media {url, streamHeaders(channel.headers), start, isLiveEntry(channel) && !m_recording};
    // openInTurn() returns false for a request that went stale while queued; the second test
    // catches one that went stale during the open itself.
    if (!co_await openInTurn(media, current) || !current)
        co_return Start::stale;
    // A reconnect gives up on an attempt as soon as it would count as stalled.
    const std::chrono::milliseconds limit
        = m_reconnecting ? std::min(m_timings.startTimeout, m_timings.stallTimeout) : m_timings.startTimeout;
    const bool started = co_await _waitForStreamReady(limit);
    if (!current)
        co_return Start::stale;
    co_return started ? Start::started : Start::failed;
}

QCoro::Task<std::optional<std::chrono::milliseconds>> PlaybackController::startPosition(M3UChannel channel)
{
    if (!m_parameters.isVodSection())
        co_return std::nullopt;
    const QString key = _vodResumeKey(channel);
    const std::optional<qint64> saved = co_await resumepositions::readPosition(key);
    // A missing position counts as 0. A saved one at or below the threshold is ignored too, so a
    // title that was barely begun starts from the beginning.
    if (saved.value_or(0) > kResumeThresholdMs)
        co_return std::chrono::milliseconds(*saved);
    co_return std::nullopt;
}

QCoro::Task<bool> PlaybackController::openInTurn(Media media, StillCurrent current)
{
    // libmpv never gets two loads at once, however fast the user zaps. Whatever becomes of this
    // open, the next one goes after it.
    const OperationLine::Place place = m_opens.join();
    co_await place.turn();
    // A request that was overtaken in the queue gives up its turn here, so channels zapped past
    // while waiting are never loaded.
    if (!current)
        co_return false;
    QCoro::Task<> open = m_player.open(std::move(media));
    // The exception ends up in play(), which logs it and stops the player, so an open that hangs
    // cannot hold the request forever.
    if (!co_await zentavo::withTimeout(std::move(open), m_timings.openTimeout))
        throw AppError(u"The stream did not open in time."_s);
    co_return true;
}

QCoro::Task<> PlaybackController::finishStart(M3UChannel channel, int generation, StillCurrent current)
{
    setOpeningStream(false);
    // A live channel is kept on air; a recording plays as far as the archive goes.
    if (isLiveEntry(channel) && !m_recording) {
        // The retry count is not reset here but only on confirmation. A channel that starts and
        // breaks off again at once therefore goes on to longer waits instead of being reopened at
        // the shortest one.
        setReconnecting(false);
        startWatching();
    }
    if (m_parameters.isVodSection()) {
        // A title picked in the grid waits in the preview; in fullscreen it plays on.
        if (!m_fullscreenOpen) {
            co_await m_player.pause();
            if (!current)
                co_return;
        }
        co_await m_player.setRate(1.0);
        if (!current)
            co_return;
        // From here on _saveVodProgress() can write. The key is set after the pause and the rate
        // change, when the request is known to be current still.
        setActiveResumeKey(_vodResumeKey(channel));
        m_vodProgressTimer.start();
    }
    startConfirmation(channel, generation);
}

void PlaybackController::startConfirmation(const M3UChannel &channel, int generation)
{
    // The handler captures the channel and generation of one start, so the earlier handler has to
    // go; otherwise each past start would leave one more to run on the same timer.
    disconnect(&m_confirmTimer, &QTimer::timeout, this, nullptr);
    connect(&m_confirmTimer, &QTimer::timeout, this, [this, channel, generation] {
        if (!m_playGeneration.isCurrent(generation))
            return;
        // The stream has lasted through the confirmation time, so a later break begins again with
        // the shortest wait.
        m_retryCount = 0;
        // A viewing counts once, however often it was reconnected.
        if (std::exchange(m_viewingConfirmed, true))
            return;
        if (m_viewingRecordsActivity)
            emit watched(channel);
        _fireAndForget(m_analytics.startSession(channel, m_viewings.value()), u"Analytics"_s);
    });
    m_confirmTimer.start(m_timings.confirmation);
}

// --- Start detection --------------------------------------------------------------------------

bool PlaybackController::streamStarted() const
{
    // Any one sign is enough. An audio-only stream never reports a video width, and the position
    // may still be 0 when the first picture or the audio format is known.
    return m_player.videoWidth().value_or(0) >= 1 || m_player.position() > std::chrono::milliseconds(0)
        || m_player.audioFormat().has_value();
}

// Waits for a completion that several places can settle: the player's change signals with true;
// the idle poll, the error check, an end of the stream or abortStartWait() with false. Returns at
// once if the stream already shows a sign of life.
QCoro::Task<bool> PlaybackController::_waitForStreamReady(std::chrono::milliseconds limit)
{
    if (streamStarted())
        co_return true;
    // Made without a generation, so it tells only whether the controller still exists. Whether the
    // request is still current is for the caller to check.
    const StillCurrent alive(this);
    const auto waiter = std::make_shared<Completion>();
    m_readyWaiter = waiter;

    const auto check = [this, waiter] {
        if (streamStarted())
            waiter->complete(true);
    };
    const QList<QMetaObject::Connection> changes {
        connect(&m_player, &MediaPlayer::videoWidthChanged, waiter.get(), check),
        connect(&m_player, &MediaPlayer::positionChanged, waiter.get(), check),
        connect(&m_player, &MediaPlayer::audioParamsChanged, waiter.get(), check),
    };
    // The timer lives in the coroutine frame, so polling stops by itself when the wait is over.
    QTimer poll;
    const auto idleReadings = std::make_shared<int>(0);
    connect(&poll, &QTimer::timeout, waiter.get(),
        [this, waiter, idleReadings] { _fireAndForget(pollIdle(waiter, idleReadings), u"Idle check"_s); });
    poll.start(m_timings.idlePoll);

    // No answer within the start time-out is a no.
    const std::optional<bool> answer = co_await qCoro(waiter.get(), &Completion::completed, limit);
    // After a time-out this marks the waiter as done, so an idle check still under way stops at
    // its own test.
    waiter->complete(answer.value_or(false));
    for (const QMetaObject::Connection &connection : changes)
        disconnect(connection);
    // A newer request may have put its own waiter here by now, and clearing that would leave its
    // wait out of reach of aborts and errors. The controller's existence is tested first because
    // m_readyWaiter is a member.
    if (alive && m_readyWaiter == waiter)
        m_readyWaiter.reset();
    co_return waiter->value();
}

// Fails the start once mpv has reported itself idle several times in a row. Any other answer sets
// the count back: yes, no, yes leaves it at 1. A reading that throws leaves the count as it was.
// The count is shared because each poll is a separate coroutine.
QCoro::Task<> PlaybackController::pollIdle(std::shared_ptr<Completion> waiter, std::shared_ptr<int> idleReadings)
{
    QString idle;
    try {
        idle = co_await m_player.readMpvProperty(u"idle-active"_s);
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

// Wakes the suspended start with a no. beginRequest() and close() change the generation before
// calling this, so the woken request ends as stale and reports nothing.
void PlaybackController::abortStartWait()
{
    if (m_readyWaiter)
        m_readyWaiter->complete(false);
}

// --- Failures -----------------------------------------------------------------------------------

void PlaybackController::_reportPlaybackFailure()
{
    setOpeningStream(false);
    if (!m_playGeneration.hasEnded())
        setPlayerError(kStreamFailure);
}

// An error alone does not prove that playback is lost. Only a watched live stream with nothing
// loaded is reconnected at once; in other cases the position is noted and looked at again after
// the grace time.
void PlaybackController::_onPlayerError(const QString &text)
{
    debugLog(u"Player error: "_s + text);
    if (m_playGeneration.hasEnded())
        return;
    if (m_watching && !m_player.loaded()) { // a live stream broke off
        scheduleReconnect();
        return;
    }
    // A check that is already running is not started anew, or a steady run of errors would keep
    // putting it off.
    if (m_errorCheckTimer.isActive())
        return;
    m_errorCheckGeneration = m_playGeneration.value();
    m_errorCheckPosition = m_player.position();
    m_errorCheckTimer.start(m_timings.errorGrace);
}

// An end of the stream means something different in each case: a failed start while opening, a
// title watched to the end in the VOD section, a break for a live channel. Other entries are
// restarted a limited number of times.
void PlaybackController::_onPlaybackCompleted(bool completed)
{
    if (!completed || m_playGeneration.hasEnded())
        return;
    if (m_readyWaiter && !m_readyWaiter->isDone()) {
        // A stream that ends while it opens has failed.
        m_readyWaiter->complete(false);
        return;
    }
    if (m_parameters.isVodSection()) {
        if (m_activeResumeKey)
            _clearResumePosition(*m_activeResumeKey); // watched to the end
        return;
    }
    if (!m_currentChannel)
        return;
    if (isLiveEntry(*m_currentChannel)) {
        // A recording of a live channel is not watched, so it simply ends here without a
        // reconnect.
        if (m_watching)
            scheduleReconnect();
        return;
    }
    // The wait grows by one unit per restart: with a unit of 2 s it is 2 s, 4 s, 6 s and so on,
    // until kMaxLiveRestarts is reached and the failure is shown. A confirmed start sets the count
    // back to 0.
    if (m_retryCount < kMaxLiveRestarts) {
        ++m_retryCount;
        m_retryUrl = m_currentChannel->channelUrl;
        startRetry(m_timings.retryUnit * m_retryCount);
    } else {
        _reportPlaybackFailure();
    }
}

// --- Recordings -----------------------------------------------------------------------------------

QString PlaybackController::recordingUrl(const M3UChannel &channel, const Recording &recording)
{
    // Every placeholder follows a later start: the archive opens that far into the programme.
    const QDateTime start = recording.start.addMSecs(recording.from.count());
    // For a programme from 20:00 to 21:00 and an offset of 15 minutes, the address asks for 20:15
    // to 21:00; the end does not move.
    return zentavo::catchupUrl(channel, start, recording.end, QDateTime::currentDateTimeUtc());
}

// Copies the current recording with a new offset, kept within the programme. For one of 3600000
// ms, a position of -5000 becomes 0 and 4000000 becomes 3600000.
Recording PlaybackController::recordingFrom(qint64 positionMs) const
{
    Recording moved = m_recording.value_or(Recording());
    moved.from = std::chrono::milliseconds(std::clamp<qint64>(positionMs, 0, recordingLengthMs()));
    return moved;
}

QCoro::Task<> PlaybackController::_seekRecording(qint64 positionMs)
{
    if (!m_recording || !m_currentChannel || m_playGeneration.hasEnded())
        co_return;
    const Recording target = recordingFrom(positionMs);
    // An archive file of the programme is sought in; a stream that starts where its URL says
    // is opened again from there.
    if (m_player.seekable() && m_player.duration() > std::chrono::milliseconds(0) && !m_openingStream
        && target.from >= m_recording->from) {
        // The player counts from where the stream was opened, not from the start of the programme.
        // If it was opened 10 minutes in, a seek to minute 25 goes to minute 15 of the stream.
        // Anything before minute 10 is not in this stream and takes the other path.
        co_await m_player.seek(target.from - m_recording->from);
        co_return;
    }
    // Opened as a retry, so the seek stays within the same viewing and leaves the current and the
    // previous channel as they are.
    QCoro::Task<> request = play(*m_currentChannel, target, false, true);
    co_await std::move(request);
}

// _playChannel() passes no recording, which is what leaves the archive and returns to the live
// stream of the same channel.
QCoro::QmlTask PlaybackController::playLive()
{
    if (!m_currentChannel)
        return QCoro::QmlTask();
    return zentavo::qmlTask(_playChannel(*m_currentChannel), u"Play"_s);
}

qint64 PlaybackController::recordingLengthMs() const
{
    // A programme whose end lies before its start gets length 0. The length is the upper bound in
    // std::clamp calls with a lower bound of 0, so it must not be negative.
    return m_recording ? std::max<qint64>(0, m_recording->start.msecsTo(m_recording->end)) : 0;
}

qint64 PlaybackController::recordingPositionMs() const
{
    if (!m_recording)
        return 0;
    // The offset the stream was opened at plus the player's own position: opened at minute 10 and
    // played for 5 gives minute 15.
    return std::clamp<qint64>(m_recording->from.count() + m_player.position().count(), 0, recordingLengthMs());
}

QString PlaybackController::recordingTimes() const
{
    return m_recording ? ProgrammeNowNext::localTime(m_recording->start) + u" – "_s
            + ProgrammeNowNext::localTime(m_recording->end)
                       : QString();
}

void PlaybackController::setRecording(std::optional<Recording> recording)
{
    // The offset is left out of the comparison. Reopening the same programme at another point
    // therefore signals a new position but not a new recording.
    const bool same = recording.has_value() == m_recording.has_value()
        && (!recording
            || (recording->title == m_recording->title && recording->start == m_recording->start
                && recording->end == m_recording->end));
    m_recording = std::move(recording);
    if (!same)
        emit recordingChanged();
    emit recordingPositionChanged();
}

// --- Keeping live channels on air ----------------------------------------------------------------

std::chrono::milliseconds PlaybackController::reconnectDelay(int attempt, std::chrono::milliseconds unit)
{
    constexpr int kFirstWaits[] = {1, 2, 4, 8};
    constexpr int kLaterWait = 10;
    // With a unit of 1 s, attempts 0 to 3 wait 1, 2, 4 and 8 s, and each later one 10 s. A
    // negative attempt also gets the 10 s rather than reading outside the array.
    return unit * (attempt >= 0 && attempt < int(std::size(kFirstWaits)) ? kFirstWaits[attempt] : kLaterWait);
}

bool PlaybackController::isLiveEntry(const M3UChannel &channel) const
{
    return !m_parameters.isVodSection() && channel.kind == M3UChannelKind::live;
}

void PlaybackController::startWatching()
{
    // While this is set, player events may lead to a reconnect. The stall timer fires once, unless
    // progress keeps starting it again.
    m_watching = true;
    m_stallTimer.start();
}

void PlaybackController::stopWatching()
{
    m_watching = false;
    m_stallTimer.stop();
}

void PlaybackController::onProgress()
{
    // Newly demuxed data counts as progress as well as a moving position, so a stream that is
    // still filling its buffer is not taken for stalled.
    if (m_watching && !m_player.paused())
        m_stallTimer.start();
}

void PlaybackController::onPlayingChanged()
{
    if (!m_watching)
        return;
    if (!m_player.loaded()) // the stream ended or broke off
        scheduleReconnect();
    else if (m_player.paused()) // the viewer paused: nothing is expected until playback goes on
        m_stallTimer.stop();
    else
        m_stallTimer.start();
}

// Plans the next attempt for a live channel that broke off or could not be reopened. The actual
// reopening happens when the retry timer fires, or on return to the screen.
void PlaybackController::scheduleReconnect()
{
    if (m_playGeneration.hasEnded() || !m_currentChannel)
        return;
    // One break can show up as an error, an end and a change of playing state. With watching off,
    // the later signals no longer schedule a second attempt and use up a longer wait.
    stopWatching();
    // A stream that stopped before it was confirmed is not a good start.
    m_confirmTimer.stop();
    m_errorCheckTimer.stop();
    setOpeningStream(false);
    m_retryUrl = m_currentChannel->channelUrl;
    // In the background or under another screen the channel is opened again on return instead.
    if (!m_resumeAfterBackground && !m_resumeAfterCovered)
        startRetry(reconnectDelay(m_retryCount++, m_timings.retryUnit));
    // Set even when no timer was started, because _resumePlayback() passes this state on and so
    // continues the reconnect on return.
    setReconnecting(true);
}

void PlaybackController::startRetry(std::chrono::milliseconds wait)
{
    m_retryTimer.start(wait);
    emit retryScheduled(wait);
}

std::optional<std::chrono::milliseconds> PlaybackController::pendingRetryDelay() const
{
    if (!m_retryTimer.isActive())
        return std::nullopt;
    // This is the whole wait the timer was started with, not the time that is left.
    return m_retryTimer.intervalAsDuration();
}

void PlaybackController::setReconnecting(bool reconnecting)
{
    if (reconnecting == m_reconnecting)
        return;
    m_reconnecting = reconnecting;
    emit reconnectingChanged();
}

// Errors are only logged, so that play() gets on to handling the failed start even if the stop
// fails too.
QCoro::Task<> PlaybackController::_stopPlayer()
{
    try {
        co_await m_player.stop();
    } catch (const std::exception &error) {
        debugLog(u"Could not stop the player: "_s + zentavo::errorText(error));
    }
}

// --- Pause, resume, play on -----------------------------------------------------------------------

QCoro::Task<> PlaybackController::_togglePlayback()
{
    const StillCurrent current(this, m_playGeneration);
    const bool play = !m_player.playing();
    if (play)
        co_await m_player.play();
    else
        co_await m_player.pause();
    // If another request began during the wait, the new playing state belongs to the old stream
    // and is not reported to the new session.
    if (current)
        m_analytics.reportPlaying(play);
}

QCoro::QmlTask PlaybackController::playPause()
{
    return zentavo::qmlTask(_togglePlayback(), u"Play/pause"_s);
}

void PlaybackController::_pauseAndSave()
{
    _saveVodProgress();
    _fireAndForget(m_player.pause(), u"Pause"_s);
}

// A VOD title keeps its stream and is only unpaused, while everything else is opened again. For a
// live channel, m_reconnecting decides whether the request counts as a retry; if it was not set, a
// new viewing begins, without being recorded as activity.
void PlaybackController::_resumePlayback()
{
    if (!m_currentChannel || m_playGeneration.hasEnded())
        return;
    if (m_parameters.isVodSection())
        _fireAndForget(m_player.play(), u"Resume"_s);
    else if (m_recording) // a recording goes on where it was
        _fireAndForget(play(*m_currentChannel, recordingFrom(recordingPositionMs()), false, true), u"Resume"_s);
    else // a live channel is opened again at the live edge, not unpaused; a reconnect goes on
        _fireAndForget(_playChannel(*m_currentChannel, false, m_reconnecting), u"Resume"_s);
}

QCoro::QmlTask PlaybackController::playChannel(const QVariant &channel)
{
    // A value that holds no channel gives an empty task instead of playing a default-made channel.
    if (!channel.canConvert<M3UChannel>())
        return QCoro::QmlTask();
    return zentavo::qmlTask(_playChannel(channel.value<M3UChannel>()), u"Play"_s);
}

void PlaybackController::queueZap(const M3UChannel &channel)
{
    m_zap.queue(channel);
}

// beginRequest() calls this so that a zap still waiting to settle cannot replace the channel that
// was asked for after it.
void PlaybackController::cancelZap()
{
    m_zap.cancel();
}

void PlaybackController::onBackgrounded()
{
    // A stream that is opening or waiting to reconnect counts too, although nothing plays yet;
    // otherwise it would not be taken up again on return. The flag also keeps scheduleReconnect()
    // from starting the retry timer in the meantime.
    m_resumeAfterBackground = m_currentChannel && (m_player.playing() || m_openingStream || m_reconnecting);
    if (m_resumeAfterBackground)
        pauseUntilBack();
}

void PlaybackController::pauseUntilBack()
{
    // A reconnect waits for the return too.
    m_retryTimer.stop();
    _pauseAndSave();
}

void PlaybackController::onResumed()
{
    // The flag is cleared before playback resumes, so a repeated call does nothing and reconnects
    // may be scheduled again.
    if (std::exchange(m_resumeAfterBackground, false))
        _resumePlayback();
}

void PlaybackController::onCovered()
{
    if (m_fullscreenOpen) // the fullscreen player is what covers us, and it plays on
        return;
    m_resumeAfterCovered = m_player.playing() || m_openingStream || m_reconnecting;
    if (m_resumeAfterCovered)
        pauseUntilBack();
}

void PlaybackController::onUncovered()
{
    if (std::exchange(m_resumeAfterCovered, false))
        _resumePlayback();
}

// --- Resume positions -----------------------------------------------------------------------------

QString PlaybackController::_vodResumeKey(const M3UChannel &channel) const
{
    return resumepositions::_vodResumeKey(m_parameters.playlistUrl, channel);
}

void PlaybackController::_saveVodProgress()
{
    // Does nothing while no key is set, as for live channels. Position and duration are read at
    // the moment of the call, so callers must save before the player is stopped or given another
    // title.
    if (m_activeResumeKey)
        _fireAndForget(
            resumepositions::savePosition(*m_activeResumeKey, m_player.position(), m_player.duration()), u"Saving"_s);
}

void PlaybackController::_clearResumePosition(const QString &key)
{
    _fireAndForget(resumepositions::clearPosition(key), u"Clearing resume position"_s);
}

// --- Closing ------------------------------------------------------------------------------------

void PlaybackController::close()
{
    // Ending the generations comes first: aborting the start wait below wakes a suspended request,
    // which must find itself out of date and not report a failure.
    m_playGeneration.end();
    m_viewings.end();
    stopWatching();
    setReconnecting(false);
    // The stall timer is missing from this list because stopWatching() has already stopped it.
    for (QTimer *timer : {&m_vodProgressTimer, &m_confirmTimer, &m_errorCheckTimer, &m_retryTimer})
        timer->stop();
    m_zap.cancel();
    abortStartWait();
    for (const QMetaObject::Connection &connection : std::as_const(m_playerStreams))
        disconnect(connection);
    m_playerStreams.clear();
    // Saving reads the player, which the screen releases after this.
    _saveVodProgress();
    m_analytics.stopSession();
}

// --- State --------------------------------------------------------------------------------------

bool PlaybackController::isCurrent(const M3UChannel &channel) const
{
    // Entries of the list that share a URL are different channels; one from elsewhere (the
    // library) is the entry of its URL.
    if (!m_currentChannel || m_currentChannel->channelUrl != channel.channelUrl)
        return false;
    // A negative entry stands for a channel without a place in the list and matches on the URL
    // alone. With equal URLs, entries 3 and 7 are different channels, while 3 and -1 are the same.
    return m_currentChannel->entry < 0 || channel.entry < 0 || m_currentChannel->entry == channel.entry;
}

// Swaps in new data for the channel that is playing without restarting it. The retry URL is
// compared before the current channel is overwritten; left at the old address, it would make the
// retry timer drop the pending attempt.
void PlaybackController::replaceCurrentEntry(M3UChannel entry)
{
    if (!m_currentChannel)
        return;
    // A pending reconnect or restart goes to where the list now has the channel.
    if (m_retryUrl == m_currentChannel->channelUrl)
        m_retryUrl = entry.channelUrl;
    setCurrentChannel(std::move(entry));
}

void PlaybackController::applyFavorite(const QString &channelUrl, bool favorite)
{
    if (!m_playGeneration.hasEnded() && m_currentChannel && m_currentChannel->channelUrl == channelUrl)
        setCurrentIsFavorite(favorite);
}

QVariant PlaybackController::currentChannelValue() const
{
    return m_currentChannel ? QVariant::fromValue(*m_currentChannel) : QVariant();
}

QString PlaybackController::currentChannelUrl() const
{
    return m_currentChannel ? m_currentChannel->channelUrl : QString();
}

void PlaybackController::setCurrentChannel(M3UChannel channel)
{
    m_currentChannel = std::move(channel);
    emit currentChannelChanged();
}

// The spinner depends on both opening and buffering, and its signal goes out only when the
// combined result changes. Going from opening straight into buffering therefore does not make it
// flicker.
void PlaybackController::setOpeningStream(bool opening)
{
    m_openingStream = opening;
    const bool spinner = m_openingStream || m_buffering;
    if (spinner != m_spinnerVisible) {
        m_spinnerVisible = spinner;
        emit spinnerVisibleChanged();
    }
}

void PlaybackController::setBuffering(bool buffering)
{
    m_buffering = buffering;
    // Passes the opening state back unchanged, just to have the spinner worked out again.
    setOpeningStream(m_openingStream);
}

void PlaybackController::setPlayerError(std::optional<QString> error)
{
    if (error == m_playerError)
        return;
    m_playerError = std::move(error);
    emit playerErrorChanged();
}

void PlaybackController::setActiveResumeKey(std::optional<QString> key)
{
    if (key == m_activeResumeKey)
        return;
    m_activeResumeKey = std::move(key);
    emit activeResumeKeyChanged();
}

// Has to be set before the screen is reported as covered; otherwise onCovered() would pause the
// very stream that fullscreen shows. finishStart() reads it too, to decide whether a title waits
// in the preview.
void PlaybackController::setFullscreenOpen(bool open)
{
    if (open == m_fullscreenOpen)
        return;
    m_fullscreenOpen = open;
    emit fullscreenOpenChanged();
}

void PlaybackController::setCurrentIsFavorite(bool favorite)
{
    if (favorite == m_currentIsFavorite)
        return;
    m_currentIsFavorite = favorite;
    emit currentIsFavoriteChanged();
}
