#include "folderevents.h"
#include "smallfilesystem.h"
#include "storagecontent.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include "core/notice.h"
#include "core/savefailurenotice.h"
#include "device/startuppreference.h"
#include "guide/guidesources.h"
#include "guide/programmeguide.h"
#include "library/librarystore.h"
#include "library/preferencesstore.h"
#include "library/securestore.h"
#include "library/securestorefile.h"
#include "library/storekeys.h"
#include "playlist/m3uparser.h"
#include "playlist/playlistcache.h"
#include "playlist/playlistdownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;

namespace {

QString g_mountProblem; // why this run cannot mount file systems of its own

constexpr zentavo::PlaylistDownloadLimits kPlaylistLimits {5s, 5s};
constexpr zentavo::GuideDownloadLimits kGuideLimits {5s, 5s};

using storagecontent::guide;
using storagecontent::playlist;

LibraryEntry favorite(const QString &name)
{
    return {{librarymember::playlistName, u"List"_s}, {librarymember::playlistUrl, u"http://lists.example/l.m3u"_s},
        {librarymember::channelName, name}, {librarymember::channelUrl, u"http://streams.example/live/1.ts"_s},
        {librarymember::logo, u""_s}, {librarymember::group, u"News"_s}, {librarymember::tvgId, name},
        {librarymember::contentType, u"live"_s}, {librarymember::updatedAt, u"2026-01-10T12:00:00.000"_s}};
}

// Every file below folder, by path relative to it, with its bytes.
using Snapshot = QMap<QString, QByteArray>;

Snapshot snapshot(const QString &folder)
{
    Snapshot files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(folder).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
    }
    return files;
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

} // namespace

// The player's stores, caches and guide index on a real file system that fills up or turns
// read-only: a small tmpfs mounted by the test in a mount namespace of its own. Whatever was
// stored before stays, byte for byte, and the user hears of it once.
class TestStorageFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullDiskLosesNothing();
    void readOnlyFolderLosesNothing();
    void killDuringWritesLosesNothing();
    // Last: it is the one test of the process-wide preferences store.
    void settingSwitchOnAFullDiskIsToldOnce();

private:
    [[nodiscard]] QString folder() const { return m_fs->path() + u"/Zentavo"_s; }
    [[nodiscard]] QString url(const char *path) const { return m_server.url(QString::fromLatin1(path)).toString(); }
    // The server's playlist and guide of generation.
    void serve(int generation);
    // Stores generation's values everywhere the player keeps something.
    void storeEverything(int generation);
    // Dates the guide copy's last confirmation a day back, so that the next refresh asks the server.
    void ageGuideCopy()
    {
        setModified(
            zentavo::_guideCacheFile(url("/guide.xml")) + u".validators"_s, QDateTime::currentDateTime().addDays(-1));
    }
    // Tries to store generation's values everywhere; ok: every attempt should succeed.
    void tryToStoreEverything(int generation, bool ok);
    // What generation stored is what the player reads.
    void readsEverything(int generation);

    std::unique_ptr<testsupport::SmallFilesystem> m_fs;
    TestHttpServer m_server;
    QDateTime m_now;
    QStringList m_notices;
};

void TestStorageFaults::initTestCase()
{
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(u"this system allows no mount namespace: "_s + g_mountProblem));
    m_fs = std::make_unique<testsupport::SmallFilesystem>(2 * 1024 * 1024);
    QVERIFY2(m_fs->error().isEmpty(), qPrintable(m_fs->error()));
    QCOMPARE(testsupport::useDataFolder(m_fs->path()), folder());
    QVERIFY(m_server.listen());
    m_now = QDateTime::currentDateTimeUtc();
    connect(Notice::instance(), &Notice::changed, this, [this] {
        if (Notice::instance()->shown())
            m_notices.append(Notice::instance()->text());
    });
}

void TestStorageFaults::init()
{
    QVERIFY(m_fs->unfill());
    QVERIFY(m_fs->setReadOnly(false));
    QDir(folder()).removeRecursively();
    m_notices.clear();
    zentavo::noticeSettingsSaved();
}

