#include "m3uparser.h"

#include "core/apperror.h"

#include <QFile>
#include <QSet>
#include <QtGlobal>

#include <QChar>
#include <QStringTokenizer>

// The SSE2 and AVX2 scans need x86 and a compiler that builds a function for an instruction
// set the build does not assume.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZENTAVO_M3U_X86 1
#include <immintrin.h>
#else
#define ZENTAVO_M3U_X86 0
#endif
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

// The attribute and path rules are matched by hand-written scanners that behave exactly like
// these regular expressions (searched anywhere, case-sensitive, first match wins, group 1 is
// the value). A regex engine costs several times the whole parse on large playlists.
//   _tvgNamePattern     tvg-name="([^"]*)"
//   _groupTitlePattern  group-title="([^"]*)"
//   _tvgLogoPattern     tvg-logo="([^"]*)"
//   _tvgIdPattern       tvg-id="([^"]*)"
//   (guide time shift)  tvg-shift="([^"]*)"
//   _moviePathPattern   (^|/)(movie|movies)(/|$)    on the lower-cased path
//   _seriesPathPattern  (^|/)series(/|$)            on the lower-cased path

namespace {

using Slice = M3UChannelList::Slice;
using namespace std::string_view_literals;

constexpr std::string_view kExtinf = "#EXTINF:"sv;
constexpr std::string_view kHeader = "#EXTM3U"sv;
constexpr std::string_view kUnknownChannel = "Unknown channel"sv;
constexpr std::string_view kUnknownSearch = "unknown channel"sv;
constexpr std::string_view kOtherGroup = "Other"sv;

enum Attribute { TvgName, GroupTitle, TvgLogo, TvgId, TvgShift, AttributeCount };
constexpr std::string_view kAttributeNames[AttributeCount]
    = {"tvg-name"sv, "group-title"sv, "tvg-logo"sv, "tvg-id"sv, "tvg-shift"sv};

// Length of the whitespace character starting at p, or 0. Whitespace is what a Unicode-aware
// trim removes: White_Space plus the byte-order mark U+FEFF.
qsizetype whitespaceAt(const char *p, const char *end)
{
    const auto b = [&](qsizetype i) { return p + i < end ? quint8(p[i]) : 0u; };
    const quint8 c = quint8(*p);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c < 0x80)
        return 0;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80)
        return 3;
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)
        return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80)
        return 3;
    if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return 3;
    return 0;
}

// Length of the whitespace character that ends just before end, or 0.
qsizetype whitespaceBefore(const char *begin, const char *end)
{
    for (qsizetype len = 1; len <= 3 && end - len >= begin; ++len) {
        const char *start = end - len;
        if ((quint8(*start) & 0xC0) == 0x80)
            continue; // a continuation byte: the character starts further back
        return whitespaceAt(start, end) == len ? len : 0;
    }
    return 0;
}

constexpr quint64 kEveryByte = 0x0101010101010101ull;
constexpr quint64 kHighBits = 0x8080808080808080ull;

// High bit of each zero byte of the word. Bytes after a zero byte in memory may be flagged
// too, never one before it: the lowest flag is exactly the first zero byte (little-endian
// load) and no flag means no zero byte.
inline quint64 zeroBytes(quint64 w)
{
    return (w - kEveryByte) & ~w & kHighBits;
}

// Index of the first of the characters Cs in s from i on, or s.size(); eight bytes at a time.
// For short searches (the gaps between attributes, path segments), where memchr's set-up
// costs more than the search itself.
template<char... Cs>
size_t scanFor(std::string_view s, size_t i = 0)
{
    const char *p = s.data();
    const size_t n = s.size();
    while (n - i >= 8) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if (const quint64 hits = (zeroBytes(w ^ (kEveryByte * quint8(Cs))) | ...)) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            return i + size_t(std::countr_zero(hits) / 8);
#else
            break;
#endif
        }
        i += 8;
    }
    while (i < n && ((p[i] != Cs) && ...))
        ++i;
    return i;
}

// High bit of each byte of an all-ASCII word that is an upper-case letter: adding 0x3F sets
// the high bit from 'A' (0x41) up, adding 0x25 from '[' (0x5B) up; no byte carries over.
inline quint64 asciiUpperBits(quint64 w)
{
    return (w + kEveryByte * 0x3F) & ~(w + kEveryByte * 0x25) & kHighBits;
}

// A byte that is neither whitespace nor part of a multi-byte character.
inline bool isPrintableAscii(char c)
{
    return c > ' ' && quint8(c) < 0x80;
}

std::string_view trimmed(std::string_view s)
{
    if (!s.empty() && isPrintableAscii(s.front()) && isPrintableAscii(s.back()))
        return s; // the usual case, decided without decoding
    const char *b = s.data();
    const char *e = b + s.size();
    while (b < e) {
        const qsizetype n = whitespaceAt(b, e);
        if (!n)
            break;
        b += n;
    }
    while (e > b) {
        const qsizetype n = whitespaceBefore(b, e);
        if (!n)
            break;
        e -= n;
    }
    return {b, size_t(e - b)};
}

