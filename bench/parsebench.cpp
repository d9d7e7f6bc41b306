// Times the playlist parse exactly as the player runs it (the background entry: read the
// whole file, check the header, decode, parse) and prints one JSON object on stdout.
//
//   parsebench [--mode parse|read|read-huge] [--runs N] [--max-seconds S] [--url URL] FILE
//
// The read modes only bring the file into memory, the least any parse of it can cost:
//   read       QFile::readAll, into ordinary 4 KiB pages;
//   read-huge  the way the parser reads: files of 32 MiB and more into a buffer advised to
//              use transparent huge pages (Linux), smaller ones like read.
// Each mode belongs in its own process: the peak resident memory reported is the process's
// own, and one mode's peak would hide another's.

#include "core/apperror.h"
#include "playlist/m3uparser.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <malloc.h>
#include <sys/mman.h>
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

enum class Mode { Parse, Read, ReadHuge };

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

// The parser's own read of a large file, done here on its own to time it without the parse:
// an uninitialised buffer whose 2 MiB-aligned interior is advised to use huge pages, then
// read to the end.
QByteArray readLikeTheParser(QFile &file)
{
    const qint64 size = file.size();
    if (size < (qint64(32) << 20))
        return file.readAll();
    QByteArray text(qsizetype(size), Qt::Uninitialized);
    const quintptr huge = quintptr(2) << 20;
    const quintptr first = (quintptr(text.data()) + huge - 1) & ~(huge - 1);
    const quintptr last = (quintptr(text.data()) + quintptr(size)) & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    for (qint64 done = 0, n = 0; done < size; done += n) {
        n = file.read(text.data() + done, size - done);
        if (n <= 0)
            throw AppError(QStringLiteral("short read of %1").arg(file.fileName()));
    }
    return text;
}

int usage()
{
    std::fprintf(stderr,
        "usage: parsebench [--mode parse|read|read-huge] [--runs N] [--max-seconds S] [--url URL] FILE\n"
        "  N is 1..%d (default 5); S is the time after which no further run starts (default 60)\n",
        kMaxRuns);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Mode mode = Mode::Parse;
    int runs = 5;
    double maxSeconds = 60;
    QString url = QStringLiteral("http://line.example.net:8080/get.php?type=m3u_plus");
    QString path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string next = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--mode" && (next == "parse" || next == "read" || next == "read-huge")) {
            mode = next == "parse" ? Mode::Parse : next == "read" ? Mode::Read : Mode::ReadHuge;
            ++i;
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
    const auto msSince = [](auto t0) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    try {
        for (int run = 0; run < runs; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            if (mode == Mode::Parse) {
                // The list dies at the end of each run, so runs never stack up in the peak.
                const std::optional<M3UChannelList> list = zentavo::_parseM3UFileInBackground({path, url});
                times.push_back(msSince(t0));
                if (!list) {
                    std::fprintf(stderr, "parsebench: %s is not an M3U playlist\n", qPrintable(path));
                    return 3;
                }
                entries = list->size();
                listBytes = list->memoryUsage();
            } else {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    throw AppError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
                const QByteArray bytes = mode == Mode::Read ? file.readAll() : readLikeTheParser(file);
                times.push_back(msSince(t0));
                bytesRead = bytes.size();
            }
            // Give what the run freed back to the system: glibc keeps freed heap memory resident,
            // which would add one run's leftovers to the next run's peak.
            malloc_trim(0);
            if (msSince(start) > maxSeconds * 1000)
                break;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "parsebench: %s\n", e.what());
        return 2;
    }

    static const char *const modeNames[] = {"parse", "read", "read-huge"};
    const auto [minIt, maxIt] = std::minmax_element(times.begin(), times.end());
    std::printf("{\"tool\":\"parsebench\",\"mode\":\"%s\",\"file\":%s,\"fileBytes\":%lld,\"runs\":%zu,"
                "\"medianMs\":%.2f,\"minMs\":%.2f,\"maxMs\":%.2f,\"entries\":%lld,\"listBytes\":%lld,"
                "\"bytesRead\":%lld,\"baselineRssBytes\":%lld,\"peakRssBytes\":%lld,\"vmHwmBytes\":%lld}\n",
        modeNames[int(mode)], jsonString(path).c_str(), fileBytes, times.size(), median(times), *minIt, *maxIt, entries,
        listBytes, bytesRead, baselineRss, maxRssBytes(), procStatusBytes("VmHWM"));
    return 0;
}
