#include "guidebuilder.h"

#include "guideindex.h"
#include "programmeguide.h"
#include "xmltvreader.h"
#include "xmltvtime.h"

#include "core/atomicfile.h"
#include "core/debuglog.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace zentavo {

namespace {

constexpr qint32 kNoStop = std::numeric_limits<qint32>::min();
// Programmes starting longer than this before the window are dropped even when they reach into
// it (one without a stop ends at the next start, rarely further away).
constexpr qint64 kReachBackSeconds = 24 * 3600;

// Every title once, in the index's title format (a 16-bit length, then UTF-8), found again
// through an open-addressing table of offsets: a guide repeats a few thousand titles a million
// times, and a node-based hash would cost more than the titles themselves. Each slot keeps the
// title's hash beside its offset, so a probe reads the text only when the hashes agree.
class TitleTable {
public:
    explicit TitleTable(qint64 maxBytes)
        : m_slots(1024, 0), m_maxBytes(qMin<qint64>(maxBytes, std::numeric_limits<qint32>::max()))
    { }

    // The title's offset; nothing for a new title once the table is full.
    std::optional<quint32> intern(QByteArrayView title)
    {
        title = title.first(qMin<qsizetype>(title.size(), std::numeric_limits<quint16>::max()));
        const auto hash = quint32(qHash(title));
        size_t slot = hash & (m_slots.size() - 1);
        while (const quint64 stored = m_slots[slot]) {
            if (quint32(stored >> 32) == hash && textAt(quint32(stored) - 1) == title)
                return quint32(stored) - 1;
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        // Offsets must also fit the records.
        if (m_bytes.size() + qint64(sizeof(quint16)) + title.size() > m_maxBytes)
            return std::nullopt;
        const auto offset = quint32(m_bytes.size());
        const auto length = quint16(title.size());
        m_bytes.append(reinterpret_cast<const char *>(&length), sizeof length);
        m_bytes.append(title);
        m_slots[slot] = quint64(hash) << 32 | (offset + 1);
        if (++m_count * 2 > m_slots.size())
            grow();
        return offset;
    }

    [[nodiscard]] const QByteArray &bytes() const { return m_bytes; }

private:
    [[nodiscard]] QByteArrayView textAt(quint32 offset) const
    {
        quint16 length = 0;
        std::memcpy(&length, m_bytes.constData() + offset, sizeof length);
        return QByteArrayView(m_bytes).sliced(offset + sizeof length, length);
    }

    void grow()
    {
        std::vector<quint64> table(m_slots.size() * 2, 0);
        for (const quint64 stored : m_slots) {
            if (!stored)
                continue;
            size_t slot = (stored >> 32) & (table.size() - 1);
            while (table[slot])
                slot = (slot + 1) & (table.size() - 1);
            table[slot] = stored;
        }
        m_slots = std::move(table);
    }

    QByteArray m_bytes;
    std::vector<quint64> m_slots; // the title's hash << 32 | (its offset + 1); 0: empty
    size_t m_count = 0;
    qint64 m_maxBytes;
};

// Where details entries (a description with its categories, in the details file's format) were
// written lately, found again by a 64-bit hash of their bytes and their length, so that an entry
// repeated over many programmes is written once: a guide repeats a few descriptions over
// thousands of programmes. A table of fixed size (4 MiB) that newer entries overwrite, so that a
// guide of a million distinct descriptions costs no more memory than one of a few.
class DetailsCache {
public:
    DetailsCache() : m_slots(kSlots) { }

    static quint64 hashOf(QByteArrayView entry)
    {
        quint64 hash = qHash(entry, size_t(0x9e3779b9));
        if constexpr (sizeof(size_t) < sizeof(quint64))
            hash = hash << 32 | qHash(entry, size_t(0x85ebca6b));
        return hash;
    }

    // The offset of the entry of this hash and length, or 0 when none is known.
    [[nodiscard]] quint32 find(quint64 hash, quint32 length) const
    {
        const Slot &slot = m_slots[hash & (kSlots - 1)];
        return slot.hash == hash && slot.length == length ? slot.offset : 0;
    }

