/*
 * Tests the player settings at two levels: static functions that turn speeds and tracks into texts
 * and lists, and the sheet itself, driven by keys and mouse while a movie plays. The tests on the
 * sheet begin with openPlaying(), which returns the screen once its first entry plays, and most
 * then call openSheet() before acting on named items. A choice is followed from PlayerSettings to
 * the sheet's items and on to the player; the first is mostly compared at once, while the player
 * is polled because it follows later. The fixture is shared, but its screen is closed after each
 * test or data row, so settings start afresh.
 */
#include "channels/channelcatalogue.h"
#include "channels/playbackcontroller.h"
#include "channels/playersettings.h"
#include "channelsviewfixture.h"
#include "testsupport.h"
#include "tvtestview.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using tvtest::find;
using tvtest::holdsFocus;
using tvtest::tap;

// The player settings sheet of a channels screen: its texts and rules on their own, and the
// sheet on the real layout with libmpv playing a stream with two audio tracks and subtitles.
class TestPlayerSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void speedLabels();
    void entryTexts_data();
    void entryTexts();
    void selectors();
    void volumeSteps_data();
    void volumeSteps();
    void remoteMovesThroughTheSheet();
    void tracksOfAStream();
    void openingFollowsThePlayersRate();
    void restartOnlyForAResumableTitle();

private:
    // Opens the "all" section of a playlist whose first entry is the movie with its tracks,
    // and waits until it plays in the preview.
    ChannelsScreen *openPlaying();
    // Opens the sheet with the context-menu key and waits until it has the focus.
    bool openSheet();
    [[nodiscard]] QQuickItem *sheetItem(const QString &name) const
    {
        return find(m_fixture.view()->contentItem(), name);
    }
    // Asks the fixture each time, so it gives the current screen's settings even after a test has
    // closed one screen and opened another.
    [[nodiscard]] PlayerSettings *settings() const { return m_fixture.screen()->settings(); }
    [[nodiscard]] QQuickWindow *window() const { return m_fixture.view(); }

    ChannelsViewFixture m_fixture;
};

void TestPlayerSettings::initTestCase()
{
    // Comes first, since the playlist below contains addresses made by the fixture.
    QVERIFY(m_fixture.setUp());
    const QString movie = m_fixture.url(u"/movie/tracks.mkv"_s).toString();
    const QString live = m_fixture.url(u"/s/1.ts"_s).toString();
    // The movie comes first because the "all" section starts its first entry by itself. Both
    // addresses are filled in by a single arg() call, so a percent sign in the first cannot be
    // mistaken for the second's place.
    m_fixture.servePlaylist("/mixed.m3u",
        u"#EXTINF:-1 group-title=\"Films\",Tracks\n%1\n#EXTINF:-1 group-title=\"News\",News\n%2\n"_s.arg(movie, live)
            .toUtf8());
}

void TestPlayerSettings::cleanup()
{
    m_fixture.close();
}

ChannelsScreen *TestPlayerSettings::openPlaying()
{
    // Failures are reported as null: QVERIFY leaves its function with a bare return and cannot be
    // used in one that returns a value. Callers therefore check the pointer before using it.
    ChannelsScreen *screen = m_fixture.open(PlaylistContentType::all, "/mixed.m3u");
    if (!screen)
        return nullptr;
    const bool playing = QTest::qWaitFor(
        [screen] {
            // All three are needed: a channel is current before its stream is open, and an open
            // stream need not be playing yet.
            return screen->playback()->currentChannel() && !screen->playback()->openingStream()
                && screen->player()->playing();
        },
        10000);
    // The error is looked at only after the wait, so a title that plays while an error is shown
    // also counts as a failure.
    return playing && !screen->playback()->hasPlayerError() ? screen : nullptr;
}

bool TestPlayerSettings::openSheet()
{
    tap(window(), Qt::Key_Menu);
    // The sheet must count as open right after the key; only the focus may take time, up to 5 s.
    // If it is not open, the wait is skipped.
    return settings()->sheetOpen()
        && QTest::qWaitFor([this] { return holdsFocus(sheetItem(u"playerSettingsSheet"_s)); }, 5000);
}

