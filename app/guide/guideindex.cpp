/*
 * Names, validates and reads the two files of a built guide. The inputs key is computed from the
 * guide files and live entries, and open() maps an index only if its stored key equals the one
 * passed in. Opening copies out the channel table but leaves records, titles and details in the
 * mappings, which the QFile members keep alive as long as the GuideIndex. A record then leads to
 * its texts: title() and details() follow its offsets through a MappedReader that checks bounds.
 */
#include "guideindex.h"

#include "playlist/playlistcache.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace zentavo {

QString _guideIndexFile(const QString &directory, const QStringList &guideFiles)
{
    return QDir(directory).filePath(QStringLiteral("zenta_guide_%1.index").arg(_playlistUrlCacheKey(guideFiles.join(u'\n'))));
}

QString _guideDetailsFile(const QString &indexFile)
{
    QString details = indexFile;
    // Only the five letters go and the dot stays, so "x.index" becomes "x.details"; indexFile must
    // therefore end in "index".
    details.chop(int(std::strlen("index")));
    return details + QStringLiteral("details");
}

QByteArray _guideInputsKey(const M3UChannelList &playlist, const QStringList &guideFiles)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    auto addNumber = [&hash](qint64 value) { hash.addData(QByteArrayView(reinterpret_cast<const char *>(&value), sizeof value)); };
    // The length goes in first so that neighbouring texts cannot run together: "ab", "c" and "a",
    // "bc" give different keys.
    auto addText = [&hash, &addNumber](QByteArrayView text) {
        addNumber(text.size());
        hash.addData(text);
    };
    addText(QByteArrayView(kGuideIndexMagic, sizeof kGuideIndexMagic));
    for (const QString &path : guideFiles) {
        const QFileInfo file(path);
        addText(file.absoluteFilePath().toUtf8());
        // -1 sets a missing file apart from an empty one (size 0), so the key changes once the
        // file appears.
        addNumber(file.exists() ? file.size() : -1);
        addNumber(file.exists() ? file.lastModified().toMSecsSinceEpoch() : -1);
    }
    for (qsizetype i = 0; i < playlist.size(); ++i) {
        if (playlist.kind(i) != M3UChannelKind::live)
            continue;
        // The position counts too: inserting even a non-live entry ahead of a live one changes the
        // key.
        addNumber(i);
        addText(playlist.tvgIdUtf8(i));
        addText(playlist.tvgName(i).toUtf8());
        addText(playlist.channelNameUtf8(i));
    }
    return hash.result();
}

