#pragma once

#include "playlist/m3uchannel.h"

#include <QIODevice>
#include <QTextStream>

// What the playlist inspector prints for a parsed playlist.
namespace playlistreport {

// Entries per kind, number of categories and the largest categories.
void writeSummary(QTextStream &out, const M3UChannelList &channels);

// One JSON object per entry, in playlist order, one per line.
void writeJsonLines(QIODevice &out, const M3UChannelList &channels);

} // namespace playlistreport
