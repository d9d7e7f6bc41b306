/*
 * Builds the parts of a channels screen, joins them by signals and runs the flows that span
 * several of them. Loading the list leads to channelsShown, which starts the first play and then
 * the guide; navigation, number entry and guide grid ask for plays that end in the playback
 * controller. Opening the fullscreen player suspends a coroutine until this screen is uncovered or
 * disposed. start takes effect once, and dispose ends m_life before it closes the parts, so a
 * coroutine that wakes up later can tell through StillCurrent that it must leave them alone.
 */
#include "channelsscreen.h"

#include "channelcatalogue.h"
#include "channellibrary.h"
#include "channelnavigation.h"
#include "channelnumberentry.h"
#include "guidegrid.h"
#include "playbackcontroller.h"
#include "playersettings.h"

#include "core/apperror.h"
#include "core/applifecycle.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/hostchannels.h"
#include "core/navigator.h"
#include "core/qmltask.h"
#include "guide/guideloader.h"
#include "guide/programmeguide.h"
#include "guide/programmenownext.h"
#include "playlist/m3uchannelcatchup.h"
#include "routing/sectionrouting.h"
#include "ui/tvkeys.h"

using namespace Qt::StringLiterals;
using zentavo::_fireAndForget;
using zentavo::StillCurrent;

ChannelsScreen::ChannelsScreen(QObject *parent) : ChannelsScreen(ChannelTimings(), MediaPlayer::Configuration(), parent)
{ }

// The player, catalogue and playback controller are dereferenced to build the later parts, so
// their members must be declared, and thus initialised, before those. ChannelNavigation keeps a
// reference to m_parameters, so it sees a content type set after construction.
ChannelsScreen::ChannelsScreen(const ChannelTimings &timings, const MediaPlayer::Configuration &player, QObject *parent)
    : RouteScreen(parent), m_timings(timings), m_player(new MediaPlayer(player, this)),
      m_catalogue(new ChannelCatalogue(m_parameters, DeviceService(), timings.channelSearch, this)),
      m_playback(new PlaybackController(*m_player, m_parameters, timings, this)),
      m_library(new ChannelLibrary(m_parameters, SecureStore(), this)),
      m_navigation(new ChannelNavigation(*m_catalogue, *m_playback, m_parameters, timings, this)),
      m_settings(new PlayerSettings(*m_player, *m_playback, this)), m_guide(new GuideLoader({}, this)),
      m_nowNext(new ProgrammeNowNext(this)), m_guideGrid(new GuideGrid(*m_catalogue->visibleChannels(), this)),
      m_numberEntry(new ChannelNumberEntry(timings.numberEntry, this))
{
    // Number entry, guide grid and navigation share the visible list, so a row number from one
    // means the same channel in the others.
    m_numberEntry->setChannels(m_catalogue->visibleChannels());
    // A typed number plays its row as Select on it would (the playing one stays as it is).
    connect(m_numberEntry, &ChannelNumberEntry::rowChosen, this, [this](int row) {
        // The playing channel is left out because activateChannelRow would answer it with the
        // fullscreen player.
        if (row < m_catalogue->visibleChannels()->count()
            && !m_playback->isCurrent(m_catalogue->visibleChannels()->at(row)))
            m_navigation->activateChannelRow(row);
    });
    connect(m_numberEntry, &ChannelNumberEntry::lastChannelRequested, this, [this] {
        // The channel is copied, and it plays even when the visible list does not hold it;
        // revealChannel then only moves the focus.
        if (const std::optional<M3UChannel> previous = m_playback->previousChannel()) {
            m_navigation->revealChannel(previous->channelUrl);
            _fireAndForget(m_playback->playChannel(*previous), u"Play"_s);
        }
    });
    connect(this, &ChannelsScreen::parametersChanged, m_navigation, &ChannelNavigation::titlesChanged);
    // Zaps go through the controller's queue, whereas an explicit play request below starts its
    // channel directly.
    connect(m_navigation, &ChannelNavigation::zapRequested, m_playback, &PlaybackController::queueZap);
    connect(m_navigation, &ChannelNavigation::playRequested, m_playback,
        [this](const M3UChannel &channel) { _fireAndForget(m_playback->playChannel(channel), u"Play"_s); });
    connect(m_navigation, &ChannelNavigation::fullscreenRequested, this, &ChannelsScreen::openFullscreenPlayer);
    connect(m_navigation, &ChannelNavigation::vodItemChosen, this,
        [this](const M3UChannel &channel) { _fireAndForget(_playVodItem(channel), u"Play"_s); });
    connect(m_navigation, &ChannelNavigation::playerSettingsRequested, m_settings,
        [this] { _fireAndForget(m_settings->showPlayerSettings(), u"Player settings"_s); });
    connect(m_navigation, &ChannelNavigation::playPauseRequested, m_playback,
        [this] { _fireAndForget(m_playback->togglePlayback(), u"Play/pause"_s); });

    // Playback and library are joined here by signals in both directions: a starting play asks
    // about the favourite, and favoriteKnown hands the state to the controller.
    connect(m_playback, &PlaybackController::playStarting, m_library, [this](const M3UChannel &channel) {
        _fireAndForget(m_library->refreshFavorite(channel), u"Favorite check"_s);
    });
    connect(m_playback, &PlaybackController::watched, m_library, &ChannelLibrary::saveLastActivity);
    connect(m_library, &ChannelLibrary::favoriteKnown, m_playback, &PlaybackController::applyFavorite);
    // Each list shown: the first play when nothing plays yet; after a download, the new list's
    // entry that stands for the current one takes its place.
    connect(m_catalogue, &ChannelCatalogue::channelsShown, this, [this](ChannelCatalogue::ListOrigin origin) {
        const std::optional<M3UChannel> &current = m_playback->currentChannel();
        if (!current)
            _selectInitialChannel();
        else if (origin == ChannelCatalogue::ListOrigin::download)
            if (std::optional<M3UChannel> matched = m_catalogue->matchChannel(*current))
                m_playback->replaceCurrentEntry(std::move(*matched));
        // After the list and its first play: the guide never holds either up.
        if (!m_parameters.isVodSection())
            m_guide->load(m_catalogue->allChannels(), m_parameters.playlistUrl);
    });
    // The three users of the guide are switched together, so list titles, now/next and grid draw
    // on the same one.
    connect(m_guide, &GuideLoader::guideChanged, this, [this] {
        m_catalogue->visibleChannels()->setGuide(m_guide->guide());
        m_nowNext->setGuide(m_guide->guide());
        m_guideGrid->setGuide(m_guide->guide());
    });
    // Chosen in the fullscreen player's grid, the channel is that player's to play.
    connect(m_guideGrid, &GuideGrid::channelChosen, m_navigation, [this](int row) {
        if (!m_playback->fullscreenOpen())
            m_navigation->activateChannelRow(row);
    });
    // The row is turned into a channel before the coroutine starts, so a later change of the list
    // cannot make it play another one.
    connect(m_guideGrid, &GuideGrid::programmeChosen, this, [this](int row, const GuideProgramme &programme) {
        if (!m_playback->fullscreenOpen())
            _fireAndForget(_watchProgramme(m_guideGrid->channelAt(row), programme), u"Play"_s);
    });
    connect(m_playback, &PlaybackController::currentChannelChanged, m_nowNext,
        [this] { m_nowNext->setChannel(m_playback->currentChannel()); });
}