void TestPlayerSettings::speedLabels()
{
    // Whole speeds keep one decimal, as in "2.0x", and quarters keep two, as in "0.75x". The order
    // matters as well: the remote test below counts its key presses by it.
    const QStringList expected {
        u"0.5x"_s, u"0.75x"_s, u"1.0x"_s, u"1.25x"_s, u"1.5x"_s, u"2.0x"_s, u"3.0x"_s, u"4.0x"_s, u"5.0x"_s};
    QStringList labels;
    for (double speed : PlayerSettings::kSpeeds)
        labels.append(PlayerSettings::speedLabel(speed));
    QCOMPARE(labels, expected);
}

void TestPlayerSettings::entryTexts_data()
{
    // Decides which function entryTexts() calls, since the same track reads differently as audio
    // and as subtitles.
    QTest::addColumn<bool>("audio");
    QTest::addColumn<MediaTrack>("track");
    QTest::addColumn<QString>("text");
    // A track is given as id, title, language and codec. The audio text joins the last three with
    // " · ".
    QTest::addRow("audio, all three") << true << MediaTrack {u"1"_s, u"English"_s, u"eng"_s, u"mp2"_s}
                                      << u"English · eng · mp2"_s;
    QTest::addRow("audio, title and codec") << true << MediaTrack {u"2"_s, u"Main"_s, {}, u"aac"_s} << u"Main · aac"_s;
    // Parts are trimmed first and left out if nothing remains: "  Commentary ", "deu" and "  "
    // give "Commentary · deu", without a trailing separator.
    QTest::addRow("audio, blanks trimmed")
        << true << MediaTrack {u"3"_s, u"  Commentary "_s, u"deu"_s, u"  "_s} << u"Commentary · deu"_s;
    // With no part left, the id is used, so an entry is never blank.
    QTest::addRow("audio, nothing but an id") << true << MediaTrack {u"4"_s, u"   "_s, {}, {}} << u"Audio 4"_s;
    // Audio has no special words for the engine's own entries; they take the same way as any track
    // without a title. Subtitles do, in the "Off" and "Auto" rows below.
    QTest::addRow("audio, the engine's auto") << true << MediaTrack {u"auto"_s, {}, {}, {}} << u"Audio auto"_s;
    QTest::addRow("audio, the engine's none") << true << MediaTrack {u"no"_s, {}, {}, {}} << u"Audio no"_s;
    QTest::addRow("subtitles off") << false << MediaTrack {u"no"_s, {}, {}, {}} << u"Off"_s;
    QTest::addRow("subtitles auto") << false << MediaTrack {u"auto"_s, {}, {}, {}} << u"Auto"_s;
    // The codec is not part of a subtitle's text: "srt" alone still leads to "Subtitle 3".
    QTest::addRow("subtitle, nothing but an id") << false << MediaTrack {u"3"_s, {}, {}, u"srt"_s} << u"Subtitle 3"_s;
    QTest::addRow("subtitle, title and language")
        << false << MediaTrack {u"5"_s, u"Forced"_s, u"eng"_s, {}} << u"Forced · eng"_s;
    QTest::addRow("subtitle, blank title") << false << MediaTrack {u"6"_s, u"  "_s, u" fra "_s, {}} << u"fra"_s;
}

void TestPlayerSettings::entryTexts()
{
    QFETCH(bool, audio);
    QFETCH(MediaTrack, track);
    QFETCH(QString, text);
    QCOMPARE(audio ? PlayerSettings::audioEntryText(track) : PlayerSettings::subtitleEntryText(track), text);
}

