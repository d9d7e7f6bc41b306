#pragma once

#include "xmltvreader.h"

#include "playlist/m3uchannel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zentavo {

// How far the guide reaches around the time it is built.
inline constexpr qint64 kGuidePastSeconds = 7 * 24 * 3600;
inline constexpr qint64 kGuideFutureSeconds = 14 * 24 * 3600;

// What one guide may hold, over all its files: programmes kept in all and per guide channel, the
// channel ids it follows, the bytes of its titles and of its details file (descriptions and
// categories, each distinct entry once). A real guide of a playlist's channels stays far below
// them; a hostile one (the same programme a million times, endless distinct titles) stops there.
// Tests lower them.
struct GuideLimits {
    qsizetype programmes = 4'000'000; // then the reading stops
    qsizetype programmesPerChannel = 20'000; // then that channel's further programmes are dropped
    qsizetype channelIds = 200'000; // ids of channels the playlist does not show, past these, are not remembered
    qint64 titleBytes = 256LL * 1024 * 1024; // then programmes with a new title are dropped
    qint64 detailsBytes = 512LL * 1024 * 1024; // then programmes keep no new details
    qint64 xmlBytesPerFile = kMaxXmltvBytes; // of each file, inflated: then its reading stops
};

// Streams guideFiles, in order, into a new index at indexFile and its details file, keeping
// the programmes of the guide channels that the playlist's live entries match, from
// kGuidePastSeconds before now to kGuideFutureSeconds after it (seconds since the epoch).
// Where programmes of one channel overlap, the one read later wins (a later file, or later in
// the same file) and the other is dropped; a programme without a usable stop ends where the
// next one of its file starts, and is dropped when none follows. A file that cannot be read
// gives what was read before the fault, with one debug line; so does a guide that reaches one of
// limits. False (and a debug line) when the index could not be written.
bool _buildGuideIndex(const M3UChannelList &playlist, const QStringList &guideFiles, const QString &indexFile,
    const QByteArray &inputsKey, qint64 now, const GuideLimits &limits = {});

} // namespace zentavo
