#include "guide/xmltvreader.h"

#include "libxmlmemory.h"
#include "testhttpserver.h"

#include <QBuffer>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::TestHttpServer;

namespace {

struct Programme {
    QByteArray channel, start, stop, title, description;
    QList<QByteArray> categories;
};

struct Channel {
    QByteArray id;
    QList<QByteArray> displayNames;
};

// Keeps a copy of everything the reader hands over.
class Recorder final : public zentavo::XmltvHandler {
public:
    void channel(const zentavo::XmltvChannel &channel) override
    {
        channels.append({channel.id.toByteArray(), channel.displayNames});
    }
    void programme(const zentavo::XmltvProgramme &programme) override
    {
        programmes.append({programme.channel.toByteArray(), programme.start.toByteArray(), programme.stop.toByteArray(),
            programme.title.toByteArray(), programme.description.toByteArray(), programme.categories});
    }

    QList<Channel> channels;
    QList<Programme> programmes;
};

struct Read {
    QString fault;
    Recorder recorded;
    qint64 libxmlPeak = 0; // bytes above what libxml2 held before
    qint64 libxmlLeft = 0; // bytes libxml2 still holds after
};

Read read(const QByteArray &bytes, qint64 maxBytes = zentavo::kMaxXmltvBytes)
{
    Read result;
    QByteArray copy = bytes;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    const auto cost = testsupport::libxmlmemory::measure(
        [&] { result.fault = zentavo::readXmltv(device, result.recorded, maxBytes); });
    result.libxmlPeak = cost.peak;
    result.libxmlLeft = cost.left;
    return result;
}

QByteArray programme(const QByteArray &title, const QByteArray &extra = {})
{
    return "<programme start=\"20260110120000 +0000\" stop=\"20260110130000 +0000\" channel=\"one\"" + extra
        + "><title>" + title + "</title></programme>\n";
}

QByteArray tv(const QByteArray &body, const QByteArray &prologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
{
    return prologue + "<tv>\n" + body + "</tv>\n";
}

QByteArrayList titles(const Recorder &recorded)
{
    QByteArrayList titles;
    for (const Programme &programme : recorded.programmes)
        titles.append(programme.title);
    return titles;
}

} // namespace

// The streaming XMLTV reader on its own, fed from memory, plain and gzip: what it hands over,
// what it cuts, and the guides it stops reading, with libxml2's memory counted.
class TestXmltvReader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void fieldsAreCut_data();
    void fieldsAreCut();
    void hostileGuidesStopTheReading_data();
    void hostileGuidesStopTheReading();
    void badCharactersReadAsReplacement_data();
    void badCharactersReadAsReplacement();
    void charactersCutByPiecesStayWhole_data();
    void charactersCutByPiecesStayWhole();
    void declaredEntitiesLeaveNothingBehind();
    void warningsDoNotEndTheReading();
    void malformedGuideSaysWhy();
};

void TestXmltvReader::initTestCase()
{
    // Before the first read: the parser has made nothing yet.
    QVERIFY(testsupport::libxmlmemory::install());
}

void TestXmltvReader::fieldsAreCut_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip") << true;
}