inline bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the URI scheme (without its colon), or 0 when the text has none.
size_t schemeLength(std::string_view s)
{
    if (s.empty() || !isAsciiAlpha(s[0]))
        return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':')
            return i;
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// Index of the first of the characters Cs in s, or s.size(): one memchr per character, each
// over what is left before the best hit so far. string_view::find_first_of would call memchr
// on the set once per character of s, which costs more than the whole scan.
template<char... Cs>
size_t findFirstOf(std::string_view s)
{
    size_t end = s.size();
    for (const char c : {Cs...}) {
        if (const void *hit = end ? std::memchr(s.data(), c, end) : nullptr)
            end = size_t(static_cast<const char *>(hit) - s.data());
    }
    return end;
}

// The path component of a URI reference, or nothing when the reference does not parse (a
// lenient parse: only a malformed authority, such as a port that is not a number, fails).
// scheme is schemeLength(s).
std::optional<std::string_view> uriPath(std::string_view s, size_t scheme)
{
    std::string_view rest = scheme ? s.substr(scheme + 1) : s;
    if (startsWith(rest, "//")) {
        rest.remove_prefix(2);
        const size_t authorityEnd = findFirstOf<'/', '?', '#'>(rest);
        std::string_view hostPort = rest.substr(0, authorityEnd);
        // Most URLs carry no user info: one memchr says so before the backward search.
        if (std::memchr(hostPort.data(), '@', hostPort.size()))
            hostPort.remove_prefix(hostPort.rfind('@') + 1);
        if (startsWith(hostPort, "[")) {
            const size_t close = hostPort.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            hostPort.remove_prefix(close + 1);
            if (!hostPort.empty() && hostPort[0] != ':')
                return std::nullopt;
        }
        if (const size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
            for (char c : hostPort.substr(colon + 1))
                if (!isAsciiDigit(c))
                    return std::nullopt;
        }
        rest.remove_prefix(authorityEnd);
    }
    return rest.substr(0, findFirstOf<'?', '#'>(rest));
}

std::optional<std::string_view> uriPath(std::string_view s)
{
    return uriPath(s, schemeLength(s));
}

bool segmentIs(std::string_view segment, std::string_view lowerWord)
{
    if (segment.size() != lowerWord.size())
        return false;
    for (size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != lowerWord[i])
            return false;
    }
    return true;
}

// A tvg-shift value in minutes: hours as a decimal number with an optional sign ("-1.5" is
// -90, "+2" is 120), rounded to the minute. Nothing when the text is no such number or shifts
// by more than a day, which no time zone does.
std::optional<qint16> tvgShiftMinutes(std::string_view text)
{
    text = trimmed(text);
    const bool negative = startsWith(text, "-"sv);
    if (negative || startsWith(text, "+"sv))
        text.remove_prefix(1);
    // Only digits and one point: from_chars would also take exponents, "inf" and "nan".
    bool digits = false;
    int points = 0;
    for (const char c : text) {
        if (c == '.')
            ++points;
        else if (isAsciiDigit(c))
            digits = true;
        else
            return std::nullopt;
    }
    double hours = 0;
    if (!digits || points > 1 || std::from_chars(text.data(), text.data() + text.size(), hours).ec != std::errc())
        return std::nullopt;
    constexpr double kMaxMinutes = 24 * 60;
    const double minutes = std::round(hours * 60);
    if (minutes > kMaxMinutes)
        return std::nullopt;
    return qint16(negative ? -minutes : minutes);
}

bool equalsIgnoringAsciiCase(std::string_view s, std::string_view lowerWord)
{
    return s.size() == lowerWord.size() && segmentIs(s, lowerWord);
}

// What the "#EXTM3U" header line says about the programme guide: its attributes are written
// name=value with the value in double quotes or bare up to the next space, names in any case.
struct PlaylistHeader {
    QStringList guideUrls;
    std::optional<qint16> tvgShift;

    void read(std::string_view line)
    {
        size_t i = kHeader.size();
        while (i < line.size()) {
            if (const qsizetype space = whitespaceAt(line.data() + i, line.data() + line.size())) {
                i += size_t(space);
                continue;
            }
            const size_t nameEnd = std::min(line.find('=', i), findSpace(line, i));
            const std::string_view name = line.substr(i, nameEnd - i);
            if (nameEnd >= line.size() || line[nameEnd] != '=') {
                i = nameEnd;
                continue;
            }
            size_t valueStart = nameEnd + 1;
            size_t valueEnd = 0;
            if (valueStart < line.size() && line[valueStart] == '"') {
                ++valueStart;
                valueEnd = std::min(line.find('"', valueStart), line.size());
                i = valueEnd + 1;
            } else {
                valueEnd = findSpace(line, valueStart);
                i = valueEnd;
            }
            attribute(name, line.substr(valueStart, valueEnd - valueStart));
        }
    }

