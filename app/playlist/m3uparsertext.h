#pragma once

// Small text helpers of the M3U parser, inline for its per-line and per-entry loops: whitespace
// as a Unicode-aware trim sees it, word-at-a-time searches, and the lenient URI reading that
// finds a stream URL's scheme and path.

#include <QtGlobal>

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

namespace zentavo::m3u {

using namespace std::string_view_literals;

inline constexpr std::string_view kExtinf = "#EXTINF:"sv;
inline constexpr std::string_view kHeader = "#EXTM3U"sv;

// Length of the whitespace character starting at p, or 0. Whitespace is what a Unicode-aware
// trim removes: White_Space plus the byte-order mark U+FEFF.
inline qsizetype whitespaceAt(const char *p, const char *end)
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
inline qsizetype whitespaceBefore(const char *begin, const char *end)
{
    for (qsizetype len = 1; len <= 3 && end - len >= begin; ++len) {
        const char *start = end - len;
        if ((quint8(*start) & 0xC0) == 0x80)
            continue; // a continuation byte: the character starts further back
        return whitespaceAt(start, end) == len ? len : 0;
    }
    return 0;
}

inline constexpr quint64 kEveryByte = 0x0101010101010101ull;
inline constexpr quint64 kHighBits = 0x8080808080808080ull;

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
inline size_t scanFor(std::string_view s, size_t i = 0)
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

// The first character from p on that is not whitespace, or end.
inline const char *skipWhitespace(const char *p, const char *end)
{
    while (p < end) {
        const qsizetype n = whitespaceAt(p, end);
        if (!n)
            break;
        p += n;
    }
    return p;
}

inline std::string_view trimmed(std::string_view s)
{
    if (!s.empty() && isPrintableAscii(s.front()) && isPrintableAscii(s.back()))
        return s; // the usual case, decided without decoding
    const char *e = s.data() + s.size();
    const char *b = skipWhitespace(s.data(), e);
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

inline bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the URI scheme (without its colon), or 0 when the text has none.
inline size_t schemeLength(std::string_view s)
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
inline size_t findFirstOf(std::string_view s)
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
inline std::optional<std::string_view> uriPath(std::string_view s, size_t scheme)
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

inline std::optional<std::string_view> uriPath(std::string_view s)
{
    return uriPath(s, schemeLength(s));
}

inline bool segmentIs(std::string_view segment, std::string_view lowerWord)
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

inline bool equalsIgnoringAsciiCase(std::string_view s, std::string_view lowerWord)
{
    return s.size() == lowerWord.size() && segmentIs(s, lowerWord);
}

} // namespace zentavo::m3u
