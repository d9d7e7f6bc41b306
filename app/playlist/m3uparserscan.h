#pragma once

// The wide loops of the M3U parser, one set per instruction set (M3UScan), and the passes
// over the whole text or a whole field that use them: UTF-8 validation with the line count,
// and lower-casing a name.

#include "m3uparser.h"

#include <QByteArrayView>

#include <string>
#include <string_view>

namespace zentavo::m3u {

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

// The loops of one instruction set; portable for a set this build or machine lacks.
const ScanKernels &scanKernels(M3UScan scan);

// Whether the text is valid UTF-8; counts its line feeds on the way, so that the entry list
// can be sized once (an entry takes two lines) instead of growing by copies.
bool isValidUtf8(QByteArrayView text, qsizetype &lineFeeds, const ScanKernels &kernels);

// The lower-case form of valid UTF-8 text into out, exactly as QString::toLower gives it, without
// the three conversions and allocations of that route. QString::toLower maps each code point on
// its own (no context rules), and the per-character mapping equals QChar::toLower for every code
// point except U+0130, whose lower case is two code points (checked over all of Unicode).
// False when the text is not valid UTF-8, which the caller then lowers the slow way.
bool lowerUtf8(std::string_view text, std::string &out);

// The scans this build and this machine run, the fastest last.
QList<M3UScan> availableScans();

} // namespace zentavo::m3u