    // Guide URLs from the header of the part that follows, as if read on.
    void append(const PlaylistHeader &next)
    {
        for (const QString &url : next.guideUrls)
            addGuideUrl(url);
        if (!tvgShift)
            tvgShift = next.tvgShift;
    }

private:
    static size_t findSpace(std::string_view line, size_t from)
    {
        while (from < line.size() && line[from] != ' ' && line[from] != '\t')
            ++from;
        return from;
    }

    void attribute(std::string_view name, std::string_view value)
    {
        if (equalsIgnoringAsciiCase(name, "x-tvg-url"sv) || equalsIgnoringAsciiCase(name, "url-tvg"sv)
            || equalsIgnoringAsciiCase(name, "tvg-url"sv)) {
            const QString urls = QString::fromUtf8(value.data(), qsizetype(value.size()));
            for (const QStringView url : QStringTokenizer(urls, u','))
                addGuideUrl(url.trimmed().toString());
        } else if (equalsIgnoringAsciiCase(name, "tvg-shift"sv) && !tvgShift) {
            tvgShift = tvgShiftMinutes(value);
        }
    }

    void addGuideUrl(const QString &url)
    {
        // A set beside the list: a header may name hundreds of thousands.
        if (!url.isEmpty() && !m_knownGuideUrls.contains(url)) {
            m_knownGuideUrls.insert(url);
            guideUrls.append(url);
        }
    }

    QSet<QString> m_knownGuideUrls;
};

// The wide loops, one set per instruction set; a parse picks one set (M3UScan) and keeps it.
//
// asciiLineFeeds counts the line feeds of an ASCII run from p and returns where the run ends:
// at the first byte of 0x80 or more, or where fewer bytes than a block are left (the portable
// set stops at the 8-byte word that holds such a byte). The caller decodes from there and
// comes back.
//
// quoteOrComma is the index of the first '"' or ',' in s from i on, or s.size().
struct ScanKernels {
    const quint8 *(*asciiLineFeeds)(const quint8 *p, const quint8 *end, qsizetype &lineFeeds);
    size_t (*quoteOrComma)(std::string_view s, size_t i);
};

const quint8 *asciiLineFeedsPortable(const quint8 *p, const quint8 *end, qsizetype &lineFeeds)
{
    constexpr quint64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr quint64 kLineFeeds = kEveryByte * '\n';
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & kHighBits)
            break;
        // High bit of each byte that is a line feed (exact: no carry crosses bytes), then the
        // sum of those bits by one multiplication.
        const quint64 x = word ^ kLineFeeds;
        const quint64 hits = ~(((x & kLow7) + kLow7) | x | kLow7);
        lineFeeds += qsizetype(((hits >> 7) * kEveryByte) >> 56);
        p += 8;
    }
    return p;
}

size_t quoteOrCommaPortable(std::string_view s, size_t i)
{
    return scanFor<'"', ','>(s, i);
}

constexpr ScanKernels kPortableKernels {asciiLineFeedsPortable, quoteOrCommaPortable};

#if ZENTAVO_M3U_X86
// Line feeds among the first `ascii` bytes of a block whose line-feed mask is feeds: rarely
// more than one, so clearing the lowest bit in a loop beats a population count (a library call
// without POPCNT).
inline qsizetype lineFeedsBefore(unsigned feeds, int ascii)
{
    qsizetype n = 0;
    for (feeds &= ascii < 32 ? (1u << ascii) - 1 : ~0u; feeds; feeds &= feeds - 1)
        ++n;
    return n;
}

inline qsizetype sumOfBytes(__m128i sums)
{
    return qsizetype(_mm_cvtsi128_si64(sums)) + qsizetype(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

const quint8 *asciiLineFeedsSse2(const quint8 *p, const quint8 *end, qsizetype &lineFeeds)
{
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        // Per-byte counters (each compare adds 0 or 1 by subtracting 0 or -1) are folded into
        // lineFeeds before any of them can overflow.
        __m128i counts = _mm_setzero_si128();
        int block = 0;
        for (; block < 255 && end - p >= 16; ++block, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (const int high = _mm_movemask_epi8(v)) {
                // Stop at the first non-ASCII byte, not before its block: the caller must not
                // rescan the ASCII bytes before it.
                const int ascii = std::countr_zero(unsigned(high));
                lineFeeds += lineFeedsBefore(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))), ascii);
                lineFeeds += sumOfBytes(_mm_sad_epu8(counts, _mm_setzero_si128()));
                return p + ascii;
            }
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
        }
        lineFeeds += sumOfBytes(_mm_sad_epu8(counts, _mm_setzero_si128()));
    }
    return p;
}

size_t quoteOrCommaSse2(std::string_view s, size_t i)
{
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i comma = _mm_set1_epi8(',');
    for (; s.size() - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        if (const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comma))))
            return i + size_t(std::countr_zero(unsigned(hits)));
    }
    return scanFor<'"', ','>(s, i);
}

