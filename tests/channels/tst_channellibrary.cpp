#include "channels/channelcatalogue.h"
#include "channels/channellibrary.h"
#include "channels/channelsscreen.h"
#include "channels/playbackcontroller.h"
#include "core/applifecycle.h"
#include "library/librarystore.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"
#include "testhttpserver.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;

// The channels screen's favorites, last activity, recents and resume positions, end to end:
// real libmpv (no devices) on local movie files and streams from 127.0.0.1, the secure store on
// a gnome-keyring of its own (with-keyring.sh), the preferences in a temporary data folder.
class TestChannelLibrary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Favorites, last activity and recents.
    void activityEntry_data();
    void activityEntry();
    void favoriteFlagFollowsTheStore();
    void lateAnswersChangeNothing();
    void confirmedPlayIsRecorded_data();
    void confirmedPlayIsRecorded();

    // Resume positions.
    void resumesWhereLeftUntilWatched();
    void leavingSavesThePosition_data();
    void leavingSavesThePosition();
    void positionIsSavedWhilePaused();
    void liveChannelsKeepNoPosition();

private:
    std::unique_ptr<ChannelsScreen> makeScreen(PlaylistContentType type);
    M3UChannel live(const QString &name, const QString &path) const;
    [[nodiscard]] M3UChannel movie(const QString &name) const;
    [[nodiscard]] std::optional<qint64> storedPosition(const QString &key) const;
    [[nodiscard]] QStringList resumeKeys() const;
    [[nodiscard]] static QStringList namesOf(const QList<LibraryEntry> &list);
    // Where libmpv stands now, asked directly: the observed position may not have arrived yet.
    [[nodiscard]] qint64 startPosition() const;
    // Starts title in a movies section and waits until it plays past position.
    void playTo(const M3UChannel &title, std::chrono::milliseconds position);
    // A movies screen that saves only at the moments of leaving (no periodic save), playing
    // title past 20 s. Answers the title's resume key.
    QString playUntilLeft(const M3UChannel &title);

    QTemporaryDir m_media;
    QString m_long; // 30 s MPEG-TS, a live stream
    QString m_movie; // 60 s Matroska
    QString m_otherMovie;
    TestHttpServer m_server;
    ChannelTimings m_timings;
    PreferencesStore *m_preferences = nullptr;
    LibraryStore m_library;
    SecureStore m_secure;
    std::unique_ptr<ChannelsScreen> m_screen;
};

void TestChannelLibrary::initTestCase()
{
    QVERIFY2(qgetenv("ZENTAVO_TEST_KEYRING") == "running", "run through with-keyring.sh running");
    // with-keyring.sh gives a temporary home and data folder.
    QVERIFY(qgetenv("XDG_DATA_HOME").startsWith(QDir::tempPath().toUtf8()));
    testsupport::useDataFolder(qEnvironmentVariable("XDG_DATA_HOME"));
    MediaPlayer::initialize();
    m_long = m_media.filePath(u"long.ts"_s);
    m_movie = m_media.filePath(u"movie.mkv"_s);
    m_otherMovie = m_media.filePath(u"other.mkv"_s);
    QVERIFY(testmedia::make(m_long, {.seconds = 30}));
    QVERIFY(testmedia::make(m_movie, {.seconds = 60}));
    QVERIFY(QFile::copy(m_movie, m_otherMovie));
    QVERIFY(m_server.listen());
    m_server.setResponse("/list.m3u", {.body = "#EXTM3U\n"}); // nothing starts by itself
    for (const char *path : {"/s/1.ts", "/s/2.ts", "/s/3.ts"})
        m_server.setResponse(path, {.bodyFile = m_long});
    m_preferences = runTask(PreferencesStore::instance()).value.value_or(nullptr);
    QVERIFY(m_preferences);

    m_timings.openTimeout = 5s;
    m_timings.startTimeout = 5s;
    m_timings.idlePoll = 100ms;
    m_timings.errorGrace = 600ms;
    m_timings.confirmation = 300ms;
    m_timings.retryUnit = 100ms;
}

void TestChannelLibrary::init()
{
    m_timings.resumeSave = 200ms;
    for (const QLatin1StringView key : {storekeys::favorites, storekeys::recent, storekeys::lastActivity})
        QVERIFY(runTask(m_secure.write(key, QString()), 10s).succeeded());
    for (const QString &key : m_preferences->getKeys())
        QVERIFY(runTask(m_preferences->remove(key)).succeeded());
}