void TestStorageFaults::cleanup()
{
    m_fs->unfill();
    m_fs->setReadOnly(false);
    m_server.closeAllConnections();
}

void TestStorageFaults::serve(int generation)
{
    m_server.setResponse("/list.m3u", TestHttpServer::Response::withBody(playlist(generation)));
    TestHttpServer::Response guideAnswer = TestHttpServer::Response::withBody(guide(generation, m_now));
    guideAnswer.headers = {{"ETag", "\"g" + QByteArray::number(generation) + "\""}};
    m_server.setResponse("/guide.xml", guideAnswer);
}

void TestStorageFaults::storeEverything(int generation)
{
    serve(generation);
    tryToStoreEverything(generation, true);
    readsEverything(generation);
}

void TestStorageFaults::tryToStoreEverything(int generation, bool ok)
{
    const QString number = QString::number(generation);
    PreferencesStore preferences(PreferencesStore::defaultFilePath());
    QVERIFY(testsupport::runTask(preferences.load(), 5s).succeeded());
    const auto saved = testsupport::runTask(preferences.setString(storekeys::deviceId, u"device-"_s + number), 5s);
    QVERIFY(saved.finished);
    QCOMPARE(saved.succeeded(), ok);

    const SecureStore secure;
    const auto written = testsupport::runTask(secure.write(storekeys::deviceToken, u"token-"_s + number), 5s);
    QVERIFY(written.finished);
    QCOMPARE(written.succeeded(), ok);
    const LibraryStore library;
    QVERIFY(testsupport::runTask(library.toggleFavorite(favorite(u"Favorite "_s + number)), 5s).succeeded());

    const auto fetched = testsupport::runTask(zentavo::fetchM3UChannels(url("/list.m3u"), {}, kPlaylistLimits), 10s);
    QVERIFY(fetched.finished);
    QCOMPARE(fetched.succeeded(), ok);
    if (!ok)
        QVERIFY2(fetched.error->startsWith(u"Could not save the playlist: "_s), qPrintable(*fetched.error));

    // The copy is stale (ageGuideCopy()): the server sends a new one.
    const QString guideUrl = url("/guide.xml");
    const auto refreshed = testsupport::runTask(zentavo::refreshGuide(guideUrl, kGuideLimits), 10s);
    QVERIFY(refreshed.succeeded());
    QCOMPARE(*refreshed.value, ok);

    // The index of a later day: the one there is too old to serve, so a new one is built.
    const M3UChannelList channels = M3UParser::parse(playlist(generation), url("/list.m3u"));
    const QStringList files = zentavo::cachedGuideFiles({guideUrl});
    QCOMPARE(files.size(), 1);
    const auto built = loadProgrammeGuide(channels, files, zentavo::_guideIndexFolder(), m_now.addDays(generation - 1));
    QVERIFY(built);
    QCOMPARE(built->isEmpty(), !ok);
}

void TestStorageFaults::readsEverything(int generation)
{
    const QString number = QString::number(generation);
    PreferencesStore preferences(PreferencesStore::defaultFilePath());
    QVERIFY(testsupport::runTask(preferences.load(), 5s).succeeded());
    QCOMPARE(preferences.getString(storekeys::deviceId), u"device-"_s + number);
    const auto token = testsupport::runTask(SecureStore().read(storekeys::deviceToken), 5s);
    QVERIFY(token.succeeded());
    QCOMPARE(*token.value, u"token-"_s + number);
    const auto favorites = testsupport::runTask(LibraryStore().favorites(), 5s);
    QVERIFY(favorites.succeeded());
    QVERIFY(!favorites.value->isEmpty());
    QCOMPARE(libraryEntryText(favorites.value->first(), librarymember::channelName), u"Favorite "_s + number);

    const auto cached = testsupport::runTask(
        zentavo::_parsePlaylistInBackground(zentavo::_playlistCacheFile(url("/list.m3u")), {}), 5s);
    QVERIFY(cached.succeeded());
    QVERIFY(cached.value->has_value());
    QCOMPARE((*cached.value)->at(0).channelName, u"Channel 0 gen "_s + number);

    const QStringList files = zentavo::cachedGuideFiles({url("/guide.xml")});
    QCOMPARE(files.size(), 1);
    QFile copy(files.first());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), guide(generation, m_now));
    const M3UChannelList channels = M3UParser::parse(playlist(generation), url("/list.m3u"));
    const auto read = loadProgrammeGuide(channels, files, zentavo::_guideIndexFolder(), m_now.addDays(generation - 1));
    const auto onAir = read->programmeAt(channels.at(3), m_now);
    QVERIFY(onAir);
    QCOMPARE(onAir->title, u"Show "_s + number);
    QCOMPARE(onAir->description, u"About generation "_s + number);
}

