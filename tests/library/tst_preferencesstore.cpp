/*
 * Checks the preferences store from outside: values are set through coroutine tasks, then read
 * back from memory, from a second store on the same file, or from the raw JSON. Tests run those
 * tasks through testsupport::runTask with a time limit, and some hold several tasks back first so
 * that their changes fall into one turn of the event loop. A store has to be loaded before it
 * accepts writes, so most tests get theirs from loaded(). Their files share one temporary folder,
 * emptied before each test function and data row, while the shared instance has a second folder
 * that lasts the whole run. The final test kills a separate writer process and inspects what it
 * left behind.
 */
#include "folderevents.h"
#include "testsupport.h"

#include "library/preferencesstore.h"
#include "library/storekeys.h"

#include <QCoreApplication>
#include <QDir>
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

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// non-empty content also proves that the file is there.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content but does not create missing folders. The file is closed on return, so
// a store can read it straight away. A failed check here marks the test as failed but returns only
// from this helper, not from its caller.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

// The preferences store on real files in a temporary folder, including a writer process that is
// killed in the middle of its writes.
class TestPreferencesStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function, and again before each row of a data-driven
    // one, so no row sees the file of the row before.
    void init();

    void storeKeysAreFixed();
    void sharedInstanceRetriesAFailedLoad();

    void typedValues();
    void wrongTypeIsAnError_data();
    void wrongTypeIsAnError();
    void valuesSurviveARestart();
    void writesOfOneTurnShareOneFileWrite();
    void fileIsJsonOfTheValues();
    void loadsOnlyPreferencesFiles_data();
    void loadsOnlyPreferencesFiles();
    void failedWriteKeepsMemoryAndReports();
    void writingBeforeLoadingIsRefused();

    void crashMidWriteLeavesOldOrNewFile();

private:
    [[nodiscard]] QString path(const QString &name) const { return m_dir.filePath(name); }
    // Gives a store that has finished loading, or null after logging the reason, so callers check
    // the pointer before using it. A file that does not exist is no failure: it loads as a store
    // without keys.
    static std::unique_ptr<PreferencesStore> loaded(const QString &file);

    // Emptied by init(), unlike m_data, which keeps its content between tests because the shared
    // instance's file lives there.
    QTemporaryDir m_dir;
    QTemporaryDir m_data;
};

void TestPreferencesStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_data.isValid());
    // Has to happen before a test asks for the default file path, which is expected to lie inside
    // this temporary folder.
    testsupport::useDataFolder(m_data.path());
}

void TestPreferencesStore::init()
{
    QDir(m_dir.path()).removeRecursively();
    // removeRecursively() deletes the folder itself along with its content, so it has to be made
    // again.
    QVERIFY(QDir().mkpath(m_dir.path()));
}

std::unique_ptr<PreferencesStore> TestPreferencesStore::loaded(const QString &file)
{
    auto store = std::make_unique<PreferencesStore>(file);
    const auto outcome = testsupport::runTask(store->load(), 5s);
    // An outcome that neither succeeded nor carries an error is reported as a time-out.
    if (!outcome.succeeded())
        qWarning("load failed: %s", qPrintable(outcome.error.value_or(u"time-out"_s)));
    return outcome.succeeded() ? std::move(store) : nullptr;
}

// Saved values are found again by these exact keys, so a renamed key, or one moved to the other
// store, would cut existing users off from their data. Keys, order and store are therefore spelled
// out here instead of being taken from the header.
void TestPreferencesStore::storeKeysAreFixed()
{
    using storekeys::Store;
    const QList<std::pair<QString, Store>> expected {
        {u"zenta_device_token"_s, Store::secure},
        {u"zenta_favorites_v1"_s, Store::secure},
        {u"zenta_recent_v1"_s, Store::secure},
        {u"zenta_last_activity"_s, Store::secure},
        {u"zenta_device_id"_s, Store::preferences},
        {u"zenta_pairing_code"_s, Store::preferences},
        {u"zenta_pairing_expires_at"_s, Store::preferences},
        {u"zenta_open_last_activity"_s, Store::preferences},
        {u"zenta_vod_resume_v2_"_s, Store::preferences},
        {u"zenta_vod_resume_"_s, Store::preferences},
    };
    // Checked before the loop, because a failed comparison ends the test and so keeps the index
    // within both lists.
    QCOMPARE(qsizetype(storekeys::all.size()), expected.size());
    for (size_t i = 0; i < storekeys::all.size(); ++i) {
        QCOMPARE(QString(storekeys::all[i].key), expected[qsizetype(i)].first);
        QVERIFY(storekeys::all[i].store == expected[qsizetype(i)].second);
        // A trailing underscore marks a prefix: "zenta_vod_resume_v2_" is completed with more text
        // for each entry, while "zenta_device_id" is used as it stands.
        QCOMPARE(storekeys::all[i].isPrefix, QString(storekeys::all[i].key).endsWith(u'_'));
    }
    QCOMPARE(QString(storekeys::deviceToken), u"zenta_device_token"_s);
    QCOMPARE(QString(storekeys::vodResumePrefix), u"zenta_vod_resume_v2_"_s);
}

