/*
 * Builds small XMLTV guides and M3U playlists as text, loads them through loadProgrammeGuide and
 * compares what the resulting guide answers; parseXmltvTime is also checked on its own. The
 * helpers in the anonymous namespace write the XML, the playlist entries and the times, and
 * describe() turns an answer back into a short text to compare. The _data functions hold inputs
 * with their expected answers, and the matching test runs once per row. init() gives each run a
 * new directory, so an index can be reused only between loads inside one run. The cache tests rely
 * on this: they load, alter a file or an argument, and load again.
 */
#include "guide/programmeguide.h"
#include "guide/xmltvtime.h"
#include "playlist/m3uparser.h"

#include "testhttpserver.h"

#include "core/debuglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The time every guide below is loaded at.
const QDateTime kNow = QDateTime(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);

// The body goes in unescaped, so a row can pass entities, CDATA or invalid bytes straight to the
// parser. Rows that need another XML declaration, an internal DTD or broken markup write the whole
// document themselves.
QByteArray tv(const QByteArray &body)
{
    // The DOCTYPE names an external DTD, and the "undeclared entity" row depends on it: in a
    // document without one, an unknown entity is a well-formedness error rather than a warning.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n<tv generator-info-name=\"test\">\n"
        + body + "</tv>\n";
}

QByteArray channel(const QByteArray &id, const QByteArrayList &names = {})
{
    // With no names the element is still written, with an id and nothing to match a playlist name
    // against.
    QByteArray xml = "<channel id=\"" + id + "\">";
    for (const QByteArray &name : names)
        xml += "<display-name lang=\"en\">" + name + "</display-name>";
    return xml + "</channel>\n";
}

// start and stop as XMLTV writes them ("" leaves the attribute out).
QByteArray programme(const QByteArray &channelId, const QByteArray &start, const QByteArray &stop, const QByteArray &title)
{
    QByteArray xml = "<programme start=\"" + start + "\"";
    // An empty stop leaves the attribute out altogether; the guide then has to find the end from
    // the next programme.
    if (!stop.isEmpty())
        xml += " stop=\"" + stop + "\"";
    return xml + " channel=\"" + channelId + "\"><title lang=\"en\">" + title + "</title></programme>\n";
}

// Programmes of 2026-01-10 (UTC): "hhmm".
QByteArray at(const QByteArray &hhmm)
{
    // at("1330") gives "20260110133000 +0000". The text is not checked, so hhmm has to be four
    // digits of a real time.
    return "20260110" + hhmm + "00 +0000";
}

// A time in January 2026; only the day varies, and it defaults to the day that at() writes.
QDateTime utc(int hour, int minute, int day = 10)
{
    return QDateTime(QDate(2026, 1, day), QTime(hour, minute), Qt::UTC);
}

// "hh:mm-hh:mm Title" in UTC, or "-".
QString describe(const std::optional<GuideProgramme> &programme)
{
    // The dash lets a row expect "no programme" as plain text, and no dereference of an empty
    // optional happens below.
    if (!programme)
        return u"-"_s;
    // Times are turned to UTC first, so the text does not depend on the machine's time zone. The
    // date is not part of it: programmes at the same hour on two days look alike here.
    return programme->start.toUTC().toString(u"HH:mm"_s) + u'-' + programme->stop.toUTC().toString(u"HH:mm"_s) + u' '
        + programme->title;
}

const QByteArray kPlaylistHeader = "#EXTM3U\n";

// count programmes of ten minutes on channelId from 2026-01-10 00:00 UTC on, titled prefix + i.
QByteArray programmes(const QByteArray &channelId, int count, const QByteArray &prefix, int from = 0)
{
    // Slot i starts 600 * i seconds after midnight, so slot 100 starts at 16:40 and 300 slots run
    // until 02:00 on 12 January. A slot's stop is the next slot's start, which leaves neither gaps
    // nor overlaps that could change the count kept.
    QByteArray xml;
    const QDateTime start(QDate(2026, 1, 10), QTime(0, 0), Qt::UTC);
    const auto time
        = [&start](int slot) { return start.addSecs(600 * slot).toString(u"yyyyMMddHHmmss"_s).toLatin1() + " +0000"; };
    // from moves both the slot and the number in the title, so two calls with different ranges for
    // one channel do not overlap.
    for (int i = from; i < from + count; ++i)
        xml += programme(channelId, time(i), time(i + 1), prefix + QByteArray::number(i));
    return xml;
}

// One playlist entry with the name used twice: as the text after the comma and, percent-encoded,
// in the stream address. The /live/ path with .ts is what sets it apart from the entry in the "not
// live" row.
QByteArray entry(const QByteArray &attributes, const QByteArray &name)
{
    return "#EXTINF:-1 " + attributes + "," + name + "\nhttp://example.test/live/" + name.toPercentEncoding() + ".ts\n";
}

} // namespace

// The guide library on small guides in real files: times, matching, sources, bad input, the cache.
class TestProgrammeGuide : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() before each test function and again before each data row.
    void init();
    void times_data();
    void times();
    void queries_data();
    void queries();
    void details();
    void entityBombIsRefused_data();
    void entityBombIsRefused();
    void timeWindow();
    void cachedIndexIsReused();
    void indexIsRebuiltWhenItsInputsChange_data();
    void indexIsRebuiltWhenItsInputsChange();
    void damagedIndexIsRebuilt();
    void noGuideFilesGiveAnEmptyGuide();
    void repeatedDetailsAreWrittenOnce();
    void limitsBoundWhatAGuideKeeps_data();
    void limitsBoundWhatAGuideKeeps();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // The defaults are the fixed time and the library's own limits; a test passes others only
    // where they are its subject. Loads within one test share the index directory, so a second
    // load may find what the first one wrote.
    std::shared_ptr<const ProgrammeGuide> load(const M3UChannelList &playlist, const QStringList &files,
        const QDateTime &now = kNow, const zentavo::GuideLimits &limits = {});
    // A folder of its own below the temporary directory keeps the index files apart from the guide
    // files, so the tests that list it see only what the load wrote.
    QString indexDirectory() const { return m_dir->filePath(u"index"_s); }

    // Owns the directory of the current run. Replacing it in init() destroys the previous
    // QTemporaryDir, which removes that directory with the files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProgrammeGuide::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here keeps the test function itself from running.
    QVERIFY(m_dir->isValid());
}