std::unique_ptr<const GuideIndex> GuideIndex::open(const QString &indexFile, const QByteArray &inputsKey, qint64 now)
{
    std::unique_ptr<GuideIndex> index(new GuideIndex);
    index->m_indexFile.setFileName(indexFile);
    if (!index->m_indexFile.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = index->m_indexFile.size();
    if (size < kGuideRecordsOffset)
        return nullptr;
    const uchar *bytes = index->m_indexFile.map(0, size);
    if (!bytes)
        return nullptr;
    GuideIndexHeader header;
    std::memcpy(&header, bytes, sizeof header);
    // The age is taken as an absolute value, so an index dated a day or more ahead of now is
    // refused as well.
    if (std::memcmp(header.magic, kGuideIndexMagic, sizeof header.magic) != 0
        || QByteArrayView(header.inputsKey, sizeof header.inputsKey) != inputsKey
        || qAbs(now - header.builtAt) >= kGuideIndexLifetimeSeconds)
        return nullptr;
    // The sections must follow one another, and the channel table must end exactly at the end of
    // the file, which a truncated file fails. With 10 records the titles can start no earlier than
    // 128 + 10 * 16 = 288.
    const quint64 recordsEnd = quint64(kGuideRecordsOffset) + quint64(header.recordCount) * sizeof(GuideRecord);
    if (recordsEnd > header.titlesOffset || header.titlesOffset + header.titlesSize > header.channelsOffset
        || header.channelsOffset + header.channelsSize != quint64(size))
        return nullptr;
    index->m_records = reinterpret_cast<const GuideRecord *>(bytes + kGuideRecordsOffset);
    index->m_titles = bytes + header.titlesOffset;
    index->m_titlesSize = qint64(header.titlesSize);
    index->m_base = header.base;

    QDataStream channels(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + header.channelsOffset),
                                                 qsizetype(header.channelsSize)));
    // Must equal the version the builder sets, or the strings and lists may be decoded
    // differently.
    channels.setVersion(QDataStream::Qt_6_4);
    quint32 channelCount = 0;
    channels >> channelCount;
    for (quint32 i = 0; i < channelCount && channels.status() == QDataStream::Ok; ++i) {
        GuideIndexChannel &channel = index->m_channels.emplace_back();
        channels >> channel.id >> channel.displayNames >> channel.firstRecord >> channel.recordCount;
        // records() builds its span without a check of its own, so each channel's range has to be
        // proven here.
        if (quint64(channel.firstRecord) + channel.recordCount > header.recordCount)
            return nullptr;
    }
    if (channels.status() != QDataStream::Ok || quint32(index->m_channels.size()) != channelCount)
        return nullptr;

    index->m_detailsFile.setFileName(_guideDetailsFile(indexFile));
    if (!index->m_detailsFile.open(QIODevice::ReadOnly))
        return nullptr;
    index->m_detailsSize = index->m_detailsFile.size();
    if (index->m_detailsSize < qint64(sizeof(GuideDetailsHeader)))
        return nullptr;
    index->m_details = index->m_detailsFile.map(0, index->m_detailsSize);
    if (!index->m_details)
        return nullptr;
    GuideDetailsHeader detailsHeader;
    std::memcpy(&detailsHeader, index->m_details, sizeof detailsHeader);
    // The builder commits the details before the index, so a failure between the two leaves new
    // details beside an old index. Its offsets would then point into the wrong texts; the
    // differing build ids reveal this.
    if (std::memcmp(detailsHeader.magic, kGuideDetailsMagic, sizeof detailsHeader.magic) != 0
        || detailsHeader.buildId != header.buildId)
        return nullptr;
    return index;
}

namespace {

// Reads length-prefixed texts from a mapped file, refusing to step past its end.
class MappedReader {
public:
    MappedReader(const uchar *bytes, qint64 size, qint64 at) : m_bytes(bytes), m_size(size), m_at(at) { }

    template<typename T>
    bool read(T *value)
    {
        if (m_at < 0 || m_at + qint64(sizeof(T)) > m_size)
            return false;
        // Copied rather than cast, since the texts are packed without padding and a value can
        // start at any address.
        std::memcpy(value, m_bytes + m_at, sizeof(T));
        m_at += sizeof(T);
        return true;
    }

    // Length is the type of the stored prefix and must match the writer: quint16 for titles and
    // categories, quint32 for descriptions. On failure text is left untouched.
    template<typename Length>
    bool readText(QString *text)
    {
        Length length = 0;
        if (!read(&length) || m_at + qint64(length) > m_size)
            return false;
        *text = QString::fromUtf8(reinterpret_cast<const char *>(m_bytes + m_at), qsizetype(length));
        m_at += length;
        return true;
    }

private:
    const uchar *m_bytes;
    qint64 m_size;
    qint64 m_at;
};

} // namespace

QString GuideIndex::title(const GuideRecord &record) const
{
    QString title;
    MappedReader(m_titles, m_titlesSize, record.title).readText<quint16>(&title);
    return title;
}

void GuideIndex::details(const GuideRecord &record, QString *description, QStringList *categories) const
{
    // 0 is free to mean none because the details file starts with its header, so the first entry
    // lies at 16.
    if (record.details == 0)
        return;
    MappedReader reader(m_details, m_detailsSize, record.details);
    quint8 categoryCount = 0;
    if (!reader.readText<quint32>(description) || !reader.read(&categoryCount))
        return;
    // Categories are appended to what the caller passed in, and those read before a failure stay.
    for (quint8 i = 0; i < categoryCount; ++i) {
        QString category;
        if (!reader.readText<quint16>(&category))
            return;
        categories->append(category);
    }
}

} // namespace zentavo
