#pragma once

#include "m3uchannel.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

// Catch-up: playing a channel's past programme from the provider's archive. The playlist names
// a mode, how many days back the archive reaches and, for some modes, a URL template; this
// builds the URL of one programme from them. The rules (modes, placeholders, what each
// becomes) are in the README's "Catch-up" section.

namespace zentavo {

// How many days back an archive reaches when the playlist says nothing valid.
inline constexpr int kDefaultCatchupDays = 7;
inline constexpr int kMaxCatchupDays = 30;

// The index of a mode in M3UChannelList::catchupModes() (any case), or -1 for an unknown one.
int catchupModeIndex(QStringView mode);

// Whether every placeholder of a catch-up template is one of the known ones.
bool isCatchupTemplate(QStringView source);

// The entry's full catch-up template: the source itself (default), the stream URL followed by
// the source (append), the stream URL with utc and lutc added to its query (shift), or the
// template derived from a Flussonic or Xtream Codes stream URL where the playlist gives no
// source. Empty when the entry has no catch-up or its URL has no derivable form.
QString catchupTemplate(const QString &streamUrl, const M3UCatchup &catchup);

// The catch-up form of a declared mode, days and source for an entry with this stream URL:
// empty when the combination cannot build a URL.
M3UCatchup effectiveCatchup(const QString &streamUrl, M3UCatchup declared);

// Whether a programme from start to end lies in the entry's archive at now: it started before
// now (a programme on air plays from its start) and no more than the entry's days before.
bool isInCatchupWindow(const M3UChannel &channel, const QDateTime &start, const QDateTime &end, const QDateTime &now);

// The URL that plays the programme of the channel from start to end, as of now (the
// placeholders filled in, in UTC). Empty when the channel has no catch-up. To start further
// into the programme, pass a later start: every placeholder follows it.
QString catchupUrl(const M3UChannel &channel, const QDateTime &start, const QDateTime &end, const QDateTime &now);

// catchupUrl for a template itself (tests and the inspector).
QString fillCatchupTemplate(QStringView source, const QDateTime &start, const QDateTime &end, const QDateTime &now);

} // namespace zentavo
