#include "m3uparserscan.h"

#include "m3uparsertext.h"

#include <QChar>

// The SSE2 and AVX2 scans need x86 and a compiler that builds a function for an instruction
// set the build does not assume.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZENTAVO_M3U_X86 1
#include <immintrin.h>
#else
#define ZENTAVO_M3U_X86 0
#endif

#include <bit>
#include <cstring>

namespace zentavo::m3u {

namespace {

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

} // namespace

const ScanKernels &scanKernels(M3UScan scan)
{
    switch (scan) {
#if ZENTAVO_M3U_X86
    case M3UScan::sse2:
        return kSse2Kernels;
    case M3UScan::avx2:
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

QList<M3UScan> availableScans()
{
    QList<M3UScan> scans {M3UScan::portable};
#if ZENTAVO_M3U_X86
    scans << M3UScan::sse2;
    if (__builtin_cpu_supports("avx2"))
        scans << M3UScan::avx2;
#endif
    return scans;
}

} // namespace zentavo::m3u