// The AVX2 set is compiled for that instruction set alone and only called where the processor
// reports it, so the build itself never requires it. The tail shorter than a block goes to
// the SSE2 set.
[[gnu::target("avx2")]] const quint8 *asciiLineFeedsAvx2(const quint8 *p, const quint8 *end, qsizetype &lineFeeds)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    while (end - p >= 32) {
        __m256i counts = _mm256_setzero_si256();
        int block = 0;
        bool stopped = false;
        for (; block < 255 && end - p >= 32; ++block, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
            if (const int high = _mm256_movemask_epi8(v)) {
                const int ascii = std::countr_zero(unsigned(high));
                lineFeeds += lineFeedsBefore(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))), ascii);
                p += ascii;
                stopped = true;
                break;
            }
            counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(v, lf));
        }
        const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
        lineFeeds += sumOfBytes(_mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
        if (stopped)
            return p;
    }
    return asciiLineFeedsSse2(p, end, lineFeeds);
}

[[gnu::target("avx2")]] size_t quoteOrCommaAvx2(std::string_view s, size_t i)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i comma = _mm256_set1_epi8(',');
    for (; s.size() - i >= 32; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s.data() + i));
        if (const int hits
            = _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, comma))))
            return i + size_t(std::countr_zero(unsigned(hits)));
    }
    return quoteOrCommaSse2(s, i);
}

constexpr ScanKernels kSse2Kernels {asciiLineFeedsSse2, quoteOrCommaSse2};
constexpr ScanKernels kAvx2Kernels {asciiLineFeedsAvx2, quoteOrCommaAvx2};
#endif

const ScanKernels &scanKernels(zentavo::M3UScan scan)
{
    switch (scan) {
#if ZENTAVO_M3U_X86
    case zentavo::M3UScan::sse2:
        return kSse2Kernels;
    case zentavo::M3UScan::avx2:
        return kAvx2Kernels;
#endif
    default:
        return kPortableKernels;
    }
}

// Whether the text is valid UTF-8; counts its line feeds on the way, so that the entry list
// can be sized once (an entry takes two lines) instead of growing by copies.
bool isValidUtf8(QByteArrayView text, qsizetype &lineFeeds, const ScanKernels &kernels)
{
    const auto *p = reinterpret_cast<const quint8 *>(text.data());
    const auto *end = p + text.size();
    lineFeeds = 0;
    while (p < end) {
        if (const quint8 *next = kernels.asciiLineFeeds(p, end, lineFeeds); next != p) {
            p = next;
            continue;
        }
        const quint8 c = *p;
        if (c < 0x80) {
            lineFeeds += c == '\n';
            ++p;
            continue;
        }
        int extra;
        quint32 cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The lower-case form of valid UTF-8 text into out, exactly as QString::toLower gives it, without
// the three conversions and allocations of that route. QString::toLower maps each code point on
// its own (no context rules), and the per-character mapping equals QChar::toLower for every code
// point except U+0130, whose lower case is two code points (checked over all of Unicode).
// False when the text is not valid UTF-8, which the caller then lowers the slow way.
bool lowerUtf8(std::string_view text, std::string &out)
{
    out.clear();
    out.reserve(text.size()); // mostly the exact size: a name of megabytes is not grown by copies
    const auto *p = reinterpret_cast<const quint8 *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const quint8 c = *p;
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
            ++p;
            continue;
        }
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0 || end - p <= extra)
            return false;
        char32_t cp = c & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += extra + 1;
        if (cp == 0x130)
            out += "i\xCC\x87"; // U+0069 U+0307
        else
            appendUtf8(out, QChar::toLower(cp));
    }
    return true;
}

AppError playlistTooLarge()
{
    return AppError(QStringLiteral("This playlist is too large."));
}

// What a list may hold beyond the fields copied from its text (which take at most the text's
// size). Lower-cased names take at most 1.5 times the names (no character's lower case is
// more than half as long again in UTF-8) and the odd resolved relative URL little more than
// its line, so a real playlist stays far below this; a few kilobytes of query-only lines
// under a long playlist URL would otherwise expand into gigabytes. It also keeps every slice
// offset within 32 bits.
qsizetype extraBudget(qsizetype textSize)
{
    constexpr qsizetype kFloor = qsizetype(16) << 20;
    constexpr qsizetype kOffsetLimit = qsizetype(std::numeric_limits<quint32>::max());
    return std::min(3 * textSize + kFloor, kOffsetLimit - textSize);
}

using ListBytes = decltype(M3UChannelList::Storage::bytes);

// Texts already copied into a list's bytes, found again by their content. The keys are slices
// of those bytes, not views of the playlist's text: that text is given back behind the parse,
// and the bytes move as they grow.
template<typename Value>
class StoredTexts {
public:
    explicit StoredTexts(const ListBytes &bytes) : m_map(0, Hash {&bytes}, Equal {&bytes}) { }

