#include "channels/channelcatalogue.h"
#include "channels/channelnavigation.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "channelsviewfixture.h"
#include "core/hostchannels.h"
#include "core/navigator.h"
#include "fullscreen/fullscreenchannelplayer.h"
#include "library/resumepositions.h"
#include "livestreamserver.h"
#include "recordingscreensaver.h"
#include "testmedia.h"
#include "testsupport.h"
#include "tvtestview.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using tvtest::find;
using tvtest::hold;
using tvtest::press;
using tvtest::tap;

// The fullscreen player over a real channels screen: libmpv plays without devices, streams come
// from 127.0.0.1, keys arrive as a remote sends them (auto-repeat for held keys).
class TestFullscreenPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Texts and arithmetic.
    void timeText_data();
    void timeText();
    void speedText_data();
    void speedText();
    void seekTarget_data();
    void seekTarget();

    // Movies.
    void buttonsTakeTheArrowsWhileTheOverlayShows();
    void hiddenOverlayArrowsSeek();
    void pausedStreamKeepsItsControls();
    void backHidesThenClosesAndTheMovieIsSaved();
    void settingsSheetFromFullscreen();
    void downNeverOpensThePickerForMovies();
    void displayStaysOnWhileThePictureRuns();

    // Live channels.
    void quickStepsPlayOnlyTheLast();
    void steppingStopsAtTheEnds_data();
    void steppingStopsAtTheEnds();
    void upAndSelectOnALiveChannel();
    void pickerOpensAtThePlayingChannel();
    void stepJustBeforeThePickerIsDropped();
    void dismissingThePickerKeepsTheChannel();
    void closingRevealsTheLastPlayedChannel();
    void failedStreamRetriesOnSelect();
    void offAirChannelSaysReconnecting();
    void numbersAndLastChannelInFullscreen();

    // The window request.
    void windowRequests_data();
    void windowRequests();

private:
    // A live screen on the playlist at path, playing the entry at row, in fullscreen.
    FullscreenChannelPlayer *openLive(const QByteArray &path, int row);
    // The movies section with the first title chosen: it plays in fullscreen.
    FullscreenChannelPlayer *openMovie();
    // Back with the overlay shown only hides it.
    void hideOverlay(FullscreenChannelPlayer *player);
    [[nodiscard]] QQuickWindow *window() const { return m_fixture.view(); }
    [[nodiscard]] ChannelsScreen *screen() const { return m_fixture.screen(); }
    [[nodiscard]] MediaPlayer *mediaPlayer() const { return screen()->player(); }
    [[nodiscard]] QQuickItem *focused() const { return window()->activeFocusItem(); }
    [[nodiscard]] QString focusedName() const { return focused() ? focused()->objectName() : QString(); }
    [[nodiscard]] QString currentUrl() const
    {
        const std::optional<M3UChannel> &current = screen()->playback()->currentChannel();
        return current ? current->channelUrl : QString();
    }
    [[nodiscard]] QString rowUrl(int row) const { return screen()->catalogue()->visibleChannels()->urlAt(row); }
    [[nodiscard]] int requestsForRow(int row) const { return m_fixture.requestsFor(QUrl(rowUrl(row)).path().toUtf8()); }

    ChannelsViewFixture m_fixture;
    MethodMessenger m_messenger;
    QTemporaryDir m_media;
    testsupport::LiveStreamServer m_live; // a live channel that can go off air
};