void TestChannelLibrary::cleanup()
{
    m_screen.reset();
}

std::unique_ptr<ChannelsScreen> TestChannelLibrary::makeScreen(PlaylistContentType type)
{
    auto screen = std::make_unique<ChannelsScreen>(m_timings, MediaPlayer::Configuration {u"null"_s, u"null"_s});
    screen->setPlaylistName(u"Mine"_s);
    screen->setPlaylistUrl(m_server.url(u"/list.m3u"_s).toString());
    screen->setContentType(type);
    screen->start();
    return screen;
}

M3UChannel TestChannelLibrary::live(const QString &name, const QString &path) const
{
    return {name, m_server.url(path).toString(), u"News"_s, QString(), QString(), name.toLower(), M3UChannelKind::live};
}

M3UChannel TestChannelLibrary::movie(const QString &name) const
{
    // From a file: a movie resumes by seeking, which the test server does not offer.
    const QString &file = name == u"Film"_s ? m_movie : m_otherMovie;
    return {name, QUrl::fromLocalFile(file).toString(), u"Action"_s, QString(), u"tt1"_s, name.toLower(),
        M3UChannelKind::movie};
}

std::optional<qint64> TestChannelLibrary::storedPosition(const QString &key) const
{
    return m_preferences->getInt(key);
}

QStringList TestChannelLibrary::resumeKeys() const
{
    return m_preferences->getKeys().filter(QRegularExpression(u"^zenta_vod_resume_"_s));
}

QStringList TestChannelLibrary::namesOf(const QList<LibraryEntry> &list)
{
    QStringList out;
    for (const LibraryEntry &entry : list)
        out << entry.value(librarymember::channelName).toString();
    return out;
}

qint64 TestChannelLibrary::startPosition() const
{
    const auto seconds = runTask(m_screen->player()->readMpvProperty(u"time-pos"_s));
    return seconds.succeeded() ? qint64(seconds.value->toDouble() * 1000) : -1;
}

void TestChannelLibrary::playTo(const M3UChannel &title, std::chrono::milliseconds position)
{
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(title)).finished);
    QVERIFY(!playback->hasPlayerError());
    QVERIFY(playback->activeResumeKey().has_value());
    // Picked in the grid, it waits paused in the preview; the user starts it.
    QTRY_VERIFY(!m_screen->player()->playing());
    QVERIFY(runTask(playback->togglePlayback()).succeeded());
    QTRY_VERIFY(m_screen->player()->playing());
    QVERIFY(runTask(m_screen->player()->seek(position - 1s)).succeeded());
    QTRY_VERIFY2_WITH_TIMEOUT(m_screen->player()->position() >= position,
        qPrintable(u"at %1 ms, %2, duration %3"_s.arg(m_screen->player()->position().count())
                       .arg(m_screen->player()->playing() ? u"playing"_s : u"paused"_s)
                       .arg(m_screen->player()->duration().count())),
        10'000);
    QVERIFY(m_screen->player()->playing());
}

QString TestChannelLibrary::playUntilLeft(const M3UChannel &title)
{
    m_timings.resumeSave = 1h;
    m_screen = makeScreen(PlaylistContentType::movies);
    playTo(title, 20s);
    return m_screen->playback()->vodResumeKey(title);
}

// --- Favorites, last activity and recents -------------------------------------------------

void TestChannelLibrary::activityEntry_data()
{
    QTest::addColumn<PlaylistContentType>("section");
    QTest::addColumn<M3UChannelKind>("kind");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("live") << PlaylistContentType::live << M3UChannelKind::live << u"live"_s;
    QTest::newRow("everything, a movie counts as live")
        << PlaylistContentType::all << M3UChannelKind::movie << u"live"_s;
    QTest::newRow("movies") << PlaylistContentType::movies << M3UChannelKind::movie << u"movies"_s;
    QTest::newRow("series") << PlaylistContentType::series << M3UChannelKind::series << u"series"_s;
}