    const Value *find(std::string_view text) const
    {
        const auto it = m_map.find(text);
        return it == m_map.end() ? nullptr : &it->second;
    }
    void insert(Slice stored, Value value) { m_map.emplace(stored, value); }

private:
    struct Hash {
        using is_transparent = void;
        const ListBytes *bytes;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
        size_t operator()(Slice s) const { return (*this)(std::string_view(bytes->data() + s.offset, s.length)); }
    };
    struct Equal {
        using is_transparent = void;
        const ListBytes *bytes;
        std::string_view text(std::string_view s) const { return s; }
        std::string_view text(Slice s) const { return {bytes->data() + s.offset, s.length}; }
        template<typename A, typename B>
        bool operator()(const A &a, const B &b) const
        {
            return text(a) == text(b);
        }
    };
    std::unordered_map<Slice, Value, Hash, Equal> m_map;
};

// Gives the pages of the text that a parse has passed back to the system as it goes, so that
// a large playlist's text and its list are never resident whole at the same time. Only whole
// 2 MiB pieces (a huge page each where the text has them) inside the part that one builder
// reads are given back: the piece around the cut between two parts belongs to neither.
class TextRelease {
public:
    // Nothing is given back unless the parse owns the text alone.
    TextRelease(std::string_view part, [[maybe_unused]] bool owned)
    {
#if defined(Q_OS_LINUX)
        if (owned)
            m_next = (quintptr(part.data()) + kPiece - 1) & ~(kPiece - 1);
#else
        Q_UNUSED(part);
#endif
    }

    // Everything before p is read for the last time.
    void before([[maybe_unused]] const char *p)
    {
#if defined(Q_OS_LINUX)
        const quintptr end = quintptr(p) & ~(kPiece - 1);
        if (m_next && end > m_next) {
            madvise(reinterpret_cast<void *>(m_next), end - m_next, MADV_DONTNEED);
            m_next = end;
        }
#endif
    }

private:
    static constexpr quintptr kPiece = quintptr(2) << 20;
    quintptr m_next = 0; // the first byte not given back; 0 when none is
};

// Builds the storage of one list from a part of its text: the whole text, or one of two parts
// parsed in parallel and then joined in order. The fields are copied out of the text, which
// the list does not keep: when the parse owns the text, what it has read is given back as it
// reads on, and nothing keeps a view of the text past the entry it belongs to.
class ListBuilder {
public:
    // reserveFor: the bytes and line feeds of the text this builder's list will cover once
    // the parts after it are joined, so that joining them needs no reallocation.
    ListBuilder(QByteArrayView text, std::string_view part, bool ownsText, qsizetype reserveBytes,
        qsizetype reserveLineFeeds, const std::optional<QUrl> &playlistUri, const ScanKernels &kernels)
        : m_text(text), m_part(part), m_release(part, ownsText), m_kernels(kernels)
    {
        // An entry takes at least two lines and ten bytes, so this bound is never exceeded.
        // Pages of the reservation that no entry reaches are never touched and cost no memory.
        m_out.entries.reserve(size_t(std::min(reserveLineFeeds / 2, reserveBytes / 10) + 1));
        // The fields take a share of the text, lower-cased names a fraction more. Reserving
        // ahead spares the copies that growing the buffer would make; the unused part of the
        // reservation is never touched, so it costs no memory.
        m_out.bytes.reserve(size_t(reserveBytes + reserveBytes / 4 + 64));
        m_extraLeft = extraBudget(m_text.size());
        if (playlistUri && !playlistUri->scheme().isEmpty()) {
            m_base = *playlistUri;
            m_playlistFolder = addUrlPrefix(m_base->resolved(QUrl(QStringLiteral("x"))).toEncoded(), "x");
            m_playlistOrigin = addUrlPrefix(m_base->resolved(QUrl(QStringLiteral("/x"))).toEncoded(), "/x");
        }
        m_unknownName = addExtra(kUnknownChannel);
        m_unknownSearch = addExtra(kUnknownSearch);
        // Every part starts with the same defaults: a join keeps the first part's.
        m_defaultBytes = quint32(m_out.bytes.size());
        m_defaultExtra = m_extraUsed;
    }

