/*
 * Checks how a film's resume position is keyed, saved, read, cleared and carried over from older
 * keys, by running the library's asynchronous functions to their end with runTask on one store
 * inside a temporary folder. init empties that store before each test function and each data row,
 * so no row sees what an earlier one left. setValue and valueOf go to the store directly, which
 * lets a test judge the library by what is stored. Two tests read the file again through a second
 * store, and two put a folder in the file's place to make writes fail.
 */
#include "testsupport.h"

#include "core/apperror.h"
#include "library/preferencesstore.h"
#include "library/resumepositions.h"
#include "library/storekeys.h"
#include "playlist/playlistcache.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::runTask;

namespace {

const QString kPlaylist = u"http://127.0.0.1:8080/get.php?username=u&password=p&type=m3u"_s;

M3UChannel titleOf(const QString &name, const QString &group = u"Action"_s, const QString &tvgId = QString(),
    const QString &url = u"http://127.0.0.1:8080/movie/1.mkv"_s)
{
    // The aggregate's order differs from the parameters': the URL comes second and an empty logo
    // fourth. The name is lower-cased but not trimmed, so " The Film " leaves the trimming to the
    // key function.
    return {name, url, group, QString(), tvgId, name.toLower(), M3UChannelKind::movie};
}

// How a legacy key writes its source text.
enum class Encoding { standard, standardUnpadded, urlSafe, urlSafeUnpadded, notBase64 };

// Takes bytes rather than a QString so that a test can also encode malformed UTF-8.
QString legacyKey(const QByteArray &source, Encoding encoding)
{
    QByteArray text;
    switch (encoding) {
    case Encoding::standard:
        text = source.toBase64();
        break;
    case Encoding::standardUnpadded:
        text = source.toBase64(QByteArray::OmitTrailingEquals);
        break;
    case Encoding::urlSafe:
        text = source.toBase64(QByteArray::Base64UrlEncoding);
        break;
    case Encoding::urlSafeUnpadded:
        text = source.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        break;
    // A source that starts with "A" gives "Q!!": the first digit depends on the first byte alone,
    // and "!" belongs to neither Base64 alphabet.
    case Encoding::notBase64:
        // Sorts where the Base64 of source would, then stops being Base64.
        text = source.toBase64().left(1) + "!!";
        break;
    }
    return QString(storekeys::legacyVodResumePrefix) + QString::fromLatin1(text);
}

} // namespace

// A QList<Encoding> travels through a test data column as a Qt meta type, which needs its element
// type declared. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Encoding)

// Resume keys, the save rule and the migration of keys of earlier versions, on the real
// preferences store in a temporary data folder.
class TestResumePositions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sourceTextRule();
    void sharedKeys_data();
    void sharedKeys();
    void saveThresholds_data();
    void saveThresholds();
    void readAndClear();
    void failedSaveIsSwallowed();

    void legacySource_data();
    void legacySource();
    void migration_data();
    void migration();
    void migrationStopsAtAStoreError();

private:
    void setValue(const QString &key, const QVariant &value);
    [[nodiscard]] QVariant valueOf(const QString &key) const;
    // Makes the store's file unwritable until the guard ends (a folder in its place: the tests
    // may run as root, for whom permissions do not count).
    [[nodiscard]] auto breakTheStoreFile();

    QTemporaryDir m_data;
    PreferencesStore *m_store = nullptr;
};

// The data folder is redirected before the shared store is first asked for, and the path check
// proves that it took effect: init removes every key, which must not happen to a user's own
// preferences. If a check here fails, Qt Test runs none of the tests.
void TestResumePositions::initTestCase()
{
    QVERIFY(m_data.isValid());
    testsupport::useDataFolder(m_data.path());
    m_store = runTask(PreferencesStore::instance()).value.value_or(nullptr);
    QVERIFY(m_store);
    QVERIFY(m_store->filePath().startsWith(m_data.path()));
}

void TestResumePositions::init()
{
    for (const QString &key : m_store->getKeys())
        QVERIFY(runTask(m_store->remove(key)).succeeded());
}