void TestStorageFaults::fullDiskLosesNothing()
{
    storeEverything(1);
    const Snapshot stored = snapshot(folder());
    QVERIFY(stored.size() >= 7);
    serve(2);
    ageGuideCopy();

    QVERIFY(m_fs->fill());
    tryToStoreEverything(2, false);
    QCOMPARE(snapshot(folder()), stored);
    QCOMPARE(m_notices, QStringList {u"Could not save your settings: the disk is full."_s});

    // The server confirms the copy: only the validators would change, and cannot.
    TestHttpServer::Response confirmed;
    confirmed.status = 304;
    m_server.setResponse("/guide.xml", confirmed);
    ageGuideCopy();
    const auto refreshed = testsupport::runTask(zentavo::refreshGuide(url("/guide.xml"), kGuideLimits), 10s);
    QVERIFY(refreshed.succeeded());
    QCOMPARE(snapshot(folder()), stored);

    // Once there is room again, what was stored is read back and new values are kept.
    QVERIFY(m_fs->unfill());
    readsEverything(1);
    serve(3);
    ageGuideCopy();
    tryToStoreEverything(3, true);
    readsEverything(3);
    QCOMPARE(m_notices.size(), 1);
}

void TestStorageFaults::readOnlyFolderLosesNothing()
{
    storeEverything(1);
    const Snapshot stored = snapshot(folder());
    serve(2);
    ageGuideCopy();

    QVERIFY(m_fs->setReadOnly(true));
    // A start from the read-only folder finds everything.
    readsEverything(1);
    const auto cached = testsupport::runTask(zentavo::loadCachedM3UChannels(url("/list.m3u")), 5s);
    QVERIFY(cached.succeeded());
    QCOMPARE(cached.value->size(), 20);
    tryToStoreEverything(2, false);
    QCOMPARE(snapshot(folder()), stored);
    QCOMPARE(m_notices, QStringList {u"Could not save your settings: Read-only file system."_s});

    QVERIFY(m_fs->setReadOnly(false));
    readsEverything(1);
}