void TestFullscreenPlayer::initTestCase()
{
    QVERIFY(m_fixture.setUp());
    m_fixture.timings.stallTimeout = 1s;
    const QString live = m_media.filePath(u"live.ts"_s);
    QVERIFY(testmedia::make(live, {.seconds = 40}));
    QVERIFY(m_live.start(live, 40s));
    m_fixture.servePlaylist(
        "/onair.m3u", "#EXTINF:-1 group-title=\"News\",On air\n" + m_live.tsUrl().toEncoded() + '\n');
    m_fixture.servePlaylist("/live.m3u", m_fixture.liveEntries({u"News"_s, u"Sports"_s}, 15));
    m_fixture.servePlaylist("/movies.m3u", m_fixture.movieEntries({u"Drama"_s}, 4));
    m_fixture.servePlaylist("/many.m3u", m_fixture.liveEntries({u"All"_s}, 20000));
    // The second entry's stream is gone.
    m_fixture.servePlaylist("/broken.m3u",
        u"#EXTINF:-1 group-title=\"News\",Working\n%1\n#EXTINF:-1 group-title=\"News\",Broken\n%2\n"_s
            .arg(m_fixture.url(u"/s/1.ts"_s).toString(), m_fixture.url(u"/gone.ts"_s).toString())
            .toUtf8());
}

void TestFullscreenPlayer::cleanup()
{
    m_fixture.close();
    // A fullscreen player closed with its screen still asks the host to leave fullscreen.
    QTest::qWait(20);
    hostchannels::setMessenger(nullptr);
    m_messenger.setHandler(u"com.zentavo.app/window"_s, nullptr);
    m_fixture.server.clearRequests();
}

FullscreenChannelPlayer *TestFullscreenPlayer::openLive(const QByteArray &path, int row)
{
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::live, path);
    if (!screen || !QTest::qWaitFor([screen] { return screen->playback()->currentChannel().has_value(); }, 10000))
        return nullptr;
    const M3UChannel channel = screen->catalogue()->visibleChannels()->at(row);
    if (!runTask(screen->playback()->playChannel(channel)).finished || currentUrl() != channel.channelUrl)
        return nullptr;
    screen->openFullscreenPlayer();
    return m_fixture.waitForFullscreen();
}

FullscreenChannelPlayer *TestFullscreenPlayer::openMovie()
{
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::movies, "/movies.m3u");
    if (!screen || !m_fixture.waitForPosterFocus())
        return nullptr;
    tap(window(), Qt::Key_Return);
    FullscreenChannelPlayer *player = m_fixture.waitForFullscreen();
    const bool playing = QTest::qWaitFor(
        [screen] { return screen->player()->playing() && screen->player()->position() > 500ms; }, 10000);
    return playing ? player : nullptr;
}

void TestFullscreenPlayer::hideOverlay(FullscreenChannelPlayer *player)
{
    if (player->controlsVisible())
        tap(window(), Qt::Key_Escape);
    QVERIFY(!player->controlsVisible());
    QVERIFY(player->isShown());
}

// --- Texts and arithmetic ---------------------------------------------------------------------

