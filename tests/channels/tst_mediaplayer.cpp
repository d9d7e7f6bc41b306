/*
 * Runs a real MediaPlayer through its operations and checks the state it reports afterwards. The
 * two media files are made once in a temporary folder, while each test function gets a player of
 * its own, so no rate, volume or track choice carries over to the next. Operations are coroutine
 * tasks that runTask() drives to their end. A task that succeeded means the command was accepted,
 * not that its effect is visible yet, so reported state is mostly polled with the QTRY macros.
 */
#include "channels/mediaplayer.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;

// The player over real libmpv (no video or audio device) on files made by ffmpeg.
class TestMediaPlayer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensAndReportsWhatPlays();
    void startsAtTheGivenPosition();
    void reportsTracksAndSwitchesThem();
    void controlsAreApplied();
    void reportsCompletionAtTheEnd();
    void quickOpensEndOnTheLastFile();
    void reportsErrorsAndIdleForAMissingFile();
    void disposeFailsPendingOperations();

private:
    static Media media(const QString &path, std::optional<std::chrono::milliseconds> start = std::nullopt)
    {
        // Headers go along even with a local file, so the opens in these tests hand the player a
        // header map too.
        return {QUrl::fromLocalFile(path).toString(), {{u"User-Agent"_s, u"Zentavo/1.0"_s}, {u"Accept"_s, u"*/*"_s}},
            start};
    }

    QTemporaryDir m_dir;
    QString m_clip; // 3 s MPEG-TS
    QString m_movie; // 30 s Matroska, two audio tracks, subtitles
    std::unique_ptr<MediaPlayer> m_player;
};

void TestMediaPlayer::initTestCase()
{
    MediaPlayer::initialize();
    m_clip = m_dir.filePath(u"clip.ts"_s);
    m_movie = m_dir.filePath(u"movie.mkv"_s);
    // When initTestCase fails, Qt Test runs none of the test functions, so they can take both
    // files for granted.
    QVERIFY(testmedia::make(m_clip, {}));
    QVERIFY(testmedia::make(m_movie, {.seconds = 30, .twoAudioTracks = true, .subtitles = true}));
}

void TestMediaPlayer::init()
{
    m_player = std::make_unique<MediaPlayer>(MediaPlayer::Configuration {u"null"_s, u"null"_s});
}

void TestMediaPlayer::cleanup()
{
    m_player.reset();
}

void TestMediaPlayer::opensAndReportsWhatPlays()
{
    QVERIFY(!m_player->videoWidth());
    QVERIFY(!m_player->audioFormat());
    // Both spies are attached before open(), so a change signalled while the task still runs is
    // recorded too.
    QSignalSpy widths(m_player.get(), &MediaPlayer::videoWidthChanged);
    QSignalSpy playing(m_player.get(), &MediaPlayer::playingChanged);
    QVERIFY(runTask(m_player->open(media(m_clip))).succeeded());
    QTRY_COMPARE(m_player->videoWidth().value_or(0), 160);
    QVERIFY(widths.count() >= 1);
    QTRY_VERIFY(m_player->audioFormat().has_value());
    QTRY_VERIFY(m_player->position() > 0ms);
    QVERIFY(m_player->playing());
    // The first change signalled must already be to true; a false sent ahead of it would fail
    // here.
    QCOMPARE(playing.first().first().toBool(), true);
    QTRY_VERIFY(m_player->duration() >= 2900ms);
    QCOMPARE(runTask(m_player->readMpvProperty(u"idle-active"_s)).value, std::optional(u"no"_s));
}

void TestMediaPlayer::startsAtTheGivenPosition()
{
    QVERIFY(runTask(m_player->open(media(m_movie, 4000ms))).succeeded());
    QTRY_VERIFY(m_player->position() > 0ms);
    // Checked once, at the first position above zero: playback that began at 0 would show a few
    // milliseconds here and fail. The 500 ms below the requested 4000 leave room for an inexact
    // start.
    QVERIFY2(m_player->position() >= 3500ms, qPrintable(QString::number(m_player->position().count())));

    // The next open without a start position begins at the start again.
    QVERIFY(runTask(m_player->open(media(m_clip))).succeeded());
    // The upper bound rules out the movie's position, which was at least 3500 ms.
    QTRY_VERIFY(m_player->position() > 0ms && m_player->position() < 2000ms);
}

void TestMediaPlayer::reportsTracksAndSwitchesThem()
{
    QVERIFY(runTask(m_player->open(media(m_movie))).succeeded());
    // Only the file's own tracks are counted; "auto" and "no" are not in these lists.
    QTRY_COMPARE(m_player->audioTracks().size(), 2);
    QTRY_COMPARE(m_player->subtitleTracks().size(), 1);
    const MediaTrack second = m_player->audioTracks().at(1);
    QCOMPARE(second.title, u"Commentary"_s);
    QCOMPARE(second.language, u"deu"_s);
    QCOMPARE(second.codec, u"mp2"_s);
    QCOMPARE(m_player->subtitleTracks().first().language, u"eng"_s);

    QVERIFY(runTask(m_player->setAudioTrack(second.id)).succeeded());
    QTRY_COMPARE(m_player->audioTrack(), second.id);
    QVERIFY(runTask(m_player->setSubtitleTrack(m_player->subtitleTracks().first().id)).succeeded());
    QTRY_COMPARE(m_player->subtitleTrack(), m_player->subtitleTracks().first().id);
    QVERIFY(runTask(m_player->setSubtitleTrack(u"no"_s)).succeeded());
    QTRY_COMPARE(m_player->subtitleTrack(), u"no"_s);
}

