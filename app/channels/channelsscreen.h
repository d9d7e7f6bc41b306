#pragma once

#include "channeltimings.h"
#include "core/completion.h"
#include "core/routescreen.h"
#include "core/stillcurrent.h"
#include "mediaplayer.h"
#include "playlist/m3uchannel.h"
#include "routing/sectionrouting.h"
#include "videooutput.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>
#include <optional>

struct GuideProgramme;
class ChannelCatalogue;
class ChannelLibrary;
class ChannelNumberEntry;
class GuideGrid;
class GuideLoader;
class ProgrammeNowNext;
class ChannelNavigation;
class PlaybackController;
class PlayerSettings;
Q_MOC_INCLUDE("channels/channelcatalogue.h")
Q_MOC_INCLUDE("channels/channelnavigation.h")
Q_MOC_INCLUDE("channels/channelnumberentry.h")
Q_MOC_INCLUDE("channels/guidegrid.h")
Q_MOC_INCLUDE("channels/playbackcontroller.h")
Q_MOC_INCLUDE("channels/playersettings.h")
Q_MOC_INCLUDE("guide/programmenownext.h")

// The state of one channels screen: one playlist, one section. The QML view binds to it, hands
// it its page route and forwards keys; the screen starts once QML has set its parameters, and is
// disposed with the view.
//
// The screen is the composition root of the channels subsystem. Each piece of state has one
// owner; the others read it or ask the owner, and only the screen wires them together:
//
//   ChannelsScreen      the parameters (ChannelsScreenParameters), the lifecycle, the one
//                       MediaPlayer and the VideoOutput that shows it (both lent to the
//                       fullscreen player, which closes when the screen emits closing)
//   ChannelCatalogue    the playlist's entries, sections, groups, both searches, the highlighted
//                       rows, the requested channel; a model that plays nothing: it announces
//                       channelsShown and answers initialChannel
//   PlaybackController  what plays: the current entry, its favorite flag, opening, buffering and
//                       error, the resume key; every play goes through _playChannel, and its
//                       ViewingAnalytics reports the plays it confirms
//   ChannelLibrary      favorites, recents and last activity; answers with favoriteKnown
//   ChannelNavigation   keys to intents (zap, play, fullscreen, poster, settings, play/pause);
//                       holds no QML item: the views scroll and focus by the catalogue's rows
//   PlayerSettings      fit, tracks and the sheet; speed and volume are PlayerMirrors of the
//                       player's observed rate and volume, as is the fullscreen speed button
//   GuideLoader         the programme guide of the list shown (live sections only), loaded
//                       after each list is shown; the rows' programme titles and the
//                       preview's ProgrammeNowNext (of the playing channel) read it
//   GuideGrid           the guide grid over the list's rows: open or not, its span and focus;
//                       the channel chosen there plays as if chosen in the list
//
//   navigation --intents--> screen --> playback        catalogue --channelsShown--> screen
//   playback --playStarting--> library --favoriteKnown--> playback
//   playback --watched--> library (last activity, recents)
//   catalogue --channelsShown--> guide --guideChanged--> rows, now/next, grid
//   grid --channelChosen--> navigation --> playback
//   grid --programmeChosen--> screen --> playback (a recording), fullscreen
class ChannelsScreen : public RouteScreen, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString playlistName READ playlistName WRITE setPlaylistName NOTIFY parametersChanged)
    Q_PROPERTY(QString playlistUrl READ playlistUrl WRITE setPlaylistUrl NOTIFY parametersChanged)
    Q_PROPERTY(int contentType READ contentTypeValue WRITE setContentTypeValue NOTIFY parametersChanged)
    Q_PROPERTY(QString channelUrl READ channelUrlText WRITE setChannelUrlText NOTIFY parametersChanged)
    Q_PROPERTY(QString channelName READ channelNameText WRITE setChannelNameText NOTIFY parametersChanged)
    Q_PROPERTY(QString tvgId READ tvgIdText WRITE setTvgIdText NOTIFY parametersChanged)
    Q_PROPERTY(bool openRequestedChannel READ openRequestedChannel WRITE setOpenRequestedChannel NOTIFY
            parametersChanged)
    Q_PROPERTY(bool vodSection READ isVodSection NOTIFY parametersChanged)
    Q_PROPERTY(ChannelCatalogue *catalogue READ catalogue CONSTANT)
    Q_PROPERTY(PlaybackController *playback READ playback CONSTANT)
    Q_PROPERTY(MediaPlayer *player READ player CONSTANT)
    Q_PROPERTY(ChannelNavigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(PlayerSettings *settings READ settings CONSTANT)
    // What is on the playing channel now and next.
    Q_PROPERTY(ProgrammeNowNext *nowNext READ nowNext CONSTANT)
    Q_PROPERTY(GuideGrid *guideGrid READ guideGrid CONSTANT)
    Q_PROPERTY(ChannelNumberEntry *numberEntry READ numberEntry CONSTANT)
    // The player's video output, shown by the preview and lent to the fullscreen player.
    Q_PROPERTY(VideoOutput *videoController MEMBER m_videoController NOTIFY videoControllerChanged)

public:
    explicit ChannelsScreen(QObject *parent = nullptr);
    // For tests: players without devices, short delays. Starts at once.
    ChannelsScreen(const ChannelTimings &timings, const MediaPlayer::Configuration &player, QObject *parent = nullptr);
    ~ChannelsScreen() override;

    // Fixed once the screen has started; its parts read them.
    [[nodiscard]] const ChannelsScreenParameters &parameters() const { return m_parameters; }
    // Before start(): what the screen is opened with.
    void setPlaylistName(const QString &name) { m_parameters.playlistName = name; }
    void setPlaylistUrl(const QString &url) { m_parameters.playlistUrl = url; }
    void setContentType(PlaylistContentType type) { m_parameters.contentType = type; }
    void setChannelUrlText(const QString &text) { m_parameters.channelUrl = text; }
    void setOpenRequestedChannel(bool open) { m_parameters.openRequestedChannel = open; }

    // Starts the screen: tunes the player and loads the playlist.
    void start();
    [[nodiscard]] bool isStarted() const { return m_started; }
    // Gone for every continuation: set at the first step of disposal.
    [[nodiscard]] bool isDisposed() const { return m_life.hasEnded(); }
    [[nodiscard]] bool isVodSection() const { return m_parameters.isVodSection(); }
    [[nodiscard]] const ChannelTimings &timings() const { return m_timings; }

    [[nodiscard]] ChannelCatalogue *catalogue() const { return m_catalogue; }
    [[nodiscard]] PlaybackController *playback() const { return m_playback; }
    [[nodiscard]] ChannelLibrary *library() const { return m_library; }
    [[nodiscard]] MediaPlayer *player() const { return m_player; }
    [[nodiscard]] ChannelNavigation *navigation() const { return m_navigation; }
    [[nodiscard]] PlayerSettings *settings() const { return m_settings; }
    [[nodiscard]] GuideLoader *guide() const { return m_guide; }
    [[nodiscard]] ProgrammeNowNext *nowNext() const { return m_nowNext; }
    [[nodiscard]] GuideGrid *guideGrid() const { return m_guideGrid; }
    [[nodiscard]] ChannelNumberEntry *numberEntry() const { return m_numberEntry; }

    // Opens the guide grid on the highlighted channel; false where the list has no guide.
    Q_INVOKABLE bool openGuide();
    // The Guide and Info keys open the guide grid; answers whether the key is used up.
    Q_INVOKABLE bool handleGuideKey(int key, bool isAutoRepeat) { return _handleGuideKey(key, isAutoRepeat); }
    // Digits tune a channel of the visible list by its number, 0 alone goes back to the channel
    // played before (live sections); answers whether the key is used up.
    Q_INVOKABLE bool handleNumberKey(int key, bool isAutoRepeat) { return _handleNumberKey(key, isAutoRepeat); }

    // Covered by another page route the stream pauses; on top again it plays on (the
    // fullscreen player, which covers this screen by design, closing included).
    void didPushNext() override;
    void didPopNext() override;

    // The navigation rail's choice: the screen's own section does nothing, Home goes back to
    // the first screen, Playlists and Settings open over this one, another section takes this
    // one's place.
    Q_INVOKABLE void select(RailEntry entry) { _select(entry); }

    // The favorite control of the preview and of the fullscreen player: toggles the current
    // channel; nothing without one.
    Q_INVOKABLE QCoro::QmlTask toggleFavorite();

    // A programme of the guide on a live channel: from the channel's archive, from its start,
    // while the archive holds it (a past programme, or the one on air); live otherwise.
    QCoro::Task<> playProgramme(M3UChannel channel, GuideProgramme programme);
    // Opens the fullscreen player over this screen; completes once it has closed again.
    Q_INVOKABLE QCoro::QmlTask openFullscreenPlayer();
    // Whether the screen is still on the navigation stack and alive.
    [[nodiscard]] bool isShown() const { return !m_life.hasEnded() && route(); }

    void classBegin() override { }
    void componentComplete() override;

signals:
    void parametersChanged();
    // The screen is closing: what it lends (its player, its video output) goes with it.
    void closing();
    void videoControllerChanged();

private:
    bool _handleGuideKey(int key, bool isAutoRepeat);
    bool _handleNumberKey(int key, bool isAutoRepeat);
    void _select(RailEntry entry);
    // The section of entry (Live TV, Movies, Series) of the same playlist, afresh, in this
    // screen's place; the player is asked to pause first.
    void _navigateSection(RailEntry entry);
    QCoro::Task<> _toggleFavorite();
    // A movie or episode picked in the grid: plays it (or plays on when it is the title that
    // plays fine) in the fullscreen player; once that has closed, the title is paused and its
    // position saved.
    QCoro::Task<> _playVodItem(M3UChannel channel);
    // What plays first once a list is shown, when nothing plays yet (the catalogue says what).
    void _selectInitialChannel();
    // The requested live channel: plays it and, once it has started, opens it fullscreen.
    QCoro::Task<> _playAndOpenInitial(M3UChannel channel);
    QCoro::Task<> _playProgramme(M3UChannel channel, GuideProgramme programme);
    // A past programme chosen in the guide grid: it plays as a recording in the fullscreen
    // player.
    QCoro::Task<> _watchProgramme(M3UChannel channel, GuideProgramme programme);
    QCoro::Task<> _openFullscreenPlayer();
    [[nodiscard]] QString playlistName() const { return m_parameters.playlistName; }
    [[nodiscard]] QString playlistUrl() const { return m_parameters.playlistUrl; }
    [[nodiscard]] int contentTypeValue() const { return int(m_parameters.contentType); }
    void setContentTypeValue(int value);
    [[nodiscard]] QString channelUrlText() const { return m_parameters.channelUrl.value_or(QString()); }
    [[nodiscard]] QString channelNameText() const { return m_parameters.channelName.value_or(QString()); }
    void setChannelNameText(const QString &text) { m_parameters.channelName = text; }
    [[nodiscard]] QString tvgIdText() const { return m_parameters.tvgId.value_or(QString()); }
    void setTvgIdText(const QString &text) { m_parameters.tvgId = text; }
    [[nodiscard]] bool openRequestedChannel() const { return m_parameters.openRequestedChannel; }
    void dispose();
    // Pushes the fullscreen player's route; answers whether it is there.
    bool pushFullscreenPlayer();

    ChannelsScreenParameters m_parameters; // before the parts, which keep a reference to it
    ChannelTimings m_timings;
    MediaPlayer *m_player;
    ChannelCatalogue *m_catalogue;
    PlaybackController *m_playback;
    ChannelLibrary *m_library;
    ChannelNavigation *m_navigation;
    PlayerSettings *m_settings;
    GuideLoader *m_guide;
    ProgrammeNowNext *m_nowNext;
    GuideGrid *m_guideGrid;
    ChannelNumberEntry *m_numberEntry;
    QPointer<VideoOutput> m_videoController;
    QQmlComponent *m_fullscreenRoute = nullptr;
    std::shared_ptr<Completion> m_fullscreenClosed;
    bool m_started = false;
    zentavo::Generation m_life; // ends when the screen closes; no request overtakes another here
};