ChannelsScreen::~ChannelsScreen()
{
    // Harmless after an earlier dispose, which returns at once when m_life has ended.
    dispose();
}

void ChannelsScreen::componentComplete()
{
    // QML calls this once the initial properties are set, so the list loads with the screen's own
    // parameters.
    start();
}

void ChannelsScreen::start()
{
    // A second call would connect the lifecycle signals twice and load again; a screen already
    // disposed must not start at all.
    if (m_started || m_life.hasEnded())
        return;
    m_started = true;
    AppLifecycle *lifecycle = AppLifecycle::instance();
    connect(lifecycle, &AppLifecycle::backgrounded, m_playback, &PlaybackController::onBackgrounded);
    connect(lifecycle, &AppLifecycle::resumed, m_playback, &PlaybackController::onResumed);
    // Neither task is waited for. Tuning is launched first, since a loaded list may start the
    // first play.
    _fireAndForget(m_playback->tunePlayer(), u"Tuning"_s);
    _fireAndForget(m_catalogue->loadChannels(), u"Loading"_s);
}

void ChannelsScreen::setContentTypeValue(int value)
{
    // Numbers from outside the enum are clamped: -1 becomes 0, and anything above series becomes
    // series.
    m_parameters.contentType = PlaylistContentType(qBound(0, value, int(PlaylistContentType::series)));
}

bool ChannelsScreen::openGuide()
{
    return !isDisposed() && m_guideGrid->openAt(m_catalogue->focusedChannelIndex());
}

bool ChannelsScreen::_handleNumberKey(int key, bool isAutoRepeat)
{
    // Digits are left unused in VOD sections, and while the fullscreen player is open.
    if (isDisposed() || m_parameters.isVodSection() || m_playback->fullscreenOpen())
        return false;
    return m_numberEntry->handleKey(key, isAutoRepeat);
}