void TestStorageFaults::killDuringWritesLosesNothing()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString folder = data.path() + u"/Zentavo"_s;
    const QString writer = QCoreApplication::applicationDirPath() + u"/storagewriter"_s;
    QVERIFY(QFileInfo::exists(writer));
    QVERIFY(QDir().mkpath(folder));

    // The kill follows a file-system event in the folder within microseconds, so it lands inside
    // the writer's file writes rather than between them. Which event it follows changes from run
    // to run.
    testsupport::FolderEvents events(folder);
    QVERIFY(events.isValid());
    const auto generationOf = [](const QByteArray &content, const auto &make, int last) {
        for (int generation : {last, last + 1}) {
            if (content == make(generation))
                return generation;
        }
        return -1;
    };

    constexpr int kRuns = 15;
    int confirmed = 0;
    for (int run = 0; run < kRuns; ++run) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_DATA_HOME"_s, data.path());
        process.setProcessEnvironment(environment);
        process.start(writer, {QString::number(confirmed + 1), QString::number(m_now.toSecsSinceEpoch())});
        QVERIFY(process.waitForStarted(5000));
        QStringList urls;
        int last = confirmed;
        const auto readLines = [&process, &urls, &last] {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("url "))
                    urls = QString::fromUtf8(line.mid(4)).split(u' ');
                else if (line.startsWith("saved "))
                    last = line.mid(6).toInt();
            }
        };
        // Every run starts from one generation confirmed everywhere.
        QElapsedTimer waited;
        waited.start();
        while (last == confirmed && waited.elapsed() < 10'000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            readLines();
        }
        QVERIFY2(last > confirmed, process.readAllStandardError().constData());
        QCOMPARE(urls.size(), 2);
        events.drain();
        events.waitFor(1 + QRandomGenerator::global()->bounded(40), 5s);
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(5000));
        readLines();
        const QString where = u"run %1, confirmed %2"_s.arg(run).arg(last);

        // Each file holds one whole generation: the last confirmed or the next.
        const QString secureFile = folder + u"/secure-store.json"_s;
        const securestorefile::Read token = securestorefile::read(secureFile, u"Zentavo"_s, storekeys::deviceToken);
        QVERIFY2(token.error.isEmpty(), qPrintable(where + u": "_s + token.error));
        QVERIFY2(token.value == u"token-%1"_s.arg(last) || token.value == u"token-%1"_s.arg(last + 1),
            qPrintable(where + u": "_s + token.value.value_or(u"nothing"_s)));
        const securestorefile::Read favorites = securestorefile::read(secureFile, u"Zentavo"_s, storekeys::favorites);
        QVERIFY2(favorites.value == storagecontent::payload(last, 200'000)
                || favorites.value == storagecontent::payload(last + 1, 200'000),
            qPrintable(where));

        // The writer's files are named as this process names its own, in the writer's folder.
        const auto inFolder = [&folder](const QString &path) { return folder + u'/' + QFileInfo(path).fileName(); };
        QFile cached(inFolder(zentavo::_playlistCacheFile(urls[0])));
        QVERIFY2(cached.open(QIODevice::ReadOnly), qPrintable(where));
        const QByteArray playlistText = cached.readAll();
        QVERIFY2(generationOf(playlistText, storagecontent::playlist, last) > 0, qPrintable(where));
        QFile copy(inFolder(zentavo::_guideCacheFile(urls[1])));
        QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(where));
        const int guideGeneration = generationOf(
            copy.readAll(), [this](int generation) { return guide(generation, m_now); }, last);
        QVERIFY2(guideGeneration > 0, qPrintable(where));
        QFile validators(copy.fileName() + u".validators"_s);
        QVERIFY2(validators.open(QIODevice::ReadOnly), qPrintable(where));
        const QByteArray etag = QJsonDocument::fromJson(validators.readAll())[u"etag"_s].toString().toLatin1();
        QVERIFY2(etag == storagecontent::etag(last) || etag == storagecontent::etag(last + 1),
            qPrintable(where + u": "_s + QString::fromLatin1(etag)));

        // The index shows the guide copy: reused when whole and current, else built again.
        const M3UChannelList channels = M3UParser::parse(QString::fromUtf8(playlistText), urls[0]);
        const auto read = loadProgrammeGuide(channels, {copy.fileName()}, folder, m_now);
        const auto onAir = read->programmeAt(channels.at(0), m_now);
        QVERIFY2(onAir, qPrintable(where));
        QCOMPARE(onAir->title, u"Show %1"_s.arg(guideGeneration));
        confirmed = last;
    }
}

// The startup switch saves through the process-wide store, whose failure the settings notice
// tells already: the switch adds no second notice of its own.
void TestStorageFaults::settingSwitchOnAFullDiskIsToldOnce()
{
    QVERIFY(m_fs->fill());
    StartupPreference preference;
    QSignalSpy saveEnded(&preference, &StartupPreference::saveEnded);
    preference.setEnabled(!preference.enabled());
    QVERIFY(saveEnded.wait(5000));
    QCOMPARE(m_notices, QStringList {u"Could not save your settings: the disk is full."_s});
}

int main(int argc, char *argv[])
{
    // While the process has one thread.
    g_mountProblem = testsupport::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    TestStorageFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storagefaults.moc"

