/*
 * Checks how LibraryStore keeps favorites and recents, going through its public operations and
 * comparing the answers, the resulting order and the raw text in the secure store. Tests use one
 * m_library over one m_secure, and init() resets both lists when a keyring runs, so a case starts
 * from lists it knows. The mode in ZENTAVO_TEST_KEYRING picks the cases: those that need a keyring
 * skip without one, the persistence case at the end skips with one, and the two on FlakyStore run
 * in either mode. Operations are coroutines, which runTask drives to their end within a time
 * limit.
 */
#include "testsupport.h"

#include "core/apperror.h"
#include "library/librarystore.h"
#include "library/storekeys.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;

namespace {

// Part of an entry's identity: movedStreamIsTheSameFavorite swaps it for another address and
// expects a different title.
const QString kPlaylist = u"http://127.0.0.1:8080/list.m3u"_s;

// Entries built with the same name and guide id count as the same title whatever their url, so
// tests vary the url to tell copies of one title apart. The fixed updatedAt keeps the stored JSON
// predictable.
LibraryEntry entryOf(
    const QString &name, const QString &url = u"http://127.0.0.1:8080/s/1.ts"_s, const QString &tvgId = QString())
{
    LibraryEntry entry;
    entry.insert(librarymember::playlistName, u"Mine"_s);
    entry.insert(librarymember::playlistUrl, kPlaylist);
    entry.insert(librarymember::channelName, name);
    entry.insert(librarymember::channelUrl, url);
    entry.insert(librarymember::logo, QString());
    entry.insert(librarymember::group, u"G"_s);
    entry.insert(librarymember::tvgId, tvgId);
    entry.insert(librarymember::contentType, u"live"_s);
    entry.insert(librarymember::updatedAt, u"2025-03-01T20:15:07.123"_s);
    return entry;
}

// Keeps order and duplicates, which the comparisons rely on. An entry without a channel name gives
// an empty string instead of being left out.
QStringList namesOf(const QList<LibraryEntry> &list)
{
    QStringList out;
    for (const LibraryEntry &entry : list)
        out << entry.value(librarymember::channelName).toString();
    return out;
}

// A store whose reads and writes can be made to fail, for faults a real keyring will not
// produce on demand (one that answers writes but not reads).
struct FlakyStore {
    // The raw stored texts by key. Tests plant and inspect them here directly, past the
    // LibraryStore under test.
    QHash<QString, QString> values;
    bool readsFail = false;
    bool writesFail = false;
    // Counts attempts, failed ones included, so 0 proves that no write was even tried.
    int writes = 0;

    // Both functions capture this, so the FlakyStore has to outlive the LibraryStore built on
    // them; the tests declare it first. The fail switches are read at each call and can be flipped
    // while the library is in use.
    LibraryStore::Backend backend()
    {
        return {
            [this](QString key) -> QCoro::Task<std::optional<QString>> {
                if (readsFail)
                    throw AppError(u"the keyring is locked"_s);
                // A key that was never written is an empty optional, not an error, so the library
                // can tell "nothing stored yet" from "cannot be read".
                co_return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
            },
            [this](QString key, QString value) -> QCoro::Task<> {
                ++writes;
                if (writesFail)
                    throw AppError(u"the keyring is locked"_s);
                values.insert(key, value);
                co_return;
            },
        };
    }
};

} // namespace

// The favorites and recents on a real Secret Service (gnome-keyring on a private session bus),
// and on a bus without one, where the secure store keeps them in its file; with-keyring.sh sets
// up either. Faults a real keyring cannot be
// made to show run on a store that fails on demand.
class TestLibraryStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void toggleTwiceLeavesTheFavorites();
    void movedStreamIsTheSameFavorite();
    void favoritesKeepTheNewestHundred();
    void recentsKeepTheNewestTwelve();
    void quickOperationsLoseNoUpdate();
    void listsAreStoredAsJsonArrays();
    void storedValues_data();
    void storedValues();

    void unreadableStoreIsNotOverwritten();
    void failedWriteStillAnswersTheNewState();
    void withoutKeyringTheListsStillPersist();

private:
    [[nodiscard]] bool keyringRuns() const { return m_mode == "running"; }
    [[nodiscard]] std::optional<QString> stored(const QString &key) const;
    void store(const QString &key, const QString &text);
    [[nodiscard]] QStringList favoriteNames() const;
    [[nodiscard]] QStringList recentNames() const;

    QByteArray m_mode;
    SecureStore m_secure {u"Zentavo test"_s};
    // Built from m_secure, so it has to stay declared after it: members are initialised in
    // declaration order.
    LibraryStore m_library {m_secure};
};

