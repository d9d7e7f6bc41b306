// Writes a synthetic IPTV playlist shaped like the ones providers hand out: a block of live
// channels, then movies, then series episodes, each sorted by category, with category sizes
// skewed the way real catalogues are (a few huge categories, a long tail of small ones).
//
// The output depends only on the entry count, the seed and the line ending: the generator
// has its own pseudo-random source and never reads the clock, so every machine benchmarks
// the same bytes.

#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace playlistgenerator {

inline constexpr uint64_t kDefaultSeed = 0x5A454E5441564Full;

// Hands the playlist of `entries` entries to sink in pieces, in order; false as soon as the
// sink answers false.
bool writePlaylist(uint64_t entries, uint64_t seed, bool crlf, const std::function<bool(std::string_view)> &sink);

} // namespace playlistgenerator
