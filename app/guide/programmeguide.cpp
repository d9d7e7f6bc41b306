/*
 * Answers what a playlist channel shows at a given time by turning the channel into a position in
 * the index's channel list and binary-searching that channel's records. The constructor fills
 * three hashes from ids and names to positions, which guideChannelOf tries in turn. Record times
 * are seconds from the index's base, so queries convert into that clock and back, with the
 * channel's shift included. programmeAt and programmeAfter both take their result from
 * programmesBetween.
 */
#include "programmeguide.h"

#include "guidebuilder.h"
#include "guideindex.h"

#include "core/debuglog.h"

#include <algorithm>

using zentavo::GuideIndex;
using zentavo::GuideIndexChannel;
using zentavo::GuideRecord;

// Defined here because destroying the unique_ptr needs the complete GuideIndex, which the header
// only forward-declares.
ProgrammeGuide::ProgrammeGuide() = default;
ProgrammeGuide::~ProgrammeGuide() = default;

// index must not be null, as it is read at once. Only the default constructor leaves m_index null,
// and the lookups test for that.
ProgrammeGuide::ProgrammeGuide(std::unique_ptr<const GuideIndex> index) : m_index(std::move(index))
{
    const QList<GuideIndexChannel> &channels = m_index->channels();
    m_byId.reserve(channels.size());
    m_byFoldedId.reserve(channels.size());
    // The first channel to claim a key keeps it: the order of the guide files decides.
    for (qsizetype i = 0; i < channels.size(); ++i) {
        m_byId.insert(channels[i].id, i);
        if (const QString folded = channels[i].id.toCaseFolded(); !m_byFoldedId.contains(folded))
            m_byFoldedId.insert(folded, i);
        for (const QString &name : channels[i].displayNames) {
            const QString normalised = zentavo::_normalisedChannelName(name);
            // A name of punctuation alone, such as "---", normalises to nothing; if entered, it
            // would make all such names match one another.
            if (!normalised.isEmpty() && !m_byName.contains(normalised))
                m_byName.insert(normalised, i);
        }
    }
}

// A tvg-id that finds nothing does not end the search: the names still get their turn. The result
// is also -1 without an index, so callers may use m_index once it is 0 or more.
qsizetype ProgrammeGuide::guideChannelOf(const M3UChannel &channel) const
{
    if (!m_index || !channel.isLive())
        return -1;
    if (!channel.tvgId.isEmpty()) {
        if (const auto found = m_byId.constFind(channel.tvgId); found != m_byId.constEnd())
            return *found;
        if (const auto found = m_byFoldedId.constFind(channel.tvgId.toCaseFolded()); found != m_byFoldedId.constEnd())
            return *found;
    }
    for (const QString &name : {channel.tvgName, channel.channelName}) {
        const QString normalised = zentavo::_normalisedChannelName(name);
        if (normalised.isEmpty())
            continue;
        if (const auto found = m_byName.constFind(normalised); found != m_byName.constEnd())
            return *found;
    }
    return -1;
}

namespace {

// A channel's records with the times of its entry: the guide's times read in the entry's
// shifted clock.
struct ShiftedRecords {
    std::span<const GuideRecord> records;
    // With base 1000000 and a shift of 60 minutes this is 1003600, so the moment 1007200 is 3600
    // in record time.
    qint64 origin = 0; // base + shift, seconds since the epoch

    // at in the records' time.
    [[nodiscard]] qint64 toRecordTime(const QDateTime &at) const { return at.toSecsSinceEpoch() - origin; }
    // The first record ending after t.
    [[nodiscard]] const GuideRecord *firstEndingAfter(qint64 t) const
    {
        // The binary search needs ends that never fall along the records. With records 0–1800 and
        // 1800–3600, t = 1800 gives the second, because an end equal to t counts as over.
        return std::partition_point(records.begin(), records.end(), [t](const GuideRecord &record) {
                   return qint64(record.start) + record.duration <= t;
               }).base();
    }
    // The first record starting after t.
    [[nodiscard]] const GuideRecord *firstStartingAfter(qint64 t) const
    {
        // Needs the records sorted by start. One starting exactly at t is skipped, and end() comes
        // back when none is later.
        return std::partition_point(records.begin(), records.end(),
                                    [t](const GuideRecord &record) { return qint64(record.start) <= t; })
            .base();
    }
    [[nodiscard]] const GuideRecord *end() const { return records.data() + records.size(); }
};

} // namespace

std::optional<GuideProgramme> ProgrammeGuide::programmeAt(const M3UChannel &channel, const QDateTime &at) const
{
    // Records are in whole seconds, so a one-second window is enough. At 10:30 a programme of
    // 10:00 to 10:30 is already over, and a gap gives an empty list.
    const QList<GuideProgramme> programmes = programmesBetween(channel, at, at.addSecs(1));
    if (programmes.isEmpty() || programmes.first().start > at)
        return std::nullopt;
    return programmes.first();
}