bool ChannelsScreen::_handleGuideKey(int key, bool isAutoRepeat)
{
    if (!tvkeys::isGuide(key) || !m_guideGrid->isAvailable())
        return false;
    // A held key is used up but opens the grid only once.
    if (!isAutoRepeat)
        openGuide();
    return true;
}

void ChannelsScreen::didPushNext()
{
    m_playback->onCovered();
}

void ChannelsScreen::didPopNext()
{
    // Ends the wait in _openFullscreenPlayer when the screen that closed was the fullscreen
    // player; with no such wait, only the controller is told.
    if (m_fullscreenClosed)
        m_fullscreenClosed->complete();
    m_playback->onUncovered();
}

void ChannelsScreen::_select(RailEntry entry)
{
    using sectionrouting::Route;
    const Route route
        = sectionrouting::railRoute(sectionrouting::RailScreen::channels, m_navigation->currentEntry(), entry);
    // A move to another section of this playlist is handled here, because the next screen needs
    // the playlist's name and URL.
    if (route.screen == Route::Screen::channels)
        _navigateSection(entry);
    else
        sectionrouting::follow(route, this->route());
}

void ChannelsScreen::_navigateSection(RailEntry entry)
{
    // An entry that stands for no section changes nothing, and the player is not paused for it.
    const std::optional<PlaylistContentType> section = sectionrouting::sectionOf(entry);
    if (!section)
        return;
    // Not waited for: the screen closes right after, which saves a title's place and releases
    // the player anyway; the pause only silences it at once.
    _fireAndForget(m_player->pause(), u"Pause"_s);
    // Only the playlist and the new section are carried over; the other parameters start from
    // their defaults.
    ChannelsScreenParameters next;
    next.playlistName = m_parameters.playlistName;
    next.playlistUrl = m_parameters.playlistUrl;
    next.contentType = *section;
    sectionrouting::openChannels(route(), sectionrouting::Route::Step::replace, next);
}

void ChannelsScreen::dispose()
{
    if (m_life.hasEnded())
        return;
    // Ended before anything else, so that handlers of closing and any coroutine resumed from here
    // on already find the screen over.
    m_life.end();
    emit closing();
    m_catalogue->close();
    m_guide->close();
    m_navigation->close();
    m_settings->close();
    // The lifecycle object is shared by the application, so without this it could still call the
    // controller while that shuts down.
    disconnect(AppLifecycle::instance(), nullptr, m_playback, nullptr);
    setRoute(nullptr);
    // The controller works on the player and is therefore closed before the player is disposed of.
    m_playback->close();
    m_player->dispose();
    // Wakes a suspended _openFullscreenPlayer, which would otherwise wait for good; it still takes
    // the window out of full screen, but skips the parts of this screen.
    if (m_fullscreenClosed)
        m_fullscreenClosed->complete();
}

QCoro::Task<> ChannelsScreen::_toggleFavorite()
{
    // The copy lives in the coroutine for the whole wait, so a zap meanwhile does not change which
    // channel is toggled.
    if (const std::optional<M3UChannel> current = m_playback->currentChannel(); current && !m_life.hasEnded())
        co_await m_library->toggleFavorite(*current);
}

QCoro::QmlTask ChannelsScreen::toggleFavorite()
{
    return zentavo::qmlTask(_toggleFavorite(), u"Favorite"_s);
}

void ChannelsScreen::_selectInitialChannel()
{
    using Start = ChannelCatalogue::InitialChannel::Start;
    // Starting the first channel must not displace one that is already current.
    if (m_playback->currentChannel())
        return;
    const std::optional<ChannelCatalogue::InitialChannel> initial = m_catalogue->initialChannel();
    if (!initial)
        return;
    switch (initial->start) {
    case Start::preview: // a preview does not count as watched
        _fireAndForget(m_playback->playChannel(initial->channel, false), u"Play"_s);
        break;
    case Start::fullscreen:
        _fireAndForget(_playAndOpenInitial(initial->channel), u"Play"_s);
        break;
    case Start::vodItem:
        _fireAndForget(_playVodItem(initial->channel), u"Play"_s);
        break;
    }
}

QCoro::Task<> ChannelsScreen::_playAndOpenInitial(M3UChannel channel)
{
    const StillCurrent current(this, m_life);
    co_await m_playback->playChannel(channel);
    // The wait may have outlasted the screen, so current is tested before m_playback is touched. A
    // failed start, or another channel chosen meanwhile, leaves the player windowed.
    if (current && !m_playback->hasPlayerError() && m_playback->isCurrent(channel))
        co_await _openFullscreenPlayer();
}

QCoro::Task<> ChannelsScreen::playProgramme(M3UChannel channel, GuideProgramme programme)
{
    return _playProgramme(std::move(channel), std::move(programme));
}