void TestFullscreenPlayer::timeText_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::addRow("over an hour") << qint64(3725'000) << u"1:02:05"_s;
    QTest::addRow("under a minute") << qint64(59'000) << u"00:59"_s;
    QTest::addRow("minutes padded") << qint64(425'000) << u"07:05"_s;
    QTest::addRow("exactly an hour") << qint64(3600'000) << u"1:00:00"_s;
    QTest::addRow("parts of a second dropped") << qint64(59'999) << u"00:59"_s;
    QTest::addRow("zero") << qint64(0) << u"00:00"_s;
    QTest::addRow("ten hours") << qint64(36'000'000 + 61'000) << u"10:01:01"_s;
}

void TestFullscreenPlayer::timeText()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(FullscreenChannelPlayer::timeText(milliseconds), text);
}

void TestFullscreenPlayer::speedText_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    QTest::addRow("whole") << 2.0 << u"2x  \u2022  Reset 1x"_s;
    QTest::addRow("one") << 1.0 << u"1x  \u2022  Reset 1x"_s;
    QTest::addRow("half") << 0.5 << u"0.5x  \u2022  Reset 1x"_s;
    QTest::addRow("0.75 rounds up") << 0.75 << u"0.8x  \u2022  Reset 1x"_s;
    QTest::addRow("1.25 rounds up") << 1.25 << u"1.3x  \u2022  Reset 1x"_s;
    QTest::addRow("1.5") << 1.5 << u"1.5x  \u2022  Reset 1x"_s;
}

void TestFullscreenPlayer::speedText()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(FullscreenChannelPlayer::speedButtonText(rate), text);
}

void TestFullscreenPlayer::seekTarget_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("target");
    QTest::addRow("forward") << qint64(5'000) << qint64(60'000) << 10 << qint64(15'000);
    QTest::addRow("past the end lands on the duration") << qint64(55'500) << qint64(60'000) << 10 << qint64(60'000);
    QTest::addRow("back from 0:04 lands on 0:00") << qint64(4'000) << qint64(60'000) << -10 << qint64(0);
    QTest::addRow("no duration: not capped") << qint64(55'000) << qint64(0) << 30 << qint64(85'000);
    QTest::addRow("rewind") << qint64(45'000) << qint64(60'000) << -30 << qint64(15'000);
}

void TestFullscreenPlayer::seekTarget()
{
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(int, seconds);
    QFETCH(qint64, target);
    QCOMPARE(FullscreenChannelPlayer::seekTarget(position, duration, seconds), target);
}

// --- Movies -----------------------------------------------------------------------------------

void TestFullscreenPlayer::buttonsTakeTheArrowsWhileTheOverlayShows()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    QVERIFY(player->isVod());
    QVERIFY(player->controlsVisible()); // the overlay starts shown, the screen itself focused
    QCOMPARE(focusedName(), u"Fullscreen player"_s);
    hideOverlay(player);

    // One Up shows the overlay and focuses play/pause; arrows then move between the buttons.
    tap(window(), Qt::Key_Up);
    QVERIFY(player->controlsVisible());
    QTRY_COMPARE(focusedName(), u"Play pause"_s);
    const auto before = mediaPlayer()->position();
    tap(window(), Qt::Key_Left);
    QCOMPARE(focusedName(), u"Back 10 seconds"_s);
    tap(window(), Qt::Key_Right);
    tap(window(), Qt::Key_Right);
    QCOMPARE(focusedName(), u"Forward 10 seconds"_s);
    tap(window(), Qt::Key_Right);
    QCOMPARE(focusedName(), u"Reset speed"_s);
    QTest::qWait(300);
    QVERIFY(mediaPlayer()->position() - before < 2s); // moving the focus never seeks

    // Enter activates the focused button: forward 10 seconds.
    tap(window(), Qt::Key_Left);
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(mediaPlayer()->position() - before >= 9s);
    QVERIFY(player->controlsVisible());

    // The overlay hides once the stream has played on untouched, and the screen takes the focus.
    QTRY_VERIFY_WITH_TIMEOUT(!player->controlsVisible(), 5000);
    QCOMPARE(focusedName(), u"Fullscreen player"_s);
}

void TestFullscreenPlayer::hiddenOverlayArrowsSeek()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    hideOverlay(player);
    const auto start = mediaPlayer()->position();
    tap(window(), Qt::Key_Right);
    QTRY_VERIFY(mediaPlayer()->position() >= start + 9s);
    QCOMPARE(focusedName(), u"Fullscreen player"_s); // seeking shows the overlay, not a button

    // A held Right: the press and each repeat seek 10 s further.
    hold(window(), Qt::Key_Right, 2);
    QTRY_VERIFY(mediaPlayer()->position() >= start + 38s);
    QCOMPARE(focusedName(), u"Fullscreen player"_s);

    // Rewind goes back 30 s, Left 10 s more; the start is as far as it goes.
    tap(window(), Qt::Key_AudioRewind);
    QTRY_VERIFY(mediaPlayer()->position() < start + 12s);
    tap(window(), Qt::Key_Left);
    tap(window(), Qt::Key_Left);
    QTRY_VERIFY(mediaPlayer()->position() < 2s);
}

void TestFullscreenPlayer::pausedStreamKeepsItsControls()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    hideOverlay(player);
    // Select on a movie with the overlay hidden pauses it; a paused stream shows its controls.
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(!mediaPlayer()->playing());
    QTRY_VERIFY(player->controlsVisible());
    QVERIFY(!player->hideScheduled());
    QTest::qWait(int(m_fixture.timings.controlsHide.count()) * 2);
    QVERIFY(player->controlsVisible());

    // Playing again starts the count: the overlay hides after it.
    tap(window(), Qt::Key_MediaTogglePlayPause);
    QTRY_VERIFY(mediaPlayer()->playing());
    QVERIFY(player->controlsVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!player->controlsVisible(), 5000);

    // Media Pause and Media Play.
    tap(window(), Qt::Key_MediaPause);
    QTRY_VERIFY(!mediaPlayer()->playing());
    QTRY_VERIFY(player->controlsVisible());
    tap(window(), Qt::Key_MediaPlay);
    QTRY_VERIFY(mediaPlayer()->playing());
}

void TestFullscreenPlayer::backHidesThenClosesAndTheMovieIsSaved()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    QVERIFY(runTask(mediaPlayer()->seek(30s)).succeeded());
    QTRY_VERIFY(mediaPlayer()->position() >= 30s);
    const M3UChannel movie = *screen()->playback()->currentChannel();
    const int depth = Navigator::instance()->depth();

    QVERIFY(player->controlsVisible());
    tap(window(), Qt::Key_Escape);
    QVERIFY(!player->controlsVisible());
    QVERIFY(screen()->playback()->fullscreenOpen());
    tap(window(), Qt::Key_Back);
    QTRY_VERIFY(!screen()->playback()->fullscreenOpen());
    QCOMPARE(Navigator::instance()->depth(), depth - 1);

    // Back in the grid: the movie waits paused, its place saved.
    QTRY_VERIFY(!mediaPlayer()->playing());
    QTRY_VERIFY(m_fixture.rememberedPoster() && m_fixture.rememberedPoster()->hasActiveFocus());
    const qint64 position = mediaPlayer()->positionMs();
    std::optional<qint64> saved;
    QTRY_VERIFY((saved = runTask(resumepositions::readPosition(screen()->playback()->vodResumeKey(movie)))
                             .value.value_or(std::nullopt))
        && qAbs(*saved - position) < 1500);
}