// Writes a file into the run's directory and returns its path. An existing file of that name is
// replaced, which is how a test changes a guide between two loads.
QString TestProgrammeGuide::write(const QString &name, const QByteArray &bytes)
{
    QFile file(m_dir->filePath(name));
    // A test macro would return only from this helper and let the caller go on with a missing
    // file, so a failed write ends the whole run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // The file is flushed and closed when the local QFile goes out of scope, so the caller can
    // read it or compare its size at once.
    return file.fileName();
}

std::shared_ptr<const ProgrammeGuide> TestProgrammeGuide::load(
    const M3UChannelList &playlist, const QStringList &files, const QDateTime &now, const zentavo::GuideLimits &limits)
{
    return loadProgrammeGuide(playlist, files, indexDirectory(), now, limits);
}

void TestProgrammeGuide::times_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: refused

    const QDateTime noon = utc(12, 0);
    QTest::newRow("UTC") << QByteArray("20260110120000 +0000") << noon;
    // The offset is subtracted to reach UTC: 13:00 at +0100 is 12:00.
    QTest::newRow("+0100") << QByteArray("20260110130000 +0100") << noon;
    // A negative offset is added, minutes included: 06:30 plus 5:30 is 12:00.
    QTest::newRow("-0530") << QByteArray("20260110063000 -0530") << noon;
    QTest::newRow("no offset is UTC") << QByteArray("20260110120000") << noon;
    QTest::newRow("offset with colon") << QByteArray("20260110140000 +02:00") << noon;
    QTest::newRow("offset without space") << QByteArray("20260110140000+0200") << noon;
    QTest::newRow("Z") << QByteArray("20260110120000 Z") << noon;
    QTest::newRow("no seconds") << QByteArray("202601101200") << noon;
    // Without a time the day starts at midnight UTC.
    QTest::newRow("date only") << QByteArray("20260110") << utc(0, 0);
    // Taking one hour from 00:30 on 1 January moves the day, the month and the year back.
    QTest::newRow("crosses midnight back") << QByteArray("20260101003000 +0100") << QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::UTC);
    QTest::newRow("leap day") << QByteArray("20240229120000") << QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC);
    // 2025 is not a leap year, so the day does not exist. It has to be refused and not carried
    // over into 1 March.
    QTest::newRow("no leap day") << QByteArray("20250229120000") << QDateTime();
    QTest::newRow("month 13") << QByteArray("20261310120000") << QDateTime();
    // Hours end at 23: 24 is refused and not read as midnight of the next day.
    QTest::newRow("hour 24") << QByteArray("20260110240000") << QDateTime();
    // Thirteen digits leave half a seconds field, so the text is neither the form with seconds nor
    // the one without.
    QTest::newRow("odd digit count") << QByteArray("2026011012000") << QDateTime();
    // A zone name is refused; reading it as UTC would give a wrong time without any sign of it.
    QTest::newRow("offset garbage") << QByteArray("20260110120000 CET") << QDateTime();
    QTest::newRow("offset too large") << QByteArray("20260110120000 +2500") << QDateTime();
    QTest::newRow("empty") << QByteArray() << QDateTime();
}

void TestProgrammeGuide::times()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, expected);
    const std::optional<qint64> seconds = zentavo::parseXmltvTime(text);
    // Checked before the value is, so a time accepted by mistake fails here even though the row
    // has no valid time to compare with.
    QCOMPARE(seconds.has_value(), expected.isValid());
    if (seconds)
        QCOMPARE(QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC), expected);
}

