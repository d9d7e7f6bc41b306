// Writes the benchmarks' synthetic playlist (see playlistgenerator.h) to a file.
//
//   genplaylist ENTRIES OUTPUT [--crlf] [--seed N]

#include "playlistgenerator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: genplaylist ENTRIES OUTPUT [--crlf] [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    char *end = nullptr;
    const unsigned long long entries = std::strtoull(argv[1], &end, 10);
    if (*end || entries == 0 || entries > 20'000'000)
        return usage();
    const std::string output = argv[2];
    bool crlf = false;
    uint64_t seed = playlistgenerator::kDefaultSeed;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--crlf") == 0) {
            crlf = true;
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }

    // Write to a temporary name and rename at the end, so an interrupted run never leaves a
    // truncated playlist that looks complete.
    const std::string partial = output + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        std::perror(partial.c_str());
        return 1;
    }
    const bool written = playlistgenerator::writePlaylist(entries, seed, crlf,
        [file](std::string_view piece) { return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size(); });
    const bool ok = std::fclose(file) == 0 && written;
    if (!ok || std::rename(partial.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
