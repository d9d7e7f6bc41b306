#pragma once

#include "playlist/m3uchannel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zentavo {

// How far the guide reaches around the time it is built.
inline constexpr qint64 kGuidePastSeconds = 7 * 24 * 3600;
inline constexpr qint64 kGuideFutureSeconds = 14 * 24 * 3600;

// Streams guideFiles, in order, into a new index at indexFile and its details file, keeping
// the programmes of the guide channels that the playlist's live entries match, from
// kGuidePastSeconds before now to kGuideFutureSeconds after it (seconds since the epoch).
// Where programmes of one channel overlap, the one read later wins (a later file, or later in
// the same file) and the other is dropped; a programme without a usable stop ends where the
// next one of its file starts, and is dropped when none follows. A file that cannot be read
// gives what was read before the fault, with one debug line. False (and a debug line) when the
// index could not be written.
bool _buildGuideIndex(const M3UChannelList &playlist, const QStringList &guideFiles, const QString &indexFile,
                      const QByteArray &inputsKey, qint64 now);

} // namespace zentavo
