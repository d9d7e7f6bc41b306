#include "m3uparser.h"

#include "listbuilder.h"
#include "m3uparserscan.h"
#include "m3uparsertext.h"

#include "core/apperror.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <future>
#include <string_view>
#include <thread>

// The entry points of the M3U parser: reading a playlist file, telling an M3U playlist from
// other text, and splitting a large text between two list builders on two threads.

namespace {

using namespace zentavo::m3u;

AppError playlistTooLarge(qsizetype maxBytes)
{
    return AppError(zentavo::playlistTooLargeMessage(maxBytes));
}

// The text with every malformed UTF-8 sequence replaced by U+FFFD, as Qt's decoder replaces
// them, a piece at a time: the whole text as UTF-16 would cost twice its size again, and a
// text of invalid bytes triples in size. Pieces end after a line feed, which no sequence
// spans, so each decodes on its own exactly as within the whole. Throws when the result
// passes maxBytes.
QByteArray replaceMalformedUtf8(QByteArrayView text, qsizetype maxBytes)
{
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QByteArray out;
    out.reserve(std::min(text.size() + kPiece, maxBytes + 1));
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype lineFeed = at + kPiece < text.size() ? text.indexOf('\n', at + kPiece) : -1;
        const qsizetype end = lineFeed < 0 ? text.size() : lineFeed + 1;
        out += QString(decoder.decode(text.sliced(at, end - at))).toUtf8();
        if (out.size() > maxBytes)
            throw playlistTooLarge(maxBytes);
        at = end;
    }
    return out;
}

AppError cannotRead(const QFile &file)
{
    return AppError(QStringLiteral("Could not read the playlist file: %1").arg(file.errorString()));
}

// Reads until count bytes are in or the file ends (or fails); returns the bytes read.
qsizetype readUpTo(QFile &file, char *to, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const qint64 n = file.read(to + done, count - done);
        if (n <= 0)
            break;
        done += qsizetype(n);
    }
    return done;
}

// A large playlist's text is scanned twice right away and stays in memory as the list's
// storage, so on Linux it is read into transparent huge pages when the system offers them: one
// page fault and one TLB entry per 2 MiB instead of per 4 KiB. Only from 32 MiB on: glibc
// always gives such a buffer its own mapping, which the advice cannot outlive; smaller ones
// may come from its shared heap.
void adviseHugePages([[maybe_unused]] QByteArray &buffer)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr kHugePage = quintptr(2) << 20;
    if (buffer.size() >= qsizetype(32) << 20) {
        const quintptr begin = (quintptr(buffer.data()) + kHugePage - 1) & ~(kHugePage - 1);
        const quintptr end = (quintptr(buffer.data()) + quintptr(buffer.size())) & ~(kHugePage - 1);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // advice only: failure is fine
    }
#endif
}

// From this size on a parse splits its text between two threads; below it, starting a thread
// costs about as much as it saves.
constexpr qsizetype kParallelFrom = qsizetype(1) << 20;

// Where the second part of a parallel parse starts: the first entry line (one that starts with
// "#EXTINF:" right after a line feed) from the middle on, so that no entry is cut and the
// second part starts in the state the first leaves (an entry line drops any pending one).
// 0 when there is none: the text is parsed whole.
qsizetype entryBoundary(QByteArrayView text)
{
    const std::string_view s(text.data(), size_t(text.size()));
    const size_t at = s.find("\n#EXTINF:"sv, s.size() / 2);
    return at == std::string_view::npos ? 0 : qsizetype(at + 1);
}

// isValidUtf8 over the parts before and after split, the second on a thread of its own unless
// split is 0. A split right after a line feed never cuts a character, so the text is valid
// exactly when both parts are.
bool isValidUtf8Parts(QByteArrayView text, qsizetype split, const ScanKernels &kernels, qsizetype (&lineFeeds)[2])
{
    lineFeeds[1] = 0;
    if (!split)
        return isValidUtf8(text, lineFeeds[0], kernels);
    std::future<bool> second
        = std::async(std::launch::async, [&] { return isValidUtf8(text.sliced(split), lineFeeds[1], kernels); });
    const bool firstValid = isValidUtf8(text.first(split), lineFeeds[0], kernels);
    return second.get() && firstValid;
}

} // namespace

M3UChannelList M3UParser::parse(const QString &text, const std::optional<QUrl> &playlistUri)
{
    return parseUtf8(text.toUtf8(), playlistUri);
}

M3UChannelList M3UParser::parseUtf8(QByteArray text, const std::optional<QUrl> &playlistUri)
{
    const zentavo::M3UParseMode mode = zentavo::_defaultM3UParseMode(text.size());
    return zentavo::_parseM3U(std::move(text), playlistUri, mode);
}

