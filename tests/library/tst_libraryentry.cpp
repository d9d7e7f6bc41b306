/*
 * Checks the library entry as a plain value, with no store behind it. The slots whose names end in
 * _data fill tables, and Qt Test runs the slot of the matching name once per row. The merge rows
 * are written in a "Name@url" shorthand: entryOf expands it into entries, mergeLibraryEntry works
 * on them, and describe turns the result back into text that can be compared. The JSON test
 * instead builds one rich entry by hand and follows it through the entry, list and single-member
 * functions.
 */
#include "library/libraryentry.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kPlaylist = u"http://127.0.0.1:8080/list.m3u"_s;

// "Name" or "Name@url": an entry of kPlaylist without guide id, streamed from url (default 1).
LibraryEntry entryOf(const QString &description)
{
    // split gives at least one part, so at(0) is valid even for an empty description. "B@2"
    // becomes name B with url 2, while plain "B" falls back to url 1.
    const QStringList parts = description.split(u'@');
    return LibraryEntry {
        {u"playlistUrl"_s, kPlaylist},
        {u"channelName"_s, parts.at(0)},
        {u"channelUrl"_s, parts.value(1, u"1"_s)},
        {u"tvgId"_s, u""_s},
    };
}

// The reverse of entryOf, in list order. It shows name and url alone, so a merge that changed
// another member would not be noticed by the rows.
QStringList describe(const QList<LibraryEntry> &list)
{
    QStringList out;
    for (const LibraryEntry &entry : list)
        out << entry.value(u"channelName"_s).toString() + u'@' + entry.value(u"channelUrl"_s).toString();
    return out;
}

// names("R", 3) gives R0@1, R1@1, R2@1. Lists run from newest to oldest, so the highest number is
// the oldest entry.
QStringList names(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << u"%1%2@1"_s.arg(prefix).arg(i);
    return out;
}

QList<LibraryEntry> entriesOf(const QStringList &descriptions)
{
    QList<LibraryEntry> out;
    for (const QString &description : descriptions)
        out << entryOf(description);
    return out;
}

} // namespace

// The library entry as a value: its key, the merge of lists, its JSON text and its time stamp.
class TestLibraryEntry : public QObject {
    Q_OBJECT

private slots:
    void entryKey_data();
    void entryKey();
    void merge_data();
    void merge();
    void jsonText();
    void entryTime_data();
    void entryTime();
};

void TestLibraryEntry::entryKey_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");
    QTest::newRow("playlist, guide id, name")
        << QByteArray(R"({"playlistUrl":"http://p/l.m3u","tvgId":"bbc1","channelName":"BBC One","channelUrl":"x"})")
        << u"http://p/l.m3u|bbc1|BBC One"_s;
    // An empty guide id leaves a gap between the bars, whereas a missing one, as in the next row,
    // is spelled null.
    QTest::newRow("no guide id") << QByteArray(R"({"playlistUrl":"u","tvgId":"","channelName":"A"})") << u"u||A"_s;
    QTest::newRow("missing members read null") << QByteArray(R"({"channelName":"A"})") << u"null|null|A"_s;
    QTest::newRow("empty entry") << QByteArray("{}") << u"null|null|null"_s;
    // An explicit JSON null gives the same key text as a missing member.
    QTest::newRow("members of other types as JSON")
        << QByteArray(R"({"playlistUrl":5,"tvgId":true,"channelName":null})") << u"5|true|null"_s;
    QTest::newRow("nested values") << QByteArray(R"({"playlistUrl":[1],"tvgId":{"a":"b"},"channelName":"A"})")
                                   << u"[1]|{\"a\":\"b\"}|A"_s;
    QTest::newRow("other members do not count")
        << QByteArray(R"({"playlistUrl":"u","tvgId":"t","channelName":"A","channelUrl":"moved","logo":"l",)"
                      R"("group":"g","contentType":"live","updatedAt":"2025-03-01T20:15:07.123"})")
        << u"u|t|A"_s;
}