    void run()
    {
        const char *p = m_part.data();
        const char *end = p + m_part.size();
        std::string_view pending;
        bool hasPending = false;
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *lineEnd = nl ? nl : end;
            const std::string_view line = trimmed({p, size_t(lineEnd - p)});
            p = nl ? nl + 1 : end;
            if (line.empty())
                continue;
            if (startsWith(line, kExtinf)) {
                pending = line;
                hasPending = true;
            } else if (line[0] == '#') {
                if (startsWith(line, kHeader))
                    m_header.read(line);
            } else if (hasPending) {
                addEntry(pending, line);
                hasPending = false;
            }
            m_release.before(hasPending ? pending.data() : p);
        }
    }

    // Appends the list of the part that follows this builder's, as if this builder had read
    // on: that part's bytes move after this one's (the defaults both start with are shared)
    // and its categories take this list's numbers, new ones numbered on in order. Only texts
    // the playlist does not hold verbatim count against the bound, as in one pass.
    void join(ListBuilder &&next)
    {
        const qsizetype added = next.m_extraUsed - m_defaultExtra;
        if (added > m_extraLeft)
            throw playlistTooLarge();
        m_extraLeft -= added;
        m_extraUsed += added;
        const quint32 shift = quint32(m_out.bytes.size()) - m_defaultBytes;
        m_out.bytes.insert(m_out.bytes.end(), next.m_out.bytes.begin() + m_defaultBytes, next.m_out.bytes.end());
        std::vector<quint32> groups;
        groups.reserve(next.m_groupNames.size());
        for (const Slice name : next.m_groupNames)
            groups.push_back(groupIndex(next.bytesOf(name)));
        for (M3UChannelList::Entry e : next.m_out.entries) {
            for (Slice *slice :
                {&e.name, &e.urlPrefix, &e.url, &e.logoPrefix, &e.logo, &e.tvgId, &e.tvgName, &e.searchName})
                if (slice->offset >= m_defaultBytes)
                    slice->offset += shift;
            e.group = groups[e.group];
            m_out.entries.push_back(e);
        }
        m_header.append(next.m_header);
    }

    M3UChannelList finish()
    {
        // Shrinking copies every entry; only worth it when much of the reservation went unused
        // (many directive or blank lines).
        auto &entries = m_out.entries;
        if (entries.capacity() - entries.size() > entries.capacity() / 8)
            entries.shrink_to_fit();
        m_out.guideUrls = m_header.guideUrls;
        m_out.headerTvgShift = m_header.tvgShift.value_or(0);
        return M3UChannelList(std::make_shared<const M3UChannelList::Storage>(std::move(m_out)));
    }