    void insert(quint64 hash, quint32 length, quint32 offset) { m_slots[hash & (kSlots - 1)] = {hash, offset, length}; }

private:
    static constexpr size_t kSlots = size_t(1) << 18;
    struct Slot {
        quint64 hash = 0;
        quint32 offset = 0; // 0: empty (the file's header is there)
        quint32 length = 0;
    };
    std::vector<Slot> m_slots;
};

// A programme as read, before the overlaps are settled. Times are seconds from the base.
struct PendingProgramme {
    qint32 start;
    qint32 stop; // kNoStop: none or unusable
    quint32 channel;
    quint32 title;
    quint32 details;
    quint32 order; // reading order over all files: the later wins
};

// What the playlist's live entries look for in a guide.
struct WantedChannels {
    QSet<QString> ids, foldedIds, names;

    explicit WantedChannels(const M3UChannelList &playlist)
    {
        for (qsizetype i = 0; i < playlist.size(); ++i) {
            if (playlist.kind(i) != M3UChannelKind::live)
                continue;
            if (const QString id = playlist.tvgId(i); !id.isEmpty()) {
                ids.insert(id);
                foldedIds.insert(id.toCaseFolded());
            }
            for (const QString &name : {playlist.tvgName(i), playlist.channelName(i)}) {
                if (const QString normalised = _normalisedChannelName(name); !normalised.isEmpty())
                    names.insert(normalised);
            }
        }
    }

    [[nodiscard]] bool wantsId(const QString &id) const
    {
        return ids.contains(id) || foldedIds.contains(id.toCaseFolded());
    }
};

class GuideBuilder final : public XmltvHandler {
public:
    GuideBuilder(const M3UChannelList &playlist, qint64 now, AtomicFile &details, const GuideLimits &limits)
        : m_wanted(playlist), m_base(now - kGuidePastSeconds), m_limits(limits), m_details(details),
          m_titles(limits.titleBytes)
    { }

    [[nodiscard]] QString stopReason() const override { return m_stopReason; }

    void channel(const XmltvChannel &channel) override
    {
        const QString id = QString::fromUtf8(channel.id);
        if (id.isEmpty())
            return;
        m_lastChannel.clear();
        const auto found = m_decisions.constFind(channel.id.toByteArray());
        qint32 decision = found != m_decisions.constEnd() ? *found : 0; // 0: met for the first time
        bool wanted = decision > 0 || m_wanted.wantsId(id);
        QStringList names;
        for (const QByteArray &name : channel.displayNames) {
            names.append(QString::fromUtf8(name));
            wanted = wanted || m_wanted.names.contains(_normalisedChannelName(names.last()));
        }
        if (!wanted) {
            // Past the limit an unwanted id is not remembered: its programmes are looked at again.
            if (decision == 0 && m_decisions.size() < m_limits.channelIds)
                m_decisions.insert(channel.id.toByteArray(), -1);
            return;
        }
        if (decision <= 0) {
            decision = addChannel(id);
            m_decisions.insert(channel.id.toByteArray(), decision);
        }
        QStringList &known = m_channels[size_t(decision - 1)].displayNames;
        for (const QString &name : std::as_const(names)) {
            if (known.size() < kMaxXmltvDisplayNames && !known.contains(name))
                known.append(name);
        }
    }

