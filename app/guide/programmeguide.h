#pragma once

#include "guidebuilder.h"

#include "playlist/m3uchannel.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zentavo {
class GuideIndex;
}

// One programme of a channel, in UTC, with the channel's tvg-shift applied.
struct GuideProgramme {
    QDateTime start;
    QDateTime stop;
    QString title;
    QString description;
    QStringList categories;

    friend bool operator==(const GuideProgramme &, const GuideProgramme &) = default;
};

// The programme guide of one playlist: the programmes its guide sources list for its live
// channels, read from a compact index on disk (memory-mapped), so a guide of a million
// programmes costs a few tens of megabytes. Immutable once built and safe to read from any
// thread; shared as std::shared_ptr<const ProgrammeGuide>.
//
// A channel is found by its fields, so that any copy of it (a favorite, the playing channel)
// finds its programmes: its tvg-id as written, then its tvg-id in any case, then its tvg-name
// and then its name against the guide's display names (in any case, ignoring spaces and
// punctuation). Only live channels have programmes. The channel's tvg-shift moves the guide's
// times when they are read, so entries that share a guide channel may each have their own.
class ProgrammeGuide {
public:
    // An empty guide: no channel has programmes.
    ProgrammeGuide();
    explicit ProgrammeGuide(std::unique_ptr<const zentavo::GuideIndex> index);
    ~ProgrammeGuide();
    ProgrammeGuide(const ProgrammeGuide &) = delete;
    ProgrammeGuide &operator=(const ProgrammeGuide &) = delete;

    // No channel has a programme: an empty guide, or one whose sources gave nothing usable.
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] bool hasProgrammes(const M3UChannel &channel) const;
    // On air at `at` (start <= at < stop).
    [[nodiscard]] std::optional<GuideProgramme> programmeAt(const M3UChannel &channel, const QDateTime &at) const;
    // The first programme starting after `at`.
    [[nodiscard]] std::optional<GuideProgramme> programmeAfter(const M3UChannel &channel, const QDateTime &at) const;
    // The programmes overlapping [from, to), by start.
    [[nodiscard]] QList<GuideProgramme> programmesBetween(const M3UChannel &channel, const QDateTime &from,
                                                         const QDateTime &to) const;
    // The matched XMLTV channel id, empty when none.
    [[nodiscard]] QString guideChannelId(const M3UChannel &channel) const;

private:
    // The index's channel for this playlist entry, or -1.
    [[nodiscard]] qsizetype guideChannelOf(const M3UChannel &channel) const;

    std::unique_ptr<const zentavo::GuideIndex> m_index;
    QHash<QString, qsizetype> m_byId, m_byFoldedId, m_byName;
};

// Builds or loads the guide of playlist from guideFiles: local files, plain XML or gzip (by
// content), in the playlist's order of guide URLs (a later source wins where programmes of two
// sources overlap). Reuses the index kept in indexDirectory when it was built from the same
// files (path, size, modification time) and the same playlist less than a day before now; else
// streams the files and writes a new index there (atomically). Programmes are kept only for the
// playlist's live channels and from 7 days before now to 14 days after it. Blocking: for the
// background worker, never the UI thread. Never fails on bad guide data: a file that cannot be
// read or parsed contributes what was read before the fault (one debug line says why), and
// without anything usable the guide is empty. A new index holds what limits allow.
std::shared_ptr<const ProgrammeGuide> loadProgrammeGuide(const M3UChannelList &playlist, const QStringList &guideFiles,
    const QString &indexDirectory, const QDateTime &now, const zentavo::GuideLimits &limits = {});

namespace zentavo {

// The part of a name that matching compares: case-folded letters and digits only.
QString _normalisedChannelName(const QString &name);

} // namespace zentavo