void TestPlayerSettings::selectors()
{
    const MediaTrack autoTrack {u"auto"_s, {}, {}, {}};
    const MediaTrack noTrack {u"no"_s, {}, {}, {}};
    const QList<MediaTrack> audio {
        autoTrack, noTrack, {u"1"_s, {}, u"eng"_s, u"mp2"_s}, {u"2"_s, u"Commentary"_s, u"deu"_s, u"mp2"_s}};
    // texts and ids run in parallel, and shown is the place of the current id in them, not the id
    // itself. Track "2" is at place 3, behind "auto", "no" and "1".
    PlayerSettings::TrackSelector selector = PlayerSettings::audioSelector(audio, u"2"_s);
    QCOMPARE(
        selector.texts, (QStringList {u"Audio auto"_s, u"Audio no"_s, u"eng · mp2"_s, u"Commentary · deu · mp2"_s}));
    QCOMPARE(selector.ids, (QStringList {u"auto"_s, u"no"_s, u"1"_s, u"2"_s}));
    QCOMPARE(selector.shown, 3);
    // Ends with the number of entries. The sheet's drop-downs carry the same name, which is how
    // the tests further down find them.
    QCOMPARE(selector.identity, u"audio-tracks-4"_s);
    QCOMPARE(PlayerSettings::audioSelector(audio, u"7"_s).shown, 0); // unknown: the first
    const PlayerSettings::TrackSelector none = PlayerSettings::audioSelector({}, u"1"_s);
    QVERIFY(none.texts.isEmpty());
    QCOMPARE(none.identity, u"audio-tracks-0"_s);

    // "Off" leads and replaces the engine's "no"; "auto" stays second.
    const QList<MediaTrack> subtitles {autoTrack, noTrack, {u"1"_s, {}, u"eng"_s, u"srt"_s}};
    // The engine's "no" becomes "Off" and moves from second place to first, so three tracks still
    // give three entries and the identity ends in 3. Choosing place 0 therefore means the id "no".
    selector = PlayerSettings::subtitleSelector(subtitles, u"1"_s);
    QCOMPARE(selector.texts, (QStringList {u"Off"_s, u"Auto"_s, u"eng"_s}));
    QCOMPARE(selector.ids, (QStringList {u"no"_s, u"auto"_s, u"1"_s}));
    QCOMPARE(selector.shown, 2);
    QCOMPARE(selector.identity, u"subtitle-tracks-3"_s);
    QCOMPARE(PlayerSettings::subtitleSelector(subtitles, u"9"_s).shown, 0); // not listed: "Off"
    QCOMPARE(
        PlayerSettings::subtitleSelector({autoTrack, noTrack}, u"no"_s).texts, (QStringList {u"Off"_s, u"Auto"_s}));
}

void TestPlayerSettings::volumeSteps_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("control"); // "volumeUp", "volumeDown", or the slider's value
    QTest::addColumn<double>("level");
    QTest::addColumn<QString>("text");
    // The buttons move by 10 and stay within 0 to 100: 95 goes to 100 rather than 105, and 5 goes
    // to 0.
    QTest::addRow("up from 95") << 95.0 << u"volumeUp"_s << 100.0 << u"100%"_s;
    QTest::addRow("up from 100") << 100.0 << u"volumeUp"_s << 100.0 << u"100%"_s;
    QTest::addRow("down from 100") << 100.0 << u"volumeDown"_s << 90.0 << u"90%"_s;
    QTest::addRow("down from 5") << 5.0 << u"volumeDown"_s << 0.0 << u"0%"_s;
    QTest::addRow("down from 0") << 0.0 << u"volumeDown"_s << 0.0 << u"0%"_s;
    // Only the text is rounded. The level stays at 37.5 while the sheet shows 38%, and 62.4 shows
    // as 62%.
    QTest::addRow("slider at 37.5") << 80.0 << u"37.5"_s << 37.5 << u"38%"_s;
    QTest::addRow("slider at 62.4") << 80.0 << u"62.4"_s << 62.4 << u"62%"_s;
    // Values outside the range are cut to its nearest end, as with the buttons.
    QTest::addRow("slider below 0") << 80.0 << u"-20"_s << 0.0 << u"0%"_s;
    QTest::addRow("slider beyond 100") << 80.0 << u"250"_s << 100.0 << u"100%"_s;
}