void TestLibraryEntry::entryKey()
{
    // Malformed JSON in a row would not be reported here: fromJson then gives a null document,
    // whose object is empty, and the key would be that of "{}".
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    QCOMPARE(libraryEntryKey(QJsonDocument::fromJson(json).object()), key);
}

void TestLibraryEntry::merge_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("merged");
    QTest::newRow("new entry first") << QStringList {u"A@1"_s, u"B@1"_s} << u"C@1"_s << 12
                                     << QStringList {u"C@1"_s, u"A@1"_s, u"B@1"_s};
    QTest::newRow("into an empty list") << QStringList() << u"A@1"_s << 12 << QStringList {u"A@1"_s};
    // The url is not part of the key, so B@2 replaces B@1 instead of standing beside it.
    QTest::newRow("present key moves to the head with the new values")
        << QStringList {u"A@1"_s, u"B@1"_s, u"C@1"_s} << u"B@2"_s << 12 << QStringList {u"B@2"_s, u"A@1"_s, u"C@1"_s};
    QTest::newRow("every element of the key goes") << QStringList {u"A@1"_s, u"B@1"_s, u"A@3"_s, u"C@1"_s} << u"A@2"_s
                                                   << 12 << QStringList {u"A@2"_s, u"B@1"_s, u"C@1"_s};
    // R0 to R11 plus N make 13. The expected tail stops at R10, so R11 is the one that falls off.
    QTest::newRow("13th drops the oldest")
        << names(u"R"_s, 12) << u"N@1"_s << 12 << (QStringList {u"N@1"_s} + names(u"R"_s, 11));
    // The old R11 has to go before the limit is applied: 12 - 1 + 1 is 12 again, and R0 to R10
    // stay. Cutting first would lose R10 as well.
    QTest::newRow("full list, present key keeps the count")
        << names(u"R"_s, 12) << u"R11@9"_s << 12 << (QStringList {u"R11@9"_s} + names(u"R"_s, 11));
    QTest::newRow("101st favorite drops the oldest")
        << names(u"F"_s, 100) << u"N@1"_s << 100 << (QStringList {u"N@1"_s} + names(u"F"_s, 99));
    // Twenty stored entries shrink to N plus R0 to R10, so one merge drops nine, not just one.
    QTest::newRow("an over-long stored list is cut")
        << names(u"R"_s, 20) << u"N@1"_s << 12 << (QStringList {u"N@1"_s} + names(u"R"_s, 11));
    // The limit also binds the new entry.
    QTest::newRow("limit 0") << QStringList {u"A@1"_s} << u"B@1"_s << 0 << QStringList();
}

void TestLibraryEntry::merge()
{
    QFETCH(QStringList, list);
    QFETCH(QString, entry);
    QFETCH(int, limit);
    QFETCH(QStringList, merged);
    const QList<LibraryEntry> before = entriesOf(list);
    QCOMPARE(describe(mergeLibraryEntry(before, entryOf(entry), limit)), merged);
    QCOMPARE(describe(before), list); // a new list; the old one is left alone
}

