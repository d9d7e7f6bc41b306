#pragma once

#include "channels/channellistmodels.h"
#include "channels/channelnumberentry.h"
#include "channels/channelsscreen.h"
#include "channels/playermirror.h"
#include "channels/zapdebounce.h"
#include "core/completion.h"
#include "core/routescreen.h"
#include "core/screenawake.h"
#include "core/stillcurrent.h"
#include "guide/programmenownext.h"
#include "playlist/m3uchannel.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// The fullscreen player: the channels screen's stream over the whole window, with an overlay of
// controls that hides itself while the stream plays. It owns no player: it drives the channels
// screen's one player and hands every change of channel back to that screen, which tunes it as
// in its preview. Built for a remote first: with the overlay hidden the arrows seek (movies,
// episodes) or step through the channels (live); with a control focused they move between the
// controls. Live channels can also be chosen from a list (the channel picker).
//
// The QML view creates it with the channels screen, hands it its page route, tells it whether
// one of the overlay's controls has the focus and forwards keys; the player asks the view where
// the focus goes (focusRequested). It starts once QML has set the screen, and closes when it is
// left or when the channels screen closes (which takes its player along). UI thread only.
class FullscreenChannelPlayer : public RouteScreen, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(ChannelsScreen *screen READ screen WRITE setScreen NOTIFY screenChanged REQUIRED)
    Q_PROPERTY(bool isVod READ isVod NOTIFY screenChanged)
    Q_PROPERTY(ChannelListModel *channels READ channels CONSTANT)
    Q_PROPERTY(QString activeChannelName READ activeChannelName NOTIFY activeChannelChanged)
    // The number the channel shows in the list: its channel number or its position.
    Q_PROPERTY(QString activeChannelNumber READ activeChannelNumber NOTIFY activeChannelChanged)
    Q_PROPERTY(ChannelNumberEntry *numberEntry READ numberEntry NOTIFY screenChanged)
    Q_PROPERTY(QString activeChannelUrl READ activeChannelUrl NOTIFY activeChannelChanged)
    Q_PROPERTY(int activeChannelEntry READ activeChannelEntry NOTIFY activeChannelChanged)
    // What is on the active channel now and next.
    Q_PROPERTY(ProgrammeNowNext *nowNext READ nowNext CONSTANT)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY pickerOpenChanged)
    Q_PROPERTY(bool settingsOpen READ settingsOpen NOTIFY settingsOpenChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A past programme plays from the archive: the overlay shows it as a recording, with "Live".
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
    // The live channel has an archive and a programme on air: "Restart" plays it from its start.
    Q_PROPERTY(bool canRestart READ canRestart NOTIFY recordingChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
    // False from the moment the screen closes: the view gives the video back first.
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
    // Set by the view: a control of the overlay, not the screen itself, has the focus.
    Q_PROPERTY(bool controlFocused MEMBER m_controlFocused NOTIFY controlFocusedChanged)

public:
    // Where the player wants the focus: the focus nodes "Fullscreen player" (the screen
    // itself), "Play pause" and "Player settings".
    enum class FocusTarget { Screen, PlayPause, PlayerSettings };
    Q_ENUM(FocusTarget)

    explicit FullscreenChannelPlayer(QObject *parent = nullptr);
    ~FullscreenChannelPlayer() override;

    // "1:02:05" from an hour on, "07:05" below.
    Q_INVOKABLE static QString timeText(qint64 milliseconds) { return _time(milliseconds); }
    // Where a seek by seconds lands: never before the start, and not past a known duration.
    [[nodiscard]] static qint64 seekTarget(qint64 position, qint64 duration, int seconds);
    // "2x  •  Reset 1x", "0.8x  •  Reset 1x": whole rates without decimals, others with one.
    [[nodiscard]] static QString speedButtonText(double rate);

    // Overlay.
    Q_INVOKABLE void showControls() { _showControls(); }
    Q_INVOKABLE void hideControls() { _hideControls(); }
    Q_INVOKABLE void toggleControls();

    // Plays the channel played before the current one, as the picker plays a channel.
    void playLastChannel();
    // The guide grid over the player (live only), on the active channel.
    Q_INVOKABLE void openGuide();
    // "Restart": the programme on air on the active channel, from its start.
    Q_INVOKABLE void restart();
    // "Live": from a recording back to its channel live.
    Q_INVOKABLE void goLive();
    // The picker closed, with the row chosen or -1.
    Q_INVOKABLE void pickerClosed(int row);

    // The remote's keys, by the key table; answers whether the key is used up. Releases never
    // reach it.
    Q_INVOKABLE bool handlePlayerKey(int key, bool isAutoRepeat) { return _handlePlayerKey(key, isAutoRepeat); }

    // Leaves fullscreen (the "Exit fullscreen" button, Back with the overlay hidden).
    Q_INVOKABLE void close();

    // For the buttons.
    Q_INVOKABLE QCoro::QmlTask togglePlayback();
    Q_INVOKABLE QCoro::QmlTask seekBy(int seconds);
    Q_INVOKABLE QCoro::QmlTask seekTo(qint64 milliseconds);
    Q_INVOKABLE QCoro::QmlTask resetSpeed();
    Q_INVOKABLE QCoro::QmlTask openSettings();
    Q_INVOKABLE void toggleFavorite();

    [[nodiscard]] ChannelsScreen *screen() const { return m_screen; }
    void setScreen(ChannelsScreen *screen);
    [[nodiscard]] bool isVod() const { return m_isVod; }
    [[nodiscard]] ChannelListModel *channels() { return &m_channels; }
    [[nodiscard]] const std::optional<M3UChannel> &activeChannel() const { return m_activeChannel; }
    [[nodiscard]] QString activeChannelName() const { return m_activeChannel ? m_activeChannel->channelName : QString(); }
    [[nodiscard]] QString activeChannelNumber() const;
    [[nodiscard]] ChannelNumberEntry *numberEntry() const { return m_numberEntry; }
    [[nodiscard]] QString activeChannelUrl() const { return m_activeChannel ? m_activeChannel->channelUrl : QString(); }
    [[nodiscard]] int activeChannelEntry() const { return m_activeChannel ? m_activeChannel->entry : -1; }
    [[nodiscard]] ProgrammeNowNext *nowNext() { return &m_nowNext; }
    [[nodiscard]] bool controlsVisible() const { return m_controlsVisible; }
    [[nodiscard]] bool pickerOpen() const { return m_pickerOpen; }
    [[nodiscard]] bool settingsOpen() const { return m_settingsOpen; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] bool canRestart() const;
    [[nodiscard]] double speed() const { return m_speed ? m_speed->value() : 1.0; }
    [[nodiscard]] QString speedText() const { return speedButtonText(speed()); }
    // Open: started, and neither left nor closed with its channels screen.
    [[nodiscard]] bool isShown() const { return m_started && !m_life.hasEnded() && m_screen; }
    [[nodiscard]] bool hideScheduled() const { return m_hideTimer.isActive(); }
    [[nodiscard]] const std::optional<M3UChannel> &pendingChannel() const { return m_step.pending(); }

    void classBegin() override { }
    void componentComplete() override;

signals:
    void screenChanged();
    void activeChannelChanged();
    void controlsVisibleChanged();
    void pickerOpenChanged();
    void settingsOpenChanged();
    void loadingChanged();
    void recordingChanged();
    void speedChanged();
    void shownChanged();
    void controlFocusedChanged();
    // The view moves the focus to target.
    void focusRequested(FullscreenChannelPlayer::FocusTarget target);

private:
    static QString _time(qint64 milliseconds);
    void _showControls();
    void _hideControls();
    void _scheduleControlsHide();
    // Shows the controls and, once they are drawn, asks for the focus on target.
    void _focusControl(FocusTarget target);
    // Playback; each shows the controls again once the player has answered.
    QCoro::Task<> _togglePlayback();
    QCoro::Task<> _seekBy(int seconds);
    QCoro::Task<> _seekTo(qint64 milliseconds);
    QCoro::Task<> _resetSpeed();
    void _retryStream();
    QCoro::Task<> _openSettings();
    // Changing channel (live only): one step through the list, or a choice from the picker.
    void _stepChannel(int step);
    QCoro::Task<> _showChannelList();
    // A channel chosen from the picker or the guide grid: plays it and gives the focus back
    // to the player.
    QCoro::Task<> _playChosen(M3UChannel channel);
    // A programme chosen in the guide grid: from the archive while it holds it, else the channel
    // live; the focus goes back to the player.
    QCoro::Task<> _playChosenProgramme(M3UChannel channel, GuideProgramme programme);
    bool _handlePlayerKey(int key, bool isAutoRepeat);
    // The key table: which keys, for which titles, with the overlay in which state, what a press
    // and a repeat do, and whether the key is then used up. The first row that fits decides.
    enum class Keys { playPause, play, pause, contextMenu, guide, fastSeek, channel, back, arrowOrSelect, leftRight, up, down, select };
    // vod: a movie or episode; live: a live channel, or a recording of it; timeline: what has a
    // time line to seek in (a movie, an episode, a recording); onAir: a live channel live.
    enum class Titles { any, vod, live, timeline, onAir };
    enum class Focus {
        any,
        control, // the overlay is shown and one of its controls has the focus
        screen, // the overlay is hidden, or the screen itself has the focus
    };
    using KeyAction = void (FullscreenChannelPlayer::*)(int key);
    struct KeyRule {
        Keys keys;
        Titles titles;
        Focus focus;
        KeyAction press;
        KeyAction repeat;
        bool usedUp;
    };
    static const KeyRule kKeyTable[];
    [[nodiscard]] static bool matches(Keys keys, int key);
    [[nodiscard]] bool fits(const KeyRule &rule, int key, bool controlFocused) const;
    void keyTogglePlayback(int key);
    void keyPlay(int key);
    void keyPause(int key);
    void keyOpenSettings(int key);
    void keySeek(int key);
    void keyStep(int key);
    void keyBack(int key);
    void keyGuide(int key);
    void keyShowControls(int key);
    void keyFocusControls(int key);
    void keyChannelList(int key);
    void keySelect(int key);

    void start();
    void dispose();
    void onPlayingChanged(bool playing);
    void onSpinnerChanged();
    void setControlsVisible(bool visible);
    void setPickerOpen(bool open);
    void setSettingsOpen(bool open);
    void setLoading(bool loading);
    void setActiveChannel(const M3UChannel &channel);
    // The channels screen plays channel as a new play.
    QCoro::Task<> onChannelSelected(M3UChannel channel);
    [[nodiscard]] bool hasPlayerError() const;

    QPointer<ChannelsScreen> m_screen;
    bool m_started = false;
    zentavo::Generation m_life; // ends when the screen closes; no request overtakes another here
    bool m_isVod = false;
    ChannelListModel m_channels;
    std::optional<M3UChannel> m_activeChannel;
    ProgrammeNowNext m_nowNext;
    bool m_controlsVisible = true;
    bool m_pickerOpen = false;
    bool m_settingsOpen = false;
    bool m_loading = false;
    // The rate on the speed button: the player's when the screen opens, after a reset and after
    // the settings sheet.
    PlayerMirror *m_speed = nullptr;
    QTimer m_hideTimer;
    ZapDebounce m_step; // the channel stepped to, played once the steps rest
    ChannelNumberEntry *m_numberEntry = nullptr; // made with the screen's timings
    // Where the seek under way goes: seeks that follow it (key repeats) count on from there.
    std::optional<qint64> m_seekTarget;
    std::shared_ptr<Completion> m_pickerClosed;
    int m_pickedRow = -1;
    QList<QMetaObject::Connection> m_playerStreams;
    // The display stays on while the picture plays here.
    ScreenAwake m_screenAwake;
    bool m_controlFocused = false;
};