void TestPlayerSettings::volumeSteps()
{
    QFETCH(double, start);
    QFETCH(QString, control);
    QFETCH(double, level);
    QFETCH(QString, text);
    ChannelsScreen *screen = openPlaying();
    QVERIFY(screen);
    // Set before the sheet opens, so each row starts from its own level whatever the player had.
    QVERIFY(runTask(settings()->setVolume(start)).succeeded());
    QVERIFY(openSheet());
    // Button names begin with "volume"; anything else in the column is a number for the slider.
    if (control.startsWith(u"volume"_s)) {
        // The buttons, with the remote: focus and Enter; then with the mouse.
        QQuickItem *button = sheetItem(control);
        QVERIFY(button);
        button->forceActiveFocus();
        tap(window(), Qt::Key_Return);
        QCOMPARE(settings()->volumeLevel(), level);
        // Back to the start before the second way of pressing. From 100, Enter gives 90, and a
        // click without this line would go on to 80.
        QVERIFY(runTask(settings()->setVolume(start)).succeeded());
        // The click needs window coordinates, so a point inside the button is mapped to the scene.
        // The checks after the branch then apply to the mouse, as Enter was checked above.
        QTest::mouseClick(window(), Qt::LeftButton, {}, button->mapToScene(QPointF(22, 22)).toPoint());
    } else {
        // What the slider does when dragged to the value.
        settings()->chooseVolume(control.toDouble());
    }
    QCOMPARE(settings()->volumeLevel(), level);
    QCOMPARE(settings()->volumeText(), text);
    // The text in the sheet and the player's volume are polled because they may follow the new
    // level a little later.
    QTRY_COMPARE(sheetItem(u"volumeText"_s)->property("text").toString(), text);
    QTRY_VERIFY(qAbs(screen->player()->volume() - level) < 0.01); // libmpv keeps a float
    QCOMPARE(sheetItem(u"volumeSlider"_s)->property("value").toDouble(), level);
}