void TestChannelLibrary::activityEntry()
{
    QFETCH(PlaylistContentType, section);
    QFETCH(M3UChannelKind, kind);
    QFETCH(QString, contentType);
    m_screen = makeScreen(section);
    const M3UChannel channel {u"Ä Film"_s, u"http://127.0.0.1:9/movie/f.mkv"_s, u"Action"_s,
        u"http://127.0.0.1:9/f.png"_s, u"tt9"_s, u"ä film"_s, kind};
    const QDateTime before = QDateTime::currentDateTime();
    const LibraryEntry entry = m_screen->library()->activityEntry(channel);
    const QDateTime after = QDateTime::currentDateTime();

    const QString json = QString::fromUtf8(libraryEntryJson(entry));
    const QString expected = uR"({"playlistName":"Mine","playlistUrl":"%1","channelName":"Ä Film",)"
                             uR"("channelUrl":"http://127.0.0.1:9/movie/f.mkv","logo":"http://127.0.0.1:9/f.png",)"
                             uR"("group":"Action","tvgId":"tt9","contentType":"%2","updatedAt":")"_s.arg(
                                 m_server.url(u"/list.m3u"_s).toString(), contentType);
    QVERIFY2(json.startsWith(expected), qPrintable(json));
    QCOMPARE(entry.size(), 9);

    const QString updatedAt = entry.value(librarymember::updatedAt).toString();
    QVERIFY2(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"_s)
                 .match(updatedAt)
                 .hasMatch(),
        qPrintable(updatedAt));
    const QDateTime stamped = QDateTime::fromString(updatedAt.left(23), u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s);
    QVERIFY(stamped.isValid());
    QVERIFY(stamped >= before.addMSecs(-1) && stamped <= after);

    // Without logo and guide id, those members are empty texts.
    const LibraryEntry plain = m_screen->library()->activityEntry(live(u"One"_s, u"/s/1.ts"_s));
    QCOMPARE(plain.value(librarymember::logo), QJsonValue(u""_s));
    QCOMPARE(plain.value(librarymember::tvgId), QJsonValue(u""_s));
}

void TestChannelLibrary::favoriteFlagFollowsTheStore()
{
    m_screen = makeScreen(PlaylistContentType::live);
    PlaybackController *playback = m_screen->playback();
    const M3UChannel one = live(u"One"_s, u"/s/1.ts"_s);
    const M3UChannel two = live(u"Two"_s, u"/s/2.ts"_s);
    QVERIFY(runTask(playback->playChannel(one)).finished);
    QVERIFY(!playback->currentIsFavorite());

    m_screen->toggleFavorite();
    QTRY_VERIFY(playback->currentIsFavorite());
    const QList<LibraryEntry> favorites = runTask(m_library.favorites(), 10s).value.value();
    QCOMPARE(namesOf(favorites), QStringList {u"One"_s});
    QCOMPARE(favorites.first().value(librarymember::contentType).toString(), u"live"_s);
    QCOMPARE(favorites.first().value(librarymember::channelUrl).toString(), one.channelUrl);

    // Another channel shows its own state, and coming back shows the favorite again.
    QVERIFY(runTask(playback->playChannel(two)).finished);
    QTRY_VERIFY(!playback->currentIsFavorite());
    QVERIFY(runTask(playback->playChannel(one)).finished);
    QTRY_VERIFY(playback->currentIsFavorite());

    // Quick presses are each applied in turn: three leave it off, then one more on.
    for (int i = 0; i < 3; ++i)
        m_screen->toggleFavorite();
    QTRY_COMPARE(namesOf(runTask(m_library.favorites(), 10s).value.value()), QStringList());
    QTRY_VERIFY(!playback->currentIsFavorite());
    m_screen->toggleFavorite();
    QTRY_VERIFY(playback->currentIsFavorite());
    QCOMPARE(namesOf(runTask(m_library.favorites(), 10s).value.value()), QStringList {u"One"_s});

    // A favorite set elsewhere (the fullscreen player of another screen) shows at the next start.
    QVERIFY(runTask(m_library.toggleFavorite(m_screen->library()->activityEntry(two)), 10s).succeeded());
    QVERIFY(runTask(playback->playChannel(two)).finished);
    QTRY_VERIFY(playback->currentIsFavorite());
    QCOMPARE(namesOf(runTask(m_library.favorites(), 10s).value.value()), (QStringList {u"Two"_s, u"One"_s}));
}

