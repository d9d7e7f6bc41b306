/*
 * Drives the player that fills the window over a channels screen, borrowing that screen's media
 * player, playback controller and guide. start() does its work once, when a screen is set, and
 * dispose() ends it for good; between the two, keys, buttons, the picker and the guide grid are
 * turned into calls on the borrowed objects. Coroutines take a token of m_life before they wait
 * and test it afterwards, because the player may close meanwhile. A channel change shows the new
 * channel first and plays it second: at once for a direct choice, through m_step for stepping.
 * Keys are looked up in kKeyTable, whose rows depend on the kind of title and on the focus.
 */
#include "fullscreenchannelplayer.h"

#include "channels/channelcatalogue.h"
#include "channels/guidegrid.h"
#include "channels/mediaplayer.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "core/fireandforget.h"
#include "core/navigator.h"
#include "core/qmltask.h"
#include "guide/guideloader.h"
#include "guide/programmeguide.h"
#include "ui/tvkeys.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zentavo::_fireAndForget;
using zentavo::qmlTask;
using zentavo::StillCurrent;

FullscreenChannelPlayer::FullscreenChannelPlayer(QObject *parent) : RouteScreen(parent)
{
    // One timeout hides the controls once; _scheduleControlsHide() starts the next wait.
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        // Tested when the time is up, not when the timer starts: opening the picker leaves a
        // running timer alone, and the controls must not vanish beneath it.
        if (isShown() && m_screen->player()->playing() && !m_pickerOpen && !m_settingsOpen)
            _hideControls();
    });
    // _stepChannel() has already shown this channel as the active one; playback starts here, once
    // the stepping has settled.
    connect(&m_step, &ZapDebounce::settled, this, [this](const M3UChannel &channel) {
        if (isShown())
            _fireAndForget(onChannelSelected(channel), u"Play"_s);
    });
}

FullscreenChannelPlayer::~FullscreenChannelPlayer()
{
    // Does nothing when the player never started or has already been disposed of.
    dispose();
}