void TestPlayerSettings::remoteMovesThroughTheSheet()
{
    ChannelsScreen *screen = openPlaying();
    QVERIFY(screen);
    QVERIFY(openSheet());
    // The current fit has the focus when the sheet opens.
    QTRY_VERIFY(sheetItem(u"fit Fit"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Right);
    QVERIFY(sheetItem(u"fit Fill"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Return);
    // The entry labelled "Fill" stands for VideoFit::Cover. The next line reads the fit from the
    // video output itself, to show that the choice got beyond the settings.
    QCOMPARE(settings()->videoFit(), VideoFit::Cover);
    QCOMPARE(m_fixture.screen()->property("videoController").value<VideoOutput *>()->fit(), VideoFit::Cover);
    QVERIFY(sheetItem(u"fit Fill"_s)->property("selected").toBool());
    QVERIFY(!sheetItem(u"fit Fit"_s)->property("selected").toBool());

    // Down: the volume buttons (the slider is passed over), then the speeds.
    tap(window(), Qt::Key_Down);
    // Which of the two buttons lies below the chosen fit depends on the layout, so either will do.
    // The same goes for the speed reached next.
    QVERIFY(sheetItem(u"volumeDown"_s)->hasActiveFocus() || sheetItem(u"volumeUp"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Down);
    QQuickItem *focused = window()->activeFocusItem();
    QVERIFY(focused->objectName().startsWith(u"speed "_s));
    // Along the speeds to 1.5x, and choose it.
    for (int i = 0; i < 12; ++i)
        tap(window(), Qt::Key_Left);
    // Twelve presses are more than the eight from the last of nine speeds to the first, so this
    // holds from any starting speed, provided the focus stops at the end of the row. Four steps
    // right then pass 0.75x, 1.0x and 1.25x and reach 1.5x.
    QVERIFY(sheetItem(u"speed 0.5x"_s)->hasActiveFocus());
    for (int i = 0; i < 4; ++i)
        tap(window(), Qt::Key_Right);
    QVERIFY(sheetItem(u"speed 1.5x"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Select);
    QCOMPARE(settings()->playbackSpeed(), 1.5);
    QTRY_COMPARE(screen->player()->rate(), 1.5);
    QVERIFY(sheetItem(u"speed 1.5x"_s)->property("selected").toBool());

    // On to the two drop-downs; Back closes the sheet and the wait for it ends.
    tap(window(), Qt::Key_Down);
    // Only the beginning of the name is compared, since its number depends on the stream's tracks.
    QVERIFY(window()->activeFocusItem()->objectName().startsWith(u"audio-tracks-"_s));
    tap(window(), Qt::Key_Down);
    QVERIFY(window()->activeFocusItem()->objectName().startsWith(u"subtitle-tracks-"_s));
    QVERIFY(!sheetItem(u"volumeSlider"_s)->hasActiveFocus());
    tap(window(), Qt::Key_Back);
    QTRY_VERIFY(!settings()->sheetOpen());

    // Whoever opened the sheet waits until it is closed (Escape this time).
    auto closed = std::make_shared<bool>(false);
    // The pointer and the flag are passed as arguments because a coroutine keeps copies of its
    // arguments, whereas captures would be gone with the temporary lambda while the coroutine
    // still waits. The shared flag also outlives a test that ends early on a failed check.
    [](PlayerSettings *settings, std::shared_ptr<bool> closed) -> QCoro::Task<> {
        co_await settings->showPlayerSettings();
        *closed = true;
    }(settings(), closed);
    QTRY_VERIFY(holdsFocus(sheetItem(u"playerSettingsSheet"_s)));
    // Gives a wait that ended too soon the chance to set the flag; without it the next check could
    // pass merely by being early.
    QTest::qWait(100);
    QVERIFY(!*closed);
    tap(window(), Qt::Key_Escape);
    QTRY_VERIFY(*closed);
    QVERIFY(!settings()->sheetOpen());
}

void TestPlayerSettings::tracksOfAStream()
{
    ChannelsScreen *screen = openPlaying();
    QVERIFY(screen);
    // The engine's two pseudo-tracks, then the stream's own.
    QTRY_COMPARE(settings()->audioEntries(),
        (QStringList {u"Audio auto"_s, u"Audio no"_s, u"eng · mp2"_s, u"Commentary · deu · mp2"_s}));
    // The tracks are known only some time after playback starts, hence the polling above. Once the
    // entries are there, the identity must match them at once.
    QCOMPARE(settings()->audioIdentity(), u"audio-tracks-4"_s);
    QTRY_COMPARE(settings()->subtitleEntries(), (QStringList {u"Off"_s, u"Auto"_s, u"eng"_s}));
    QCOMPARE(settings()->subtitleIdentity(), u"subtitle-tracks-3"_s);

    // Opened with the preview's button, then the audio drop-down with the remote.
    QQuickItem *button = find(m_fixture.layout(), u"settingsButton"_s);
    button->forceActiveFocus();
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(settings()->sheetOpen());
    QQuickItem *audio = sheetItem(u"audio-tracks-4"_s);
    QVERIFY(audio);
    QTRY_VERIFY(audio->isVisible());
    QCOMPARE(audio->property("count").toInt(), 4);
    audio->forceActiveFocus();
    // Starting from place 2 makes a single Down reach place 3, "Commentary", whichever track was
    // current before.
    audio->setProperty("currentIndex", 2);
    tap(window(), Qt::Key_Return); // opens the list
    QTRY_VERIFY(audio->property("popup").value<QObject *>()->property("visible").toBool());
    tap(window(), Qt::Key_Down);
    tap(window(), Qt::Key_Return); // picks "Commentary"
    // The player reports the track's id, "2", while the settings give its place in the list, 3.
    QTRY_COMPARE(screen->player()->audioTrack(), u"2"_s);
    QTRY_COMPARE(settings()->audioIndex(), 3);
    QCOMPARE(audio->property("currentText").toString(), u"Commentary · deu · mp2"_s);

    // Subtitles on, then off again.
    QQuickItem *subtitles = sheetItem(u"subtitle-tracks-3"_s);
    QVERIFY(subtitles);
    // Takes a place in the list, not an id: place 2 is the track with id "1", and place 0 below is
    // "Off", which the player knows as "no".
    settings()->chooseSubtitleTrack(2);
    QTRY_COMPARE(screen->player()->subtitleTrack(), u"1"_s);
    QTRY_COMPARE(subtitles->property("currentText").toString(), u"eng"_s);
    settings()->chooseSubtitleTrack(0);
    QTRY_COMPARE(screen->player()->subtitleTrack(), u"no"_s);
    QTRY_COMPARE(subtitles->property("currentText").toString(), u"Off"_s);
}

void TestPlayerSettings::openingFollowsThePlayersRate()
{
    ChannelsScreen *screen = openPlaying();
    QVERIFY(screen);
    // Goes through the settings, so both they and the player have 2.0. The rate is then changed on
    // the player alone, which leaves the two apart until the sheet opens.
    QVERIFY(runTask(settings()->setSpeed(2.0)).succeeded());
    QCOMPARE(settings()->playbackSpeed(), 2.0);
    QTRY_COMPARE(screen->player()->rate(), 2.0);
    // A movie that starts puts the player back to 1.0; the sheet follows it when it opens.
    QVERIFY(runTask(screen->player()->setRate(1.0)).succeeded());
    // The new rate must have arrived before the sheet opens, because that is when it is taken
    // over.
    QTRY_COMPARE(screen->player()->rate(), 1.0);
    QVERIFY(openSheet());
    QCOMPARE(settings()->playbackSpeed(), 1.0);
    QVERIFY(sheetItem(u"speed 1.0x"_s)->property("selected").toBool());
    QVERIFY(!sheetItem(u"speed 2.0x"_s)->property("selected").toBool());
}

void TestPlayerSettings::restartOnlyForAResumableTitle()
{
    ChannelsScreen *screen = openPlaying();
    QVERIFY(screen);
    QVERIFY(openSheet());
    // A title played outside a movies or series section has no resume key: no restart row.
    QVERIFY(!screen->playback()->hasActiveResumeKey());
    // The row exists in the sheet either way and is only hidden, so its visibility is checked and
    // not its absence.
    QVERIFY(!sheetItem(u"restartRow"_s)->isVisible());
    QCOMPARE(sheetItem(u"tracksHint"_s)->property("text").toString(),
        u"Audio tracks and subtitles appear when the stream provides them."_s);
    tap(window(), Qt::Key_Escape);
    QTRY_VERIFY(!settings()->sheetOpen());

    // A movie of the movies section that has started has one; restarting seeks to the start
    // and closes the sheet.
    m_fixture.close();
    // The first screen is closed by now, so the old pointer must not be used until open() has
    // returned the new one.
    m_fixture.servePlaylist("/one-movie.m3u",
        u"#EXTINF:-1 group-title=\"Films\",Tracks\n%1\n"_s.arg(m_fixture.url(u"/movie/tracks.mkv"_s).toString())
            .toUtf8());
    screen = m_fixture.open(PlaylistContentType::movies, "/one-movie.m3u");
    QVERIFY(screen);
    QTRY_VERIFY(screen->catalogue()->hasChannels());
    // The list has to be filled before at(0), which the wait above ensures. The movie is started
    // here explicitly, not by the section as in openPlaying().
    QVERIFY(runTask(screen->playback()->playChannel(screen->catalogue()->visibleChannels()->at(0))).finished);
    QVERIFY(screen->playback()->hasActiveResumeKey());
    QVERIFY(runTask(screen->player()->seek(8s)).succeeded());
    // A seek may land a little before its target, so 7 s is enough. It is still far from the 2 s
    // allowed after the restart, so the two cannot be confused.
    QTRY_VERIFY(screen->player()->position() >= 7s);
    settings()->openSheet();
    QTRY_VERIFY(holdsFocus(sheetItem(u"playerSettingsSheet"_s)));
    QQuickItem *restart = sheetItem(u"restartRow"_s);
    QVERIFY(restart->isVisible());
    restart->forceActiveFocus();
    tap(window(), Qt::Key_Return);
    QTRY_VERIFY(!settings()->sheetOpen());
    // Not compared with zero, as the movie may already be playing on from the start.
    QTRY_VERIFY(screen->player()->position() < 2s);
}

QTEST_MAIN(TestPlayerSettings)
#include "tst_playersettings.moc"
