// Times the playlist parse exactly as the player runs it (the background entry: read the
// whole file, check the header, decode, parse) and prints one JSON object on stdout.
//
//   parsebench [--read-floor] [--runs N] [--max-seconds S] [--url PLAYLIST_URL] FILE
//
// --read-floor only reads the file into memory the same way, which is the least any parse
// of it can cost. Each mode belongs in its own process: the peak resident memory reported is
// the process's own, and one mode's peak would hide the other's.

#include "core/apperror.h"
#include "playlist/m3uparser.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int kMaxRuns = 100;
constexpr double kMaxSecondsLimit = 600;

// A field of /proc/self/status in bytes (VmRSS, VmHWM), or -1 when it cannot be read.
long long procStatusBytes(const char *field)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long long kib = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kib = std::atoll(line + len + 1);
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

long long maxRssBytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024; // kilobytes on Linux
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string jsonString(const QString &s)
{
    std::string out = "\"";
    for (char c : s.toStdString()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int usage()
{
    std::fprintf(stderr,
        "usage: parsebench [--read-floor] [--runs N] [--max-seconds S] [--url PLAYLIST_URL] FILE\n"
        "  N is 1..%d (default 5); S is the time after which no further run starts (default 60)\n",
        kMaxRuns);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool readFloor = false;
    int runs = 5;
    double maxSeconds = 60;
    QString url = QStringLiteral("http://line.example.net:8080/get.php?type=m3u_plus");
    QString path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--read-floor") {
            readFloor = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--max-seconds" && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else if (arg == "--url" && i + 1 < argc) {
            url = QString::fromLocal8Bit(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-' && path.isEmpty()) {
            path = QString::fromLocal8Bit(argv[i]);
        } else {
            return usage();
        }
    }
    if (path.isEmpty() || runs < 1 || runs > kMaxRuns || !(maxSeconds > 0 && maxSeconds <= kMaxSecondsLimit))
        return usage();

    const long long fileBytes = QFileInfo(path).size();
    const long long baselineRss = procStatusBytes("VmRSS");
    std::vector<double> times;
    long long entries = 0;
    long long listBytes = 0;
    long long bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int run = 0; run < runs; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            if (readFloor) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw AppError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
                const QByteArray bytes = file.readAll();
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                bytesRead = bytes.size();
            } else {
                // The list dies at the end of each run, so runs never stack up in the peak.
                const std::optional<M3UChannelList> list = zentavo::_parseM3UFileInBackground({path, url});
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                if (!list) {
                    std::fprintf(stderr, "parsebench: %s is not an M3U playlist\n", qPrintable(path));
                    return 3;
                }
                entries = list->size();
                listBytes = list->memoryUsage();
            }
            // Give what the run freed back to the system: glibc keeps freed heap memory resident,
            // which would add one run's leftovers to the next run's peak.
            malloc_trim(0);
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > maxSeconds)
                break;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "parsebench: %s\n", e.what());
        return 2;
    }

    const auto [minIt, maxIt] = std::minmax_element(times.begin(), times.end());
    std::printf(
        "{\"tool\":\"parsebench\",\"mode\":\"%s\",\"file\":%s,\"fileBytes\":%lld,\"runs\":%zu,"
        "\"medianMs\":%.2f,\"minMs\":%.2f,\"maxMs\":%.2f,\"entries\":%lld,\"listBytes\":%lld,\"bytesRead\":%lld,"
        "\"baselineRssBytes\":%lld,\"peakRssBytes\":%lld,\"vmHwmBytes\":%lld}\n",
        readFloor ? "read-floor" : "parse", jsonString(path).c_str(), fileBytes, times.size(), median(times), *minIt,
        *maxIt, entries, listBytes, bytesRead, baselineRss, maxRssBytes(), procStatusBytes("VmHWM"));
    return 0;
}