    void programme(const XmltvProgramme &programme) override
    {
        const qint32 channel = decisionFor(programme.channel);
        if (channel <= 0)
            return;
        const std::optional<qint64> start = parseXmltvTime(programme.start);
        if (!start)
            return;
        const std::optional<qint64> stop = parseXmltvTime(programme.stop);
        const qint64 relativeStart = *start - m_base;
        if (relativeStart >= m_windowEnd || relativeStart < -kReachBackSeconds || (stop && *stop > *start && *stop <= m_base))
            return;
        quint32 &kept = m_keptPerChannel[size_t(channel - 1)];
        if (qsizetype(kept) >= m_limits.programmesPerChannel)
            return;
        const std::optional<quint32> title = m_titles.intern(programme.title);
        if (!title)
            return;
        // A stop not after the start is settled later like a missing one.
        const qint32 relativeStop = stop ? qint32(qBound<qint64>(relativeStart - 1, *stop - m_base, m_windowEnd + kReachBackSeconds))
                                         : kNoStop;
        const PendingProgramme next {qint32(relativeStart), relativeStop, quint32(channel - 1), *title,
            writeDetails(programme.description, programme.categories), quint32(m_pending.size())};
        // The same programme again, as some guides repeat it, costs nothing.
        if (!m_pending.empty() && m_pending.size() > m_sourceStarts.back()) {
            const PendingProgramme &last = m_pending.back();
            if (std::tie(last.start, last.stop, last.channel, last.title, last.details)
                == std::tie(next.start, next.stop, next.channel, next.title, next.details))
                return;
        }
        m_pending.push_back(next);
        ++kept;
        if (qsizetype(m_pending.size()) >= m_limits.programmes)
            m_stopReason
                = QStringLiteral("the guide reached %1 programmes of the playlist's channels, the most one guide keeps")
                      .arg(m_limits.programmes);
    }

    // Reads one file; its programmes win over those of the files read before.
    void read(const QString &path)
    {
        m_lastChannel.clear();
        m_sourceStarts.push_back(m_pending.size());
        if (!m_stopReason.isEmpty()) {
            debugLog(QStringLiteral("Guide %1 was not read: %2.").arg(path, m_stopReason));
            return;
        }
        if (const QString fault = readXmltvFile(path, *this, m_limits.xmlBytesPerFile); !fault.isEmpty())
            debugLog(QStringLiteral("Guide %1: %2; keeping what was read before.").arg(path, fault));
    }

    // Settles each channel's programmes and writes the index.
    bool write(AtomicFile &index, const QByteArray &inputsKey, quint64 buildId, qint64 now)
    {
        const size_t sources = m_sourceStarts.size();
        m_sourceStarts.push_back(m_pending.size());
        // Each file's programmes by channel, then start, then reading order.
        std::vector<size_t> cursors(sources);
        for (size_t s = 0; s < sources; ++s) {
            std::sort(m_pending.begin() + qsizetype(m_sourceStarts[s]), m_pending.begin() + qsizetype(m_sourceStarts[s + 1]),
                      [](const PendingProgramme &a, const PendingProgramme &b) {
                          return std::tie(a.channel, a.start, a.order) < std::tie(b.channel, b.start, b.order);
                      });
            cursors[s] = m_sourceStarts[s];
        }

        if (!index.seek(kGuideRecordsOffset))
            return false;
        quint32 recordCount = 0;
        std::vector<PendingProgramme> candidates;
        std::vector<GuideRecord> records;
        for (size_t channel = 0; channel < m_channels.size(); ++channel) {
            candidates.clear();
            for (size_t s = 0; s < sources; ++s) {
                const size_t first = cursors[s];
                size_t end = first;
                while (end < m_sourceStarts[s + 1] && m_pending[end].channel == channel)
                    ++end;
                cursors[s] = end;
                endAtNextStart(first, end, candidates);
            }
            const std::vector<PendingProgramme> kept = withoutOverlaps(candidates);
            records.clear();
            for (const PendingProgramme &programme : kept) {
                if (programme.stop <= 0 || programme.start >= m_windowEnd)
                    continue;
                records.push_back({programme.start, quint32(programme.stop - programme.start), programme.title,
                                   programme.details});
            }
            const auto bytes = qint64(records.size() * sizeof(GuideRecord));
            if (!index.write(QByteArrayView(reinterpret_cast<const char *>(records.data()), bytes)))
                return false;
            m_channels[channel].firstRecord = recordCount;
            m_channels[channel].recordCount = quint32(records.size());
            recordCount += quint32(records.size());
        }
        m_pending = {};

        GuideIndexHeader header {};
        std::memcpy(header.magic, kGuideIndexMagic, sizeof header.magic);
        header.buildId = buildId;
        header.builtAt = now;
        header.base = m_base;
        std::memcpy(header.inputsKey, inputsKey.constData(), qMin<qsizetype>(inputsKey.size(), sizeof header.inputsKey));
        header.recordCount = recordCount;
        header.titlesOffset = quint64(kGuideRecordsOffset) + quint64(recordCount) * sizeof(GuideRecord);
        header.titlesSize = quint64(m_titles.bytes().size());
        if (!index.write(m_titles.bytes()))
            return false;

        QByteArray channels;
        QDataStream stream(&channels, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_4);
        stream << quint32(m_channels.size());
        for (const GuideIndexChannel &channel : m_channels)
            stream << channel.id << channel.displayNames << channel.firstRecord << channel.recordCount;
        header.channelsOffset = header.titlesOffset + header.titlesSize;
        header.channelsSize = quint64(channels.size());
        if (!index.write(channels) || !index.seek(0))
            return false;
        QByteArray headerBytes(kGuideRecordsOffset, '\0');
        std::memcpy(headerBytes.data(), &header, sizeof header);
        return index.write(headerBytes);
    }