void TestFullscreenPlayer::settingsSheetFromFullscreen()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    QVERIFY(runTask(mediaPlayer()->setRate(2.0)).succeeded());
    tap(window(), Qt::Key_Menu);
    QTRY_VERIFY(screen()->settings()->sheetOpen());
    QVERIFY(player->settingsOpen());
    // The overlay stays while the sheet is open, though the movie plays on.
    QTest::qWait(int(m_fixture.timings.controlsHide.count()) * 2);
    QVERIFY(player->controlsVisible());
    QVERIFY(mediaPlayer()->playing());

    tap(window(), Qt::Key_Escape);
    QTRY_VERIFY(!screen()->settings()->sheetOpen());
    QTRY_VERIFY(!player->settingsOpen());
    QTRY_COMPARE(focusedName(), u"Fullscreen player"_s);
    QCOMPARE(player->speedText(), u"2x  \u2022  Reset 1x"_s);

    // The speed button puts the rate back to 1.
    tap(window(), Qt::Key_Up);
    QTRY_COMPARE(focusedName(), u"Play pause"_s);
    tap(window(), Qt::Key_Right);
    tap(window(), Qt::Key_Right);
    QCOMPARE(focusedName(), u"Reset speed"_s);
    tap(window(), Qt::Key_Select);
    QTRY_COMPARE(mediaPlayer()->rate(), 1.0);
    QTRY_COMPARE(player->speedText(), u"1x  \u2022  Reset 1x"_s);
}

void TestFullscreenPlayer::downNeverOpensThePickerForMovies()
{
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    hideOverlay(player);
    tap(window(), Qt::Key_Down);
    QTRY_COMPARE(focusedName(), u"Play pause"_s);
    QVERIFY(!player->pickerOpen());
    // Channel keys do nothing for a movie.
    const QString url = currentUrl();
    tap(window(), Qt::Key_ChannelDown);
    QTest::qWait(int(m_fixture.timings.channelStep.count()) * 2);
    QCOMPARE(currentUrl(), url);
    QVERIFY(!player->pendingChannel());
}