void TestLibraryEntry::jsonText()
{
    // Inserted in another order, with a member a later version might add.
    LibraryEntry entry;
    // QJsonObject sorts its members by name, so the order wanted below cannot come from the
    // object. The nine known members have a fixed order, and unknown ones follow: aExtra, then
    // zExtra.
    entry.insert(u"zExtra"_s, 1);
    entry.insert(u"aExtra"_s, u"x"_s);
    entry.insert(u"updatedAt"_s, u"2025-03-01T20:15:07.123456"_s);
    entry.insert(u"contentType"_s, u"movies"_s);
    entry.insert(u"tvgId"_s, u""_s);
    entry.insert(u"group"_s, u"Action / \"Best\""_s);
    entry.insert(u"logo"_s, u""_s);
    entry.insert(u"channelUrl"_s, u"http://s/film.mkv"_s);
    entry.insert(u"channelName"_s, u"Ä Film ✓"_s);
    entry.insert(u"playlistUrl"_s, u"http://p/l.m3u"_s);
    entry.insert(u"playlistName"_s, u"Mine"_s);
    const QByteArray json = libraryEntryJson(entry);
    QCOMPARE(json,
        QByteArray(R"({"playlistName":"Mine","playlistUrl":"http://p/l.m3u","channelName":"Ä Film ✓",)"
                   R"("channelUrl":"http://s/film.mkv","logo":"","group":"Action / \"Best\"","tvgId":"",)"
                   R"("contentType":"movies","updatedAt":"2025-03-01T20:15:07.123456","aExtra":"x","zExtra":1})"));
    // Comparing objects ignores member order, so this checks that no value was lost or altered.
    QCOMPARE(QJsonDocument::fromJson(json).object(), entry);

    // Missing members are left out, not written empty.
    QCOMPARE(libraryEntryJson(LibraryEntry {{u"channelName"_s, u"A"_s}}), QByteArray(R"({"channelName":"A"})"));
    QCOMPARE(libraryEntryJson(LibraryEntry()), QByteArray("{}"));

    const QList<LibraryEntry> list {entry, LibraryEntry {{u"channelName"_s, u"B"_s}}};
    const QByteArray listJson = libraryListJson(list);
    // The list must contain the entry's own text byte for byte, not a version in the sorted order
    // of QJsonDocument.
    QVERIFY(listJson.startsWith("[" + json + ","));
    const QJsonArray array = QJsonDocument::fromJson(listJson).array();
    QCOMPARE(array.size(), 2);
    QCOMPARE(array.at(0).toObject(), entry);
    QCOMPARE(libraryListJson({}), QByteArray("[]"));

    QCOMPARE(libraryEntryText(entry, librarymember::channelName), std::optional(u"Ä Film ✓"_s));
    // An empty member counts as present, unlike a missing one, which gives nullopt below.
    QCOMPARE(libraryEntryText(entry, librarymember::tvgId), std::optional(QString()));
    // A number is not turned into text here, although the key does spell out such values.
    QCOMPARE(libraryEntryText(LibraryEntry {{u"channelName"_s, 5}}, librarymember::channelName), std::nullopt);
    QCOMPARE(libraryEntryText(LibraryEntry(), librarymember::channelName), std::nullopt);
}

void TestLibraryEntry::entryTime_data()
{
    QTest::addColumn<QDateTime>("local");
    // QTime stops at milliseconds, so the microseconds below that, 0 to 999, need their own
    // column.
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("text");
    const QDate day(2025, 3, 1);
    QTest::newRow("with microseconds") << QDateTime(day, QTime(20, 15, 7, 123)) << 456
                                       << u"2025-03-01T20:15:07.123456"_s;
    // The fraction has three digits when the microseconds are zero and six otherwise.
    QTest::newRow("no microseconds") << QDateTime(day, QTime(20, 15, 7, 123)) << 0 << u"2025-03-01T20:15:07.123"_s;
    QTest::newRow("whole second") << QDateTime(day, QTime(20, 15, 7)) << 0 << u"2025-03-01T20:15:07.000"_s;
    QTest::newRow("one microsecond") << QDateTime(day, QTime(20, 15, 7)) << 1 << u"2025-03-01T20:15:07.000001"_s;
    QTest::newRow("small hours, padded") << QDateTime(QDate(2025, 1, 5), QTime(9, 5, 3, 10)) << 20
                                         << u"2025-01-05T09:05:03.010020"_s;
    // The text must not round up into 2025.
    QTest::newRow("last microsecond of a year")
        << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999)) << 999 << u"2024-12-31T23:59:59.999999"_s;
}

void TestLibraryEntry::entryTime()
{
    QFETCH(QDateTime, local);
    QFETCH(int, micros);
    QFETCH(QString, text);
    // The row's time is local time and the expected text is too, so the rows do not depend on the
    // machine's time zone. 123 ms and 456 micros become 123456 microseconds past the second.
    const std::chrono::microseconds since(local.toMSecsSinceEpoch() * 1000 + micros);
    QCOMPARE(libraryEntryTime(std::chrono::system_clock::time_point(since)), text);
}

// Runs with a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestLibraryEntry)
#include "tst_libraryentry.moc"