    [[nodiscard]] bool detailsFailed() const { return m_detailsFailed; }

private:
    // The wanted channel (1-based) that id names, or 0 when none.
    qint32 decisionFor(QByteArrayView id)
    {
        // A guide lists a channel's programmes one after the other.
        if (!m_lastChannel.isEmpty() && id == m_lastChannel)
            return m_lastDecision;
        auto found = m_decisions.constFind(id.toByteArray());
        qint32 decision = 0;
        if (found != m_decisions.constEnd()) {
            decision = *found;
        } else {
            // Programmes of a channel the guide did not declare: only its id can match.
            const QString text = QString::fromUtf8(id);
            decision = !text.isEmpty() && m_wanted.wantsId(text) ? addChannel(text) : -1;
            if (decision > 0 || m_decisions.size() < m_limits.channelIds)
                m_decisions.insert(id.toByteArray(), decision);
        }
        m_lastChannel = id.toByteArray();
        m_lastDecision = decision;
        return decision;
    }

    // A wanted channel of the index; its number (1-based).
    qint32 addChannel(const QString &id)
    {
        m_channels.push_back({id, {}, 0, 0});
        m_keptPerChannel.push_back(0);
        return qint32(m_channels.size());
    }

    // The offset of the description and categories in the details file, written there unless
    // an equal entry already is; 0 for none.
    quint32 writeDetails(QByteArrayView description, const QList<QByteArray> &categories)
    {
        if ((description.isEmpty() && categories.isEmpty()) || m_detailsFailed)
            return 0;
        QByteArray &entry = m_detailsEntry;
        entry.resize(0);
        const auto descriptionLength = quint32(description.size());
        entry.append(reinterpret_cast<const char *>(&descriptionLength), sizeof descriptionLength);
        entry.append(description);
        entry.append(char(quint8(categories.size())));
        for (const QByteArray &category : categories) {
            const auto length = quint16(category.size());
            entry.append(reinterpret_cast<const char *>(&length), sizeof length);
            entry.append(category);
        }
        const quint64 hash = DetailsCache::hashOf(entry);
        if (const quint32 known = m_knownDetails.find(hash, quint32(entry.size())))
            return known;
        const qint64 offset = m_details.pos();
        if (offset + entry.size() > qMin<qint64>(m_limits.detailsBytes, std::numeric_limits<quint32>::max()))
            return 0;
        if (!m_details.write(entry)) {
            m_detailsFailed = true;
            return 0;
        }
        m_knownDetails.insert(hash, quint32(entry.size()), quint32(offset));
        return quint32(offset);
    }