namespace zentavo {

QList<M3UScan> _availableM3UScans()
{
    return availableScans();
}

M3UParseMode _defaultM3UParseMode(qsizetype textSize)
{
    static const M3UScan fastest = _availableM3UScans().constLast();
    static const bool severalCores = std::thread::hardware_concurrency() > 1;
    return {fastest, severalCores && textSize >= kParallelFrom};
}

std::optional<qsizetype> _utf8LineFeeds(QByteArrayView text, M3UScan scan)
{
    qsizetype lineFeeds = 0;
    if (!isValidUtf8(text, lineFeeds, scanKernels(scan)))
        return std::nullopt;
    return lineFeeds;
}

M3UChannelList _parseM3U(QByteArray text, const std::optional<QUrl> &playlistUri, M3UParseMode mode)
{
    const ScanKernels &kernels = scanKernels(mode.scan);
    qsizetype split = mode.parallel ? entryBoundary(text) : 0;
    qsizetype lineFeeds[2] = {};
    if (!isValidUtf8Parts(text, split, kernels, lineFeeds)) {
        text = replaceMalformedUtf8(text, kMaxPlaylistBytes);
        split = mode.parallel ? entryBoundary(text) : 0;
        lineFeeds[1] = split ? QByteArrayView(text).sliced(split).count('\n') : 0;
        lineFeeds[0] = text.count('\n') - lineFeeds[1];
    }
    if (text.size() > kMaxPlaylistBytes)
        throw playlistTooLarge(kMaxPlaylistBytes);
    // A text that the caller still holds is theirs: only the parse's own is given back.
    const bool owned = text.isDetached();
    const std::string_view whole(text.constData(), size_t(text.size()));
    ListBuilder first(text, whole.substr(0, split ? size_t(split) : whole.size()), owned, text.size(),
        lineFeeds[0] + lineFeeds[1], playlistUri, kernels, mode.maxEntries);
    if (split) {
        ListBuilder second(text, whole.substr(size_t(split)), owned, text.size() - split, lineFeeds[1], playlistUri,
            kernels, mode.maxEntries);
        // Should the first part fail, the future's destructor still waits for the second.
        std::future<void> secondRun = std::async(std::launch::async, [&second] { second.run(); });
        first.run();
        secondRun.get();
        first.join(std::move(second));
    } else {
        first.run();
    }
    return first.finish();
}

QString playlistTooLargeMessage(qint64 maxBytes)
{
    return QStringLiteral("The playlist is larger than %1, the most the player takes.")
        .arg(QLocale::c().formattedDataSize(maxBytes, 0));
}

bool looksLikeM3U(QByteArrayView utf8Text)
{
    const char *end = utf8Text.data() + utf8Text.size();
    const char *p = skipWhitespace(utf8Text.data(), end);
    return startsWith({p, size_t(end - p)}, kHeader);
}

QByteArray readPlaylistFile(const QString &path, qsizetype maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(file);
    const qint64 size = file.size();
    if (size > maxBytes)
        throw playlistTooLarge(maxBytes);
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    adviseHugePages(text);
    qsizetype done = readUpTo(file, text.data(), text.size());
    if (done == text.size()) {
        // Whatever the size did not announce, in pieces: pipes and devices announce none, and
        // the file may have grown since. A piece is read aside first, so that a file that ends
        // where its size said costs no copy of the text. One byte past the limit tells a file
        // of exactly maxBytes from a larger one. The text grows by doubling, but never past
        // that byte: an endless source stops at the bound, not at twice its size.
        constexpr qsizetype kPiece = qsizetype(1) << 20;
        QByteArray piece(kPiece, Qt::Uninitialized);
        while (true) {
            const qsizetype wanted = std::min(kPiece, maxBytes + 1 - done);
            const qsizetype n = readUpTo(file, piece.data(), wanted);
            if (n > text.capacity() - text.size())
                text.reserve(std::min(std::max(2 * text.capacity(), text.size() + n), maxBytes + 1));
            if (n > 0)
                text.append(piece.constData(), n);
            done += n;
            if (done > maxBytes)
                throw playlistTooLarge(maxBytes);
            if (n < wanted)
                break;
        }
    }
    text.truncate(done);
    if (file.error() != QFileDevice::NoError)
        throw cannotRead(file);
    return text;
}

std::optional<M3UChannelList> _parseM3UFileInBackground(const QStringList &args)
{
    QByteArray text = readPlaylistFile(args.value(0));
    if (!looksLikeM3U(text))
        return std::nullopt;
    const QUrl playlistUri(args.value(1));
    return M3UParser::parseUtf8(std::move(text), playlistUri.isValid() ? std::optional(playlistUri) : std::nullopt);
}

} // namespace zentavo