// Each row is one playlist, its guides and one moment, with the answers expected for the
// playlist's first entry. A guide written as "missing" stands for a path where no file exists.
void TestProgrammeGuide::queries_data()
{
    QTest::addColumn<QByteArray>("playlist");
    // A programme that a later guide overlaps is dropped whole and not trimmed: "Old late" at
    // 14:00-15:00 goes altogether once "New late" takes 14:30-15:30, so nothing is left for
    // 14:00-14:30.
    QTest::addColumn<QByteArrayList>("guides"); // in order: the later wins
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<QDateTime>("at");
    // Empty where no channel of the guide matches. It is spelled as the guide writes it, not as
    // the playlist does.
    QTest::addColumn<QString>("guideChannel"); // of the playlist's first entry
    QTest::addColumn<QString>("onAir"); // describe() of programmeAt
    QTest::addColumn<QString>("next"); // describe() of programmeAfter
    // Collected from midnight to midnight UTC on 10 January, in order of start.
    QTest::addColumn<QStringList>("day"); // describe() of every programme of the day

    const QByteArray one = kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One");
    // The hour from 13:00 to 14:00 is left empty on purpose: the boundary rows ask inside it, and
    // the gzip row fills it from a second file.
    const QByteArray oneDay = tv(channel("one.uk", {"One"}) + programme("one.uk", at("1100"), at("1200"), "Early")
                                 + programme("one.uk", at("1200"), at("1300"), "Noon")
                                 + programme("one.uk", at("1400"), at("1500"), "Late"));
    const QStringList oneDayRows {u"11:00-12:00 Early"_s, u"12:00-13:00 Noon"_s, u"14:00-15:00 Late"_s};

    // Time offsets.
    QTest::newRow("+0100") << one
                           << QByteArrayList {tv(programme("one.uk", "20260110130000 +0100", "20260110140000 +0100", "A"))}
                           << false << utc(12, 30) << u"one.uk"_s << u"12:00-13:00 A"_s << u"-"_s
                           << QStringList {u"12:00-13:00 A"_s};
    // 06:30 at -0530 is noon UTC. Adding the offset the wrong way round would put the programme at
    // 01:00, and nothing would be on air at 12:30.
    QTest::newRow("-0530") << one
                           << QByteArrayList {tv(programme("one.uk", "20260110063000 -0530", "20260110073000 -0530", "A"))}
                           << false << utc(12, 30) << u"one.uk"_s << u"12:00-13:00 A"_s << u"-"_s
                           << QStringList {u"12:00-13:00 A"_s};
    QTest::newRow("no offset") << one << QByteArrayList {tv(programme("one.uk", "20260110120000", "20260110130000", "A"))}
                               << false << utc(12, 30) << u"one.uk"_s << u"12:00-13:00 A"_s << u"-"_s
                               << QStringList {u"12:00-13:00 A"_s};

    // tvg-shift moves the guide's times for that entry.
    QTest::newRow("tvg-shift of the entry")
        << kPlaylistHeader + entry(R"(tvg-id="one.uk" tvg-shift="-1.5")", "One") << QByteArrayList {oneDay} << false
        << utc(10, 45) << u"one.uk"_s << u"10:30-11:30 Noon"_s << u"12:30-13:30 Late"_s
        << QStringList {u"09:30-10:30 Early"_s, u"10:30-11:30 Noon"_s, u"12:30-13:30 Late"_s};
    // A shift in the playlist's header applies to an entry that has none of its own: Noon moves by
    // two hours, from 12:00 to 14:00.
    QTest::newRow("tvg-shift of the header")
        << QByteArray("#EXTM3U tvg-shift=\"2\"\n") + entry(R"(tvg-id="one.uk")", "One") << QByteArrayList {oneDay}
        << false << utc(14, 0) << u"one.uk"_s << u"14:00-15:00 Noon"_s << u"16:00-17:00 Late"_s
        << QStringList {u"13:00-14:00 Early"_s, u"14:00-15:00 Noon"_s, u"16:00-17:00 Late"_s};
    // The entry's shift replaces the header's and is not added to it: Noon moves by one hour to
    // 13:00, not by three to 15:00. The leading plus sign has to be accepted too.
    QTest::newRow("tvg-shift of the entry over the header's")
        << QByteArray("#EXTM3U tvg-shift=\"2\"\n") + entry(R"(tvg-id="one.uk" tvg-shift="+1")", "One")
        << QByteArrayList {oneDay} << false << utc(13, 0) << u"one.uk"_s << u"13:00-14:00 Noon"_s
        << u"15:00-16:00 Late"_s << QStringList {u"12:00-13:00 Early"_s, u"13:00-14:00 Noon"_s, u"15:00-16:00 Late"_s};

    // Now and next at the boundaries.
    QTest::newRow("exactly at a start") << one << QByteArrayList {oneDay} << false << utc(12, 0) << u"one.uk"_s
                                        << u"12:00-13:00 Noon"_s << u"14:00-15:00 Late"_s << oneDayRows;
    // The time asked for is 12:59:59, the last whole second in which Noon is on air.
    QTest::newRow("a second before a stop")
        << one << QByteArrayList {oneDay} << false << utc(12, 0).addSecs(3599) << u"one.uk"_s << u"12:00-13:00 Noon"_s
        << u"14:00-15:00 Late"_s << oneDayRows;
    // A stop is exclusive: at 13:00 sharp Noon is over, and since nothing starts before 14:00
    // there is no current programme, only a next one.
    QTest::newRow("between programmes") << one << QByteArrayList {oneDay} << false << utc(13, 0) << u"one.uk"_s
                                        << u"-"_s << u"14:00-15:00 Late"_s << oneDayRows;
    QTest::newRow("after the last") << one << QByteArrayList {oneDay} << false << utc(15, 0) << u"one.uk"_s << u"-"_s
                                    << u"-"_s << oneDayRows;
    // The next programme is found even when none has started yet.
    QTest::newRow("before the first") << one << QByteArrayList {oneDay} << false << utc(9, 0) << u"one.uk"_s << u"-"_s
                                      << u"11:00-12:00 Early"_s << oneDayRows;

    // Matching.
    const QByteArray twoCases = tv(channel("News.uk", {"News"}) + channel("news.uk", {"News"})
                                   + programme("News.uk", at("1200"), at("1300"), "Upper")
                                   + programme("news.uk", at("1200"), at("1300"), "Lower"));
    // Both ids match once case is ignored, so the exact spelling has to be tried first; otherwise
    // "Upper" could answer for news.uk.
    QTest::newRow("id exact before case-folded")
        << kPlaylistHeader + entry(R"(tvg-id="news.uk")", "X") << QByteArrayList {twoCases} << false << utc(12, 0)
        << u"news.uk"_s << u"12:00-13:00 Lower"_s << u"-"_s << QStringList {u"12:00-13:00 Lower"_s};
    // The guide has no channel element at all: an id that appears only on a programme can be
    // matched as well.
    QTest::newRow("id in another case") << kPlaylistHeader + entry(R"(tvg-id="NEWS.UK")", "X")
                                        << QByteArrayList {tv(programme("News.uk", at("1200"), at("1300"), "Upper"))}
                                        << false << utc(12, 0) << u"News.uk"_s << u"12:00-13:00 Upper"_s << u"-"_s
                                        << QStringList {u"12:00-13:00 Upper"_s};
    // The first channel has two display names, and either may be used to find it. Neither
    // channel's id looks like its names, so a match by name cannot be confused with one by id.
    const QByteArray named = tv(channel("bbc1.uk", {"BBC One HD", "B.B.C. one"}) + channel("sky.uk", {"SKY SPORTS 1"})
                                + programme("bbc1.uk", at("1200"), at("1300"), "Bbc")
                                + programme("sky.uk", at("1200"), at("1300"), "Sky"));
    // There is no tvg-id, and the entry's own name is nowhere in the guide, so only tvg-name can
    // lead to bbc1.uk.
    QTest::newRow("display name against tvg-name")
        << kPlaylistHeader + entry(R"(tvg-name="bbc one")", "Something else") << QByteArrayList {named} << false
        << utc(12, 0) << u"bbc1.uk"_s << u"12:00-13:00 Bbc"_s << u"-"_s << QStringList {u"12:00-13:00 Bbc"_s};
    // "Sky Sports-1" and "SKY SPORTS 1" differ in case and in the separator, and still have to
    // match.
    QTest::newRow("display name against the name")
        << kPlaylistHeader + entry("", "Sky Sports-1") << QByteArrayList {named} << false << utc(12, 0) << u"sky.uk"_s
        << u"12:00-13:00 Sky"_s << u"-"_s << QStringList {u"12:00-13:00 Sky"_s};
    // The name alone would lead to bbc1.uk; the id is the stronger sign and decides.
    QTest::newRow("tvg-id before the name")
        << kPlaylistHeader + entry(R"(tvg-id="sky.uk")", "BBC One HD") << QByteArrayList {named} << false << utc(12, 0)
        << u"sky.uk"_s << u"12:00-13:00 Sky"_s << u"-"_s << QStringList {u"12:00-13:00 Sky"_s};
    QTest::newRow("unknown tvg-id falls back to the name")
        << kPlaylistHeader + entry(R"(tvg-id="nowhere")", "BBC One HD") << QByteArrayList {named} << false
        << utc(12, 0) << u"bbc1.uk"_s << u"12:00-13:00 Bbc"_s << u"-"_s << QStringList {u"12:00-13:00 Bbc"_s};
    // Neither the id nor the name is known. The answer is an empty channel id with no programmes,
    // not the nearest channel.
    QTest::newRow("no match") << kPlaylistHeader + entry(R"(tvg-id="other")", "Other") << QByteArrayList {named} << false
                              << utc(12, 0) << QString() << u"-"_s << u"-"_s << QStringList();
    // The tvg-id does exist in the guide, yet the entry gets nothing from it, because its address
    // is that of a film and not of a live channel.
    QTest::newRow("not live") << kPlaylistHeader + "#EXTINF:-1 tvg-id=\"one.uk\",One\nhttp://example.test/movie/one.mp4\n"
                              << QByteArrayList {oneDay}
                              << false << utc(12, 0) << QString() << u"-"_s << u"-"_s << QStringList();

    // Several sources: the later wins where they overlap, and fills in where it has nothing.
    QTest::newRow("later source wins per slot")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1100"), at("1200"), "Old early")
                              + programme("one.uk", at("1200"), at("1300"), "Old noon")
                              + programme("one.uk", at("1400"), at("1500"), "Old late")),
                           tv(programme("one.uk", at("1200"), at("1300"), "New noon")
                              + programme("one.uk", at("1430"), at("1530"), "New late"))}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 New noon"_s << u"14:30-15:30 New late"_s
        << QStringList {u"11:00-12:00 Old early"_s, u"12:00-13:00 New noon"_s, u"14:30-15:30 New late"_s};
    // Programmes that only touch are no overlap: Gap runs from the stop of Noon to the start of
    // Late, and both neighbours stay.
    QTest::newRow("gzip sources") << one << QByteArrayList {oneDay, tv(programme("one.uk", at("1300"), at("1400"), "Gap"))}
                                  << true << utc(13, 0) << u"one.uk"_s << u"13:00-14:00 Gap"_s << u"14:00-15:00 Late"_s
                                  << QStringList {u"11:00-12:00 Early"_s, u"12:00-13:00 Noon"_s, u"13:00-14:00 Gap"_s,
                                                  u"14:00-15:00 Late"_s};
    // A source that cannot be opened is passed over, and the other one still fills the guide.
    QTest::newRow("missing source file") << one << QByteArrayList {oneDay, QByteArray("missing")} << false << utc(12, 0)
                                         << u"one.uk"_s << u"12:00-13:00 Noon"_s << u"14:00-15:00 Late"_s << oneDayRows;

    // Duplicates, overlaps and stops.
    QTest::newRow("duplicate: the later row")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1200"), at("1300"), "First")
                              + programme("one.uk", at("1200"), at("1300"), "Second"))}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Second"_s << u"-"_s
        << QStringList {u"12:00-13:00 Second"_s};
    // Short comes later in the file and takes 13:00-13:30, so Long goes as a whole and 12:00-13:00
    // stays empty. After starts exactly where Long stopped and is not touched.
    QTest::newRow("overlap in one file: the later row")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1200"), at("1400"), "Long")
                              + programme("one.uk", at("1300"), at("1330"), "Short")
                              + programme("one.uk", at("1400"), at("1500"), "After"))}
        << false << utc(13, 0) << u"one.uk"_s << u"13:00-13:30 Short"_s << u"14:00-15:00 After"_s
        << QStringList {u"13:00-13:30 Short"_s, u"14:00-15:00 After"_s};
    // A stop of 11:00 for a start of 12:00 is treated like a missing one: the programme runs on to
    // the next start, 13:30.
    QTest::newRow("stop before start ends at the next start")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1200"), at("1100"), "Backwards")
                              + programme("one.uk", at("1330"), at("1400"), "Next"))}
        << false << utc(13, 0) << u"one.uk"_s << u"12:00-13:30 Backwards"_s << u"13:30-14:00 Next"_s
        << QStringList {u"12:00-13:30 Backwards"_s, u"13:30-14:00 Next"_s};
    // Open can be closed at 13:15, where Last starts. Nothing follows Last, so it has no end and
    // is neither listed nor given as the next programme.
    QTest::newRow("no stop ends at the next start, or is dropped")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1200"), "", "Open") + programme("one.uk", at("1315"), "", "Last"))}
        << false << utc(13, 0) << u"one.uk"_s << u"12:00-13:15 Open"_s << u"-"_s
        << QStringList {u"12:00-13:15 Open"_s};
    // Only the programme with the unreadable time is lost; reading goes on with the one after it.
    QTest::newRow("unreadable start is dropped")
        << one << QByteArrayList {tv(programme("one.uk", "tomorrow", at("1300"), "Bad") + programme("one.uk", at("1300"), at("1400"), "Good"))}
        << false << utc(13, 0) << u"one.uk"_s << u"13:00-14:00 Good"_s << u"-"_s << QStringList {u"13:00-14:00 Good"_s};

    // Bad input keeps what came before.
    QTest::newRow("malformed tail")
        << one
        << QByteArrayList {"<?xml version=\"1.0\"?><tv>" + programme("one.uk", at("1200"), at("1300"), "Whole")
                           + "<programme start=\"" + at("1300") + "\" channel=\"one.uk\"><title>Cut</titl></programme>"
                           + programme("one.uk", at("1400"), at("1500"), "After the fault") + "</tv>"}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Whole"_s << u"-"_s << QStringList {u"12:00-13:00 Whole"_s};
    // Thirty bytes before "Late" lies inside the start tag of the third programme, in its channel
    // attribute. The two programmes completed before the cut are kept, although the tv element is
    // never closed.
    QTest::newRow("file cut short") << one << QByteArrayList {oneDay.left(oneDay.indexOf("Late") - 30)} << false
                                    << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Noon"_s << u"-"_s
                                    << QStringList {u"11:00-12:00 Early"_s, u"12:00-13:00 Noon"_s};
    // Cut in the middle of the other channel's programmes that follow.
    QByteArray others;
    // The titles differ (0, 7919, 5831, ...) to keep the compressed data from shrinking to almost
    // nothing. Half of the file then still holds the three programmes of one.uk at its front, and
    // the cut falls among these rows.
    for (int i = 0; i < 3000; ++i)
        others += programme("two.uk", at("1200"), at("1300"), QByteArray::number(i * 7919 % 10007));
    // What could be unpacked before the cut counts: the three programmes of one.uk come first and
    // have to be there in full.
    QTest::newRow("gzip cut short") << one << QByteArrayList {tv(channel("one.uk") + programme("one.uk", at("1100"), at("1200"), "Early")
                                                                 + programme("one.uk", at("1200"), at("1300"), "Noon")
                                                                 + programme("one.uk", at("1400"), at("1500"), "Late") + others)}
                                    << true << utc(12, 0)
                                    << u"one.uk"_s << u"12:00-13:00 Noon"_s << u"14:00-15:00 Late"_s << oneDayRows;
    // A server may answer with an error page in place of a guide. It gives an empty guide, and the
    // load still returns one.
    QTest::newRow("an HTML page") << one
                                  << QByteArrayList {"<!DOCTYPE html><html><head><title>Not found</title></head><body>"
                                                     "<p>Sorry<br></p></body></html>"}
                                  << false << utc(12, 0) << QString() << u"-"_s << u"-"_s << QStringList();
    // The programme itself is well formed, but its bytes cannot be turned into text without
    // knowing the encoding, so nothing is kept.
    QTest::newRow("an unknown encoding") << one
                                         << QByteArrayList {"<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><tv>"
                                                            + programme("one.uk", at("1200"), at("1300"), "A") + "</tv>"}
                                         << false << utc(12, 0) << QString() << u"-"_s << u"-"_s << QStringList();
    // The byte E9 is é in Latin-1 and invalid on its own in UTF-8, so the title comes out right
    // only if the declared encoding is used.
    QTest::newRow("Latin-1 as declared")
        << one
        << QByteArrayList {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><tv>"
                           + programme("one.uk", at("1200"), at("1300"), "Caf\xe9") + "</tv>"}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Café"_s << u"-"_s << QStringList {u"12:00-13:00 Café"_s};
    // One bad title does not end the guide: its bytes read as U+FFFD.
    QTest::newRow("invalid UTF-8 reads as replacement characters")
        << one
        << QByteArrayList {tv(programme("one.uk", at("1200"), at("1300"), "Fine")
               + programme("one.uk", at("1300"), at("1400"), "Bad \xff\xfe")
               + programme("one.uk", at("1400"), at("1500"), "After"))}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Fine"_s << u"13:00-14:00 Bad \uFFFD\uFFFD"_s
        << QStringList {u"12:00-13:00 Fine"_s, u"13:00-14:00 Bad \uFFFD\uFFFD"_s, u"14:00-15:00 After"_s};
    // The numeric reference 8211 is the en dash. The escaped angle brackets have to end up as text
    // of the title and not as markup.
    QTest::newRow("entities and character references")
        << one << QByteArrayList {tv(programme("one.uk", at("1200"), at("1300"), "Tom &amp; Jerry &#8211; &lt;3&gt;"))}
        << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 Tom & Jerry – <3>"_s << u"-"_s
        << QStringList {u"12:00-13:00 Tom & Jerry – <3>"_s};
    // With an external DTD (never loaded) an unknown entity is only a warning: it reads as nothing.
    QTest::newRow("undeclared entity") << one << QByteArrayList {tv(programme("one.uk", at("1200"), at("1300"), "A&nbsp;B"))}
                                       << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 AB"_s << u"-"_s
                                       << QStringList {u"12:00-13:00 AB"_s};
    // Inside CDATA a bare ampersand is plain text, so it needs no escape and starts no entity.
    QTest::newRow("CDATA title") << one << QByteArrayList {tv(programme("one.uk", at("1200"), at("1300"), "<![CDATA[A & B]]>"))}
                                 << false << utc(12, 0) << u"one.uk"_s << u"12:00-13:00 A & B"_s << u"-"_s
                                 << QStringList {u"12:00-13:00 A & B"_s};
}