void TestMediaPlayer::controlsAreApplied()
{
    QVERIFY(runTask(m_player->open(media(m_movie))).succeeded());
    QTRY_VERIFY(m_player->position() > 0ms);

    QVERIFY(runTask(m_player->pause()).succeeded());
    QTRY_VERIFY(!m_player->playing());
    // Seeking while paused keeps the position still, so the 300 ms tolerance holds however long
    // the polling takes.
    QVERIFY(runTask(m_player->seek(3000ms)).succeeded());
    QTRY_VERIFY(qAbs(m_player->position().count() - 3000) < 300);
    QVERIFY(runTask(m_player->play()).succeeded());
    QTRY_VERIFY(m_player->playing());

    QVERIFY(runTask(m_player->setRate(1.5)).succeeded());
    QTRY_COMPARE(m_player->rate(), 1.5);
    QVERIFY(runTask(m_player->setVolume(37)).succeeded());
    QTRY_COMPARE(m_player->volume(), 37.0);

    QVERIFY(runTask(m_player->stop()).succeeded());
    QTRY_VERIFY(!m_player->playing());
    QTRY_COMPARE(runTask(m_player->readMpvProperty(u"idle-active"_s)).value, std::optional(u"yes"_s));

    QVERIFY(runTask(m_player->setMpvProperty(u"demuxer-lavf-analyzeduration"_s, u"2"_s)).succeeded());
    // The number written as "2" comes back in mpv's own format, which shows that the value is read
    // from the engine and not echoed.
    QCOMPARE(runTask(m_player->readMpvProperty(u"demuxer-lavf-analyzeduration"_s)).value, std::optional(u"2.000000"_s));
    QVERIFY(!runTask(m_player->setMpvProperty(u"no-such-property"_s, u"1"_s)).succeeded());
}

void TestMediaPlayer::reportsCompletionAtTheEnd()
{
    QSignalSpy completed(m_player.get(), &MediaPlayer::completed);
    // Starting at 2 s of the 3 s clip leaves about one second to play before the end.
    QVERIFY(runTask(m_player->open(media(m_clip, 2000ms))).succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(completed.count() > 0, 10000);
    QCOMPARE(completed.first().first().toBool(), true);
    QTRY_VERIFY(!m_player->playing());
}

// A viewer zapping: each open follows the last one's acceptance at once, before libmpv has
// started that file, so libmpv skips the files in between and never starts them. The player
// must still report the last file as it plays.
void TestMediaPlayer::quickOpensEndOnTheLastFile()
{
    // Even rounds open the clip and odd ones the movie, so the sixth, i = 5, ends on the movie.
    // Both files are 160 wide, so only the duration tells them apart.
    for (int i = 0; i < 6; ++i)
        QVERIFY(runTask(m_player->open(media(i % 2 ? m_movie : m_clip))).succeeded());
    QTRY_VERIFY(m_player->position() > 0ms);
    QTRY_COMPARE(m_player->videoWidth().value_or(0), 160);
    QTRY_VERIFY(m_player->duration() >= 29'000ms); // the movie's, not the clip's
}

void TestMediaPlayer::reportsErrorsAndIdleForAMissingFile()
{
    QSignalSpy errors(m_player.get(), &MediaPlayer::errorOccurred);
    QSignalSpy completed(m_player.get(), &MediaPlayer::completed);
    // Opening a path that does not exist still succeeds, as the command is accepted; the failure
    // arrives later through errorOccurred.
    QVERIFY(runTask(m_player->open(media(m_dir.filePath(u"missing.ts"_s)))).succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > 0, 10000);
    QVERIFY(!errors.first().first().toString().isEmpty());
    // A failed file must not count as one played to its end.
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE(runTask(m_player->readMpvProperty(u"idle-active"_s)).value, std::optional(u"yes"_s));
    QVERIFY(!m_player->videoWidth());
}

void TestMediaPlayer::disposeFailsPendingOperations()
{
    // The task is kept without being awaited, so dispose() meets an open still under way. The 5 s
    // limit turns an operation that never resumes into a failed check on finished, and the error
    // must be set as well: ending quietly is not enough.
    QCoro::Task<> open = m_player->open(media(m_clip));
    m_player->dispose();
    const auto outcome = runTask(std::move(open), 5s);
    QVERIFY(outcome.finished);
    QVERIFY(outcome.error.has_value());
    QVERIFY(!runTask(m_player->play()).succeeded());
    QVERIFY(m_player->isDisposed());
}

QTEST_GUILESS_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