// Only a QString is stored as text; any other value goes in as a 64-bit integer. A failed QVERIFY
// leaves just this helper: the test is marked as failed but its next lines still run.
void TestResumePositions::setValue(const QString &key, const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        QVERIFY(runTask(m_store->setString(key, value.toString())).succeeded());
    else
        QVERIFY(runTask(m_store->setInt(key, value.toLongLong())).succeeded());
}

// An invalid QVariant means that the key is absent. That is checked first because getInt answers
// an absent key with an empty optional, whose value() would throw something other than AppError.
// An AppError from getInt means a value of another type, which is then read as text.
QVariant TestResumePositions::valueOf(const QString &key) const
{
    if (!m_store->getKeys().contains(key))
        return {};
    try {
        return QVariant::fromValue(m_store->getInt(key).value());
    } catch (const AppError &) {
        return m_store->getString(key).value();
    }
}

// The return type is deduced, so this definition has to stand above the tests that call it. The
// guard keeps its own copy of the path and removes the folder when it goes out of scope; the file
// itself is not put back, the next successful write creates it.
auto TestResumePositions::breakTheStoreFile()
{
    const QString path = m_store->filePath();
    QFile::remove(path);
    QDir().mkpath(path);
    return qScopeGuard([path] { QDir(path).removeRecursively(); });
}

void TestResumePositions::sourceTextRule()
{
    // The source text is playlist, guide id, group and trimmed lower-case name, joined by "|". An
    // absent guide id leaves its place empty, hence the "||".
    const M3UChannel film = titleOf(u" The Film "_s);
    const QString source = kPlaylist + u"||Action|the film"_s;
    QCOMPARE(resumepositions::_vodResumeKey(kPlaylist, film), resumepositions::_resumeKeyForSource(source));
    const QString key = resumepositions::_resumeKeyForSource(source);
    QCOMPARE(key, u"zenta_vod_resume_v2_"_s + zentavo::_playlistUrlCacheKey(source));
    QCOMPARE(key.size(), 20 + 16);
    // With a guide id, it sits between the playlist and the group.
    QCOMPARE(resumepositions::_vodResumeKey(kPlaylist, titleOf(u"Film"_s, u"Drama"_s, u"tt01"_s)),
        resumepositions::_resumeKeyForSource(kPlaylist + u"|tt01|Drama|film"_s));
}

// The name counts after trimming and lower-casing, the group and guide id count exactly as
// written, and the stream URL does not count, so a film whose URL changes keeps its position.
void TestResumePositions::sharedKeys_data()
{
    QTest::addColumn<M3UChannel>("a");
    QTest::addColumn<M3UChannel>("b");
    QTest::addColumn<bool>("shared");
    const M3UChannel film = titleOf(u"The Film"_s);
    QTest::newRow("case and surrounding spaces") << film << titleOf(u"  tHE fILM\t"_s) << true;
    QTest::newRow("another stream URL") << film << titleOf(u"The Film"_s, u"Action"_s, {}, u"http://b/2.mkv"_s) << true;
    QTest::newRow("the same title in two groups") << film << titleOf(u"The Film"_s, u"Drama"_s) << false;
    QTest::newRow("group case counts") << film << titleOf(u"The Film"_s, u"action"_s) << false;
    QTest::newRow("inner spaces count") << film << titleOf(u"The  Film"_s) << false;
    QTest::newRow("another guide id") << film << titleOf(u"The Film"_s, u"Action"_s, u"tt02"_s) << false;
}

void TestResumePositions::sharedKeys()
{
    QFETCH(M3UChannel, a);
    QFETCH(M3UChannel, b);
    QFETCH(bool, shared);
    QCOMPARE(resumepositions::_vodResumeKey(kPlaylist, a) == resumepositions::_vodResumeKey(kPlaylist, b), shared);
    // Another playlist never shares.
    QVERIFY(resumepositions::_vodResumeKey(kPlaylist, a) != resumepositions::_vodResumeKey(kPlaylist + u"&x"_s, b));
}