void TestProgrammeGuide::queries()
{
    QFETCH(QByteArray, playlist);
    QFETCH(QByteArrayList, guides);
    QFETCH(bool, gzip);
    // Hides the helper at() in this function: here it is a point in time, not a text of four
    // digits.
    QFETCH(QDateTime, at);
    QFETCH(QString, guideChannel);
    QFETCH(QString, onAir);
    QFETCH(QString, next);
    QFETCH(QStringList, day);

    QStringList files;
    // The files keep the order of the guides, since that order decides which one wins, and the
    // number in the name keeps them from overwriting each other.
    for (qsizetype i = 0; i < guides.size(); ++i) {
        // The path is added but nothing is written there.
        if (guides[i] == "missing")
            files.append(m_dir->filePath(u"missing.xml"_s));
        else if (gzip)
            files.append(write(u"guide%1.xml.gz"_s.arg(i), testsupport::TestHttpServer::gzip(guides[i])));
        else
            files.append(write(u"guide%1.xml"_s.arg(i), guides[i]));
    }
    // A row cannot ask for a damaged file by itself, so this one is picked by its tag; renaming
    // the row without changing this text would leave the file whole. The cut has to come after the
    // write above and before the load.
    if (QByteArray(QTest::currentDataTag()) == "gzip cut short") {
        QFile file(files.first());
        // Half of the compressed bytes also loses the gzip trailer with its checksum and length.
        QVERIFY(file.resize(file.size() / 2));
    }
    const M3UChannelList channels = M3UParser::parseUtf8(playlist, std::nullopt);
    // Without an entry, at(0) below would be out of range.
    QVERIFY(!channels.isEmpty());
    const M3UChannel channel = channels.at(0);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, files);
    // A guide is expected even from unusable files, and the calls below dereference it.
    QVERIFY(guide);

    QCOMPARE(guide->guideChannelId(channel), guideChannel);
    QCOMPARE(describe(guide->programmeAt(channel, at)), onAir);
    QCOMPARE(describe(guide->programmeAfter(channel, at)), next);
    QStringList rows;
    // The end is midnight of the 11th, so a programme of the whole day falls inside.
    for (const GuideProgramme &programme : guide->programmesBetween(channel, utc(0, 0), utc(0, 0, 11)))
        rows.append(describe(programme));
    QCOMPARE(rows, day);
    // Holds for these rows because the programmes they keep lie within the one day listed above.
    QCOMPARE(guide->hasProgrammes(channel), !day.isEmpty());
}