// A failure here keeps QtTest from running the cases. The HOME check stops a run outside the
// temporary folder before anything is written to a user's own data.
void TestLibraryStore::initTestCase()
{
    m_mode = qgetenv("ZENTAVO_TEST_KEYRING");
    QVERIFY2(m_mode == "running" || m_mode == "none", "run through with-keyring.sh");
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
}

// QtTest calls this before each case and each data row, so entries left by one do not reach the
// next. Without a keyring nothing is cleared.
void TestLibraryStore::init()
{
    if (!keyringRuns())
        return;
    store(storekeys::favorites, QString());
    store(storekeys::recent, QString());
}

// Reads past the LibraryStore to show the exact text. A failed read and a missing key both come
// back as an empty optional.
std::optional<QString> TestLibraryStore::stored(const QString &key) const
{
    const auto read = runTask(m_secure.read(key), 10s);
    return read.succeeded() ? *read.value : std::nullopt;
}

// Plants text the LibraryStore itself would not write, such as broken JSON.
void TestLibraryStore::store(const QString &key, const QString &text)
{
    QVERIFY(runTask(m_secure.write(key, text), 10s).succeeded());
}

// A read that fails or runs out of time gives an empty list here, so a comparison with expected
// names then fails instead of crashing.
QStringList TestLibraryStore::favoriteNames() const
{
    return namesOf(runTask(m_library.favorites(), 10s).value.value_or(QList<LibraryEntry>()));
}

QStringList TestLibraryStore::recentNames() const
{
    return namesOf(runTask(m_library.recent(), 10s).value.value_or(QList<LibraryEntry>()));
}

void TestLibraryStore::toggleTwiceLeavesTheFavorites()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    // B is stored twice under one key (an older version may have left that).
    const QList<LibraryEntry> before {entryOf(u"A"_s), entryOf(u"B"_s), entryOf(u"C"_s), entryOf(u"B"_s, u"old"_s)};
    // Written as a whole list because toggling cannot produce the duplicate: a second toggle of B
    // would remove the first.
    QVERIFY(runTask(m_library.write(storekeys::favorites, before), 10s).succeeded());

    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"D"_s)), 10s).value, std::optional(true));
    // The new favorite goes to the front, and toggling D leaves both B entries alone.
    QCOMPARE(favoriteNames(), (QStringList {u"D"_s, u"A"_s, u"B"_s, u"C"_s, u"B"_s}));
    QCOMPARE(runTask(m_library.isFavorite(entryOf(u"D"_s)), 10s).value, std::optional(true));
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"D"_s)), 10s).value, std::optional(false));
    QCOMPARE(favoriteNames(), (QStringList {u"A"_s, u"B"_s, u"C"_s, u"B"_s}));
    QCOMPARE(runTask(m_library.isFavorite(entryOf(u"D"_s)), 10s).value, std::optional(false));

    // Removing takes every entry of the key and keeps the order of the rest; adding it back
    // puts it first.
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"B"_s)), 10s).value, std::optional(false));
    // Both B entries are gone although their urls differ, since the url is not part of the key.
    QCOMPARE(favoriteNames(), (QStringList {u"A"_s, u"C"_s}));
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"B"_s)), 10s).value, std::optional(true));
    // B comes back once, not twice.
    QCOMPARE(favoriteNames(), (QStringList {u"B"_s, u"A"_s, u"C"_s}));
}

void TestLibraryStore::movedStreamIsTheSameFavorite()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    // The identity is playlist url, name and guide id. The checks below change the stream url,
    // then the guide id, then the playlist url, and only the first change keeps the favorite.
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"News"_s, u"http://a/1.ts"_s, u"news.uk"_s)), 10s).value,
        std::optional(true));
    // The playlist moved the channel to another server: still the same favorite.
    const LibraryEntry moved = entryOf(u"News"_s, u"http://b/9.ts"_s, u"news.uk"_s);
    QCOMPARE(runTask(m_library.isFavorite(moved), 10s).value, std::optional(true));
    // The same name with another guide id, or in another playlist, is another title.
    QCOMPARE(runTask(m_library.isFavorite(entryOf(u"News"_s, u"http://a/1.ts"_s, u"news.us"_s)), 10s).value,
        std::optional(false));
    // Copied from moved, so the playlist url is the one part of the key that differs.
    LibraryEntry otherPlaylist = moved;
    otherPlaylist.insert(librarymember::playlistUrl, u"http://127.0.0.1:8080/other.m3u"_s);
    QCOMPARE(runTask(m_library.isFavorite(otherPlaylist), 10s).value, std::optional(false));
    // Toggling the moved entry removes the favorite.
    QCOMPARE(runTask(m_library.toggleFavorite(moved), 10s).value, std::optional(false));
    QCOMPARE(favoriteNames(), QStringList());
}