void FullscreenChannelPlayer::setScreen(ChannelsScreen *screen)
{
    // The screen is fixed once start() has run, since the connections and the list in m_channels
    // come from it.
    if (m_started || m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
}

void FullscreenChannelPlayer::componentComplete()
{
    // QML calls componentComplete() after the initial property values are set, so a screen given
    // in the declaration is already in m_screen.
    start();
}

void FullscreenChannelPlayer::start()
{
    // A refused start leaves m_started false, so a screen can still be set and start() called
    // again.
    if (m_started || !m_screen || m_screen->isDisposed())
        return;
    // Set before anything is made or connected, so that a second call cannot double the child
    // objects and connections below.
    m_started = true;
    ChannelsScreen &screen = *m_screen;
    MediaPlayer *player = screen.player();
    PlaybackController *playback = screen.playback();
    // The player and its video are the screen's: they go when it closes, and so does this.
    connect(&screen, &ChannelsScreen::closing, this, &FullscreenChannelPlayer::dispose);
    m_isVod = screen.isVodSection();
    // The picker, stepping and number entry all count rows in m_channels. Rows from the guide grid
    // are the grid's own and are looked up there with channelAt().
    m_channels.copyFrom(*screen.catalogue()->visibleChannels());
    m_activeChannel = playback->currentChannel();
    m_nowNext.setGuide(screen.guide()->guide());
    m_nowNext.setChannel(m_activeChannel);
    m_speed = new PlayerMirror(*player, &MediaPlayer::rate, this);
    connect(m_speed, &PlayerMirror::changed, this, &FullscreenChannelPlayer::speedChanged);
    m_loading = playback->spinnerVisible();
    m_hideTimer.setInterval(screen.timings().controlsHide);
    m_step.setDelay(screen.timings().channelStep);
    // Live channels: digits tune the list's channel of that number, 0 alone and Backspace the
    // channel played before, both as the picker plays a channel.
    m_numberEntry = new ChannelNumberEntry(screen.timings().numberEntry, this);
    m_numberEntry->setChannels(&m_channels);
    connect(m_numberEntry, &ChannelNumberEntry::rowChosen, this, [this](int row) {
        if (row < m_channels.count())
            _fireAndForget(_playChosen(m_channels.at(row)), u"Play"_s);
    });
    connect(m_numberEntry, &ChannelNumberEntry::lastChannelRequested, this, &FullscreenChannelPlayer::playLastChannel);
    // Kept so that dispose() can cut them: the senders belong to the screen and can go on
    // signalling after this player has closed. The number entry and the speed mirror are children
    // of this object and are not in the list.
    m_playerStreams = {
        connect(player, &MediaPlayer::playingChanged, this, &FullscreenChannelPlayer::onPlayingChanged),
        // The screen's spinner: buffering, and also opening, so that a stream that starts without
        // ever waiting for data still ends it.
        connect(playback, &PlaybackController::spinnerVisibleChanged, this, &FullscreenChannelPlayer::onSpinnerChanged),
        connect(screen.guide(), &GuideLoader::guideChanged, this,
            [this, guide = screen.guide()] { m_nowNext.setGuide(guide->guide()); }),
        connect(screen.guideGrid(), &GuideGrid::channelChosen, this,
            [this, grid = screen.guideGrid()](int row) { _fireAndForget(_playChosen(grid->channelAt(row)), u"Play"_s); }),
        connect(screen.guideGrid(), &GuideGrid::programmeChosen, this,
            [this, grid = screen.guideGrid()](int row, const GuideProgramme &programme) {
                _fireAndForget(_playChosenProgramme(grid->channelAt(row), programme), u"Play"_s);
            }),
        connect(playback, &PlaybackController::recordingChanged, this, &FullscreenChannelPlayer::recordingChanged),
        connect(&m_nowNext, &ProgrammeNowNext::programmesChanged, this, &FullscreenChannelPlayer::recordingChanged),
    };
    // The fields above were filled directly, without their setters, so their signals are sent
    // together here, when whatever reads them finds the whole state in place.
    emit screenChanged();
    emit activeChannelChanged();
    emit speedChanged();
    emit loadingChanged();
    emit shownChanged();
    emit recordingChanged();
    // Sets the first state by hand, as playingChanged reports later changes and the stream may
    // already be running.
    m_screenAwake.setHeld(player->playing());
    // System bars and screen orientation have no meaning for a desktop window.
    afterNextFrame([this] {
        // The player may have closed while the frame was awaited.
        if (!isShown())
            return;
        emit focusRequested(FocusTarget::Screen);
        _scheduleControlsHide();
    });
}

void FullscreenChannelPlayer::dispose()
{
    // Reached from the screen's closing signal, from close() and from the destructor; the first
    // one does the work. m_started stays true, so a player that has been disposed of cannot be
    // started again.
    if (!m_started || m_life.hasEnded())
        return;
    // Ended before the other steps, so that a coroutine they wake, such as the one waiting for the
    // picker, finds its token no longer current.
    m_life.end();
    m_hideTimer.stop();
    m_step.cancel();
    for (const QMetaObject::Connection &connection : std::as_const(m_playerStreams))
        disconnect(connection);
    m_playerStreams.clear();
    m_screenAwake.setHeld(false);
    // Releases _showChannelList() if it is waiting; false tells it that no answer came, and it
    // plays nothing.
    if (m_pickerClosed)
        m_pickerClosed->complete(false);
    // A guide grid opened over this player goes with it.
    if (m_screen)
        m_screen->guideGrid()->close();
    emit shownChanged();
}

void FullscreenChannelPlayer::close()
{
    if (!isShown())
        return;
    // Noted on entry and used after dispose(). A player that is not on top is disposed of without
    // popping a route.
    const bool onTop = this->onTop();
    // The view gives the video back to the preview before its route leaves the window.
    dispose();
    if (onTop)
        Navigator::instance()->pop();
}

// --- Texts --------------------------------------------------------------------------------------

QString FullscreenChannelPlayer::_time(qint64 milliseconds)
{
    // Negative times count as zero. For example, 3725000 ms is 3725 s: 1 hour, 62 - 60 = 2 minutes
    // and 3725 - 3720 = 5 seconds, giving "1:02:05". With no full hour the first part is left out,
    // so 65000 ms gives "01:05".
    const qint64 totalSeconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 hours = totalSeconds / 3600;
    const qint64 minutes = totalSeconds / 60 - 60 * hours;
    const qint64 seconds = totalSeconds - 60 * (totalSeconds / 60);
    const auto twoDigits = [](qint64 value) { return QString::number(value).rightJustified(2, u'0'); };
    const QString mmss = twoDigits(minutes) + u':' + twoDigits(seconds);
    return hours > 0 ? QString::number(hours) + u':' + mmss : mmss;
}

QString FullscreenChannelPlayer::speedButtonText(double rate)
{
    // Rounded to tenths before testing for a whole number, so the test and the text agree: 0.96
    // becomes 10 tenths and reads "1x", while 1.25 becomes 13 tenths and reads "1.3x".
    const double tenths = std::floor(rate * 10 + 0.5);
    const bool whole = std::fmod(tenths, 10) == 0;
    const QString number = whole ? QString::number(qint64(tenths / 10)) : QString::number(tenths / 10, 'f', 1);
    return number + u"x  \u2022  Reset 1x"_s;
}

// --- Overlay ------------------------------------------------------------------------------------

void FullscreenChannelPlayer::_scheduleControlsHide()
{
    // Stopped even when it is not started again, so a paused stream is left with no hide pending.
    m_hideTimer.stop();
    if (isShown() && m_screen->player()->playing())
        m_hideTimer.start();
}

void FullscreenChannelPlayer::_hideControls()
{
    m_hideTimer.stop();
    if (!isShown())
        return;
    setControlsVisible(false);
    // The next arrow acts on playback instead of moving between buttons.
    emit focusRequested(FocusTarget::Screen);
}

void FullscreenChannelPlayer::_showControls()
{
    if (!isShown())
        return;
    // When the controls are already visible this changes nothing, but the call after it still
    // begins a fresh wait. That is how repeated key presses keep the overlay up.
    setControlsVisible(true);
    _scheduleControlsHide();
}

void FullscreenChannelPlayer::toggleControls()
{
    if (m_controlsVisible)
        _hideControls();
    else
        _showControls();
}

void FullscreenChannelPlayer::_focusControl(FocusTarget target)
{
    _showControls();
    // The control exists once the overlay has been drawn.
    afterNextFrame([this, target] {
        if (isShown())
            emit focusRequested(target);
    });
}

void FullscreenChannelPlayer::onPlayingChanged(bool playing)
{
    if (!isShown())
        return;
    m_screenAwake.setHeld(playing);
    // Playback that starts gives visible controls a new time limit; it does not bring hidden ones
    // up.
    if (playing) {
        _scheduleControlsHide();
        return;
    }
    // A paused or stopped stream always shows its controls.
    m_hideTimer.stop();
    if (!m_controlsVisible)
        setControlsVisible(true);
}

void FullscreenChannelPlayer::onSpinnerChanged()
{
    if (isShown())
        setLoading(m_screen->playback()->spinnerVisible());
}

// --- Playback -----------------------------------------------------------------------------------

QCoro::Task<> FullscreenChannelPlayer::_togglePlayback()
{
    if (!isShown())
        co_return;
    // Taken before the wait. Pausing or starting can take a while, and the player may be closed by
    // the time the coroutine resumes, so the token is tested before the overlay is touched.
    const StillCurrent shown(this, m_life);
    MediaPlayer *player = m_screen->player();
    if (player->playing())
        co_await player->pause();
    else
        co_await player->play();
    if (shown)
        _showControls();
}

// Keeps a jump inside the stream. From 5000 ms, -10 s gives -5000, raised to 0; from 3595000 ms of
// 3600000, +10 s gives 3605000, lowered to 3600000.
qint64 FullscreenChannelPlayer::seekTarget(qint64 position, qint64 duration, int seconds)
{
    const qint64 target = std::max<qint64>(0, position + qint64(seconds) * 1000);
    // While the stream reports no duration the target is left as it is.
    return duration > 0 ? std::min(target, duration) : target;
}

QCoro::Task<> FullscreenChannelPlayer::_seekBy(int seconds)
{
    if (!isShown())
        co_return;
    // A recording's time line is its programme's.
    const MediaPlayer *player = m_screen->player();
    const PlaybackController *playback = m_screen->playback();
    const bool recording = isRecording();
    const qint64 position = recording ? playback->recordingPositionMs() : player->positionMs();
    const qint64 duration = recording ? playback->recordingLengthMs() : player->durationMs();
    // While a seek is under way its target is the base, not the position still reported. Two quick
    // presses of Right at 60000 ms aim for 70000 and then 80000, instead of 70000 twice.
    const qint64 target = seekTarget(m_seekTarget.value_or(position), duration, seconds);
    co_await _seekTo(target);
}

QCoro::Task<> FullscreenChannelPlayer::_seekTo(qint64 milliseconds)
{
    if (!isShown())
        co_return;
    const StillCurrent shown(this, m_life);
    // Remembered before the wait, so that a further _seekBy() adds to it.
    m_seekTarget = milliseconds;
    std::exception_ptr failure;
    const std::chrono::milliseconds target(milliseconds);
    try {
        if (isRecording())
            co_await m_screen->playback()->seekRecording(milliseconds);
        else
            co_await m_screen->player()->seek(target);
    } catch (...) {
        // Held back until m_seekTarget has been cleared; otherwise later jumps would start from a
        // target that was never reached. If the player has closed meanwhile, the failure is
        // dropped.
        failure = std::current_exception();
    }
    if (!shown)
        co_return;
    // A newer seek may have replaced the target. With 70000 and 80000 both under way, the end of
    // the first leaves 80000 in place for the next press.
    if (m_seekTarget == milliseconds)
        m_seekTarget.reset();
    if (failure)
        std::rethrow_exception(failure);
    _showControls();
}

QCoro::Task<> FullscreenChannelPlayer::_resetSpeed()
{
    if (!isShown())
        co_return;
    const StillCurrent shown(this, m_life);
    co_await m_screen->player()->setRate(1.0);
    if (!shown)
        co_return;
    m_speed->catchUp();
    _showControls();
}

void FullscreenChannelPlayer::_retryStream()
{
    // keySelect() comes here after hasPlayerError(), which already requires the player to be
    // shown. The spinner goes on at once, before the controller reports anything.
    setLoading(true);
    // A recording is tried again where it was.
    if (isRecording())
        _fireAndForget(m_screen->playback()->seekRecording(m_screen->playback()->recordingPositionMs()), u"Retry"_s);
    else if (m_activeChannel)
        _fireAndForget(onChannelSelected(*m_activeChannel), u"Retry"_s);
}

QCoro::Task<> FullscreenChannelPlayer::_openSettings()
{
    if (!isShown())
        co_return;
    const StillCurrent shown(this, m_life);
    // Playback that starts while the settings are open can start this timer again; m_settingsOpen
    // then stops the timeout from hiding the controls.
    m_hideTimer.stop();
    setSettingsOpen(true);
    co_await m_screen->settings()->showPlayerSettings();
    if (!shown)
        co_return;
    setSettingsOpen(false);
    m_speed->catchUp();
    _showControls();
    emit focusRequested(FocusTarget::Screen);
}

// The channel is taken by value because a coroutine outlives the call that starts it: a reference
// to a signal's argument or a temporary could dangle after the first wait.
QCoro::Task<> FullscreenChannelPlayer::onChannelSelected(M3UChannel channel)
{
    if (isShown())
        co_await m_screen->playback()->playChannel(std::move(channel));
}

// --- Changing channel ---------------------------------------------------------------------------

void FullscreenChannelPlayer::_stepChannel(int step)
{
    const int count = m_channels.count();
    if (count == 0)
        return;
    // No active channel, or one that is not in the list, counts as row 0, so a step forward from
    // there goes to row 1.
    const int current
        = std::max(0, m_activeChannel ? m_channels.rowOfEntry(m_activeChannel->entry, m_activeChannel->channelUrl) : 0);
    // The list does not wrap. In a list of 5, a step of 1 from row 4 is clamped back to 4, equals
    // the current row and is ignored.
    const int target = std::clamp(current + step, 0, count - 1);
    if (target == current)
        return;
    const M3UChannel channel = m_channels.at(target);
    // Changed before playback follows, so the next quick step counts from the channel shown and
    // not from the one still playing.
    setActiveChannel(channel);
    setLoading(true);
    m_step.queue(channel);
}

QCoro::Task<> FullscreenChannelPlayer::_showChannelList()
{
    if (m_pickerOpen || m_channels.count() == 0 || m_isVod || !isShown())
        co_return;
    const StillCurrent shown(this, m_life);
    // This local share keeps the completion alive through the wait, whatever happens to
    // m_pickerClosed.
    auto closed = std::make_shared<Completion>();
    m_pickerClosed = closed;
    // -1 stands for no choice, so a row left from an earlier opening cannot be played.
    m_pickedRow = -1;
    setPickerOpen(true);
    // True comes from pickerClosed(), false from dispose().
    const bool answered = co_await closed->wait();
    if (!shown || !answered)
        co_return;
    // Cleared before the chosen channel is played, so the picker can be opened again while that is
    // still going on.
    m_pickerClosed.reset();
    setPickerOpen(false);
    if (m_pickedRow < 0 || m_pickedRow >= m_channels.count())
        co_return;
    co_await _playChosen(m_channels.at(m_pickedRow));
}

void FullscreenChannelPlayer::playLastChannel()
{
    if (!isShown())
        return;
    if (const std::optional<M3UChannel> previous = m_screen->playback()->previousChannel())
        _fireAndForget(_playChosen(*previous), u"Play"_s);
}

QString FullscreenChannelPlayer::activeChannelNumber() const
{
    if (!m_activeChannel)
        return {};
    // The list's own number for the row comes first. A channel outside the list, as the previous
    // channel may be, shows the number it carries itself.
    const int row = m_channels.rowOfEntry(m_activeChannel->entry, m_activeChannel->channelUrl);
    return row >= 0 ? m_channels.numberAt(row) : m_activeChannel->channelNumber;
}

QCoro::Task<> FullscreenChannelPlayer::_playChosen(M3UChannel channel)
{
    const StillCurrent shown(this, m_life);
    // A step made just before the choice is dropped for the channel chosen.
    m_step.cancel();
    setActiveChannel(channel);
    setLoading(true);
    co_await onChannelSelected(channel);
    if (shown)
        emit focusRequested(FocusTarget::Screen);
}

QCoro::Task<> FullscreenChannelPlayer::_playChosenProgramme(M3UChannel channel, GuideProgramme programme)
{
    if (!isShown())
        co_return;
    const StillCurrent shown(this, m_life);
    m_step.cancel();
    // Must come before the call below, which moves the channel away.
    setActiveChannel(channel);
    setLoading(true);
    co_await m_screen->playProgramme(std::move(channel), std::move(programme));
    if (shown)
        emit focusRequested(FocusTarget::Screen);
}

bool FullscreenChannelPlayer::isRecording() const
{
    return isShown() && m_screen->playback()->playingRecording();
}

bool FullscreenChannelPlayer::canRestart() const
{
    return isShown() && !m_isVod && !isRecording() && m_activeChannel && !m_activeChannel->catchup.isEmpty()
        && m_nowNext.hasNow();
}

void FullscreenChannelPlayer::restart()
{
    if (!canRestart())
        return;
    // Holding a share keeps this guide alive during the lookup, even if the loader takes up a
    // newer one.
    const std::shared_ptr<const ProgrammeGuide> guide = m_screen->guide()->guide();
    // canRestart() relied on m_nowNext; the guide is asked again for this very moment. If there is
    // no guide or no programme now, nothing is restarted.
    const std::optional<GuideProgramme> onAir
        = guide ? guide->programmeAt(*m_activeChannel, QDateTime::currentDateTimeUtc()) : std::nullopt;
    if (onAir)
        _fireAndForget(_playChosenProgramme(*m_activeChannel, *onAir), u"Restart"_s);
}

void FullscreenChannelPlayer::goLive()
{
    // Playing the active channel anew as a channel, not as a programme, is what leaves the
    // recording.
    if (isRecording() && m_activeChannel)
        _fireAndForget(_playChosen(*m_activeChannel), u"Live"_s);
}

void FullscreenChannelPlayer::pickerClosed(int row)
{
    // Stored before the completion is fulfilled, because _showChannelList() reads it as soon as it
    // resumes.
    m_pickedRow = row;
    if (m_pickerClosed)
        m_pickerClosed->complete(true);
}

// --- Keys ---------------------------------------------------------------------------------------

// Media Fast Forward and Rewind on a live channel fit no row and are passed on; so is every key
// that no row names.
const FullscreenChannelPlayer::KeyRule FullscreenChannelPlayer::kKeyTable[] = {
    // keys               titles            focus           press                                        repeat                                     used up
    {Keys::playPause,     Titles::any,      Focus::any,     &FullscreenChannelPlayer::keyTogglePlayback, nullptr,                                   true},
    {Keys::play,          Titles::any,      Focus::any,     &FullscreenChannelPlayer::keyPlay,           nullptr,                                   true},
    {Keys::pause,         Titles::any,      Focus::any,     &FullscreenChannelPlayer::keyPause,          nullptr,                                   true},
    {Keys::contextMenu,   Titles::any,      Focus::any,     &FullscreenChannelPlayer::keyOpenSettings,   nullptr,                                   true},
    {Keys::guide,         Titles::live,     Focus::any,     &FullscreenChannelPlayer::keyGuide,          nullptr,                                   true},
    {Keys::fastSeek,      Titles::timeline, Focus::any,     &FullscreenChannelPlayer::keySeek,           &FullscreenChannelPlayer::keySeek,         true},
    {Keys::channel,       Titles::live,     Focus::any,     &FullscreenChannelPlayer::keyStep,           &FullscreenChannelPlayer::keyStep,         true},
    {Keys::channel,       Titles::vod,      Focus::any,     nullptr,                                     nullptr,                                   true},
    {Keys::back,          Titles::any,      Focus::any,     &FullscreenChannelPlayer::keyBack,           nullptr,                                   true},
    // A focused control moves the focus or acts on the key; the overlay stays a while longer.
    {Keys::arrowOrSelect, Titles::any,      Focus::control, &FullscreenChannelPlayer::keyShowControls,   &FullscreenChannelPlayer::keyShowControls, false},
    {Keys::leftRight,     Titles::timeline, Focus::screen,  &FullscreenChannelPlayer::keySeek,           &FullscreenChannelPlayer::keySeek,         true},
    {Keys::leftRight,     Titles::onAir,    Focus::screen,  &FullscreenChannelPlayer::keyStep,           &FullscreenChannelPlayer::keyStep,         true},
    {Keys::up,            Titles::any,      Focus::screen,  &FullscreenChannelPlayer::keyFocusControls,  nullptr,                                   true},
    {Keys::down,          Titles::timeline, Focus::screen,  &FullscreenChannelPlayer::keyFocusControls,  nullptr,                                   true},
    {Keys::down,          Titles::onAir,    Focus::screen,  &FullscreenChannelPlayer::keyChannelList,    nullptr,                                   true},
    {Keys::select,        Titles::any,      Focus::screen,  &FullscreenChannelPlayer::keySelect,         nullptr,                                   true},
};

// Returns true when the key is used up. Number entry and Backspace come before the table, and both
// are skipped for films and episodes. A held Backspace is used up without switching again, so it
// cannot flip back and forth between two channels.
bool FullscreenChannelPlayer::_handlePlayerKey(int key, bool isAutoRepeat)
{
    key = tvkeys::asChannelKey(key);
    // While the picker is open it has the keys.
    if (!isShown() || m_pickerOpen)
        return false;
    if (!m_isVod && m_numberEntry && m_numberEntry->handleKey(key, isAutoRepeat))
        return true;
    if (!m_isVod && key == Qt::Key_Backspace) {
        if (!isAutoRepeat)
            playLastChannel();
        return true;
    }
    // A focus flag left over from hidden controls does not count.
    const bool controlFocused = m_controlsVisible && m_controlFocused;
    // The first row that fits decides, even when it has no action for this press. Holding Media
    // Play finds no repeat action, does nothing and is still used up; an arrow on a focused
    // control renews the overlay but returns false, so the control gets it too.
    for (const KeyRule &rule : kKeyTable) {
        if (!fits(rule, key, controlFocused))
            continue;
        if (const KeyAction action = isAutoRepeat ? rule.repeat : rule.press)
            (this->*action)(key);
        return rule.usedUp;
    }
    return false;
}

// The groups overlap: Left is in both arrowOrSelect and leftRight. The focus column of the table
// keeps such rows apart.
bool FullscreenChannelPlayer::matches(Keys keys, int key)
{
    switch (keys) {
    case Keys::playPause:
        return key == Qt::Key_MediaTogglePlayPause;
    case Keys::play:
        return key == Qt::Key_MediaPlay;
    case Keys::pause:
        return key == Qt::Key_MediaPause;
    case Keys::contextMenu:
        return key == Qt::Key_Menu;
    case Keys::guide:
        return tvkeys::isGuide(key);
    case Keys::fastSeek:
        return key == Qt::Key_AudioForward || key == Qt::Key_AudioRewind;
    case Keys::channel:
        return key == Qt::Key_ChannelUp || key == Qt::Key_ChannelDown;
    case Keys::back:
        return tvkeys::isBack(key);
    case Keys::arrowOrSelect:
        return tvkeys::isArrow(key) || tvkeys::isSelect(key);
    case Keys::leftRight:
        return key == Qt::Key_Left || key == Qt::Key_Right;
    case Keys::up:
        return key == Qt::Key_Up;
    case Keys::down:
        return key == Qt::Key_Down;
    case Keys::select:
        return tvkeys::isSelect(key);
    }
    return false;
}

bool FullscreenChannelPlayer::fits(const KeyRule &rule, int key, bool controlFocused) const
{
    bool titles = true;
    switch (rule.titles) {
    case Titles::any:
        break;
    case Titles::vod:
    case Titles::live:
        // One comparison serves both rows: a vod row fits when m_isVod is true, a live row when it
        // is false.
        titles = (rule.titles == Titles::vod) == m_isVod;
        break;
    case Titles::timeline:
    case Titles::onAir:
        // A recording counts as a timeline although its section is live. While one plays, Left and
        // Right therefore seek, yet Channel Up and Down still change channel through their live
        // row.
        titles = (rule.titles == Titles::timeline) == (m_isVod || isRecording());
        break;
    }
    const bool focus = rule.focus == Focus::any || (rule.focus == Focus::control) == controlFocused;
    return titles && focus && matches(rule.keys, key);
}

void FullscreenChannelPlayer::keyTogglePlayback(int)
{
    _fireAndForget(_togglePlayback(), u"Play/pause"_s);
}

void FullscreenChannelPlayer::keyPlay(int)
{
    _fireAndForget(m_screen->player()->play(), u"Play"_s);
}

void FullscreenChannelPlayer::keyPause(int)
{
    _fireAndForget(m_screen->player()->pause(), u"Pause"_s);
}

void FullscreenChannelPlayer::keyOpenSettings(int)
{
    _fireAndForget(_openSettings(), u"Player settings"_s);
}

void FullscreenChannelPlayer::keySeek(int key)
{
    // Right gives +10 s and Left -10 s; the media keys jump 30 s, so Rewind gives -30.
    const bool forward = key == Qt::Key_AudioForward || key == Qt::Key_Right;
    const int seconds = key == Qt::Key_AudioForward || key == Qt::Key_AudioRewind ? 30 : 10;
    _fireAndForget(_seekBy(forward ? seconds : -seconds), u"Seek"_s);
}

void FullscreenChannelPlayer::keyStep(int key)
{
    // Channel Up is the previous entry of the list.
    _stepChannel(key == Qt::Key_ChannelUp || key == Qt::Key_Left ? -1 : 1);
}

void FullscreenChannelPlayer::keyBack(int)
{
    // With the controls up, the first Back hides them and the next one closes the player.
    if (m_controlsVisible)
        _hideControls();
    else
        close();
}

void FullscreenChannelPlayer::keyShowControls(int)
{
    _showControls();
}

void FullscreenChannelPlayer::keyFocusControls(int)
{
    // Movies, episodes and recordings start on play/pause; live channels on "Player settings".
    _focusControl(m_isVod || isRecording() ? FocusTarget::PlayPause : FocusTarget::PlayerSettings);
}

void FullscreenChannelPlayer::keyGuide(int)
{
    openGuide();
}

void FullscreenChannelPlayer::openGuide()
{
    if (!isShown() || m_isVod)
        return;
    GuideGrid *grid = m_screen->guideGrid();
    // Opens on the active channel's row, or on the first row when the grid does not have it. A
    // choice made there comes back through the grid signals connected in start().
    grid->openAt(m_activeChannel ? std::max(0, grid->rowOfUrl(m_activeChannel->channelUrl)) : 0);
}

void FullscreenChannelPlayer::keyChannelList(int)
{
    _fireAndForget(_showChannelList(), u"Channel list"_s);
}

void FullscreenChannelPlayer::keySelect(int)
{
    // A failed stream comes first, so Select retries it instead of toggling playback. On a healthy
    // live channel Select shows or hides the controls and does not pause.
    if (hasPlayerError())
        _retryStream();
    else if (m_isVod || isRecording())
        _fireAndForget(_togglePlayback(), u"Play/pause"_s);
    else
        toggleControls();
}

bool FullscreenChannelPlayer::hasPlayerError() const
{
    return isShown() && m_screen->playback()->hasPlayerError();
}

// --- Buttons ------------------------------------------------------------------------------------

QCoro::QmlTask FullscreenChannelPlayer::togglePlayback()
{
    // The buttons run the same coroutines as the keys. Here the task is handed back to QML, where
    // the key actions let it run on by itself.
    return qmlTask(_togglePlayback(), u"Play/pause"_s);
}

QCoro::QmlTask FullscreenChannelPlayer::seekBy(int seconds)
{
    return qmlTask(_seekBy(seconds), u"Seek"_s);
}

QCoro::QmlTask FullscreenChannelPlayer::seekTo(qint64 milliseconds)
{
    return qmlTask(_seekTo(milliseconds), u"Seek"_s);
}

QCoro::QmlTask FullscreenChannelPlayer::resetSpeed()
{
    return qmlTask(_resetSpeed(), u"Speed"_s);
}

QCoro::QmlTask FullscreenChannelPlayer::openSettings()
{
    return qmlTask(_openSettings(), u"Player settings"_s);
}

void FullscreenChannelPlayer::toggleFavorite()
{
    if (!isShown())
        return;
    m_screen->toggleFavorite();
    _showControls();
}

// --- State --------------------------------------------------------------------------------------

void FullscreenChannelPlayer::setControlsVisible(bool visible)
{
    // Like the setters below for the picker, the settings and the spinner, this signals real
    // changes only, so calling it on each key press does not stir the bindings.
    if (m_controlsVisible == visible)
        return;
    m_controlsVisible = visible;
    emit controlsVisibleChanged();
}

void FullscreenChannelPlayer::setPickerOpen(bool open)
{
    if (m_pickerOpen == open)
        return;
    m_pickerOpen = open;
    emit pickerOpenChanged();
}

void FullscreenChannelPlayer::setSettingsOpen(bool open)
{
    if (m_settingsOpen == open)
        return;
    m_settingsOpen = open;
    emit settingsOpenChanged();
}

void FullscreenChannelPlayer::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void FullscreenChannelPlayer::setActiveChannel(const M3UChannel &channel)
{
    // Stored before m_nowNext is told, because a programme change there is passed on as
    // recordingChanged, and canRestart() must then see the new channel. There is no test for
    // equality: choosing the same channel again signals again.
    m_activeChannel = channel;
    m_nowNext.setChannel(channel);
    emit activeChannelChanged();
    emit recordingChanged(); // whether "Restart" is offered
}