// The XML is written by hand because programme() knows only a title. Of several titles and
// descriptions the first counts, whatever its language; categories are all collected in the order
// of the file.
void TestProgrammeGuide::details()
{
    const QByteArray guideXml = tv(
        channel("one.uk", {"One"})
        + "<programme start=\"" + at("1200") + "\" stop=\"" + at("1300") + "\" channel=\"one.uk\">"
          "<title lang=\"en\">News</title><title lang=\"fr\">Nouvelles</title>"
          "<sub-title>Not a title</sub-title>"
          "<desc lang=\"en\">  The day's news.\n</desc><desc lang=\"fr\">Les nouvelles.</desc>"
          "<category>News</category><category lang=\"en\">Current affairs</category>"
          "<credits><director>Someone</director></credits></programme>\n"
        + programme("one.uk", at("1300"), at("1400"), "Plain"));
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {write(u"guide.xml"_s, guideXml)});

    const std::optional<GuideProgramme> news = guide->programmeAt(channels.at(0), utc(12, 30));
    QVERIFY(news);
    QCOMPARE(news->title, u"News"_s);
    // The spaces before the text and the line break after it are trimmed away.
    QCOMPARE(news->description, u"The day's news."_s);
    // The category without a language is taken along with the one that has it.
    QCOMPARE(news->categories, QStringList({u"News"_s, u"Current affairs"_s}));
    QCOMPARE(news->start, utc(12, 0));
    QCOMPARE(news->stop, utc(13, 0));
    // QDateTime compares points in time, so the checks above would also pass for a local time; the
    // time zone has to be checked by itself.
    QCOMPARE(news->start.timeSpec(), Qt::UTC);
    const std::optional<GuideProgramme> plain = guide->programmeAfter(channels.at(0), utc(12, 30));
    QVERIFY(plain);
    QCOMPARE(plain->title, u"Plain"_s);
    // The programme before it does have a description and categories; they must not carry over to
    // this one.
    QVERIFY(plain->description.isEmpty());
    QVERIFY(plain->categories.isEmpty());
}

