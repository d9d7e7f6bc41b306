// The XMLTV reader and the guide index on arbitrary bytes. Each input is read as it comes and
// gzip-compressed, and both readings must hand over the same elements and stop for the same
// reason; every byte of every field is read, so that a view pointing where it should not is
// caught by the sanitizers, and every field keeps to its bounds as valid UTF-8. The input is then
// built into an index for a playlist of the channels it names, and the index read back: each
// channel's programmes by start, none overlapping another, none empty, inside the kept window,
// with titles and details that read, and the queries agreeing with the records.

#include "guide/guidebuilder.h"
#include "guide/guideindex.h"
#include "guide/programmeguide.h"
#include "guide/xmltvreader.h"
#include "playlist/m3uparser.h"

#include "libxmlmemory.h"
#include "zlibdata.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace zentavo;

// Every guide is built as at this moment.
const QDateTime kNow(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);

void check(bool ok, const char *what, const QString &detail = {})
{
    if (ok)
        return;
    std::fprintf(stderr, "xmltv fuzz: %s %s\n", what, qPrintable(detail));
    std::abort();
}

bool isUtf8(QByteArrayView text)
{
    const auto *bytes = reinterpret_cast<const uchar *>(text.data());
    for (qsizetype i = 0; i < text.size();) {
        const uchar lead = bytes[i];
        const qsizetype length = lead < 0x80 ? 1
            : lead >= 0xc2 && lead <= 0xdf   ? 2
            : lead >= 0xe0 && lead <= 0xef   ? 3
            : lead >= 0xf0 && lead <= 0xf4   ? 4
                                             : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (qsizetype k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// A field as the reader hands it over: read to its last byte, within its bound, valid UTF-8.
QByteArray field(QByteArrayView text, qsizetype bound, const char *what)
{
    check(text.size() <= bound, what, QString::number(text.size()));
    check(isUtf8(text), what, QStringLiteral("is not UTF-8"));
    return text.toByteArray();
}

// What a reading takes in: a small input that inflates to gigabytes reaches the bound, and each
// input is read in a moment.
constexpr qint64 kXmlBytes = 1024 * 1024;

// The parser's buffers: a few pieces of input, never the guide.
constexpr qint64 kLibxmlBound = 8 * 1024 * 1024;

// What one reading handed over, in order.
class Recorder final : public XmltvHandler {
public:
    void channel(const XmltvChannel &channel) override
    {
        QByteArray line = "channel " + field(channel.id, kMaxXmltvAttributeBytes, "channel id");
        check(channel.displayNames.size() <= kMaxXmltvDisplayNames, "display names");
        for (const QByteArray &name : channel.displayNames)
            line += '|' + field(name, kMaxXmltvNameBytes, "display name");
        elements.append(line);
        if (!channel.id.isEmpty())
            ids.append(channel.id.toByteArray());
    }

    void programme(const XmltvProgramme &programme) override
    {
        QByteArray line = "programme " + field(programme.channel, kMaxXmltvAttributeBytes, "programme channel") + '|'
            + field(programme.start, kMaxXmltvAttributeBytes, "start") + '|'
            + field(programme.stop, kMaxXmltvAttributeBytes, "stop") + '|'
            + field(programme.title, kMaxXmltvNameBytes, "title") + '|'
            + field(programme.description, kMaxXmltvDescriptionBytes, "description");
        check(programme.categories.size() <= kMaxXmltvCategories, "categories");
        for (const QByteArray &category : programme.categories)
            line += '|' + field(category, kMaxXmltvNameBytes, "category");
        elements.append(line);
        if (!programme.channel.isEmpty())
            ids.append(programme.channel.toByteArray());
    }

    QByteArrayList elements;
    QByteArrayList ids;
};

// keeps: whether libxml2 may keep memory past the reading (its first reading of some kind of
// input sets up what it keeps for all later ones).
QString readAll(QByteArray bytes, Recorder &recorder, bool keeps = false)
{
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QString fault;
    const auto cost = testsupport::libxmlmemory::measure([&] { fault = readXmltv(device, recorder, kXmlBytes); });
    check(cost.peak < kLibxmlBound, "libxml2 held more than 8 MiB", QString::number(cost.peak));
    check(keeps || cost.left == 0, "libxml2 kept memory after the reading", QString::number(cost.left));
    return fault;
}

// A playlist of a live entry for each channel id the guide names (a few), by id and by name.
M3UChannelList playlistFor(const QByteArrayList &ids)
{
    QByteArray text = "#EXTM3U\n";
    QByteArrayList seen;
    for (const QByteArray &id : ids) {
        if (seen.contains(id) || seen.size() == 8)
            continue;
        seen.append(id);
        QByteArray clean = id;
        clean.replace('"', ' ').replace('\n', ' ').replace('\r', ' ').replace(',', ' ');
        text += "#EXTINF:-1 tvg-id=\"" + clean + "\"," + clean + "\nhttp://streams.example/live/"
            + QByteArray::number(seen.size()) + ".ts\n";
    }
    return M3UParser::parseUtf8(text, std::nullopt);
}

void checkIndex(const QString &guideFile, const QString &indexFile, const M3UChannelList &playlist)
{
    const QByteArray key(20, 'k');
    const qint64 now = kNow.toSecsSinceEpoch();
    GuideLimits limits;
    limits.xmlBytesPerFile = kXmlBytes;
    if (!_buildGuideIndex(playlist, {guideFile}, indexFile, key, now, limits))
        return; // only when the index cannot be written
    std::unique_ptr<const GuideIndex> index = GuideIndex::open(indexFile, key, now);
    check(index != nullptr, "the index just written does not open");
    const qint64 windowStart = -24 * 3600; // the reach back before the window
    const qint64 windowEnd = kGuidePastSeconds + kGuideFutureSeconds;
    for (const GuideIndexChannel &channel : index->channels()) {
        const std::span<const GuideRecord> records = index->records(channel);
        for (size_t i = 0; i < records.size(); ++i) {
            const GuideRecord &record = records[i];
            check(record.duration > 0, "an empty programme");
            check(record.start >= windowStart && record.start < windowEnd, "a programme outside the window");
            check(qint64(record.start) + record.duration > 0, "a programme that ends before the window");
            if (i + 1 < records.size())
                check(qint64(record.start) + record.duration <= records[i + 1].start, "overlapping programmes");
            check(index->title(record).size() <= kMaxXmltvNameBytes, "a title past its bound");
            QString description;
            QStringList categories;
            index->details(record, &description, &categories);
            check(description.size() <= kMaxXmltvDescriptionBytes, "a description past its bound");
            check(categories.size() <= kMaxXmltvCategories, "categories past their bound");
        }
    }

    // The queries say what the records say.
    const ProgrammeGuide guide(std::move(index));
    for (qsizetype i = 0; i < playlist.size(); ++i) {
        const M3UChannel channel = playlist.at(i);
        const QList<GuideProgramme> all = guide.programmesBetween(channel, kNow.addDays(-8), kNow.addDays(15));
        check(all.isEmpty() != guide.hasProgrammes(channel), "hasProgrammes");
        for (qsizetype k = 0; k < all.size(); ++k) {
            check(all[k].start < all[k].stop, "a query gives an empty programme");
            if (k + 1 < all.size())
                check(all[k].stop <= all[k + 1].start, "a query gives overlapping programmes");
            const std::optional<GuideProgramme> onAir = guide.programmeAt(channel, all[k].start);
            check(onAir && *onAir == all[k], "programmeAt its own start");
            if (k + 1 < all.size()) {
                const std::optional<GuideProgramme> next = guide.programmeAfter(channel, all[k].start);
                check(next && *next == all[k + 1], "programmeAfter");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Before the first reading: the parser has made nothing yet.
    testsupport::libxmlmemory::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Recorder first;
    const QString firstFault = readAll(bytes, first, true);
    // The same bytes read again give the same, and leave nothing behind in the parser.
    Recorder plain;
    const QString plainFault = readAll(bytes, plain);
    check(plain.elements == first.elements && plainFault == firstFault, "a second reading differs",
        QStringLiteral("%1 elements, \"%2\" / %3 elements, \"%4\"")
            .arg(first.elements.size())
            .arg(firstFault)
            .arg(plain.elements.size())
            .arg(plainFault));
    // A gzip file of the same bytes is the same guide: only a plain file that is itself gzip
    // reads differently.
    if (!bytes.startsWith("\x1f\x8b")) {
        Recorder compressed;
        const QString compressedFault = readAll(testsupport::zlibCompressed(bytes, 16 + MAX_WBITS), compressed);
        check(compressed.elements == plain.elements, "gzip reads other elements than plain");
        check(compressedFault == plainFault, "gzip stops otherwise than plain",
            compressedFault + QStringLiteral(" / ") + plainFault);
    }

    // In memory where the system has a place for it: the index is synced at every write.
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
            ? QStringLiteral("/dev/shm/zentavo-xmltv-XXXXXX")
            : QDir::tempPath() + QStringLiteral("/zentavo-xmltv-XXXXXX"));
    const QString guideFile = folder.filePath(QStringLiteral("guide.xml"));
    QFile file(guideFile);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(), "temporary file");
    file.close();
    checkIndex(guideFile, folder.filePath(QStringLiteral("guide.index")), playlistFor(plain.ids));
    return 0;
}