void TestLibraryStore::favoritesKeepTheNewestHundred()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    QList<LibraryEntry> hundred;
    for (int i = 0; i < 100; ++i)
        hundred << entryOf(u"F%1"_s.arg(i));
    // Fills the list to its limit with one write instead of a hundred toggles.
    QVERIFY(runTask(m_library.write(storekeys::favorites, hundred), 10s).succeeded());
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"New"_s)), 10s).value, std::optional(true));
    const QStringList names = favoriteNames();
    QCOMPARE(names.size(), 100);
    QCOMPARE(names.first(), u"New"_s);
    // F0 to F99 plus New at the head make 101 entries; the one cut is F99, at the tail.
    QCOMPARE(names.last(), u"F98"_s);
}

void TestLibraryStore::recentsKeepTheNewestTwelve()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    for (int i = 1; i <= 12; ++i)
        QVERIFY(runTask(m_library.addRecent(entryOf(u"R%1"_s.arg(i))), 10s).succeeded());
    // Newest first: R12 was added last and leads, R1 was added first and is next to go.
    QCOMPARE(recentNames().size(), 12);
    QCOMPARE(recentNames().first(), u"R12"_s);
    QCOMPARE(recentNames().last(), u"R1"_s);

    // A 13th drops the oldest.
    QVERIFY(runTask(m_library.addRecent(entryOf(u"R13"_s)), 10s).succeeded());
    QStringList names = recentNames();
    QCOMPARE(names.size(), 12);
    QCOMPARE(names.first(), u"R13"_s);
    QCOMPARE(names.last(), u"R2"_s);

    // One already present moves to the head with its new values, and the count stays.
    QVERIFY(runTask(m_library.addRecent(entryOf(u"R5"_s, u"http://moved/5.ts"_s)), 10s).succeeded());
    const QList<LibraryEntry> recents = runTask(m_library.recent(), 10s).value.value();
    names = namesOf(recents);
    QCOMPARE(names.size(), 12);
    QCOMPARE(names.first(), u"R5"_s);
    QCOMPARE(names.count(u"R5"_s), 1);
    // The entry was matched in spite of its new url, and the stored one was replaced, not just
    // moved up.
    QCOMPARE(recents.first().value(librarymember::channelUrl).toString(), u"http://moved/5.ts"_s);
    QCOMPARE(names.at(1), u"R13"_s);
    QCOMPARE(names.last(), u"R2"_s);
}

void TestLibraryStore::quickOperationsLoseNoUpdate()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    // Started back to back, none awaited before the next: each sees the one before it.
    std::vector<QCoro::Task<bool>> toggles;
    // A QCoro task starts running when it is created, so these are under way before any is
    // awaited. Traced in order, the list goes A; B A; C B A; then the second toggle of A leaves C
    // B.
    toggles.push_back(m_library.toggleFavorite(entryOf(u"A"_s)));
    toggles.push_back(m_library.toggleFavorite(entryOf(u"B"_s)));
    toggles.push_back(m_library.toggleFavorite(entryOf(u"C"_s)));
    toggles.push_back(m_library.toggleFavorite(entryOf(u"A"_s)));
    // Queued behind the four toggles, so it has to see B already added.
    QCoro::Task<bool> bIsFavorite = m_library.isFavorite(entryOf(u"B"_s));
    std::vector<QCoro::Task<>> recents;
    for (int i = 1; i <= 5; ++i)
        recents.push_back(m_library.addRecent(entryOf(u"R%1"_s.arg(i))));

    const std::vector<bool> answers {true, true, true, false};
    // Tasks can only be moved, so each is handed over to runTask and not used again.
    for (size_t i = 0; i < toggles.size(); ++i)
        QCOMPARE(runTask(std::move(toggles[i]), 20s).value, std::optional(bool(answers[i])));
    QCOMPARE(runTask(std::move(bIsFavorite), 20s).value, std::optional(true));
    for (QCoro::Task<> &recent : recents)
        QVERIFY(runTask(std::move(recent), 20s).succeeded());
    QCOMPARE(favoriteNames(), (QStringList {u"C"_s, u"B"_s}));
    QCOMPARE(recentNames(), (QStringList {u"R5"_s, u"R4"_s, u"R3"_s, u"R2"_s, u"R1"_s}));

    // A store object dropped while its operation runs: the operation still ends.
    QCoro::Task<bool> orphan = LibraryStore(m_secure).toggleFavorite(entryOf(u"D"_s));
    QCOMPARE(runTask(std::move(orphan), 20s).value, std::optional(true));
    // D stands before the earlier C and B, so the orphaned toggle read the current list and wrote
    // it back in full.
    QCOMPARE(favoriteNames(), (QStringList {u"D"_s, u"C"_s, u"B"_s}));
}