void TestProgrammeGuide::entityBombIsRefused_data()
{
    QTest::addColumn<QByteArray>("guideXml");

    // The entities need an internal DTD, so this document cannot use tv().
    QByteArray laughs = "<!DOCTYPE tv [\n<!ENTITY lol0 \"lol\">\n";
    // Each of the nine steps holds ten references to the one before. lol1 is ten times "lol", and
    // lol9 is a thousand million times "lol", about 3 GB of text from a few hundred bytes.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"" + QByteArray("&lol" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
    laughs += "]>\n";
    // A reference may stand in text or in an attribute value, so both are tried. The second
    // programme has an ordinary title and would show up if only programmes with an expanded title
    // were dropped.
    const QByteArray programmes = programme("one.uk", at("1200"), at("1300"), "&lol9;")
        + "<programme start=\"" + at("1300") + "\" stop=\"" + at("1400") + "\" channel=\"one.uk\" lang=\"&lol9;\"><title>T</title></programme>";
    QTest::newRow("in text and attributes") << "<?xml version=\"1.0\"?>\n" + laughs + "<tv>" + programmes + "</tv>";
    // The entity b comes into being only when the parameter entity a is expanded, and it stands
    // for a single letter. The refusal therefore depends on the declarations and not on how large
    // the result would be.
    QTest::newRow("parameter entities")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE tv [<!ENTITY % a \"<!ENTITY b 'x'>\"> %a;]><tv>"
                      + programme("one.uk", at("1200"), at("1300"), "&b;") + "</tv>");
    // Here the entity's content would come from a local file and not from the document.
    QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE tv [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><tv>"
                                                   + programme("one.uk", at("1200"), at("1300"), "&x;") + "</tv>");
}

// A guide that declares entities is refused before anything can expand: no programme, no title
// holding the expansion, and the load returns (without a bound this would take gigabytes).
void TestProgrammeGuide::entityBombIsRefused()
{
    QFETCH(QByteArray, guideXml);
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {write(u"bomb.xml"_s, guideXml)});
    QVERIFY(guide);
    // Refused means the whole document: not even programmes without a reference remain.
    QVERIFY(!guide->hasProgrammes(channels.at(0)));
    // Twenty days are searched and not just the 10th, so a programme put on a wrong date would be
    // noticed as well.
    QVERIFY(guide->programmesBetween(channels.at(0), utc(0, 0, 1), utc(0, 0, 20)).isEmpty());
}

// Programmes are kept from 7 days before the load to 14 days after it.
void TestProgrammeGuide::timeWindow()
{
    // Dates count from kNow: day(-8, "1000") is "20260102100000 +0000".
    auto day = [](int offsetDays, const char *hhmm) {
        return kNow.addDays(offsetDays).toString(u"yyyyMMdd"_s).toLatin1() + hhmm + "00 +0000";
    };
    // With a load at noon on 10 January the window runs from noon on the 3rd to noon on the 24th.
    // The two "Across" programmes run from 11:30 to 12:30 on those days: one that is partly inside
    // is kept. "Too old" on the 2nd and "Too far" on the 25th lie wholly outside.
    const QByteArray guideXml = tv(programme("one.uk", day(-8, "1000"), day(-8, "1100"), "Too old")
                                   + programme("one.uk", day(-7, "1130"), day(-7, "1230"), "Across the start")
                                   + programme("one.uk", day(-6, "1000"), day(-6, "1100"), "Last week")
                                   + programme("one.uk", day(13, "1000"), day(13, "1100"), "In two weeks")
                                   + programme("one.uk", day(14, "1130"), day(14, "1230"), "Across the end")
                                   + programme("one.uk", day(15, "1000"), day(15, "1100"), "Too far"));
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {write(u"guide.xml"_s, guideXml)});
    QStringList titles;
    // The query reaches a year either way, so whatever is absent was left out by the load and not
    // by the query.
    for (const GuideProgramme &programme : guide->programmesBetween(channels.at(0), kNow.addYears(-1), kNow.addYears(1)))
        titles.append(programme.title);
    QCOMPARE(titles, QStringList({u"Across the start"_s, u"Last week"_s, u"In two weeks"_s, u"Across the end"_s}));
}