void TestXmltvReader::fieldsAreCut()
{
    QFETCH(bool, gzip);
    using namespace zentavo;
    QByteArray names;
    for (int i = 0; i < 30; ++i)
        names += "<display-name>Name " + QByteArray::number(i) + "</display-name>";
    QByteArray categories;
    for (int i = 0; i < 20; ++i)
        categories += "<category>Category " + QByteArray::number(i) + "</category>";
    const QByteArray longId(5000, 'i');
    const QByteArray xml = tv("<channel id=\"" + longId + "\">" + names + "<display-name>" + QByteArray(5000, 'n')
        + "</display-name></channel>\n<programme start=\"" + QByteArray(5000, '2') + "\" channel=\"" + longId
        + "\"><title>" + QByteArray(5000, 't') + "</title><desc>" + QByteArray(100'000, 'd') + "</desc>" + categories
        + "</programme>\n");
    const Read result = read(gzip ? TestHttpServer::gzip(xml) : xml);
    QCOMPARE(result.fault, QString());
    QCOMPARE(result.recorded.channels.size(), 1);
    const Channel &channel = result.recorded.channels.first();
    QCOMPARE(channel.id, longId.first(kMaxXmltvAttributeBytes));
    QCOMPARE(channel.displayNames.size(), kMaxXmltvDisplayNames);
    QCOMPARE(channel.displayNames.last(), "Name 15");
    QCOMPARE(result.recorded.programmes.size(), 1);
    const Programme &programme = result.recorded.programmes.first();
    QCOMPARE(programme.channel.size(), kMaxXmltvAttributeBytes);
    QCOMPARE(programme.start, QByteArray(kMaxXmltvAttributeBytes, '2'));
    QCOMPARE(programme.title, QByteArray(kMaxXmltvNameBytes, 't'));
    QCOMPARE(programme.description, QByteArray(kMaxXmltvDescriptionBytes, 'd'));
    QCOMPARE(programme.categories.size(), kMaxXmltvCategories);
    QCOMPARE(programme.categories.last(), "Category 7");
}

void TestXmltvReader::hostileGuidesStopTheReading_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("fault"); // what the fault says
    QTest::addColumn<QByteArrayList>("titles"); // what was read before it

    const QByteArray before = programme("First") + programme("Second");
    const QByteArrayList both {"First", "Second"};
    const qint64 anySize = zentavo::kMaxXmltvBytes;
    const struct {
        const char *name;
        QByteArray xml;
        qint64 maxBytes;
        QString fault;
        QByteArrayList titles;
    } rows[] {
        // libxml2's push parser keeps every open element: ~40 bytes each, without end.
        {"nesting without end", tv(before + QByteArray("<a>").repeated(2'000'000)), anySize,
            u"nests elements more than 16 deep"_s, both},
        {"nesting one too deep", tv(before + QByteArray("<a>").repeated(16) + QByteArray("</a>").repeated(16)), anySize,
            u"nests elements more than 16 deep"_s, both},
        // A default that every element would copy into its channel attribute.
        {"attribute default in an internal subset",
            tv(before,
                "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [<!ATTLIST programme channel CDATA \""
                    + QByteArray(1'000'000, 'x') + "\">]>\n"),
            anySize, u"internal DTD subset"_s, {}},
        {"empty internal subset", tv(before, "<!DOCTYPE tv []>\n"), anySize, u"internal DTD subset"_s, {}},
        // libxml2 2.9 compares every attribute of a tag with every other one.
        {"many attributes in one tag",
            tv(before
                + programme("Third",
                    [] {
                        QByteArray attributes;
                        for (int i = 0; i < 100'000; ++i)
                            attributes += " a" + QByteArray::number(i) + "=\"\"";
                        return attributes;
                    }())),
            anySize, u"more than 64 attributes"_s, both},
        {"a tag longer than 64 KiB", tv(before + programme("Third", " x=\"" + QByteArray(100'000, 'x') + "\"")),
            anySize, u"longer than 65536 bytes"_s, both},
        {"UTF-16", QByteArray("\xff\xfe<\0t\0v\0>\0", 10), anySize, u"UTF-16 or UTF-32"_s, {}},
        {"larger than the bound", tv(before + QByteArray(3'000'000, ' ')), 1'000'000, u"larger than 1000000 bytes"_s,
            both},
        // libxml2 holds a comment, a CDATA section or a DOCTYPE whole until it ends.
        {"a comment without end", tv(before + "<!--" + QByteArray(3'000'000, ' ')), anySize,
            u"longer than 1048576 bytes"_s, both},
        {"a CDATA section without end", tv(before + "<programme><title><![CDATA[" + QByteArray(3'000'000, 'c')),
            anySize, u"longer than 1048576 bytes"_s, both},
        {"a DOCTYPE without end",
            tv(before, "<!DOCTYPE tv [<!ATTLIST programme channel CDATA \"" + QByteArray(3'000'000, 'x')), anySize,
            u"longer than 1048576 bytes"_s, {}},
    };
    for (const auto &row : rows) {
        QTest::addRow("%s, plain", row.name) << row.xml << row.maxBytes << row.fault << row.titles;
        QTest::addRow("%s, gzip", row.name) << TestHttpServer::gzip(row.xml) << row.maxBytes << row.fault << row.titles;
    }
}

void TestXmltvReader::hostileGuidesStopTheReading()
{
    QFETCH(QByteArray, xml);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, fault);
    QFETCH(QByteArrayList, titles);
    const Read result = read(xml, maxBytes);
    QVERIFY2(result.fault.contains(fault), qPrintable(result.fault));
    QCOMPARE(::titles(result.recorded), titles);
    // The parser's buffers stay small whatever follows, and go when the reading ends.
    QVERIFY2(result.libxmlPeak < 4 * 1024 * 1024, qPrintable(QString::number(result.libxmlPeak)));
    QCOMPARE(result.libxmlLeft, 0);
}

void TestXmltvReader::badCharactersReadAsReplacement_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("title");
    const QString r = QChar(QChar::ReplacementCharacter);
    const struct {
        const char *name;
        QByteArray title;
        QString expected;
    } utf8[] {
        {"a byte that is never UTF-8", "Bad \xff\xfe", u"Bad "_s + r + r},
        {"a sequence cut short", "Caf\xc3", u"Caf"_s + r},
        {"a lone continuation byte", "a\x80z", u"a"_s + r + u"z"_s},
        {"an overlong form", "\xc0\xaf", r + r},
        {"a surrogate", "\xed\xa0\x80", r + r + r},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"U+FFFF", "x\xef\xbf\xbfy", u"x"_s + r + u"y"_s},
        {"a control character",
            "A\x01"
            "B\x1f",
            u"A"_s + r + u"B"_s + r},
        {"valid text stays", "Grüße ✓ 😀 \t", u"Grüße ✓ 😀"_s},
    };
    for (const auto &row : utf8) {
        for (const QByteArray &prologue : {QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"),
                 QByteArray("<?xml version='1.0' encoding='utf8'?>"), QByteArray("\xef\xbb\xbf"), QByteArray()}) {
            QTest::addRow("%s, %s", row.name, prologue.isEmpty() ? "no declaration" : prologue.constData())
                << tv(programme(row.title) + programme("After"), prologue) << row.expected;
        }
    }
    // Another declared encoding is the parser's to convert: its bytes are not mended.
    QTest::newRow("Latin-1 as declared") << tv(
        programme("Caf\xe9") + programme("After"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")
                                         << u"Café"_s;
}

// One bad byte does not end the guide: it reads as U+FFFD and the programmes after it follow.
void TestXmltvReader::badCharactersReadAsReplacement()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, title);
    for (const bool gzip : {false, true}) {
        const Read result = read(gzip ? TestHttpServer::gzip(xml) : xml);
        QCOMPARE(result.fault, QString());
        QCOMPARE(result.recorded.programmes.size(), 2);
        QCOMPARE(QString::fromUtf8(result.recorded.programmes.first().title), title);
        QCOMPARE(result.recorded.programmes.last().title, "After");
    }
}

void TestXmltvReader::charactersCutByPiecesStayWhole_data()
{
    QTest::addColumn<int>("shift"); // where the character lies against the end of the first piece
    for (int shift = -3; shift <= 1; ++shift)
        QTest::addRow("%d", shift) << shift;
}

// The file is read in pieces of 256 KiB: a character across two pieces is no bad byte.
void TestXmltvReader::charactersCutByPiecesStayWhole()
{
    QFETCH(int, shift);
    const QByteArray head = "<?xml version=\"1.0\"?>\n<tv>\n<!--";
    const QByteArray start
        = "-->" + programme("Before") + "<programme start=\"20260110130000 +0000\" channel=\"one\"><title>";
    const qsizetype padding = 256 * 1024 + shift - head.size() - start.size();
    const QByteArray xml = head + QByteArray(padding, ' ') + start + "😀é✓</title></programme>\n</tv>\n";
    for (const bool gzip : {false, true}) {
        const Read result = read(gzip ? TestHttpServer::gzip(xml) : xml);
        QCOMPARE(result.fault, QString());
        QCOMPARE(result.recorded.programmes.size(), 2);
        QCOMPARE(QString::fromUtf8(result.recorded.programmes.last().title), u"😀é✓"_s);
    }
}

// A guide that declares an entity is refused, and the parser keeps nothing of it (libxml2 makes
// a document for such guides that its context does not free).
void TestXmltvReader::declaredEntitiesLeaveNothingBehind()
{
    const QByteArray xml = tv(programme("&e;"), "<?xml version=\"1.0\"?>\n<!DOCTYPE tv [<!ENTITY e \"x\">]>\n");
    for (int i = 0; i < 20; ++i) {
        const Read result = read(xml);
        QVERIFY(!result.fault.isEmpty());
        QVERIFY(result.recorded.programmes.isEmpty());
        QCOMPARE(result.libxmlLeft, 0);
    }
}

// An undeclared entity (the DTD is never loaded) is a warning: the reading goes on past it, over
// every piece of a large guide, plain and gzip.
void TestXmltvReader::warningsDoNotEndTheReading()
{
    QByteArray body = programme("A&nbsp;B");
    for (int i = 0; i < 8000; ++i)
        body += programme("Later " + QByteArray::number(i));
    const QByteArray xml = tv(body, "<?xml version=\"1.0\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n");
    QVERIFY(xml.size() > 3 * 256 * 1024);
    for (const bool gzip : {false, true}) {
        const Read result = read(gzip ? TestHttpServer::gzip(xml) : xml);
        QCOMPARE(result.fault, QString());
        QCOMPARE(result.recorded.programmes.size(), 8001);
        QCOMPARE(result.recorded.programmes.first().title, "AB");
        QCOMPARE(result.recorded.programmes.last().title, "Later 7999");
    }
}

// A guide that is not well-formed stops where the fault is, and says so (it once stopped without a
// word, as if it had been read to its end).
void TestXmltvReader::malformedGuideSaysWhy()
{
    QByteArray body;
    for (int i = 0; i < 3000; ++i)
        body += programme("Fine " + QByteArray::number(i));
    const QByteArray xml = tv(body + "<programme channel=\"one\"><title>Broken</programme>\n" + programme("Never"));
    for (const bool gzip : {false, true}) {
        const Read result = read(gzip ? TestHttpServer::gzip(xml) : xml);
        QVERIFY2(result.fault.startsWith(u"XML error at line 3003: "_s), qPrintable(result.fault));
        QCOMPARE(result.recorded.programmes.size(), 3000);
    }
}

QTEST_GUILESS_MAIN(TestXmltvReader)
#include "tst_xmltvreader.moc"