void TestLibraryStore::listsAreStoredAsJsonArrays()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    // Quotes and a non-ASCII character make the comparison cover JSON escaping and the UTF-8
    // conversion.
    const LibraryEntry a = entryOf(u"A \"quoted\" ✓"_s);
    QCOMPARE(runTask(m_library.toggleFavorite(a), 10s).value, std::optional(true));
    QVERIFY(runTask(m_library.addRecent(a), 10s).succeeded());
    const QString expected = u"["_s + QString::fromUtf8(libraryEntryJson(a)) + u"]"_s;
    QCOMPARE(stored(storekeys::favorites), std::optional(expected));
    QCOMPARE(stored(storekeys::recent), std::optional(expected));
    // The members in their fixed order.
    QVERIFY(expected.startsWith(u"[{\"playlistName\":\"Mine\",\"playlistUrl\":"_s));
    // The time is still the one entryOf set: neither toggling nor adding to the recents stamps the
    // entry anew.
    QVERIFY(expected.endsWith(u"\"contentType\":\"live\",\"updatedAt\":\"2025-03-01T20:15:07.123\"}]"_s));
}

void TestLibraryStore::storedValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty text") << u""_s << QStringList();
    QTest::newRow("empty array") << u"[]"_s << QStringList();
    QTest::newRow("not JSON") << u"{not json"_s << QStringList();
    // One complete object before the cut is not salvaged; text that does not parse as a whole
    // gives no entries.
    QTest::newRow("cut short") << u"[{\"channelName\":\"A\"}"_s << QStringList();
    QTest::newRow("an object instead of an array") << u"{\"channelName\":\"A\"}"_s << QStringList();
    QTest::newRow("a bare text") << u"\"A\""_s << QStringList();
    // The nested array is skipped with its content, so N does not show up.
    QTest::newRow("elements that are not objects are skipped")
        << u"[1,\"x\",null,[{\"channelName\":\"N\"}],{\"channelName\":\"A\"},true,{\"channelName\":\"B\"}]"_s
        << QStringList {u"A"_s, u"B"_s};
    // The empty object at the end stays as an entry without a name, hence the second, empty name.
    QTest::newRow("members of other types are kept")
        << u"[{\"channelName\":\"A\",\"playlistUrl\":7,\"tvgId\":null,\"updatedAt\":{}},{}]"_s
        << QStringList {u"A"_s, QString()};
}

void TestLibraryStore::storedValues()
{
    if (!keyringRuns())
        QSKIP("needs the keyring");
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    // Both lists get the same text, so one set of expectations covers both.
    for (const QLatin1StringView key : {storekeys::favorites, storekeys::recent})
        store(key, text);
    QCOMPARE(favoriteNames(), names);
    QCOMPARE(recentNames(), names);
    QCOMPARE(runTask(m_library.isFavorite(entryOf(u"Z"_s)), 10s).value, std::optional(false));

    // The next write replaces what could not be used and keeps what could.
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"Z"_s)), 10s).value, std::optional(true));
    QVERIFY(runTask(m_library.addRecent(entryOf(u"Z"_s)), 10s).succeeded());
    // For the row with skipped elements this is Z, A, B; for the one that is not JSON it is Z
    // alone.
    const QStringList after = QStringList {u"Z"_s} + names;
    QCOMPARE(favoriteNames(), after);
    QCOMPARE(recentNames(), after);
    const QJsonDocument written = QJsonDocument::fromJson(stored(storekeys::favorites).value_or(QString()).toUtf8());
    QVERIFY(written.isArray());
    // Counts the raw array, because reading through the library would hide leftovers: seven
    // elements with two objects among them become three with Z.
    QCOMPARE(written.array().size(), after.size());
}