void TestProgrammeGuide::cachedIndexIsReused()
{
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const QString file = write(u"guide.xml"_s, tv(programme("one.uk", at("1200"), at("1300"), "Noon")));
    const std::shared_ptr<const ProgrammeGuide> built = load(channels, {file});
    QCOMPARE(describe(built->programmeAt(channels.at(0), utc(12, 0))), u"12:00-13:00 Noon"_s);
    const QStringList indexFiles = QDir(indexDirectory()).entryList(QDir::Files);
    // Nothing but these two files may be left behind, such as a temporary file of the write.
    QCOMPARE(indexFiles.size(), 2); // the index and its details
    // value(0) gives an empty string if no name matches, and the open below then fails the test.
    const QString index = QDir(indexDirectory()).filePath(indexFiles.filter(u".index"_s).value(0));

    // Marked so that only the same index can answer this: a rebuild would not say "Marked".
    QFile indexFile(index);
    QVERIFY(indexFile.open(QIODevice::ReadWrite));
    QByteArray bytes = indexFile.readAll();
    const qsizetype title = bytes.indexOf("Noon");
    // The title has to be found as plain bytes in the index; otherwise there would be nothing to
    // mark.
    QVERIFY(title > 0);
    // Four bytes for four, so the file's size and the positions of what follows stay the same and
    // the index still looks intact.
    bytes.replace(title, 4, "Mark");
    // Written into the existing file and not to a new one under its name, so a guide that has the
    // file mapped sees the change too.
    QVERIFY(indexFile.seek(0) && indexFile.write(bytes) == bytes.size());
    // Closing writes out what QFile still buffers; the load below must find the marked bytes on
    // disk.
    indexFile.close();

    // Three hours later on the same day, with the same playlist and guide file, the index has to
    // be good enough as it is.
    const std::shared_ptr<const ProgrammeGuide> reloaded = load(channels, {file}, kNow.addSecs(3 * 3600));
    QCOMPARE(describe(reloaded->programmeAt(channels.at(0), utc(12, 0))), u"12:00-13:00 Mark"_s);
    // The first guide still reads its own mapping.
    QCOMPARE(describe(built->programmeAfter(channels.at(0), utc(11, 0))), u"12:00-13:00 Mark"_s);
}

void TestProgrammeGuide::indexIsRebuiltWhenItsInputsChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("guide file rewritten") << u"file"_s;
    QTest::newRow("playlist changed") << u"playlist"_s;
    QTest::newRow("a day later") << u"time"_s;
}

void TestProgrammeGuide::indexIsRebuiltWhenItsInputsChange()
{
    QFETCH(QString, change);
    M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    // Both channels are in the file from the start, so the "playlist" row can change the playlist
    // alone and leave the guide file as it was.
    const QString file = write(u"guide.xml"_s, tv(programme("one.uk", at("1200"), at("1300"), "Noon")
                                                 + programme("two.uk", at("1200"), at("1300"), "Two")));
    const std::shared_ptr<const ProgrammeGuide> first = load(channels, {file});
    QCOMPARE(describe(first->programmeAt(channels.at(0), utc(12, 0))), u"12:00-13:00 Noon"_s);

    QDateTime now = kNow;
    QString expected = u"12:00-13:00 Noon"_s;
    if (change == u"file"_s) {
        // The new text leaves out two.uk and has a longer title, so the file's size changes as
        // well. The difference can be seen even if both writes get the same file time.
        write(u"guide.xml"_s, tv(programme("one.uk", at("1200"), at("1300"), "Changed noon")));
        expected = u"12:00-13:00 Changed noon"_s;
    } else if (change == u"playlist"_s) {
        channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="two.uk")", "Two"), std::nullopt);
        // channels.at(0) is now the entry for two.uk, so the questions below are about that
        // channel.
        expected = u"12:00-13:00 Two"_s;
    } else {
        // The expected text stays the same: noon on 10 January is still inside the seven days kept
        // by a load on the 11th.
        now = kNow.addDays(1);
    }
    // first stays in use during this load. Afterwards it is expected to give the old title in the
    // "file" row, nothing for two.uk in the "playlist" row, as that channel was not in the list it
    // was built for, and the same answer in the "time" row.
    const std::shared_ptr<const ProgrammeGuide> second = load(channels, {file}, now);
    QCOMPARE(describe(second->programmeAt(channels.at(0), utc(12, 0))), expected);
    // The guide built before still answers from its own files.
    QCOMPARE(describe(first->programmeAt(channels.at(0), utc(12, 0))),
             change == u"playlist"_s ? u"-"_s : expected == u"12:00-13:00 Changed noon"_s ? u"12:00-13:00 Noon"_s : expected);
}

void TestProgrammeGuide::damagedIndexIsRebuilt()
{
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const QString file = write(u"guide.xml"_s, tv(programme("one.uk", at("1200"), at("1300"), "Noon")));
    // The returned guide is let go at once, so this test holds no mapping of the files while they
    // are cut below.
    load(channels, {file});
    // Both the index and the details file are cut to half their size. The guide file, the playlist
    // and the time stay the same, so the damage itself has to be noticed.
    for (const QFileInfo &info : QDir(indexDirectory()).entryInfoList(QDir::Files)) {
        QFile damaged(info.filePath());
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.resize(info.size() / 2));
    }
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {file});
    QCOMPARE(describe(guide->programmeAt(channels.at(0), utc(12, 0))), u"12:00-13:00 Noon"_s);
}

// No source at all is an ordinary case: the load returns a guide that answers nothing, so callers
// can ask it without a check for null.
void TestProgrammeGuide::noGuideFilesGiveAnEmptyGuide()
{
    const M3UChannelList channels = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {});
    QVERIFY(guide);
    QVERIFY(!guide->hasProgrammes(channels.at(0)));
    QVERIFY(!guide->programmeAt(channels.at(0), kNow));
    QVERIFY(guide->guideChannelId(channels.at(0)).isEmpty());
}