// Takes the shared instance through three stages: a load that fails, a load that succeeds after
// the cause is gone, and a later request answered from memory. A failure that was remembered would
// make the second stage fail.
void TestPreferencesStore::sharedInstanceRetriesAFailedLoad()
{
    const QString file = PreferencesStore::defaultFilePath();
    QCOMPARE(file, m_data.path() + u"/Zentavo/preferences.json"_s);
    // A folder where the file should be: the file cannot be read.
    QVERIFY(QDir().mkpath(file));
    const auto failed = testsupport::runTask(PreferencesStore::instance(), 5s);
    QVERIFY(failed.finished);
    QVERIFY(failed.error);
    QVERIFY2(failed.error->startsWith(u"Could not read the preferences: "_s), qPrintable(*failed.error));

    // The folder occupies the file's name, so it has to go before the file can be written.
    QVERIFY(QDir(file).removeRecursively());
    writeFile(file, R"({"zenta_device_id": "dev-1"})");
    // Two requests in the same turn share the one load.
    auto firstRequest = PreferencesStore::instance();
    auto secondRequest = PreferencesStore::instance();
    const auto first = testsupport::runTask(std::move(firstRequest), 5s);
    const auto second = testsupport::runTask(std::move(secondRequest), 5s);
    QVERIFY(first.succeeded());
    QVERIFY(second.succeeded());
    // Compares the pointers themselves: both requests must give the same store, not two stores
    // with equal content.
    QCOMPARE(*first.value, *second.value);
    QCOMPARE((*first.value)->getString(storekeys::deviceId), u"dev-1"_s);

    // Once loaded, the file is not read again.
    QVERIFY(QFile::remove(file));
    const auto third = testsupport::runTask(PreferencesStore::instance(), 5s);
    QVERIFY(third.succeeded());
    QCOMPARE(*third.value, *first.value);
    QCOMPARE((*third.value)->getString(storekeys::deviceId), u"dev-1"_s);
}