void TestChannelLibrary::lateAnswersChangeNothing()
{
    m_screen = makeScreen(PlaylistContentType::live);
    PlaybackController *playback = m_screen->playback();
    ChannelLibrary *library = m_screen->library();
    const M3UChannel one = live(u"One"_s, u"/s/1.ts"_s);
    const M3UChannel two = live(u"Two"_s, u"/s/2.ts"_s);
    QVERIFY(runTask(m_library.toggleFavorite(library->activityEntry(one)), 10s).succeeded());
    QVERIFY(runTask(playback->playChannel(two)).finished);

    // An answer about a channel that is no longer current is dropped.
    QVERIFY(runTask(library->refreshFavorite(one), 10s).succeeded());
    QVERIFY(!playback->currentIsFavorite());

    // A toggle whose channel was left before the answer (a play request makes another one
    // current at once): stored, but the flag stays.
    QCoro::Task<> toggle = library->toggleFavorite(playback->currentChannel());
    QCoro::Task<> leave = playback->playChannel(live(u"Three"_s, u"/s/3.ts"_s));
    QVERIFY(runTask(std::move(toggle), 10s).succeeded());
    QVERIFY(runTask(m_library.isFavorite(library->activityEntry(two)), 10s).value.value());
    QVERIFY(!playback->currentIsFavorite());
    QVERIFY(runTask(std::move(leave)).finished);
    QVERIFY(!playback->currentIsFavorite());

    // Answers after the screen closed touch nothing.
    QCoro::Task<> play = playback->playChannel(one);
    QCoro::Task<> refresh = library->refreshFavorite(one);
    QCoro::Task<> late = library->toggleFavorite(playback->currentChannel());
    m_screen.reset();
    QVERIFY(runTask(std::move(play)).finished);
    QVERIFY(runTask(std::move(refresh), 10s).succeeded());
    QVERIFY(runTask(std::move(late), 10s).succeeded());
    // The toggle itself went through: the store is not left half-changed.
    QCOMPARE(namesOf(runTask(m_library.favorites(), 10s).value.value()), QStringList {u"Two"_s});

    // Nothing to toggle without a current channel.
    m_screen = makeScreen(PlaylistContentType::live);
    QVERIFY(runTask(m_screen->library()->toggleFavorite(m_screen->playback()->currentChannel()), 10s).succeeded());
    QCOMPARE(namesOf(runTask(m_library.favorites(), 10s).value.value()), QStringList {u"Two"_s});
}

void TestChannelLibrary::confirmedPlayIsRecorded_data()
{
    QTest::addColumn<bool>("recordActivity");
    QTest::newRow("chosen by the user") << true;
    QTest::newRow("automatic preview") << false;
}

void TestChannelLibrary::confirmedPlayIsRecorded()
{
    QFETCH(bool, recordActivity);
    m_screen = makeScreen(PlaylistContentType::live);
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(live(u"One"_s, u"/s/1.ts"_s), recordActivity)).finished);
    // A later choice, confirmed: whatever the first left is in the store by then.
    QTest::qWait(int(m_timings.confirmation.count() * 3));
    QVERIFY(runTask(playback->playChannel(live(u"Two"_s, u"/s/2.ts"_s))).finished);
    QTRY_COMPARE(namesOf(runTask(m_library.recent(), 10s).value.value()).value(0), u"Two"_s);

    const QStringList expected = recordActivity ? QStringList {u"Two"_s, u"One"_s} : QStringList {u"Two"_s};
    QCOMPARE(namesOf(runTask(m_library.recent(), 10s).value.value()), expected);
    const QString last = runTask(m_secure.read(storekeys::lastActivity), 10s).value.value().value_or(QString());
    QVERIFY2(last.startsWith(uR"({"playlistName":"Mine","playlistUrl":")"_s), qPrintable(last));
    const QJsonObject entry = QJsonDocument::fromJson(last.toUtf8()).object();
    QCOMPARE(entry.value(librarymember::channelName).toString(), u"Two"_s);
    QCOMPARE(entry.value(librarymember::contentType).toString(), u"live"_s);
    QCOMPARE(entry.size(), 9);
}

// --- Resume positions ---------------------------------------------------------------------