void TestFullscreenPlayer::displayStaysOnWhileThePictureRuns()
{
    RecordingScreenSaver saver;
    QVERIFY2(saver.install(), "needs a session bus");
    const QString inhibit = u"Inhibit Zentavo (Playing video)"_s;
    FullscreenChannelPlayer *player = openMovie();
    QVERIFY(player);
    QTRY_COMPARE(saver.calls, QStringList {inhibit});
    // Paused, the screen saver may come; playing again holds it off again.
    tap(window(), Qt::Key_MediaPause);
    QTRY_COMPARE(saver.calls, (QStringList {inhibit, u"UnInhibit 42"_s}));
    tap(window(), Qt::Key_MediaPlay);
    QTRY_COMPARE(saver.calls.size(), 3);
    QCOMPARE(saver.calls.last(), inhibit);
    // Leaving fullscreen lets it go.
    QVERIFY(m_fixture.leaveFullscreen());
    QTRY_COMPARE(saver.calls.size(), 4);
    QCOMPARE(saver.calls.last(), u"UnInhibit 43"_s);
    saver.uninstall();
}

// --- Live channels ----------------------------------------------------------------------------

void TestFullscreenPlayer::quickStepsPlayOnlyTheLast()
{
    FullscreenChannelPlayer *player = openLive("/live.m3u", 4);
    QVERIFY(player);
    QVERIFY(!player->isVod());
    hideOverlay(player);
    m_fixture.server.clearRequests();
    const int generation = screen()->playback()->playGeneration();

    // Three quick presses show channels 6, 7 and 8 in turn; only 8 plays, after the pause.
    for (const int expected : {5, 6, 7}) {
        tap(window(), Qt::Key_Right);
        QCOMPARE(player->activeChannelUrl(), rowUrl(expected));
        QVERIFY(player->loading());
    }
    QCOMPARE(screen()->playback()->playGeneration(), generation);
    QTRY_COMPARE(currentUrl(), rowUrl(7));
    QCOMPARE(screen()->playback()->playGeneration(), generation + 1);
    QCOMPARE(requestsForRow(5), 0);
    QCOMPARE(requestsForRow(6), 0);
    QTRY_VERIFY(!player->loading());

    // Channel Up steps back, Channel Down forward; a held key walks on and plays where it stops.
    tap(window(), Qt::Key_ChannelUp);
    QTRY_COMPARE(currentUrl(), rowUrl(6));
    hold(window(), Qt::Key_ChannelDown, 3);
    QCOMPARE(player->activeChannelUrl(), rowUrl(10));
    QTRY_COMPARE(currentUrl(), rowUrl(10));
    QCOMPARE(requestsForRow(8), 0);
}