    // The programmes of one file and channel in [first, end), sorted by start, each given the
    // next start as its stop when its own is missing or not after its start, into out.
    void endAtNextStart(size_t first, size_t end, std::vector<PendingProgramme> &out) const
    {
        for (size_t i = first; i < end; ++i) {
            PendingProgramme programme = m_pending[i];
            if (programme.stop == kNoStop || programme.stop <= programme.start) {
                size_t next = i + 1;
                while (next < end && m_pending[next].start == programme.start)
                    ++next;
                if (next == end)
                    continue;
                programme.stop = m_pending[next].start;
            }
            out.push_back(programme);
        }
    }

    // The programmes by start, where of two that overlap only the one read later stays.
    static std::vector<PendingProgramme> withoutOverlaps(std::vector<PendingProgramme> &programmes)
    {
        const auto byStart = [](const PendingProgramme &a, const PendingProgramme &b) {
            return std::tie(a.start, a.order) < std::tie(b.start, b.order);
        };
        std::sort(programmes.begin(), programmes.end(), byStart);
        bool overlaps = false;
        for (size_t i = 1; i < programmes.size() && !overlaps; ++i)
            overlaps = programmes[i].start < programmes[i - 1].stop;
        if (!overlaps)
            return std::move(programmes);

        std::sort(programmes.begin(), programmes.end(),
                  [](const PendingProgramme &a, const PendingProgramme &b) { return a.order > b.order; });
        std::map<qint32, PendingProgramme> kept; // by start
        for (const PendingProgramme &programme : programmes) {
            const auto after = kept.lower_bound(programme.start);
            if (after != kept.end() && after->second.start < programme.stop)
                continue;
            if (after != kept.begin() && std::prev(after)->second.stop > programme.start)
                continue;
            kept.emplace_hint(after, programme.start, programme);
        }
        std::vector<PendingProgramme> settled;
        settled.reserve(kept.size());
        for (const auto &[start, programme] : kept)
            settled.push_back(programme);
        return settled;
    }

    WantedChannels m_wanted;
    qint64 m_base;
    const qint64 m_windowEnd = kGuidePastSeconds + kGuideFutureSeconds;
    const GuideLimits m_limits;
    QString m_stopReason; // a limit was reached
    AtomicFile &m_details;
    bool m_detailsFailed = false;
    QByteArray m_detailsEntry; // reused for every programme
    DetailsCache m_knownDetails;
    // Every channel id met, with its wanted channel (1-based) or -1.
    QHash<QByteArray, qint32> m_decisions;
    QByteArray m_lastChannel;
    qint32 m_lastDecision = -1;
    std::vector<GuideIndexChannel> m_channels;
    std::vector<quint32> m_keptPerChannel; // programmes pending, by channel
    TitleTable m_titles;
    std::vector<PendingProgramme> m_pending;
    std::vector<size_t> m_sourceStarts;
};

} // namespace

bool _buildGuideIndex(const M3UChannelList &playlist, const QStringList &guideFiles, const QString &indexFile,
    const QByteArray &inputsKey, qint64 now, const GuideLimits &limits)
{
    AtomicFile details(_guideDetailsFile(indexFile));
    AtomicFile index(indexFile);
    const auto failed = [&indexFile](const AtomicFile &file) {
        debugLog(QStringLiteral("Guide index %1 cannot be written: %2").arg(indexFile, file.errorString()));
        return false;
    };
    if (!details.open())
        return failed(details);
    if (!index.open())
        return failed(index);
    const quint64 buildId = QRandomGenerator::system()->generate64();
    GuideDetailsHeader detailsHeader {};
    std::memcpy(detailsHeader.magic, kGuideDetailsMagic, sizeof detailsHeader.magic);
    detailsHeader.buildId = buildId;
    details.write(QByteArrayView(reinterpret_cast<const char *>(&detailsHeader), sizeof detailsHeader));

    GuideBuilder builder(playlist, now, details, limits);
    for (const QString &path : guideFiles)
        builder.read(path);
    // The details first: an index never names details that are not there yet.
    if (builder.detailsFailed() || details.error() || !details.commit())
        return failed(details);
    if (!builder.write(index, inputsKey, buildId, now) || !index.commit())
        return failed(index);
    return true;
}

} // namespace zentavo