void TestPreferencesStore::typedValues()
{
    const auto store = loaded(path(u"typed.json"_s));
    QVERIFY(store);
    QCOMPARE(store->getKeys(), QStringList());
    QCOMPARE(store->getString(u"absent"_s), std::nullopt);
    QCOMPARE(store->getInt(u"absent"_s), std::nullopt);
    QCOMPARE(store->getBool(u"absent"_s), std::nullopt);

    // Every write is visible at once, before it reaches the disk.
    auto a = store->setString(u"text"_s, u"Grüße ✓"_s);
    auto b = store->setInt(u"number"_s, 9'007'199'254'740'993); // 2^53 + 1: no double holds it
    auto c = store->setBool(u"flag"_s, false);
    auto d = store->setInt(u"negative"_s, -42);
    QCOMPARE(store->getString(u"text"_s), u"Grüße ✓"_s);
    // A detour through double would round this to 9'007'199'254'740'992, one less than was stored.
    QCOMPARE(store->getInt(u"number"_s), 9'007'199'254'740'993);
    QCOMPARE(store->getBool(u"flag"_s), false);
    QCOMPARE(store->getInt(u"negative"_s), -42);
    const QStringList keys = store->getKeys();
    // The keys come back sorted, not in the order they were set, which was text, number, flag,
    // negative.
    QCOMPARE(keys, (QStringList {u"flag"_s, u"negative"_s, u"number"_s, u"text"_s}));
    // A value may change type.
    auto e = store->setString(u"flag"_s, u"yes"_s);
    QCOMPARE(store->getString(u"flag"_s), u"yes"_s);
    auto f = store->remove(u"negative"_s);
    QCOMPARE(store->getInt(u"negative"_s), std::nullopt);
    QCOMPARE(keys.size(), 4); // the snapshot taken before did not change
    // Four keys less the removed "negative". Setting "flag" to a text replaced its value and added
    // no second entry.
    QCOMPARE(store->getKeys().size(), 3);
    for (auto *task : {&a, &b, &c, &d, &e, &f})
        QVERIFY(testsupport::runTask(std::move(*task), 5s).succeeded());
}

// Each row stores a value of one JSON type and reads it with the getter of another. Nothing is
// converted, even where it looks harmless: "12" is no number and 1 is no yes.
void TestPreferencesStore::wrongTypeIsAnError_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("read"); // string, int or bool
    QTest::newRow("text read as number") << QByteArray(R"({"k": "12"})") << u"int"_s;
    QTest::newRow("text read as yes/no") << QByteArray(R"({"k": "true"})") << u"bool"_s;
    QTest::newRow("number read as text") << QByteArray(R"({"k": 12})") << u"string"_s;
    QTest::newRow("number read as yes/no") << QByteArray(R"({"k": 1})") << u"bool"_s;
    QTest::newRow("yes/no read as text") << QByteArray(R"({"k": true})") << u"string"_s;
    QTest::newRow("yes/no read as number") << QByteArray(R"({"k": false})") << u"int"_s;
}

void TestPreferencesStore::wrongTypeIsAnError()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, read);
    writeFile(path(u"types.json"_s), json);
    const auto store = loaded(path(u"types.json"_s));
    QVERIFY(store);
    try {
        if (read == u"string"_s)
            (void)store->getString(u"k"_s);
        else if (read == u"int"_s)
            (void)store->getInt(u"k"_s);
        else
            (void)store->getBool(u"k"_s);
        // Reached when the getter returns instead of throwing. The error comes directly from the
        // call, not through a task.
        QFAIL("no error");
    } catch (const std::exception &error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"The preference k is not "_s), error.what());
    }
}