QCoro::Task<> ChannelsScreen::_playProgramme(M3UChannel channel, GuideProgramme programme)
{
    // Outside the channel's catch-up window, judged by the present time in UTC, the programme
    // cannot be replayed and the channel itself is played instead.
    if (!zentavo::isInCatchupWindow(channel, programme.start, programme.stop, QDateTime::currentDateTimeUtc())) {
        co_await m_playback->playChannel(std::move(channel));
        co_return;
    }
    Recording recording {programme.title, programme.start, programme.stop};
    co_await m_playback->playRecording(std::move(channel), std::move(recording));
}

QCoro::Task<> ChannelsScreen::_watchProgramme(M3UChannel channel, GuideProgramme programme)
{
    // Started but not waited for, so the fullscreen player can open while the stream loads. The
    // order matters: _openFullscreenPlayer returns at once when no channel is current.
    _fireAndForget(_playProgramme(std::move(channel), std::move(programme)), u"Play"_s);
    co_await _openFullscreenPlayer();
}

QCoro::Task<> ChannelsScreen::_playVodItem(M3UChannel channel)
{
    if (m_playback->fullscreenOpen())
        co_return;
    const StillCurrent current(this, m_life);
    // The title already loaded goes on from where it stands; after a player error it is started
    // afresh.
    if (m_playback->isCurrent(channel) && !m_playback->hasPlayerError())
        _fireAndForget(m_player->play(), u"Resume"_s);
    else
        _fireAndForget(m_playback->playChannel(channel), u"Play"_s);
    co_await _openFullscreenPlayer();
    // Reached once the fullscreen player has closed. If the screen was disposed of meanwhile,
    // dispose has already closed the controller.
    if (current)
        m_playback->pauseAndSave();
}

QCoro::Task<> ChannelsScreen::_openFullscreenPlayer()
{
    const StillCurrent current(this, m_life);
    // Without a channel there is nothing to show, and a second request while the player is open
    // must not push another one.
    if (!m_playback->currentChannel() || m_playback->fullscreenOpen() || !isShown())
        co_return;
    // Set before the push: a covered screen pauses its stream, but not for its own fullscreen.
    m_playback->setFullscreenOpen(true);
    co_await zentavo::_setWindowFullScreen(true);
    // The screen may have gone or been covered during the window change, in which case the window
    // is put back and nothing is pushed.
    if (!current || !isShown()) {
        _fireAndForget(zentavo::_setWindowFullScreen(false), u"Window"_s);
        co_return;
    }
    // The coroutine holds its own share of the completion, so the object it waits on survives even
    // if the screen and its member are destroyed.
    auto closed = std::make_shared<Completion>();
    m_fullscreenClosed = closed;
    const bool pushed = pushFullscreenPlayer();
    if (pushed)
        co_await closed->wait();
    // Runs on every way out past the push, whether it failed, the player closed or the screen
    // ended.
    _fireAndForget(zentavo::_setWindowFullScreen(false), u"Window"_s);
    // Only a live, visible screen takes its state back: the fullscreen mark is cleared and the
    // highlight moves to the channel now current, which may have changed in the player.
    if (current && isShown()) {
        m_fullscreenClosed.reset();
        m_playback->setFullscreenOpen(false);
        if (const std::optional<M3UChannel> &channel = m_playback->currentChannel())
            m_navigation->revealChannel(channel->channelUrl);
    }
    // Thrown last, so the window and the fullscreen mark are already restored when the caller gets
    // the error.
    if (!pushed)
        throw AppError(u"The fullscreen player could not be opened."_s);
}

bool ChannelsScreen::pushFullscreenPlayer()
{
    QQmlEngine *engine = qmlEngine(route());
    if (!engine)
        return false;
    // The component is built on first use and kept as a child of this screen, so later openings
    // reuse it.
    if (!m_fullscreenRoute) {
        // Named by module, not linked: the fullscreen player is built on this screen.
        m_fullscreenRoute = new QQmlComponent(engine, this);
        m_fullscreenRoute->setData(
            "import Zentavo.Fullscreen\nFullscreenPlayerView {}\n", QUrl(u"qrc:/zentavo/fullscreenroute.qml"_s));
    }
    // A component that cannot be loaded makes this return false, which _openFullscreenPlayer turns
    // into an AppError.
    if (m_fullscreenRoute->isError()) {
        zentavo::debugLog(m_fullscreenRoute->errorString());
        return false;
    }
    // The route hands the screen to script code, which must not take it over.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    return Navigator::instance()->push(m_fullscreenRoute, {{u"screen"_s, QVariant::fromValue(this)}}, false) != nullptr;
}

QCoro::QmlTask ChannelsScreen::openFullscreenPlayer()
{
    return zentavo::qmlTask(_openFullscreenPlayer(), u"Fullscreen"_s);
}
