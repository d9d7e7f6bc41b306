// Writes the guide benchmark's input: a playlist of CHANNELS live channels and a gzip XMLTV
// guide with PROGRAMMES half-hour programmes for each of them, starting a day before START (an
// epoch second), with titles from a pool of 20,000, a description of some 200 bytes and a
// category each, as real guides have them. Deterministic: the same arguments, the same files.
//
//   genguide CHANNELS PROGRAMMES START PLAYLIST GUIDE_GZ

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr const char *kWords[] = {"news", "weather", "report", "live", "coverage", "of", "the", "latest", "events",
                                  "from", "around", "world", "with", "our", "team", "in", "studio", "and", "guests",
                                  "talking", "about", "politics", "sport", "culture", "science", "history", "nature",
                                  "family", "drama", "comedy", "series", "episode", "season", "documentary", "film"};
constexpr const char *kCategories[] = {"News", "Sport", "Movie", "Series", "Documentary", "Kids", "Music", "Talk"};

std::string xmltvTime(std::int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm utc {};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

// xorshift: cheap, deterministic.
std::uint32_t next(std::uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: genguide CHANNELS PROGRAMMES START PLAYLIST GUIDE_GZ\n");
        return 2;
    }
    const long channels = std::strtol(argv[1], nullptr, 10);
    const long programmes = std::strtol(argv[2], nullptr, 10);
    const std::int64_t start = std::strtoll(argv[3], nullptr, 10) - 24 * 3600;

    std::FILE *playlist = std::fopen(argv[4], "w");
    if (!playlist)
        return 1;
    std::fprintf(playlist, "#EXTM3U x-tvg-url=\"guide.xml.gz\"\n");
    for (long c = 0; c < channels; ++c) {
        // Every tenth channel is found by its name only, as playlists without tvg-id are.
        if (c % 10 == 9)
            std::fprintf(playlist, "#EXTINF:-1 group-title=\"Group %ld\",Channel %ld HD\n", c % 50, c);
        else
            std::fprintf(playlist, "#EXTINF:-1 tvg-id=\"ch%05ld.bench\" group-title=\"Group %ld\",Channel %ld\n", c, c % 50, c);
        std::fprintf(playlist, "http://127.0.0.1/live/user/pass/%ld.ts\n", c);
    }
    if (std::fclose(playlist) != 0)
        return 1;

    gzFile guide = gzopen(argv[5], "wb1");
    if (!guide)
        return 1;
    gzbuffer(guide, 1 << 20);
    gzprintf(guide, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
                    "<tv generator-info-name=\"genguide\">\n");
    for (long c = 0; c < channels; ++c)
        gzprintf(guide, "  <channel id=\"ch%05ld.bench\">\n    <display-name lang=\"en\">Channel %ld HD</display-name>\n"
                        "    <icon src=\"http://127.0.0.1/logos/%ld.png\"/>\n  </channel>\n", c, c, c);
    std::uint32_t state = 2463534242u;
    std::string text;
    for (long c = 0; c < channels; ++c) {
        for (long p = 0; p < programmes; ++p) {
            const std::int64_t begin = start + p * 1800;
            text = "  <programme start=\"" + xmltvTime(begin) + "\" stop=\"" + xmltvTime(begin + 1800)
                + "\" channel=\"ch" + std::to_string(100000 + c).substr(1) + ".bench\">\n    <title lang=\"en\">Show "
                + std::to_string(next(state) % 20000) + "</title>\n    <sub-title lang=\"en\">Episode "
                + std::to_string(p) + "</sub-title>\n    <desc lang=\"en\">";
            for (int w = 0; w < 30; ++w) {
                text += kWords[next(state) % (sizeof kWords / sizeof *kWords)];
                text += w == 29 ? "." : " ";
            }
            text += "</desc>\n    <category lang=\"en\">";
            text += kCategories[next(state) % (sizeof kCategories / sizeof *kCategories)];
            text += "</category>\n  </programme>\n";
            if (gzwrite(guide, text.data(), unsigned(text.size())) != int(text.size()))
                return 1;
        }
    }
    gzputs(guide, "</tv>\n");
    return gzclose(guide) == Z_OK ? 0 : 1;
}