// In the fullscreen player of a live list without channel numbers: the digits type a position
// of the list, one that longer numbers could still continue tunes once the digits rest;
// Backspace and 0 go back to the channel played before; Page Down and Up step as the channel
// keys do; the overlay shows the channel's number.
void TestFullscreenPlayer::numbersAndLastChannelInFullscreen()
{
    FullscreenChannelPlayer *player = openLive("/live.m3u", 4);
    QVERIFY(player);
    QCOMPARE(player->activeChannelNumber(), u"5"_s);
    hideOverlay(player);
    QTRY_VERIFY(!player->loading());
    // 2 could still be 20 to 29: it waits for the digits to rest, then tunes the second row.
    const int generation = screen()->playback()->playGeneration();
    tap(window(), Qt::Key_2);
    QCOMPARE(player->numberEntry()->typed(), u"2"_s);
    QTest::qWait(int(m_fixture.timings.numberEntry.count()) / 2);
    QCOMPARE(screen()->playback()->playGeneration(), generation);
    QTRY_COMPARE(currentUrl(), rowUrl(1));
    QCOMPARE(player->activeChannelNumber(), u"2"_s);
    QCOMPARE(player->numberEntry()->typed(), QString());
    QTRY_VERIFY(!player->loading());
    // Backspace: the channel before; 0 alone: back again.
    tap(window(), Qt::Key_Backspace);
    QTRY_COMPARE(currentUrl(), rowUrl(4));
    QTRY_VERIFY(!player->loading());
    tap(window(), Qt::Key_0);
    QTRY_COMPARE(currentUrl(), rowUrl(1));
    QTRY_VERIFY(!player->loading());
    // 3 could be 3 or 30; 31 is no channel.
    tap(window(), Qt::Key_3);
    tap(window(), Qt::Key_1);
    QCOMPARE(player->numberEntry()->message(), u"No channel 31"_s);
    QTRY_COMPARE(player->numberEntry()->message(), QString());
    QCOMPARE(currentUrl(), rowUrl(1));
    tap(window(), Qt::Key_PageDown);
    QTRY_COMPARE(currentUrl(), rowUrl(2));
    tap(window(), Qt::Key_PageUp);
    QTRY_COMPARE(currentUrl(), rowUrl(1));
}

void TestFullscreenPlayer::steppingStopsAtTheEnds_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("key");
    QTest::addRow("left on the first") << 0 << int(Qt::Key_Left);
    QTest::addRow("channel up on the first") << 0 << int(Qt::Key_ChannelUp);
    QTest::addRow("right on the last") << 29 << int(Qt::Key_Right);
}

void TestFullscreenPlayer::steppingStopsAtTheEnds()
{
    QFETCH(int, row);
    QFETCH(int, key);
    FullscreenChannelPlayer *player = openLive("/live.m3u", row);
    QVERIFY(player);
    hideOverlay(player);
    QTRY_VERIFY(!player->loading());
    const int generation = screen()->playback()->playGeneration();
    tap(window(), key);
    QVERIFY(!player->loading());
    QVERIFY(!player->pendingChannel());
    QTest::qWait(int(m_fixture.timings.channelStep.count()) * 2);
    QCOMPARE(screen()->playback()->playGeneration(), generation);
    QCOMPARE(currentUrl(), rowUrl(row));
}

void TestFullscreenPlayer::upAndSelectOnALiveChannel()
{
    FullscreenChannelPlayer *player = openLive("/live.m3u", 2);
    QVERIFY(player);
    hideOverlay(player);
    tap(window(), Qt::Key_Up);
    QTRY_COMPARE(focusedName(), u"Player settings"_s);
    // Right/Left move between the buttons, not through the channels.
    tap(window(), Qt::Key_Left);
    QCOMPARE(focusedName(), u"Favorite"_s);
    QVERIFY(!player->pendingChannel());

    // Select with the screen focused shows and hides the overlay.
    hideOverlay(player);
    tap(window(), Qt::Key_Select);
    QVERIFY(player->controlsVisible());
    tap(window(), Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!player->controlsVisible());
    QVERIFY(screen()->player()->playing());
    // Fast forward means nothing for a live channel.
    tap(window(), Qt::Key_AudioForward);
    QVERIFY(!player->controlsVisible());
}