void TestLibraryStore::unreadableStoreIsNotOverwritten()
{
    FlakyStore flaky;
    const QString favorites = QString::fromUtf8(libraryListJson({entryOf(u"A"_s), entryOf(u"B"_s)}));
    flaky.values.insert(storekeys::favorites, favorites);
    flaky.values.insert(storekeys::recent, favorites);
    flaky.readsFail = true;
    const LibraryStore library(flaky.backend());

    // A failed read is answered as an empty list, not passed on as an error.
    QCOMPARE(runTask(library.favorites(), 10s).value, std::optional(QList<LibraryEntry>()));
    QCOMPARE(runTask(library.isFavorite(entryOf(u"A"_s)), 10s).value, std::optional(false));
    // Nothing known to change: the answer is what the caller asked for, the store is left as
    // it is rather than replaced by a list of one.
    QCOMPARE(runTask(library.toggleFavorite(entryOf(u"C"_s)), 10s).value, std::optional(true));
    QVERIFY(runTask(library.addRecent(entryOf(u"C"_s)), 10s).succeeded());
    // Neither the toggle nor the recent got as far as a write.
    QCOMPARE(flaky.writes, 0);
    QCOMPARE(flaky.values.value(storekeys::favorites), favorites);
    QCOMPARE(flaky.values.value(storekeys::recent), favorites);

    // Readable again: everything is still there.
    flaky.readsFail = false;
    QCOMPARE(namesOf(runTask(library.favorites(), 10s).value.value()), (QStringList {u"A"_s, u"B"_s}));
    QCOMPARE(runTask(library.toggleFavorite(entryOf(u"C"_s)), 10s).value, std::optional(true));
    // The toggle made while the store was locked left no trace, so this one adds C and answers
    // true instead of removing it.
    QCOMPARE(namesOf(runTask(library.favorites(), 10s).value.value()), (QStringList {u"C"_s, u"A"_s, u"B"_s}));
}

void TestLibraryStore::failedWriteStillAnswersTheNewState()
{
    FlakyStore flaky;
    flaky.writesFail = true;
    const LibraryStore library(flaky.backend());
    QCOMPARE(runTask(library.toggleFavorite(entryOf(u"A"_s)), 10s).value, std::optional(true));
    QVERIFY(runTask(library.addRecent(entryOf(u"A"_s)), 10s).succeeded());
    QVERIFY(runTask(library.write(storekeys::favorites, {entryOf(u"A"_s)}), 10s).succeeded());
    // One attempt each from the toggle, the recent and the direct write, all of which ended
    // without an error for the caller.
    QCOMPARE(flaky.writes, 3);
    // The answer comes from the store, not from a remembered state, so the toggle that was not
    // saved is not seen.
    QCOMPARE(runTask(library.isFavorite(entryOf(u"A"_s)), 10s).value, std::optional(false));
    // A failure leaves the line of operations moving.
    flaky.writesFail = false;
    // True again, because the earlier A was never stored; had it been, this toggle would remove
    // it.
    QCOMPARE(runTask(library.toggleFavorite(entryOf(u"A"_s)), 10s).value, std::optional(true));
    QCOMPARE(runTask(library.isFavorite(entryOf(u"A"_s)), 10s).value, std::optional(true));
}

void TestLibraryStore::withoutKeyringTheListsStillPersist()
{
    if (keyringRuns())
        QSKIP("needs a bus without a keyring");
    // A TV box without a keyring keeps its favorites and recents all the same.
    QCOMPARE(runTask(m_library.favorites(), 20s).value, std::optional(QList<LibraryEntry>()));
    QCOMPARE(runTask(m_library.toggleFavorite(entryOf(u"A"_s)), 20s).value, std::optional(true));
    QVERIFY(runTask(m_library.addRecent(entryOf(u"B"_s)), 20s).succeeded());
    // A second secure store of the same name with its own library stands for the next program
    // start: what they return has to come from storage, not from the memory of m_library.
    const SecureStore nextStart(u"Zentavo test"_s);
    const LibraryStore library(nextStart);
    QCOMPARE(namesOf(runTask(library.favorites(), 20s).value.value_or(QList<LibraryEntry>())), QStringList {u"A"_s});
    QCOMPARE(namesOf(runTask(library.recent(), 20s).value.value_or(QList<LibraryEntry>())), QStringList {u"B"_s});
    QCOMPARE(runTask(library.isFavorite(entryOf(u"A"_s)), 20s).value, std::optional(true));
}

// Needs no display: the tasks need an event loop, which QCoreApplication provides.
QTEST_GUILESS_MAIN(TestLibraryStore)
#include "tst_librarystore.moc"