private:
    // A field as the playlist writes it.
    Slice addField(std::string_view s)
    {
        const Slice slice {quint32(m_out.bytes.size()), quint32(s.size())};
        m_out.bytes.insert(m_out.bytes.end(), s.begin(), s.end());
        return slice;
    }

    // A text the playlist does not hold verbatim: bounded by extraBudget.
    Slice addExtra(std::string_view s)
    {
        if (qsizetype(s.size()) > m_extraLeft)
            throw playlistTooLarge();
        m_extraLeft -= qsizetype(s.size());
        m_extraUsed += qsizetype(s.size());
        return addField(s);
    }

    quint32 groupIndex(std::string_view name)
    {
        // Playlists list their entries category by category: most lookups repeat the last one.
        if (m_lastGroup && name == bytesOf(m_groupNames[*m_lastGroup]))
            return *m_lastGroup;
        const quint32 *known = m_groupIndex.find(name);
        const quint32 index = known ? *known : quint32(m_out.groups.size());
        if (!known) {
            m_out.groups.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
            m_groupNames.push_back(addField(name));
            m_groupIndex.insert(m_groupNames.back(), index);
        }
        m_lastGroup = index;
        return index;
    }

    void addEntry(std::string_view extinf, std::string_view urlLine)
    {
        std::string_view values[AttributeCount];
        bool found[AttributeCount] = {};
        int open = -1;
        size_t valueStart = 0;
        size_t comma = std::string_view::npos;
        bool inQuotes = false;
        const char *s = extinf.data();
        const size_t n = extinf.size();
        for (size_t i = 0; i < n; ++i) {
            // Jump to the next character that matters: a quote always, a comma only outside
            // quotes until the separating one is found. Quoted values are skipped by memchr.
            if (inQuotes || comma != std::string_view::npos) {
                const void *quote = std::memchr(s + i, '"', n - i);
                if (!quote)
                    break;
                i = size_t(static_cast<const char *>(quote) - s);
            } else {
                i = m_kernels.quoteOrComma(extinf, i);
                if (i == n)
                    break;
            }
            const char c = s[i];
            if (c == ',') {
                comma = i;
            } else {
                if (open >= 0) {
                    values[open] = extinf.substr(valueStart, i - valueStart);
                    found[open] = true;
                    open = -1;
                }
                if (i > 0 && extinf[i - 1] == '=') {
                    const std::string_view before = extinf.substr(0, i - 1);
                    for (int a = 0; a < AttributeCount; ++a) {
                        const std::string_view attribute = kAttributeNames[a];
                        // The last letter first: it rules out most names without a compare.
                        if (!found[a] && !before.empty() && before.back() == attribute.back()
                            && before.ends_with(attribute)) {
                            open = a;
                            valueStart = i + 1;
                            break;
                        }
                    }
                }
                inQuotes = !inQuotes;
            }
        }

        M3UChannelList::Entry e;
        std::string_view name
            = comma == std::string_view::npos ? std::string_view() : trimmed(extinf.substr(comma + 1));
        if (name.empty() && found[TvgName])
            name = trimmed(values[TvgName]);
        if (name.empty()) {
            e.name = m_unknownName;
            e.searchName = m_unknownSearch;
        } else {
            e.name = addField(name);
            e.searchName = lowerCased(name, e.name);
        }
        e.group = groupIndex(found[GroupTitle] ? trimmed(values[GroupTitle]) : kOtherGroup);
        if (found[TvgLogo])
            addUrl(values[TvgLogo], m_logoPrefixes, e.logoPrefix, e.logo);
        e.tvgId = found[TvgId] ? addField(values[TvgId]) : Slice {};
        // Mostly the display name again, which is then not stored twice.
        if (found[TvgName])
            e.tvgName = !name.empty() && values[TvgName] == name ? e.name : addField(values[TvgName]);
        if (found[TvgShift])
            e.tvgShift = tvgShiftMinutes(values[TvgShift]).value_or(M3UChannelList::kNoTvgShift);

        const size_t scheme = schemeLength(urlLine);
        std::optional<std::string_view> path = uriPath(urlLine, scheme);

        if (path && m_base && scheme == 0) {
            const QUrl relative(QString::fromUtf8(urlLine.data(), qsizetype(urlLine.size())));
            if (relative.isValid()) {
                const QByteArray resolvedUrl = m_base->resolved(relative).toEncoded();
                const std::string_view resolved(resolvedUrl.constData(), size_t(resolvedUrl.size()));
                if (!resolved.empty()) {
                    setResolvedUrl(e, resolved, urlLine);
                    e.kind = zentavo::_classifyUrlPath(uriPath(resolved).value_or(std::string_view()));
                    m_out.entries.push_back(e);
                    return;
                }
            }
        }
        addUrl(urlLine, m_urlPrefixes, e.urlPrefix, e.url);
        e.kind = zentavo::_classifyUrlPath(path.value_or(urlLine));
        m_out.entries.push_back(e);
    }

    // Prefixes of URLs in the playlist (a URL up to its last '/'), each stored once; the last
    // one found first, since entries come category by category from the same few places.
    struct UrlPrefixes {
        StoredTexts<Slice> stored;
        Slice last;
    };
    // Shorter prefixes are stored with the rest of their URL: sharing them saves too little.
    static constexpr size_t kSharedPrefixFrom = 12;

    void addUrl(std::string_view url, UrlPrefixes &prefixes, Slice &prefix, Slice &rest)
    {
        const size_t slash = url.rfind('/');
        if (slash == std::string_view::npos || slash + 1 < kSharedPrefixFrom) {
            rest = addField(url);
            return;
        }
        const std::string_view folder = url.substr(0, slash + 1);
        if (folder != bytesOf(prefixes.last)) {
            const Slice *stored = prefixes.stored.find(folder);
            prefixes.last = stored ? *stored : addField(folder);
            if (!stored)
                prefixes.stored.insert(prefixes.last, prefixes.last);
        }
        prefix = prefixes.last;
        rest = addField(url.substr(slash + 1));
    }

    std::string_view bytesOf(Slice s) const { return {m_out.bytes.data() + s.offset, s.length}; }

    Slice addUrlPrefix(const QByteArray &resolved, std::string_view probe)
    {
        if (!resolved.endsWith(QByteArrayView(probe.data(), qsizetype(probe.size()))))
            return {};
        return addField({resolved.constData(), size_t(resolved.size()) - probe.size()});
    }

    // The longer prefix first; the rest is the URL line itself unless resolution changed it
    // (dot segments, escapes, a query or fragment alone).
    void setResolvedUrl(M3UChannelList::Entry &e, std::string_view resolved, std::string_view urlLine)
    {
        for (const Slice prefix : {m_playlistFolder, m_playlistOrigin}) {
            if (prefix.length && startsWith(resolved, bytesOf(prefix))) {
                const std::string_view rest = resolved.substr(prefix.length);
                e.urlPrefix = prefix;
                e.url = rest == urlLine ? addField(urlLine) : addExtra(rest);
                return;
            }
        }
        e.url = addExtra(resolved);
    }

    Slice lowerCased(std::string_view name, Slice original)
    {
        // hasUpper only matters for ASCII names; both are found eight bytes at a time.
        bool ascii = true;
        bool hasUpper = false;
        size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            quint64 w;
            std::memcpy(&w, name.data() + i, 8);
            if (w & kHighBits) {
                ascii = false;
                break;
            }
            hasUpper = hasUpper || asciiUpperBits(w);
        }
        for (; ascii && i < name.size(); ++i) {
            const char c = name[i];
            ascii = quint8(c) < 0x80;
            hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
        }
        if (ascii && !hasUpper)
            return original;
        if (ascii) {
            const Slice slice = addExtra(name);
            char *lower = m_out.bytes.data() + slice.offset;
            for (char *c = lower; c != lower + name.size(); ++c)
                *c = (*c >= 'A' && *c <= 'Z') ? char(*c + 32) : *c;
            return slice;
        }
        if (lowerUtf8(name, m_lower))
            return m_lower == name ? original : addExtra(m_lower);
        const QByteArray lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toUtf8();
        if (std::string_view(lower.constData(), size_t(lower.size())) == name)
            return original;
        return addExtra({lower.constData(), size_t(lower.size())});
    }

    QByteArrayView m_text;
    std::string_view m_part;
    TextRelease m_release;
    const ScanKernels &m_kernels;
    M3UChannelList::Storage m_out; // all but the text, which joins it at the end
    std::optional<QUrl> m_base;
    StoredTexts<quint32> m_groupIndex {m_out.bytes};
    std::vector<Slice> m_groupNames; // the keys of m_groupIndex in index order
    std::optional<quint32> m_lastGroup;
    std::string m_lower; // reused buffer for lower-casing names
    Slice m_unknownName;
    Slice m_unknownSearch;
    qsizetype m_extraLeft = 0;
    qsizetype m_extraUsed = 0;
    Slice m_playlistFolder; // where a relative path is appended to
    Slice m_playlistOrigin; // where an absolute path is appended to
    quint32 m_defaultBytes = 0;
    qsizetype m_defaultExtra = 0;
    UrlPrefixes m_urlPrefixes {StoredTexts<Slice>(m_out.bytes), {}};
    UrlPrefixes m_logoPrefixes {StoredTexts<Slice>(m_out.bytes), {}};
    PlaylistHeader m_header;
};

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
    QList<M3UScan> scans {M3UScan::portable};
