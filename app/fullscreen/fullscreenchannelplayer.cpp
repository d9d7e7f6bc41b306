#include "fullscreenchannelplayer.h"

#include "channels/channelcatalogue.h"
#include "channels/mediaplayer.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "core/fireandforget.h"
#include "core/navigator.h"
#include "core/nextframe.h"
#include "ui/tvkeys.h"

#include <QQuickWindow>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zentavo::_fireAndForget;

FullscreenChannelPlayer::FullscreenChannelPlayer(QObject *parent) : QObject(parent)
{
    _hideTimer.setSingleShot(true);
    _stepTimer.setSingleShot(true);
    connect(&_hideTimer, &QTimer::timeout, this, [this] {
        if (isShown() && m_screen->player()->playing() && !_pickerOpen && !_settingsOpen)
            _hideControls();
    });
    connect(&_stepTimer, &QTimer::timeout, this, &FullscreenChannelPlayer::onStepTimer);
}

FullscreenChannelPlayer::~FullscreenChannelPlayer()
{
    dispose();
}

void FullscreenChannelPlayer::setScreen(ChannelsScreen *screen)
{
    if (m_started || m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
}

void FullscreenChannelPlayer::componentComplete()
{
    start();
}

void FullscreenChannelPlayer::start()
{
    if (m_started || !m_screen || m_screen->isDisposed())
        return;
    m_started = true;
    m_shown = true;
    ChannelsScreen &screen = *m_screen;
    MediaPlayer *player = screen.player();
    PlaybackController *playback = screen.playback();
    m_isVod = screen.isVodSection();
    m_channels.copyFrom(*screen.catalogue()->visibleChannels());
    _activeChannel = playback->currentChannel();
    m_speed = new PlayerMirror(*player, &MediaPlayer::rate, this);
    connect(m_speed, &PlayerMirror::changed, this, &FullscreenChannelPlayer::speedChanged);
    _loading = playback->spinnerVisible();
    _hideTimer.setInterval(screen.timings().controlsHide);
    _stepTimer.setInterval(screen.timings().channelStep);
    m_playerStreams = {
        connect(player, &MediaPlayer::playingChanged, this, &FullscreenChannelPlayer::onPlayingChanged),
        // The screen's spinner: buffering, and also opening, so that a stream that starts without
        // ever waiting for data still ends it.
        connect(playback, &PlaybackController::spinnerVisibleChanged, this, &FullscreenChannelPlayer::onSpinnerChanged),
    };
    emit screenChanged();
    emit activeChannelChanged();
    emit speedChanged();
    emit loadingChanged();
    emit shownChanged();
    m_screenAwake.setHeld(player->playing());
    // System bars and screen orientation have no meaning for a desktop window.
    QPointer self(this);
    zentavo::afterNextFrame(m_screenNode, this, [self] {
        if (!self || !self->isShown())
            return;
        focus(self->m_screenNode);
        self->_scheduleControlsHide();
    });
}

void FullscreenChannelPlayer::dispose()
{
    if (!m_shown)
        return;
    m_shown = false;
    _hideTimer.stop();
    _stepTimer.stop();
    _pendingChannel.reset();
    for (const QMetaObject::Connection &connection : std::as_const(m_playerStreams))
        disconnect(connection);
    m_playerStreams.clear();
    m_screenAwake.setHeld(false);
    if (m_pickerClosed)
        m_pickerClosed->complete(false);
    emit shownChanged();
}

void FullscreenChannelPlayer::close()
{
    if (!m_shown)
        return;
    QPointer<QQuickItem> node = m_screenNode;
    // The view gives the video back to the preview before its route leaves the window.
    dispose();
    Navigator *navigator = Navigator::instance();
    if (node && navigator->routeOf(node) == navigator->currentRoute())
        navigator->pop();
}

// --- Texts --------------------------------------------------------------------------------------

QString FullscreenChannelPlayer::_time(qint64 milliseconds)
{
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
    const double tenths = std::floor(rate * 10 + 0.5);
    const bool whole = std::fmod(tenths, 10) == 0;
    const QString number = whole ? QString::number(qint64(tenths / 10)) : QString::number(tenths / 10, 'f', 1);
    return number + u"x  \u2022  Reset 1x"_s;
}

// --- Overlay ------------------------------------------------------------------------------------

void FullscreenChannelPlayer::_scheduleControlsHide()
{
    _hideTimer.stop();
    if (isShown() && m_screen->player()->playing())
        _hideTimer.start();
}

void FullscreenChannelPlayer::_hideControls()
{
    _hideTimer.stop();
    if (!isShown())
        return;
    setControlsVisible(false);
    // The next arrow acts on playback instead of moving between buttons.
    focus(m_screenNode);
}

void FullscreenChannelPlayer::_showControls()
{
    if (!isShown())
        return;
    setControlsVisible(true);
    _scheduleControlsHide();
}

void FullscreenChannelPlayer::toggleControls()
{
    if (_controlsVisible)
        _hideControls();
    else
        _showControls();
}

void FullscreenChannelPlayer::_focusControl(QQuickItem *node)
{
    _showControls();
    QPointer self(this);
    QPointer<QQuickItem> target(node);
    // The control exists once the overlay has been drawn.
    zentavo::afterNextFrame(m_screenNode, this, [self, target] {
        if (self && self->isShown())
            focus(target);
    });
}

void FullscreenChannelPlayer::onPlayingChanged(bool playing)
{
    if (!isShown())
        return;
    m_screenAwake.setHeld(playing);
    if (playing) {
        _scheduleControlsHide();
        return;
    }
    // A paused or stopped stream always shows its controls.
    _hideTimer.stop();
    if (!_controlsVisible)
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
    QPointer self(this);
    MediaPlayer *player = m_screen->player();
    if (player->playing())
        co_await player->pause();
    else
        co_await player->play();
    if (self && self->isShown())
        _showControls();
}

qint64 FullscreenChannelPlayer::seekTarget(qint64 position, qint64 duration, int seconds)
{
    const qint64 target = std::max<qint64>(0, position + qint64(seconds) * 1000);
    // While the stream reports no duration the target is left as it is.
    return duration > 0 ? std::min(target, duration) : target;
}

QCoro::Task<> FullscreenChannelPlayer::_seekBy(int seconds)
{
    MediaPlayer *player = m_screen->player();
    const qint64 from = m_seekTarget.value_or(player->positionMs());
    co_await _seekTo(seekTarget(from, player->durationMs(), seconds));
}

QCoro::Task<> FullscreenChannelPlayer::_seekTo(qint64 milliseconds)
{
    QPointer self(this);
    m_seekTarget = milliseconds;
    std::exception_ptr failure;
    const std::chrono::milliseconds target(milliseconds);
    try {
        co_await m_screen->player()->seek(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (m_seekTarget == milliseconds)
        m_seekTarget.reset();
    if (failure)
        std::rethrow_exception(failure);
    if (isShown())
        _showControls();
}

QCoro::Task<> FullscreenChannelPlayer::_resetSpeed()
{
    QPointer self(this);
    MediaPlayer *player = m_screen->player();
    co_await player->setRate(1.0);
    if (!self || !self->isShown())
        co_return;
    m_speed->catchUp();
    _showControls();
}

void FullscreenChannelPlayer::_retryStream()
{
    setLoading(true);
    if (_activeChannel)
        _fireAndForget(onChannelSelected(*_activeChannel), u"Retry"_s);
}

QCoro::Task<> FullscreenChannelPlayer::_openSettings()
{
    QPointer self(this);
    _hideTimer.stop();
    setSettingsOpen(true);
    co_await m_screen->settings()->_showPlayerSettings();
    if (!self)
        co_return;
    setSettingsOpen(false);
    if (!isShown())
        co_return;
    m_speed->catchUp();
    _showControls();
    focus(m_screenNode);
}

QCoro::Task<> FullscreenChannelPlayer::onChannelSelected(M3UChannel channel)
{
    if (m_screen && !m_screen->isDisposed())
        co_await m_screen->playback()->_playChannel(std::move(channel));
}

// --- Changing channel ---------------------------------------------------------------------------

void FullscreenChannelPlayer::_stepChannel(int step)
{
    const int count = m_channels.count();
    if (count == 0)
        return;
    const int current = std::max(0, _activeChannel ? m_channels.rowOfUrl(_activeChannel->channelUrl) : 0);
    const int target = std::clamp(current + step, 0, count - 1);
    if (target == current)
        return;
    const M3UChannel channel = m_channels.at(target);
    setActiveChannel(channel);
    setLoading(true);
    _pendingChannel = channel;
    _stepTimer.start();
}

void FullscreenChannelPlayer::onStepTimer()
{
    const std::optional<M3UChannel> channel = std::exchange(_pendingChannel, std::nullopt);
    if (isShown() && channel)
        _fireAndForget(onChannelSelected(*channel), u"Play"_s);
}

QCoro::Task<> FullscreenChannelPlayer::_showChannelList()
{
    QPointer self(this);
    if (_pickerOpen || m_channels.count() == 0 || m_isVod || !isShown())
        co_return;
    auto closed = std::make_shared<Completion>();
    m_pickerClosed = closed;
    m_pickedRow = -1;
    setPickerOpen(true);
    const bool answered = co_await closed->wait();
    if (!self || !isShown() || !answered)
        co_return;
    m_pickerClosed.reset();
    setPickerOpen(false);
    if (m_pickedRow < 0 || m_pickedRow >= m_channels.count())
        co_return;
    const M3UChannel channel = m_channels.at(m_pickedRow);
    // A step made just before the picker opened is dropped for the channel chosen.
    _stepTimer.stop();
    _pendingChannel.reset();
    setActiveChannel(channel);
    setLoading(true);
    co_await onChannelSelected(channel);
    if (self && isShown())
        focus(m_screenNode);
}

void FullscreenChannelPlayer::pickerClosed(int row)
{
    m_pickedRow = row;
    if (m_pickerClosed)
        m_pickerClosed->complete(true);
}

// --- Keys ---------------------------------------------------------------------------------------

bool FullscreenChannelPlayer::_handlePlayerKey(int key, bool isAutoRepeat)
{
    if (!isShown() || _pickerOpen)
        return false;
    MediaPlayer *player = m_screen->player();
    const bool press = !isAutoRepeat;
    switch (key) {
    case Qt::Key_MediaTogglePlayPause:
        if (press)
            _fireAndForget(_togglePlayback(), u"Play/pause"_s);
        return true;
    case Qt::Key_MediaPlay:
        if (press)
            _fireAndForget(player->play(), u"Play"_s);
        return true;
    case Qt::Key_MediaPause:
        if (press)
            _fireAndForget(player->pause(), u"Pause"_s);
        return true;
    case Qt::Key_Menu:
        if (press)
            _fireAndForget(_openSettings(), u"Player settings"_s);
        return true;
    case Qt::Key_AudioForward:
    case Qt::Key_AudioRewind:
        if (!m_isVod)
            break; // live channels pass them on
        _fireAndForget(_seekBy(key == Qt::Key_AudioForward ? 30 : -30), u"Seek"_s);
        return true;
    case Qt::Key_ChannelUp:
    case Qt::Key_ChannelDown:
        if (!m_isVod)
            _stepChannel(key == Qt::Key_ChannelUp ? -1 : 1);
        return true;
    default:
        break;
    }
    if (tvkeys::isBack(key)) {
        if (press) {
            if (_controlsVisible)
                _hideControls();
            else
                close();
        }
        return true;
    }
    const bool select = tvkeys::isSelect(key);
    if (_controlsVisible && controlHasFocus()) {
        // The focused control moves the focus or acts; the overlay stays a while longer.
        if (tvkeys::isArrow(key) || select)
            _showControls();
        return false;
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = key == Qt::Key_Left ? -1 : 1;
        if (m_isVod)
            _fireAndForget(_seekBy(10 * step), u"Seek"_s);
        else
            _stepChannel(step);
        return true;
    }
    case Qt::Key_Up:
        if (press)
            _focusControl(m_isVod ? m_playPauseNode : m_playerSettingsNode);
        return true;
    case Qt::Key_Down:
        if (press) {
            if (m_isVod)
                _focusControl(m_playPauseNode);
            else
                _fireAndForget(_showChannelList(), u"Channel list"_s);
        }
        return true;
    default:
        break;
    }
    if (select) {
        if (press) {
            if (hasPlayerError())
                _retryStream();
            else if (m_isVod)
                _fireAndForget(_togglePlayback(), u"Play/pause"_s);
            else
                toggleControls();
        }
        return true;
    }
    return false;
}

bool FullscreenChannelPlayer::controlHasFocus() const
{
    QQuickWindow *window = m_screenNode ? m_screenNode->window() : nullptr;
    QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
    return focused && focused != m_screenNode && m_screenNode->isAncestorOf(focused);
}

bool FullscreenChannelPlayer::hasPlayerError() const
{
    return m_screen->playback()->hasPlayerError();
}

void FullscreenChannelPlayer::focus(QQuickItem *node)
{
    if (node)
        node->forceActiveFocus(Qt::OtherFocusReason);
}

// --- Buttons ------------------------------------------------------------------------------------

void FullscreenChannelPlayer::togglePlayback()
{
    _fireAndForget(_togglePlayback(), u"Play/pause"_s);
}

void FullscreenChannelPlayer::seekBy(int seconds)
{
    _fireAndForget(_seekBy(seconds), u"Seek"_s);
}

void FullscreenChannelPlayer::seekTo(qint64 milliseconds)
{
    _fireAndForget(_seekTo(milliseconds), u"Seek"_s);
}

void FullscreenChannelPlayer::resetSpeed()
{
    _fireAndForget(_resetSpeed(), u"Speed"_s);
}

void FullscreenChannelPlayer::openSettings()
{
    _fireAndForget(_openSettings(), u"Player settings"_s);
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
    if (_controlsVisible == visible)
        return;
    _controlsVisible = visible;
    emit controlsVisibleChanged();
}

void FullscreenChannelPlayer::setPickerOpen(bool open)
{
    if (_pickerOpen == open)
        return;
    _pickerOpen = open;
    emit pickerOpenChanged();
}

void FullscreenChannelPlayer::setSettingsOpen(bool open)
{
    if (_settingsOpen == open)
        return;
    _settingsOpen = open;
    emit settingsOpenChanged();
}

void FullscreenChannelPlayer::setLoading(bool loading)
{
    if (_loading == loading)
        return;
    _loading = loading;
    emit loadingChanged();
}

void FullscreenChannelPlayer::setActiveChannel(const M3UChannel &channel)
{
    _activeChannel = channel;
    emit activeChannelChanged();
}