void TestChannelLibrary::resumesWhereLeftUntilWatched()
{
    const M3UChannel film = movie(u"Film"_s);
    const QString key = playUntilLeft(film);
    if (QTest::currentTestFailed())
        return;

    // Leave: the screen closes.
    const qint64 left = m_screen->player()->position().count();
    m_screen.reset();
    QCOMPARE(storedPosition(key), std::optional(left));

    // Open it again: the title starts where it was left.
    m_screen = makeScreen(PlaylistContentType::movies);
    PlaybackController *playback = m_screen->playback();
    QVERIFY(runTask(playback->playChannel(film)).finished);
    QVERIFY(!playback->hasPlayerError());
    const qint64 start = startPosition();
    QVERIFY2(start >= left - 1'000 && start <= left + 2'000, qPrintable(u"%1 / %2"_s.arg(start).arg(left)));

    // Play to the end: watched, the key goes, and stays gone when the screen closes.
    QTRY_VERIFY(!m_screen->player()->playing());
    QVERIFY(runTask(playback->togglePlayback()).succeeded());
    QVERIFY(runTask(m_screen->player()->seek(57s)).succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(!storedPosition(key).has_value(), 15'000);
    m_screen.reset();
    QVERIFY(!storedPosition(key).has_value());

    // And the next start is from the beginning.
    m_screen = makeScreen(PlaylistContentType::movies);
    QVERIFY(runTask(m_screen->playback()->playChannel(film)).finished);
    const qint64 fresh = startPosition();
    QVERIFY2(fresh >= 0 && fresh < 5'000, qPrintable(QString::number(fresh)));
}

void TestChannelLibrary::leavingSavesThePosition_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the screen closes") << u"close"_s;
    QTest::newRow("another title starts") << u"play"_s;
    QTest::newRow("the application goes to the background") << u"background"_s;
    QTest::newRow("another screen covers it") << u"covered"_s;
}

void TestChannelLibrary::leavingSavesThePosition()
{
    QFETCH(QString, how);
    const QString key = playUntilLeft(movie(u"Film"_s));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!storedPosition(key).has_value());

    const qint64 before = m_screen->player()->position().count();
    if (how == u"close"_s) {
        m_screen.reset();
    } else if (how == u"play"_s) {
        QVERIFY(runTask(m_screen->playback()->playChannel(movie(u"Other"_s))).finished);
        QCOMPARE(m_screen->playback()->activeResumeKey(),
            std::optional(m_screen->playback()->vodResumeKey(movie(u"Other"_s))));
    } else if (how == u"background"_s) {
        emit AppLifecycle::instance()->backgrounded();
        QTRY_VERIFY(!m_screen->player()->playing());
    } else {
        m_screen->didPushNext();
        QTRY_VERIFY(!m_screen->player()->playing());
    }
    const std::optional<qint64> stored = storedPosition(key);
    QVERIFY(stored.has_value());
    QVERIFY2(*stored >= before && *stored <= before + 2'000, qPrintable(u"%1 / %2"_s.arg(*stored).arg(before)));

    if (how == u"background"_s || how == u"covered"_s) {
        // Back again: the title plays on from there.
        if (how == u"background"_s)
            emit AppLifecycle::instance()->resumed();
        else
            m_screen->didPopNext();
        QTRY_VERIFY(m_screen->player()->playing());
        QVERIFY(m_screen->player()->position().count() >= *stored - 1'000);
    }
}

void TestChannelLibrary::positionIsSavedWhilePaused()
{
    const M3UChannel film = movie(u"Film"_s);
    m_screen = makeScreen(PlaylistContentType::movies);
    const QString key = m_screen->playback()->vodResumeKey(film);
    PlaybackController *playback = m_screen->playback();
    // Picked in the grid: it waits paused in the preview, and the periodic save runs anyway.
    QVERIFY(runTask(playback->playChannel(film)).finished);
    QTRY_VERIFY(!m_screen->player()->playing());
    QVERIFY(runTask(m_screen->player()->seek(25s)).succeeded());
    QTRY_VERIFY(m_screen->player()->position() >= 24s);
    const qint64 paused = m_screen->player()->position().count();
    QTRY_COMPARE(storedPosition(key), std::optional(paused));
    QVERIFY(!m_screen->player()->playing());

    // The timer stops at the next start: the old title's value no longer changes.
    QVERIFY(runTask(playback->playChannel(movie(u"Other"_s))).finished);
    const std::optional<qint64> left = storedPosition(key);
    QVERIFY(runTask(m_screen->player()->seek(30s)).succeeded());
    QTRY_VERIFY(storedPosition(m_screen->playback()->vodResumeKey(movie(u"Other"_s))).has_value());
    QCOMPARE(storedPosition(key), left);
}

void TestChannelLibrary::liveChannelsKeepNoPosition()
{
    m_timings.resumeSave = 100ms;
    m_screen = makeScreen(PlaylistContentType::live);
    QVERIFY(runTask(m_screen->playback()->playChannel(live(u"One"_s, u"/s/1.ts"_s))).finished);
    QVERIFY(!m_screen->playback()->activeResumeKey().has_value());
    // Past the point where a movie's position would be kept, and several periods of the save.
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->player()->position() > 6s, 15'000);
    m_screen.reset();
    QCOMPARE(resumeKeys(), QStringList());
}

QTEST_GUILESS_MAIN(TestChannelLibrary)
#include "tst_channellibrary.moc"