#if ZENTAVO_M3U_X86
    scans << M3UScan::sse2;
    if (__builtin_cpu_supports("avx2"))
        scans << M3UScan::avx2;
#endif
    return scans;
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
        text = QString::fromUtf8(text).toUtf8();
        split = mode.parallel ? entryBoundary(text) : 0;
        lineFeeds[1] = split ? QByteArrayView(text).sliced(split).count('\n') : 0;
        lineFeeds[0] = text.count('\n') - lineFeeds[1];
    }
    if (text.size() > kMaxPlaylistBytes)
        throw playlistTooLarge();
    // A text that the caller still holds is theirs: only the parse's own is given back.
    const bool owned = text.isDetached();
    const std::string_view whole(text.constData(), size_t(text.size()));
    ListBuilder first(text, whole.substr(0, split ? size_t(split) : whole.size()), owned, text.size(),
        lineFeeds[0] + lineFeeds[1], playlistUri, kernels);
    if (split) {
        ListBuilder second(
            text, whole.substr(size_t(split)), owned, text.size() - split, lineFeeds[1], playlistUri, kernels);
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

M3UChannelKind _classifyUrlPath(QByteArrayView path)
{
    // One pass over the segments: a movie segment anywhere wins, a series segment only counts
    // when no movie segment follows.
    const std::string_view p(path.data(), size_t(path.size()));
    bool series = false;
    size_t start = 0;
    while (true) {
        const size_t slash = scanFor<'/'>(p, start);
        const std::string_view segment = p.substr(start, slash - start);
        if (segmentIs(segment, "movie"sv) || segmentIs(segment, "movies"sv))
            return M3UChannelKind::movie;
        series = series || segmentIs(segment, "series"sv);
        if (slash == p.size())
            break;
        start = slash + 1;
    }
    return series ? M3UChannelKind::series : M3UChannelKind::live;
}

bool looksLikeM3U(QByteArrayView utf8Text)
{
    const char *p = utf8Text.data();
    const char *end = p + utf8Text.size();
    while (p < end) {
        const qsizetype n = whitespaceAt(p, end);
        if (!n)
            break;
        p += n;
    }
    return startsWith({p, size_t(end - p)}, kHeader);
}

QByteArray readPlaylistFile(const QString &path, qsizetype maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(file);
    const qint64 size = file.size();
    if (size > maxBytes)
        throw playlistTooLarge();
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    adviseHugePages(text);
    qsizetype done = readUpTo(file, text.data(), text.size());
    if (done == text.size()) {
        // Whatever the size did not announce, in pieces: pipes and devices announce none, and
        // the file may have grown since. A piece is read aside first, so that a file that ends
        // where its size said costs no copy of the text. One byte past the limit tells a file
        // of exactly maxBytes from a larger one.
        constexpr qsizetype kPiece = qsizetype(1) << 20;
        QByteArray piece(kPiece, Qt::Uninitialized);
        while (true) {
            const qsizetype wanted = std::min(kPiece, maxBytes + 1 - done);
            const qsizetype n = readUpTo(file, piece.data(), wanted);
            if (n > 0)
                text.append(piece.constData(), n);
            done += n;
            if (done > maxBytes)
                throw playlistTooLarge();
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