std::optional<GuideProgramme> ProgrammeGuide::programmeAfter(const M3UChannel &channel, const QDateTime &at) const
{
    const qsizetype index = guideChannelOf(channel);
    if (index < 0 || !at.isValid())
        return std::nullopt;
    const GuideIndexChannel &guideChannel = m_index->channels()[index];
    const ShiftedRecords shifted {m_index->records(guideChannel), m_index->base() + channel.tvgShiftMinutes * 60};
    const GuideRecord *next = shifted.firstStartingAfter(shifted.toRecordTime(at));
    if (next == shifted.end())
        return std::nullopt;
    // Back to absolute time, so that programmesBetween lands on this record and fills in its
    // texts.
    const QDateTime from = QDateTime::fromSecsSinceEpoch(shifted.origin + next->start, Qt::UTC);
    const QList<GuideProgramme> programmes = programmesBetween(channel, from, from.addSecs(1));
    return programmes.isEmpty() ? std::nullopt : std::optional(programmes.first());
}

QList<GuideProgramme> ProgrammeGuide::programmesBetween(const M3UChannel &channel, const QDateTime &from,
                                                        const QDateTime &to) const
{
    const qsizetype index = guideChannelOf(channel);
    if (index < 0 || !from.isValid() || !to.isValid())
        return {};
    const ShiftedRecords shifted {m_index->records(m_index->channels()[index]),
                                  m_index->base() + qint64(channel.tvgShiftMinutes) * 60};
    const qint64 end = shifted.toRecordTime(to);
    QList<GuideProgramme> programmes;
    // Begins with a programme already running at from and stops at the first start not before to:
    // 10:15 to 11:00 over half-hour programmes gives those of 10:00 and 10:30.
    for (const GuideRecord *record = shifted.firstEndingAfter(shifted.toRecordTime(from));
         record != shifted.end() && record->start < end; ++record) {
        GuideProgramme &programme = programmes.emplace_back();
        programme.start = QDateTime::fromSecsSinceEpoch(shifted.origin + record->start, Qt::UTC);
        programme.stop = programme.start.addSecs(record->duration);
        programme.title = m_index->title(*record);
        m_index->details(*record, &programme.description, &programme.categories);
    }
    return programmes;
}

bool ProgrammeGuide::isEmpty() const
{
    // Looks for records, not channels: an index whose channels all have none is empty too.
    return !m_index
        || std::ranges::none_of(m_index->channels(), [](const GuideIndexChannel &channel) { return channel.recordCount > 0; });
}

bool ProgrammeGuide::hasProgrammes(const M3UChannel &channel) const
{
    const qsizetype index = guideChannelOf(channel);
    return index >= 0 && m_index->channels()[index].recordCount > 0;
}

QString ProgrammeGuide::guideChannelId(const M3UChannel &channel) const
{
    const qsizetype index = guideChannelOf(channel);
    return index >= 0 ? m_index->channels()[index].id : QString();
}

std::shared_ptr<const ProgrammeGuide> loadProgrammeGuide(const M3UChannelList &playlist, const QStringList &guideFiles,
    const QString &indexDirectory, const QDateTime &now, const zentavo::GuideLimits &limits)
{
    if (guideFiles.isEmpty() || !now.isValid())
        return std::make_shared<const ProgrammeGuide>();
    const QString indexFile = zentavo::_guideIndexFile(indexDirectory, guideFiles);
    const QByteArray inputsKey = zentavo::_guideInputsKey(playlist, guideFiles);
    const qint64 seconds = now.toSecsSinceEpoch();
    std::unique_ptr<const GuideIndex> index = GuideIndex::open(indexFile, inputsKey, seconds);
    // Builds only when no usable index opened, then goes through open() again, so a fresh index is
    // read just like a kept one. A failed build ends in the empty guide.
    if (!index && zentavo::_buildGuideIndex(playlist, guideFiles, indexFile, inputsKey, seconds, limits)) {
        index = GuideIndex::open(indexFile, inputsKey, seconds);
        if (!index)
            zentavo::debugLog(QStringLiteral("Guide index %1 was written but cannot be read back.").arg(indexFile));
    }
    return index ? std::make_shared<const ProgrammeGuide>(std::move(index)) : std::make_shared<const ProgrammeGuide>();
}

namespace zentavo {

QString _normalisedChannelName(const QString &name)
{
    QString normalised;
    normalised.reserve(name.size());
    // "Channel 1 (HD)" becomes "channel1hd", the same as "CHANNEL-1 HD".
    for (const QChar c : name.toCaseFolded()) {
        if (c.isLetterOrNumber())
            normalised.append(c);
    }
    return normalised;
}

} // namespace zentavo
