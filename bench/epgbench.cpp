// The guide benchmark's harness (bench/epg.sh); one measurement per process, so that each
// peak of resident memory is its own.
//
//   epgbench build|reload PLAYLIST GUIDE INDEX_DIR NOW
//       loadProgrammeGuide() of the playlist and guide into INDEX_DIR (build: an empty folder;
//       reload: the folder a build filled) at NOW (an epoch second).
//   epgbench tree GUIDE
//       The whole-document way: the guide inflated into one string and parsed by pugixml into
//       a tree (only when built with pugixml).
//
// Prints one line: "<mode> seconds=S cpu_seconds=C peak_rss_mb=M programmes=N" (wall-clock and
// processor time of the measured step, the process's peak resident memory when it ended).

#include "guide/programmeguide.h"
#include "playlist/m3uparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#ifdef ZENTAVO_BENCH_PUGIXML
#include <pugixml.hpp>
#include <zlib.h>
#endif

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace {

double peakRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Processor time of every thread so far, user and system: less at the mercy of other load
// than the wall-clock time.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int guideRun(const QStringList &args)
{
    const std::optional<M3UChannelList> playlist = zentavo::_parseM3UFileInBackground({args[1], QString()});
    if (!playlist)
        return 1;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(args[4].toLongLong(), Qt::UTC);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const std::shared_ptr<const ProgrammeGuide> guide = loadProgrammeGuide(*playlist, {args[2]}, args[3], now);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const double peak = peakRssMegabytes();
    // What the guide holds, counted after the clock and the memory figure were taken (reading
    // every programme maps in the whole index): every programme of every entry.
    qsizetype programmes = 0;
    for (qsizetype i = 0; i < playlist->size(); ++i)
        programmes += guide->programmesBetween(playlist->at(i), now.addDays(-8), now.addDays(15)).size();
    std::printf("%s seconds=%.3f cpu_seconds=%.3f peak_rss_mb=%.1f programmes=%lld\n", qPrintable(args[0]), seconds,
                cpu, peak, static_cast<long long>(programmes));
    return 0;
}

#ifdef ZENTAVO_BENCH_PUGIXML
int treeRun(const QString &path)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    gzFile file = gzopen(path.toLocal8Bit().constData(), "rb");
    if (!file)
        return 1;
    gzbuffer(file, 1 << 20);
    std::string text;
    char piece[1 << 16];
    for (int read; (read = gzread(file, piece, sizeof piece)) > 0;)
        text.append(piece, size_t(read));
    gzclose(file);
    pugi::xml_document document;
    if (!document.load_string(text.c_str()))
        return 1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    long long programmes = 0;
    for (pugi::xml_node node = document.child("tv").child("programme"); node; node = node.next_sibling("programme"))
        ++programmes;
    std::printf("tree seconds=%.3f cpu_seconds=%.3f peak_rss_mb=%.1f programmes=%lld\n", seconds, cpu,
                peakRssMegabytes(), programmes);
    return 0;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && (args[0] == u"build" || args[0] == u"reload"))
        return guideRun(args);
#ifdef ZENTAVO_BENCH_PUGIXML
    if (args.size() == 2 && args[0] == u"tree")
        return treeRun(args[1]);
#endif
    std::fprintf(stderr, "usage: epgbench build|reload PLAYLIST GUIDE INDEX_DIR NOW | tree GUIDE\n");
    return 2;
}
