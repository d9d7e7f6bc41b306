#pragma once

#include "m3uchannel.h"

#include <QByteArrayView>
#include <QList>
#include <QUrl>

#include <optional>

// Turns the text of an extended M3U playlist into an M3UChannelList. Forgiving: it never
// fails on content; what it cannot read it drops or defaults.
class M3UParser {
public:
    // The playlist as decoded text.
    static M3UChannelList parse(const QString &text, const std::optional<QUrl> &playlistUri);
    // The same from UTF-8 text; malformed sequences are replaced by U+FFFD first. A text moved
    // in is the parse's own: its pages are given back as the parse passes them, so that a large
    // playlist's text and its list are not both in memory at once. A text the caller still
    // holds is left as it is.
    static M3UChannelList parseUtf8(QByteArray text, const std::optional<QUrl> &playlistUri);
};

namespace zentavo {

// The largest playlist the player takes, as text (decoded): a download, a file and the text
// after malformed UTF-8 is replaced all stop there with playlistTooLargeMessage.
inline constexpr qsizetype kMaxPlaylistBytes = qsizetype(2) << 30;

// "The playlist is larger than 2 GiB, the most the player takes." for that bound.
QString playlistTooLargeMessage(qint64 maxBytes = kMaxPlaylistBytes);

// The most entries a playlist may have: the largest real lists have a few million. Beyond it
// the parse fails with "This playlist has more than 5,000,000 entries.": such a text is made
// to exhaust memory (an entry costs about 100 bytes in memory, a few bytes of text).
inline constexpr qsizetype kMaxPlaylistEntries = 5'000'000;

// What one field of an entry keeps. A display name, category, tvg-name or tvg-id longer than
// kMaxM3UTextFieldBytes is cut there (at a character boundary): no screen shows more, and a
// name of megabytes would cost gigabytes on its way to the screen. A stream URL longer than
// kMaxM3UUrlBytes leaves the entry out (cut, it would open something else), a logo URL that
// long is dropped.
inline constexpr qsizetype kMaxM3UTextFieldBytes = 1024;
inline constexpr qsizetype kMaxM3UUrlBytes = 16 * 1024;

// The whole file at path, read to its end in pieces whatever size it reports (pipes,
// /dev/zero and procfs files report none), never holding more than maxBytes and a piece.
// Throws AppError when the file cannot be read, or with playlistTooLargeMessage(maxBytes) as
// soon as it passes maxBytes.
QByteArray readPlaylistFile(const QString &path, qsizetype maxBytes = kMaxPlaylistBytes);

// The instruction sets the parser's wide loops are built for: every machine runs the portable
// loops, x86 ones SSE2 and, where the processor has it, AVX2.
enum class M3UScan : quint8 { portable, sse2, avx2 };

// How one parse runs: its wide loops, and whether it splits the text at an entry in the middle
// and parses the two parts on two threads. Every mode gives the same list. Tests lower the
// bound on entries.
struct M3UParseMode {
    M3UScan scan = M3UScan::portable;
    bool parallel = false;
    qsizetype maxEntries = kMaxPlaylistEntries;
};

// The scans this machine runs, the fastest last.
QList<M3UScan> _availableM3UScans();

// The mode M3UParser uses for a text of this size: the fastest scan, and both halves at once
// on a large text when there is more than one core.
M3UParseMode _defaultM3UParseMode(qsizetype textSize);

// The line feeds of the text counted by the given scan when the text is valid UTF-8; nothing
// when it is not (the parser then decodes it with replacement characters).
std::optional<qsizetype> _utf8LineFeeds(QByteArrayView text, M3UScan scan);

// M3UParser::parseUtf8 in the given mode.
M3UChannelList _parseM3U(QByteArray text, const std::optional<QUrl> &playlistUri, M3UParseMode mode);

// The background worker's entry: args are {file path, playlist URL}. Absent when the file is
// not an M3U playlist; throws AppError when the file cannot be read.
std::optional<M3UChannelList> _parseM3UFileInBackground(const QStringList &args);

// Kind of an entry from the path of its stream URL (any case).
M3UChannelKind _classifyUrlPath(QByteArrayView path);

// Whether the text, after leading whitespace and a byte-order mark, starts an M3U playlist.
bool looksLikeM3U(QByteArrayView utf8Text);

} // namespace zentavo