void TestPreferencesStore::valuesSurviveARestart()
{
    // Neither folder exists yet, so loading has to cope with that and the first save has to create
    // both.
    const QString file = path(u"sub/folder/restart.json"_s);
    {
        const auto store = loaded(file);
        QVERIFY(store);
        auto a = store->setString(storekeys::deviceId, u"device 7"_s);
        auto b = store->setBool(storekeys::openLastActivity, true);
        auto c = store->setInt(QString(storekeys::vodResumePrefix) + u"0123456789abcdef_x"_s, 61'000);
        auto d = store->setString(u"gone"_s, u"soon"_s);
        QVERIFY(testsupport::runTask(std::move(a), 5s).succeeded());
        QVERIFY(testsupport::runTask(std::move(b), 5s).succeeded());
        QVERIFY(testsupport::runTask(std::move(c), 5s).succeeded());
        QVERIFY(testsupport::runTask(std::move(d), 5s).succeeded());
        // Runs after "gone" has reached the disk, so the removal must itself be saved, or the key
        // would come back with the next store.
        QVERIFY(testsupport::runTask(store->remove(u"gone"_s), 5s).succeeded());
    }
    // The first store is destroyed by now, so these values can only come from the file.
    const auto again = loaded(file);
    QVERIFY(again);
    QCOMPARE(again->getString(storekeys::deviceId), u"device 7"_s);
    QCOMPARE(again->getBool(storekeys::openLastActivity), true);
    QCOMPARE(again->getInt(QString(storekeys::vodResumePrefix) + u"0123456789abcdef_x"_s), 61'000);
    QCOMPARE(again->getKeys().size(), 3);
    // Nothing but the file itself is left in the folder.
    QCOMPARE(QDir(path(u"sub/folder"_s)).entryList(QDir::Files | QDir::Hidden), QStringList {u"restart.json"_s});
}

void TestPreferencesStore::writesOfOneTurnShareOneFileWrite()
{
    const QString file = path(u"turn.json"_s);
    const auto store = loaded(file);
    QVERIFY(store);
    int writes = 0;
    // Counts finished file writes, whereas the tasks below report on single changes.
    connect(store.get(), &PreferencesStore::saveEnded, this, [&writes] { ++writes; });
    std::vector<QCoro::Task<>> saves;
    for (int i = 0; i < 50; ++i)
        saves.push_back(store->setInt(u"k%1"_s.arg(i), i));
    for (QCoro::Task<> &save : saves)
        QVERIFY(testsupport::runTask(std::move(save), 5s).succeeded());
    // All 50 changes were made before the event loop got a turn, so one write carries them and
    // completes every task.
    QCOMPARE(writes, 1);
    // A change made while a write runs gets a write of its own, after it.
    auto first = store->setString(u"order"_s, u"first"_s);
    QCoreApplication::processEvents(); // the write of "first" starts
    // Without the turn above, "first" and "second" would be saved together and the count below
    // would end at 2 instead of 3.
    auto second = store->setString(u"order"_s, u"second"_s);
    QVERIFY(testsupport::runTask(std::move(first), 5s).succeeded());
    QVERIFY(testsupport::runTask(std::move(second), 5s).succeeded());
    QCOMPARE(writes, 3);
    const auto reread = loaded(file);
    QVERIFY(reread);
    QCOMPARE(reread->getString(u"order"_s), u"second"_s);
    QCOMPARE(reread->getInt(u"k49"_s), 49);
}

void TestPreferencesStore::fileIsJsonOfTheValues()
{
    const QString file = path(u"format.json"_s);
    const auto store = loaded(file);
    QVERIFY(store);
    auto a = store->setString(u"s"_s, u"v"_s);
    auto b = store->setInt(u"i"_s, 5);
    auto c = store->setBool(u"b"_s, true);
    // Awaited in a different order than they were started: no task depends on another being
    // awaited first.
    QVERIFY(testsupport::runTask(std::move(c), 5s).succeeded());
    QVERIFY(testsupport::runTask(std::move(a), 5s).succeeded());
    QVERIFY(testsupport::runTask(std::move(b), 5s).succeeded());
    const QJsonObject object = QJsonDocument::fromJson(contentOf(file)).object();
    QCOMPARE(object.size(), 3);
    QCOMPARE(object[u"s"_s], QJsonValue(u"v"_s));
    QCOMPARE(object[u"i"_s], QJsonValue(5));
    QCOMPARE(object[u"b"_s], QJsonValue(true));
}

void TestPreferencesStore::loadsOnlyPreferencesFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::newRow("empty object") << QByteArray("{}") << true;
    // What counts is the value, not the spelling: 3.0 is whole and loads, while 1.5 in a later row
    // is refused.
    QTest::newRow("whole number written as 3.0") << QByteArray(R"({"n": 3.0})") << true;
    QTest::newRow("not json") << QByteArray("zenta_device_id=1") << false;
    QTest::newRow("truncated") << QByteArray(R"({"zenta_device_id": "a)") << false;
    // An empty file is refused although a missing one loads, so a file that lost its content is
    // not mistaken for a first start.
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("array") << QByteArray("[]") << false;
    QTest::newRow("fraction") << QByteArray(R"({"n": 1.5})") << false;
    QTest::newRow("null") << QByteArray(R"({"n": null})") << false;
    QTest::newRow("nested object") << QByteArray(R"({"n": {}})") << false;
}

void TestPreferencesStore::loadsOnlyPreferencesFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    const QString file = path(u"load.json"_s);
    writeFile(file, content);
    PreferencesStore store(file);
    const auto outcome = testsupport::runTask(store.load(), 5s);
    // Separates a load that reported failure from one that ran out of time, since neither counts
    // as succeeded.
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.succeeded(), loads);
    QCOMPARE(store.isLoaded(), loads);
    if (!loads) {
        QVERIFY2(outcome.error->startsWith(u"Could not read the preferences: "_s), qPrintable(*outcome.error));
        QCOMPARE(contentOf(file), content); // a file it cannot read is left as it is
    }
}

void TestPreferencesStore::failedWriteKeepsMemoryAndReports()
{
    // The file's folder is a file, so nothing can be written there.
    writeFile(path(u"blocked"_s), "not a folder");
    const auto store = loaded(path(u"blocked/prefs.json"_s));
    // Loading still works here, as there is simply no file to read. The trouble starts with the
    // first write.
    QVERIFY(store);
    const auto outcome = testsupport::runTask(store->setString(u"k"_s, u"v"_s), 5s);
    QVERIFY(outcome.finished);
    QVERIFY(outcome.error);
    QVERIFY2(outcome.error->startsWith(u"Could not save the preferences: "_s), qPrintable(*outcome.error));
    QCOMPARE(store->getString(u"k"_s), u"v"_s);
    // The next write tries again, and succeeds once the way is clear.
    QVERIFY(QFile::remove(path(u"blocked"_s)));
    QVERIFY(testsupport::runTask(store->setInt(u"n"_s, 1), 5s).succeeded());
    const auto reread = loaded(path(u"blocked/prefs.json"_s));
    QVERIFY(reread);
    // Only "n" was set after the failure, yet "k" is in the file too: a save writes all values in
    // memory, so it makes up for the one that failed.
    QCOMPARE(reread->getString(u"k"_s), u"v"_s);
}