// A description repeated over many programmes is one entry of the details file (a guide gave a
// details file of 2 GB from 2.4 MB of gzip).
void TestProgrammeGuide::repeatedDetailsAreWrittenOnce()
{
    const QByteArray description(8000, 'd');
    // Two thousand starts a minute apart run from midnight on the 8th to 09:19 on the 9th, well
    // inside the time window of the load.
    const QDateTime first(QDate(2026, 1, 8), QTime(0, 0), Qt::UTC);
    QByteArray body;
    // The two descriptions alternate, so neither programme repeats the one just before it:
    // comparing with the previous programme alone would find no repeat. No stop is written, which
    // leaves each programme to end at the next start.
    for (int i = 0; i < 2000; ++i) {
        body += "<programme start=\"" + first.addSecs(60 * i).toString(u"yyyyMMddHHmmss"_s).toLatin1()
            + " +0000\" channel=\"one.uk\"><title>T</title><desc>" + (i % 2 ? description : description + "x")
            + "</desc><category>News</category></programme>\n";
    }
    const M3UChannelList channels
        = M3UParser::parseUtf8(kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, {write(u"guide.xml"_s, tv(body))});
    const QList<GuideProgramme> kept = guide->programmesBetween(channels.at(0), kNow.addDays(-3), kNow);
    QCOMPARE(kept.size(), 1999); // the last has no stop
    // Programme 0 is even and has the "x" at its end; programme 1 has the text without it. Sharing
    // entries must not mix up the two, although they differ only in their last byte.
    QCOMPARE(kept.first().description, QString::fromLatin1(description + "x"));
    QCOMPARE(kept.at(1).description, QString::fromLatin1(description));
    QCOMPARE(kept.last().categories, QStringList {u"News"_s});
    const QFileInfoList details = QDir(indexDirectory()).entryInfoList({u"*.details"_s}, QDir::Files);
    QCOMPARE(details.size(), 1);
    // The two texts take 16,001 bytes together, so the limit of 24,000 leaves room for the rest of
    // the file but not for a third copy. Written out for each programme they would take about 16
    // MB.
    QVERIFY2(details.first().size() < 3 * description.size(), qPrintable(QString::number(details.first().size())));
}

void TestProgrammeGuide::limitsBoundWhatAGuideKeeps_data()
{
    QTest::addColumn<QByteArrayList>("guides");
    QTest::addColumn<int>("limit"); // the GuideLimits member lowered: 0 programmes, 1 per channel, 2 title bytes, 3 ids
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("keptOne"); // programmes of one.uk in the index
    QTest::addColumn<int>("keptTwo"); // of two.uk
    QTest::addColumn<QString>("log"); // in a debug line; empty: none expected

    // The limit holds for each channel by itself: one.uk is cut from 300 to 100, while the five of
    // two.uk are not affected.
    QTest::newRow("programmes per channel")
        << QByteArrayList {tv(programmes("one.uk", 300, "A") + programmes("two.uk", 5, "B"))} << 1 << qint64(100) << 100
        << 5 << QString();
    // The same programme over and over counts once: what follows it still has room.
    const QByteArray identical = programme("one.uk", at("0000"), at("0010"), "Again").repeated(50'000);
    // The repeated programme fills slot 0 and the others slots 1 to 9, which makes ten, exactly
    // the limit. Counting each copy would use up the limit before the first "Later" is read.
    QTest::newRow("identical programmes count once")
        << QByteArrayList {tv(identical + programmes("one.uk", 9, "Later", 1))} << 1 << qint64(10) << 10 << 0
        << QString();
    // The count runs on across the files: 40 from the first leave room for 10 of the second, and
    // the five in the third find none left.
    QTest::newRow("programmes of the guide, over its files")
        << QByteArrayList {tv(programmes("one.uk", 40, "A")), tv(programmes("two.uk", 40, "B")),
               tv(programmes("two.uk", 5, "C", 100))}
        << 0 << qint64(50) << 40 << 10 << u"reached 50 programmes"_s;
    // The eleven titles kept are 78 bytes of text, ten of 7 and one of 8. A twelfth would make
    // only 86, so the expected count means that more than the bare text is counted against the
    // 100.
    QTest::newRow("title bytes") << QByteArrayList {tv(programmes("one.uk", 100, "Title "))} << 2 << qint64(100) << 11
                                 << 0 << QString();
    // A thousand channels that the playlist does not have, each with a programme, come before the
    // ones it has.
    QByteArray unwanted;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray id = "other" + QByteArray::number(i);
        unwanted += channel(id, {"Other"}) + programme(id, at("0100"), at("0200"), "X");
    }
    // Ids that the playlist does not ask for must not use up the limit of ten, or two.uk, which
    // comes after a thousand of them, would be lost.
    QTest::newRow("channel ids not shown") << QByteArrayList {tv(
        unwanted + channel("two.uk", {"Two"}) + programmes("one.uk", 3, "A") + programmes("two.uk", 3, "B"))}
                                           << 3 << qint64(10) << 3 << 3 << QString();
}

// With a limit lowered, a guide keeps what fits it and the rest goes.
void TestProgrammeGuide::limitsBoundWhatAGuideKeeps()
{
    QFETCH(QByteArrayList, guides);
    QFETCH(int, limit);
    QFETCH(qint64, value);
    QFETCH(int, keptOne);
    QFETCH(int, keptTwo);
    QFETCH(QString, log);
    // The other limits keep their defaults, so a row tests one limit at a time.
    zentavo::GuideLimits limits;
    switch (limit) {
    case 0:
        limits.programmes = value;
        break;
    case 1:
        limits.programmesPerChannel = value;
        break;
    case 2:
        limits.titleBytes = value;
        break;
    default:
        limits.channelIds = value;
        break;
    }
    QStringList lines;
    // Set before the load, as the lines are written while it runs.
    zentavo::setLogObserver([&lines](const QString &line) { lines.append(line); });
    // The check macros return early on a failure, so the observer is removed by a guard. The guard
    // is declared after lines and therefore runs before lines is destroyed, which leaves the
    // observer no chance to use a dead reference.
    const auto observing = qScopeGuard([] { zentavo::setLogObserver({}); });
    QStringList files;
    // The number of files so far gives the name, so the order of the guides is also the order of
    // loading, which decides what still fits under a limit.
    for (const QByteArray &guide : guides)
        files.append(write(u"guide%1.xml"_s.arg(files.size()), guide));
    const M3UChannelList channels = M3UParser::parseUtf8(
        kPlaylistHeader + entry(R"(tvg-id="one.uk")", "One") + entry(R"(tvg-id="two.uk")", "Two"), std::nullopt);
    const std::shared_ptr<const ProgrammeGuide> guide = load(channels, files, kNow, limits);
    // Seven days either way cover the slots that programmes() writes; a lower number comes from
    // the limit and not from the query.
    QCOMPARE(guide->programmesBetween(channels.at(0), kNow.addDays(-7), kNow.addDays(7)).size(), keptOne);
    QCOMPARE(guide->programmesBetween(channels.at(1), kNow.addDays(-7), kNow.addDays(7)).size(), keptTwo);
    // With an empty log the lines are not looked at. Otherwise one line has to contain the text,
    // and on a failure the lines are printed.
    if (!log.isEmpty())
        QVERIFY2(!lines.filter(log).isEmpty(), qPrintable(lines.join(u'\n')));
}

// Runs on a QCoreApplication, so the tests need no display. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestProgrammeGuide)
#include "tst_programmeguide.moc"