// The rows pin two limits. A position up to and including 5 s changes nothing, even if a value is
// stored. Above that, a position at or past the duration less 20 s removes the key: of 5,400,000
// ms, 5,380,000 removes and 5,379,999 is stored.
void TestResumePositions::saveThresholds_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("after");
    const qint64 ninetyMinutes = 90 * 60 * 1000;
    const QVariant none;
    QTest::newRow("4 s stores nothing") << qint64(4'000) << ninetyMinutes << none << none;
    QTest::newRow("4 s keeps the earlier value")
        << qint64(4'000) << ninetyMinutes << QVariant(30'000) << QVariant(30'000);
    QTest::newRow("5 s is not above 5 s") << qint64(5'000) << ninetyMinutes << QVariant(30'000) << QVariant(30'000);
    QTest::newRow("6 s stores 6000") << qint64(6'000) << ninetyMinutes << none << QVariant(6'000);
    QTest::newRow("6 s replaces a later value")
        << qint64(6'000) << ninetyMinutes << QVariant(30'000) << QVariant(6'000);
    QTest::newRow("10 s before the end of 90 minutes removes")
        << ninetyMinutes - 10'000 << ninetyMinutes << QVariant(30'000) << none;
    QTest::newRow("exactly 20 s before the end removes")
        << ninetyMinutes - 20'000 << ninetyMinutes << QVariant(30'000) << none;
    QTest::newRow("just before the last 20 s stores")
        << ninetyMinutes - 20'001 << ninetyMinutes << none << QVariant(ninetyMinutes - 20'001);
    // A duration of 0 must skip the end rule, or every position would lie past 0 less 20 s and be
    // removed.
    QTest::newRow("unknown duration keeps saving")
        << ninetyMinutes - 10'000 << qint64(0) << QVariant(30'000) << QVariant(ninetyMinutes - 10'000);
    // 15 s less 20 s is below zero, so each position above 5 s already counts as the end.
    QTest::newRow("a title shorter than 20 s counts as watched")
        << qint64(6'000) << qint64(15'000) << QVariant(9'000) << none;
}

void TestResumePositions::saveThresholds()
{
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(QVariant, before);
    QFETCH(QVariant, after);
    const QString key = resumepositions::_vodResumeKey(kPlaylist, titleOf(u"Film"_s));
    if (before.isValid())
        setValue(key, before);
    QVERIFY(runTask(resumepositions::savePosition(key, milliseconds(position), milliseconds(duration))).succeeded());
    // An absent value also converts to 0, so the second comparison is needed to tell it from a
    // stored 0.
    QCOMPARE(valueOf(key).toLongLong(), after.toLongLong());
    QCOMPARE(valueOf(key).isValid(), after.isValid());
    // And on disk: a new store over the same file reads the same.
    PreferencesStore reread(m_store->filePath());
    QVERIFY(runTask(reread.load()).succeeded());
    QCOMPARE(reread.getInt(key), after.isValid() ? std::optional(after.toLongLong()) : std::nullopt);
}

void TestResumePositions::readAndClear()
{
    const QString key = resumepositions::_vodResumeKey(kPlaylist, titleOf(u"Film"_s));
    const auto absent = runTask(resumepositions::readPosition(key));
    QVERIFY(absent.succeeded());
    QCOMPARE(*absent.value, std::nullopt);
    setValue(key, 15'001);
    const auto present = runTask(resumepositions::readPosition(key));
    QVERIFY(present.succeeded());
    QCOMPARE(*present.value, std::optional<qint64>(15'001));
    QVERIFY(runTask(resumepositions::clearPosition(key)).succeeded());
    QVERIFY(!m_store->getKeys().contains(key));
    // A value of another type is a failed read, for the caller to treat as a failed start.
    setValue(key, u"soon"_s);
    QVERIFY(runTask(resumepositions::readPosition(key)).error);
}

// The two saves take different paths to the store: with an unknown duration 60 s is written, while
// 60 s of 70 s lies past the 50 s mark and asks for a removal. Neither failure may reach the
// caller, since a save runs beside playback.
void TestResumePositions::failedSaveIsSwallowed()
{
    const QString key = resumepositions::_vodResumeKey(kPlaylist, titleOf(u"Film"_s));
    const auto restore = breakTheStoreFile();
    QVERIFY(runTask(resumepositions::savePosition(key, 60s, 0ms)).succeeded());
    QVERIFY(runTask(resumepositions::savePosition(key, 60s, 70s)).succeeded());
    // Clearing on request does report the failure.
    QVERIFY(runTask(resumepositions::clearPosition(key)).error);
}

void TestResumePositions::legacySource_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("source"); // empty with error
    QTest::addColumn<bool>("error");
    // "~~~???" encodes to "fn5+Pz8/": both characters that differ between the alphabets.
    const QByteArray text = "http://127.0.0.1/l.m3u?x=~~~???|tt1|Action|the film \xc3\xbc";
    const QString source = QString::fromUtf8(text);
    // Without both characters in the text, the URL-safe rows would equal the standard ones and
    // prove nothing.
    QVERIFY(text.toBase64().contains('+') && text.toBase64().contains('/'));
    QTest::newRow("standard") << QString::fromLatin1(text.toBase64()) << source << false;
    QTest::newRow("standard, no padding")
        << QString::fromLatin1(text.toBase64(QByteArray::OmitTrailingEquals)) << source << false;
    QTest::newRow("URL-safe") << QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding)) << source << false;
    QTest::newRow("URL-safe, no padding")
        << QString::fromLatin1(text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) << source
        << false;
    QTest::newRow("one = of two") << u"QQ="_s << u"A"_s << false;
    QTest::newRow("empty") << QString() << QString() << false;
    // The literal is split because a hex escape takes every hex digit that follows, here the "cd".
    QTest::newRow("malformed UTF-8 replaced") << QString::fromLatin1(QByteArray("ab\xff"
                                                                                "cd\xc3")
                                                                         .toBase64())
                                              << u"ab\uFFFDcd\uFFFD"_s << false;
    QTest::newRow("not the alphabet") << u"QUJD!"_s << QString() << true;
    // QByteArray's default decoding skips characters outside the alphabet, so these rows hold only
    // if the decoder is strict.
    QTest::newRow("a space") << u"QU JD"_s << QString() << true;
    QTest::newRow("a letter beyond ASCII") << u"QUJé"_s << QString() << true;
    QTest::newRow("too much padding") << u"QQ==="_s << QString() << true;
    QTest::newRow("padding inside") << u"QQ==QQ=="_s << QString() << true;
    // "QUJD" is a full group for "ABC"; the fifth digit carries six bits, too few for a byte.
    QTest::newRow("a lone last digit") << u"QUJDR"_s << QString() << true;
}

void TestResumePositions::legacySource()
{
    QFETCH(QString, encoded);
    QFETCH(QString, source);
    QFETCH(bool, error);
    try {
        const QString decoded = resumepositions::legacyResumeSource(encoded);
        QVERIFY2(!error, qPrintable(decoded));
        QCOMPARE(decoded, source);
    } catch (const AppError &failure) {
        QVERIFY2(error, qPrintable(failure.message()));
        // The key encodes the playlist URL, which may hold a password: it stays out of logs.
        QVERIFY(!failure.message().contains(encoded));
    }
}

void TestResumePositions::migration_data()
{
    QTest::addColumn<QList<Encoding>>("encodings");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<int>("stopsAt"); // the first key that stays, or -1
    // Sources that sort in this order once encoded ("Q...", "T...", "W...").
    using E = Encoding;
    // The last value, 1 ms, is below the save rule's 5 s and still moves: migration copies a value
    // as it is.
    QTest::newRow("standard and URL-safe keys move")
        << QList<E> {E::standard, E::urlSafeUnpadded, E::urlSafe} << QVariantList {30'000, 45'000, 1} << -1;
    QTest::newRow("unpadded standard") << QList<E> {E::standardUnpadded} << QVariantList {20'000} << -1;
    QTest::newRow("a text value stops the pass")
        << QList<E> {E::standard, E::urlSafe, E::standard} << QVariantList {30'000, u"30 s"_s, 50'000} << 1;
    QTest::newRow("a first key that is not Base64 stops the pass")
        << QList<E> {E::notBase64, E::urlSafe} << QVariantList {30'000, 40'000} << 0;
    QTest::newRow("a key that is not Base64 stops the pass")
        << QList<E> {E::standard, E::notBase64, E::urlSafe} << QVariantList {30'000, 40'000, 50'000} << 1;
}

void TestResumePositions::migration()
{
    QFETCH(QList<Encoding>, encodings);
    QFETCH(QVariantList, values);
    QFETCH(int, stopsAt);
    const QList<QByteArray> sources {
        kPlaylist.toUtf8().prepend("A") + "||Action|the film",
        "M" + kPlaylist.toUtf8() + "|tt7|Drama|ünïcode",
        "Z" + kPlaylist.toUtf8() + "||Kids|\xff broken",
    };
    QStringList legacy;
    QStringList target;
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        legacy << legacyKey(sources.at(i), encodings.at(i));
        // The third source holds a malformed byte, so its new key is built from text with U+FFFD
        // in that place, as the decoder gives it.
        target << resumepositions::_resumeKeyForSource(QString::fromUtf8(sources.at(i)));
        setValue(legacy.last(), values.at(i));
    }
    // The pass takes keys in sorted order. Only if the list is sorted too does stopsAt, an index
    // into it, divide the moved keys from those that stay.
    QVERIFY(std::is_sorted(legacy.cbegin(), legacy.cend()));
    // A new-form key already there is replaced; other keys are left alone.
    setValue(target.first(), 999);
    const QString unrelated = resumepositions::_resumeKeyForSource(u"other"_s);
    setValue(unrelated, 77'000);
    setValue(storekeys::deviceId, u"ZEN-1234"_s);

    QVERIFY(runTask(resumepositions::_migrateLegacyResumeKeys()).succeeded());

    const int moved = stopsAt < 0 ? int(legacy.size()) : stopsAt;
    for (int i = 0; i < legacy.size(); ++i) {
        if (i < moved) {
            QVERIFY2(!valueOf(legacy.at(i)).isValid(), qPrintable(legacy.at(i)));
            QCOMPARE(valueOf(target.at(i)), values.at(i));
        } else {
            QCOMPARE(valueOf(legacy.at(i)), values.at(i));
            QCOMPARE(valueOf(target.at(i)), i == 0 ? QVariant(999) : QVariant());
        }
    }
    QCOMPARE(valueOf(unrelated), QVariant(77'000));
    QCOMPARE(valueOf(storekeys::deviceId), QVariant(u"ZEN-1234"_s));

    // On disk as in memory.
    PreferencesStore reread(m_store->filePath());
    QVERIFY(runTask(reread.load()).succeeded());
    QCOMPARE(reread.getKeys(), m_store->getKeys());

    // A later start moves the rest once the failing key is fixed.
    if (stopsAt >= 0) {
        QVERIFY(runTask(m_store->remove(legacy.at(stopsAt))).succeeded());
        // The pass can run again after stopping early: the keys behind the removed one move now,
        // and those moved before are not touched.
        QVERIFY(runTask(resumepositions::_migrateLegacyResumeKeys()).succeeded());
        for (int i = stopsAt + 1; i < legacy.size(); ++i) {
            QVERIFY(!valueOf(legacy.at(i)).isValid());
            QCOMPARE(valueOf(target.at(i)), values.at(i));
        }
    }
}

// Shows that the new key is written before the old one is removed: with the file unwritable the
// position survives under its old key, and the same call moves it once the inner scope has ended
// the guard.
void TestResumePositions::migrationStopsAtAStoreError()
{
    const QByteArray source = kPlaylist.toUtf8() + "||Action|the film";
    const QString legacy = legacyKey(source, Encoding::urlSafeUnpadded);
    setValue(legacy, 30'000);
    {
        const auto restore = breakTheStoreFile();
        QVERIFY(runTask(resumepositions::_migrateLegacyResumeKeys()).succeeded());
        // The write of the new key failed: the old key stays for the next start.
        QCOMPARE(valueOf(legacy), QVariant(30'000));
    }
    QVERIFY(runTask(resumepositions::_migrateLegacyResumeKeys()).succeeded());
    QVERIFY(!valueOf(legacy).isValid());
    QCOMPARE(valueOf(resumepositions::_resumeKeyForSource(QString::fromUtf8(source))), QVariant(30'000));
}

QTEST_GUILESS_MAIN(TestResumePositions)
#include "tst_resumepositions.moc"