void TestFullscreenPlayer::pickerOpensAtThePlayingChannel()
{
    FullscreenChannelPlayer *player = openLive("/many.m3u", 120);
    QVERIFY(player);
    QCOMPARE(player->channels()->count(), 20000);
    tap(window(), Qt::Key_Down);
    QTRY_VERIFY(player->pickerOpen());
    QQuickItem *list = find(window()->contentItem(), u"pickerList"_s);
    QVERIFY(list);
    QTRY_VERIFY(list->hasActiveFocus());
    QCOMPARE(list->property("currentIndex").toInt(), 120);
    // The playing row stands at the top, marked.
    QCOMPARE(list->property("contentY").toReal() - list->property("originY").toReal(), 120 * 56.0);
    QQuickItem *row = find(list, u"pickerRow120"_s);
    QVERIFY(row);
    QVERIFY(find(row, u"playingMark"_s)->isVisible());
    QVERIFY(!find(find(list, u"pickerRow121"_s), u"playingMark"_s)->isVisible());

    // Keys belong to the picker: Down moves its focus, Enter plays that channel.
    hold(window(), Qt::Key_Down, 2);
    QCOMPARE(list->property("currentIndex").toInt(), 123);
    QVERIFY(player->pendingChannel() == std::nullopt);
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(!player->pickerOpen());
    QTRY_COMPARE(currentUrl(), rowUrl(123));
    QCOMPARE(player->activeChannelUrl(), rowUrl(123));
    QTRY_COMPARE(focusedName(), u"Fullscreen player"_s);
}

void TestFullscreenPlayer::stepJustBeforeThePickerIsDropped()
{
    FullscreenChannelPlayer *player = openLive("/live.m3u", 4);
    QVERIFY(player);
    hideOverlay(player);
    m_fixture.server.clearRequests();
    tap(window(), Qt::Key_Right); // channel 6, pending
    tap(window(), Qt::Key_Down);
    QTRY_VERIFY(player->pickerOpen());
    QVERIFY(!player->pendingChannel() || player->pendingChannel()->channelUrl == rowUrl(5));
    tap(window(), Qt::Key_Down); // the picker opened on channel 6; choose 7
    tap(window(), Qt::Key_Return);
    QTRY_COMPARE(currentUrl(), rowUrl(6));
    QTest::qWait(int(m_fixture.timings.channelStep.count()) * 2);
    QCOMPARE(currentUrl(), rowUrl(6));
    QCOMPARE(requestsForRow(5), 0);
}

void TestFullscreenPlayer::dismissingThePickerKeepsTheChannel()
{
    FullscreenChannelPlayer *player = openLive("/live.m3u", 3);
    QVERIFY(player);
    const int generation = screen()->playback()->playGeneration();
    tap(window(), Qt::Key_Down);
    QTRY_VERIFY(player->pickerOpen());
    // No other key reaches the player meanwhile.
    tap(window(), Qt::Key_Right);
    tap(window(), Qt::Key_Back);
    QTRY_VERIFY(!player->pickerOpen());
    QCOMPARE(screen()->playback()->playGeneration(), generation);
    QCOMPARE(currentUrl(), rowUrl(3));
    QTRY_COMPARE(focusedName(), u"Fullscreen player"_s);
    // The keys are the player's again.
    hideOverlay(player);
    tap(window(), Qt::Key_Right);
    QCOMPARE(player->activeChannelUrl(), rowUrl(4));
}

void TestFullscreenPlayer::closingRevealsTheLastPlayedChannel()
{
    FullscreenChannelPlayer *player = openLive("/many.m3u", 0);
    QVERIFY(player);
    hideOverlay(player);
    hold(window(), Qt::Key_Right, 40);
    QTRY_COMPARE(currentUrl(), rowUrl(41));
    QVERIFY(m_fixture.leaveFullscreen());

    QCOMPARE(screen()->catalogue()->focusedChannelIndex(), 41);
    QQuickItem *list = find(m_fixture.layout(), u"Channel list"_s);
    QTRY_VERIFY(list->hasActiveFocus());
    const qreal top = list->property("contentY").toReal() - list->property("originY").toReal();
    QVERIFY(41 * ChannelNavigation::kRowHeight >= top);
    QVERIFY(42 * ChannelNavigation::kRowHeight <= top + list->height());
    // Live channels play on in the preview.
    QVERIFY(mediaPlayer()->playing() || screen()->playback()->openingStream());
}