// Before loading, the store does not know what the file holds. Saving then would replace it with
// "k" alone and lose "keep", so the change must reach neither memory nor disk.
void TestPreferencesStore::writingBeforeLoadingIsRefused()
{
    const QString file = path(u"unloaded.json"_s);
    writeFile(file, R"({"keep": "me"})");
    PreferencesStore store(file);
    const auto outcome = testsupport::runTask(store.setString(u"k"_s, u"v"_s), 5s);
    QVERIFY(outcome.error);
    QCOMPARE(store.getString(u"k"_s), std::nullopt);
    QCOMPARE(contentOf(file), QByteArray(R"({"keep": "me"})"));
}

// Kills the writer 40 times at varying moments and checks that the file is complete each time. The
// writer prints "saved N" for a finished generation, and its file carries that number along with a
// payload and a flag derived from it, so a mix of two generations would show.
void TestPreferencesStore::crashMidWriteLeavesOldOrNewFile()
{
    const QString folder = path(u"crash"_s);
    const QString file = folder + u"/prefs.json"_s;
    QVERIFY(QDir().mkpath(folder));
    const QString writer = QCoreApplication::applicationDirPath() + u"/prefswriter"_s;
    QVERIFY(QFileInfo::exists(writer));

    // The kill follows a file-system event in the folder (a file changed, closed or renamed
    // into place) within microseconds, so it lands inside the writer's file writes rather than
    // between them. Which event it follows changes from run to run.
    testsupport::FolderEvents events(folder);
    QVERIFY(events.isValid());

    constexpr int kRuns = 40;
    constexpr int kPayload = 300'000;
    qint64 confirmed = 0;
    for (int run = 0; run < kRuns; ++run) {
        QProcess process;
        process.start(writer, {file, QString::number(kPayload)});
        QVERIFY(process.waitForStarted(5000));
        // Let it confirm one generation, so every run starts from a known file.
        qint64 last = confirmed;
        QElapsedTimer waited;
        waited.start();
        // Ends with the first new confirmation, after ten seconds, or when the writer exits by
        // itself. The check after the loop fails in the last two cases and shows the writer's
        // error output.
        while (last == confirmed && waited.elapsed() < 10'000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                QVERIFY2(line.startsWith("saved "), line.constData());
                last = line.mid(6).toLongLong();
            }
        }
        QVERIFY2(last > confirmed, process.readAllStandardError().constData());
        events.drain();
        // bounded(8) gives 0 to 7, so the kill waits for 1 to 8 events.
        events.waitFor(1 + QRandomGenerator::global()->bounded(8), 5s);
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(5000));
        // Confirmations printed between the wait and the kill are still in the pipe. Leaving them
        // unread would make last too low and the comparison below too strict.
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("saved "))
                last = line.mid(6).toLongLong();
        }

        // The file parses and holds one whole generation: the last confirmed or the next.
        const QJsonDocument document = QJsonDocument::fromJson(contentOf(file));
        QVERIFY2(document.isObject(), qPrintable(u"run %1"_s.arg(run)));
        const QJsonObject object = document.object();
        const qint64 generation = object[u"generation"_s].toInteger();
        // The next generation is allowed because the kill can fall between replacing the file and
        // printing the confirmation. With 7 confirmed last, the file may hold 7 or 8, but not 6.
        QVERIFY2(generation == last || generation == last + 1,
            qPrintable(u"run %1: file %2, confirmed %3"_s.arg(run).arg(generation).arg(last)));
        const QString digits = QString::number(generation);
        // The payload repeats the generation's digits to just over kPayload characters. For
        // generation 12 that is 300'000 / 2 + 1 = 150'001 repeats, or 300'002 characters.
        QCOMPARE(object[u"payload"_s].toString(), digits.repeated(kPayload / int(digits.size()) + 1));
        QCOMPARE(object[u"even"_s].toBool(), generation % 2 == 0);
        // Taken from the file, not from the last confirmation: the next run has to report a number
        // above what is already on disk.
        confirmed = generation;
    }
}

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferencesstore.moc"
