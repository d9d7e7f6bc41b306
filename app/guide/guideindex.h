#pragma once

#include "playlist/m3uchannel.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <span>

// The programme guide's files on disk: an index (a header, every kept programme as a 16-byte
// record grouped by guide channel and sorted by start, the interned titles, the channel table)
// and a details file with the descriptions and categories. Both are memory-mapped when read, so
// their pages cost memory only while a query touches them, and the system may drop them again.
namespace zentavo {

// One programme. Times are seconds from the index's base time.
struct GuideRecord {
    qint32 start;
    quint32 duration;
    quint32 title; // offset of the title in the index's titles
    quint32 details; // offset in the details file; 0: none
};
static_assert(sizeof(GuideRecord) == 16);

struct GuideIndexChannel {
    QString id;
    QStringList displayNames;
    quint32 firstRecord = 0;
    quint32 recordCount = 0;
};

// <directory>/zenta_guide_<key>.index for this list of guide files; the details file is beside
// it with the suffix ".details".
QString _guideIndexFile(const QString &directory, const QStringList &guideFiles);
QString _guideDetailsFile(const QString &indexFile);

// What an index must have been built from to be reused: the guide files (path, size,
// modification time) and the playlist's live entries (tvg-id, tvg-name, name).
QByteArray _guideInputsKey(const M3UChannelList &playlist, const QStringList &guideFiles);

// An index is reused for a day after it was built: later, the time window it keeps has moved.
inline constexpr qint64 kGuideIndexLifetimeSeconds = 24 * 3600;

// The writer's view of the format (GuideIndexWriter, in the builder).
inline constexpr char kGuideIndexMagic[8] = {'Z', 'T', 'V', 'G', 'I', 'D', 'X', '1'};
inline constexpr char kGuideDetailsMagic[8] = {'Z', 'T', 'V', 'G', 'D', 'E', 'T', '1'};

struct GuideIndexHeader {
    char magic[8];
    quint64 buildId; // the same in both files of one build
    qint64 builtAt; // seconds since the epoch
    qint64 base; // the records' time origin, seconds since the epoch
    char inputsKey[20];
    quint32 recordCount;
    quint64 titlesOffset;
    quint64 titlesSize;
    quint64 channelsOffset;
    quint64 channelsSize;
};
inline constexpr qint64 kGuideRecordsOffset = 128;
static_assert(sizeof(GuideIndexHeader) <= kGuideRecordsOffset);

struct GuideDetailsHeader {
    char magic[8];
    quint64 buildId;
};

// A written index, mapped for reading.
class GuideIndex {
public:
    // The index at indexFile when it is whole, matches inputsKey and is less than a day old at
    // now (seconds since the epoch); else null.
    static std::unique_ptr<const GuideIndex> open(const QString &indexFile, const QByteArray &inputsKey, qint64 now);

    [[nodiscard]] qint64 base() const { return m_base; }
    [[nodiscard]] const QList<GuideIndexChannel> &channels() const { return m_channels; }
    [[nodiscard]] std::span<const GuideRecord> records(const GuideIndexChannel &channel) const
    {
        return {m_records + channel.firstRecord, channel.recordCount};
    }
    [[nodiscard]] QString title(const GuideRecord &record) const;
    void details(const GuideRecord &record, QString *description, QStringList *categories) const;

private:
    GuideIndex() = default;

    QFile m_indexFile, m_detailsFile;
    const uchar *m_titles = nullptr;
    qint64 m_titlesSize = 0;
    const uchar *m_details = nullptr;
    qint64 m_detailsSize = 0;
    const GuideRecord *m_records = nullptr;
    qint64 m_base = 0;
    QList<GuideIndexChannel> m_channels;
};

} // namespace zentavo