void TestFullscreenPlayer::failedStreamRetriesOnSelect()
{
    FullscreenChannelPlayer *player = openLive("/broken.m3u", 1);
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(screen()->playback()->hasPlayerError(), 15000);
    QQuickItem *text = find(window()->contentItem(), u"fullscreenErrorText"_s);
    QVERIFY(text->isVisible());
    QCOMPARE(text->property("text").toString(), PlaybackController::kStreamFailure);
    QVERIFY(!find(window()->contentItem(), u"fullscreenSpinner"_s)->isVisible());

    const int generation = screen()->playback()->playGeneration();
    const int requests = m_fixture.requestsFor("/gone.ts");
    hideOverlay(player);
    tap(window(), Qt::Key_Return);
    QVERIFY(player->loading());
    QTRY_VERIFY(screen()->playback()->playGeneration() > generation);
    QTRY_VERIFY(m_fixture.requestsFor("/gone.ts") > requests);
}

void TestFullscreenPlayer::offAirChannelSaysReconnecting()
{
    m_live.restartClock();
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::live, "/onair.m3u");
    QVERIFY(screen);
    QTRY_VERIFY_WITH_TIMEOUT(mediaPlayer()->playing() && mediaPlayer()->position() > 300ms, 10000);
    QQuickItem *root = window()->contentItem();

    // The origin goes away: the preview keeps its picture and says so, never the failure text.
    m_live.setFault(testsupport::LiveStreamServer::Fault::unavailable);
    QTRY_VERIFY_WITH_TIMEOUT(find(root, u"previewReconnecting"_s)->isVisible(), 10000);
    QVERIFY(find(root, u"previewVideo"_s)->isVisible());
    QVERIFY(!find(root, u"playerErrorText"_s)->isVisible());
    QVERIFY(!find(root, u"previewSpinner"_s)->isVisible());
    QCOMPARE(find(root, u"previewReconnecting"_s)->findChild<QQuickItem *>(u"reconnectingText"_s)->property("text"),
        QVariant(u"Reconnecting…"_s));

    // So does the fullscreen player.
    screen->openFullscreenPlayer();
    QVERIFY(m_fixture.waitForFullscreen());
    QQuickItem *badge = find(root, u"fullscreenReconnecting"_s);
    QVERIFY(badge && badge->isVisible());
    QVERIFY(!find(root, u"fullscreenErrorText"_s)->isVisible());
    QVERIFY(!find(root, u"fullscreenSpinner"_s)->isVisible());

    // Back on air: the picture runs again without a key, and the word goes.
    m_live.setFault(testsupport::LiveStreamServer::Fault::none);
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isVisible(), 15000);
    const std::chrono::milliseconds position = mediaPlayer()->position();
    QTRY_VERIFY_WITH_TIMEOUT(mediaPlayer()->position() > position + 300ms, 10000);
    QVERIFY(!screen->playback()->hasPlayerError());
}

// --- The window request -----------------------------------------------------------------------

void TestFullscreenPlayer::windowRequests_data()
{
    QTest::addColumn<bool>("failing");
    QTest::addRow("host answers") << false;
    // A host that cannot is written down; the player works the same in the normal window.
    QTest::addRow("platform error") << true;
}

void TestFullscreenPlayer::windowRequests()
{
    QFETCH(bool, failing);
    auto requests = std::make_shared<QStringList>(); // method, argument type and value
    m_messenger.setHandler(u"com.zentavo.app/window"_s, [requests, failing](const QString &method, const QVariant &arg) {
        requests->append(method + u' ' + QString::fromLatin1(arg.typeName()) + u' ' + arg.toString());
        return failing ? MethodResult::error(u"no-window"_s, u"No window."_s) : MethodResult::success();
    });
    hostchannels::setMessenger(&m_messenger);
    FullscreenChannelPlayer *player = openLive("/live.m3u", 0);
    QVERIFY(player);
    QCOMPARE(*requests, QStringList {u"setFullScreen bool true"_s});
    QVERIFY(m_fixture.leaveFullscreen());
    QCOMPARE(*requests, (QStringList {u"setFullScreen bool true"_s, u"setFullScreen bool false"_s}));
}

QTEST_MAIN(TestFullscreenPlayer)
#include "tst_fullscreenplayer.moc"
