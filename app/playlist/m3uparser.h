#pragma once

#include "m3uchannel.h"

#include <QByteArrayView>
#include <QUrl>

#include <optional>

// Turns the text of an extended M3U playlist into an M3UChannelList. Forgiving: it never
// fails on content; what it cannot read it drops or defaults.
class M3UParser {
public:
    // The playlist as decoded text.
    static M3UChannelList parse(const QString &text, const std::optional<QUrl> &playlistUri);
    // The same from UTF-8 text; malformed sequences are replaced by U+FFFD first. The text
    // becomes the list's storage, so moving a large buffer in avoids a copy.
    static M3UChannelList parseUtf8(QByteArray text, const std::optional<QUrl> &playlistUri);
};

namespace zentavo {

// The largest playlist text the player takes; beyond it "This playlist is too large.".
inline constexpr qsizetype kMaxPlaylistBytes = qsizetype(3) << 30;

// The whole file at path, read to its end in pieces whatever size it reports (pipes,
// /dev/zero and procfs files report none). Throws AppError when the file cannot be read, or
// with "This playlist is too large." as soon as it passes maxBytes.
QByteArray readPlaylistFile(const QString &path, qsizetype maxBytes = kMaxPlaylistBytes);

// The background worker's entry: args are {file path, playlist URL}. Absent when the file is
// not an M3U playlist; throws AppError when the file cannot be read.
std::optional<M3UChannelList> _parseM3UFileInBackground(const QStringList &args);

// Kind of an entry from the path of its stream URL (any case).
M3UChannelKind _classifyUrlPath(QByteArrayView path);

// Whether the text, after leading whitespace and a byte-order mark, starts an M3U playlist.
bool looksLikeM3U(QByteArrayView utf8Text);

} // namespace zentavo
