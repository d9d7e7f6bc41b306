#pragma once

#include "guide/programmeguide.h"
#include "playlist/m3uchannel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

// What the playlist inspector prints for a playlist's programme guide.
namespace guidereport {

// The guide sources of a playlist: its header's guide URLs, each resolved against base (the
// playlist's URL, or its file's).
QStringList playlistGuideSources(const M3UChannelList &channels, const QUrl &base);

// Local files for the sources, in their order: an http(s) URL is downloaded through the
// player's HTTP client into folder, a file URL or path is used where it is. A source that
// cannot be fetched is left out, with a line to onMessage.
QCoro::Task<QStringList> fetchGuideSources(QStringList sources, QString folder,
                                           std::function<void(const QString &)> onMessage);

// One JSON object per entry, in playlist order, one per line: the entry's name, the guide
// channel it matched (null when none), and the programmes on air at `at` and next after it
// (null when none), with UTC ISO times.
void writeJsonLines(QIODevice &out, const M3UChannelList &channels, const ProgrammeGuide &guide, const QDateTime &at);

} // namespace guidereport
