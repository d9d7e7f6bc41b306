// Times the channel catalogue on a large playlist and prints a summary; the last line states
// the figures and the ratio.
//
//   catalogbench [--runs N] [--max-seconds S] [--query TEXT] FILE
//
// The playlist reaches the catalogue the way the player loads it at start: FILE is put in
// place as the disk cache file of a loopback URL (in a temporary XDG_DATA_HOME), so that
// ChannelCatalogue::loadChannels() parses it from disk and never touches the network. The
// catalogue runs alone, without a screen or a player.
//
// Measured, each as the median of N runs:
//   rebuild     ChannelCatalogue::rebuildChannelCaches(): the one pass over the list that
//               groups it, then the visible groups and channels ("All", no query);
//   keystroke   a query typed into the channel search (debounce set to 0 ms): from
//               setChannelSearchText() until the catalogue has re-filtered the selected group
//               and reset its visible list, for the largest category and for "All";
//   plain scan  the one-core floor of that re-filter: std::string_view::find over the same
//               lower-cased names held in a std::vector<std::string>, keeping the matching rows
//               (the catalogue splits a long list over the cores).

#include "channels/channelcatalogue.h"
#include "core/fireandforget.h"
#include "playlist/playlistcache.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxRuns = 100;
constexpr double kMaxSecondsLimit = 600;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs body up to runs times, no further run once the time budget is spent (at least one).
std::vector<double> timeRuns(int runs, double maxSeconds, const std::function<double()> &body)
{
    std::vector<double> times;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        if (i > 0 && msSince(start) > maxSeconds * 1000)
            break;
        times.push_back(body());
    }
    return times;
}

// Spins the event loop until done() holds, for at most seconds; answers whether it held.
bool waitFor(const std::function<bool()> &done, int seconds)
{
    QDeadlineTimer deadline(std::chrono::seconds {seconds});
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "catalogbench: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 9;
    double maxSeconds = 60;
    QString query = u"king"_s;
    QString path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::clamp(std::atoi(argv[++i]), 1, kMaxRuns);
        else if (arg == "--max-seconds" && i + 1 < argc)
            maxSeconds = std::clamp(std::atof(argv[++i]), 1.0, kMaxSecondsLimit);
        else if (arg == "--query" && i + 1 < argc)
            query = QString::fromUtf8(argv[++i]).toLower();
        else if (!arg.starts_with("--") && path.isEmpty())
            path = QString::fromLocal8Bit(argv[i]);
        else
            fail("usage: catalogbench [--runs N] [--max-seconds S] [--query TEXT] FILE");
    }
    if (path.isEmpty() || query.isEmpty())
        fail("usage: catalogbench [--runs N] [--max-seconds S] [--query TEXT] FILE");

    QTemporaryDir data;
    if (!data.isValid())
        fail("no temporary folder");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Zentavo"_s);

    // Nothing listens on the discard port: were the cache not used, the load would fail.
    const QString url = u"http://127.0.0.1:9/catalogbench.m3u"_s;
    const QString cacheFile = zentavo::_playlistCacheFile(url);
    QDir().mkpath(QFileInfo(cacheFile).absolutePath());
    if (!QFile::copy(path, cacheFile))
        fail("could not put the playlist in place as a cache file");

    ChannelsScreenParameters parameters;
    parameters.playlistUrl = url;
    ChannelCatalogue catalogue(parameters, DeviceService(), std::chrono::milliseconds(0));

    const Clock::time_point loadStart = Clock::now();
    zentavo::_fireAndForget(catalogue.loadChannels(), u"Loading"_s);
    if (!waitFor([&] { return !catalogue.loadingChannels() && catalogue.hasChannels(); }, 300))
        fail("the playlist did not load from the cache");
    const double loadMs = msSince(loadStart);
    const M3UChannelList &list = catalogue.allChannels();

    // Largest category of the section.
    QString largest;
    for (const QString &name : catalogue.groupNames())
        if (name != ChannelCatalogue::kAll && catalogue.groupCount(name) > catalogue.groupCount(largest))
            largest = name;

    const std::vector<double> rebuild = timeRuns(runs, maxSeconds, [&] {
        const Clock::time_point start = Clock::now();
        catalogue.rebuildChannelCaches();
        return msSince(start);
    });

    struct Result {
        QString group;
        int rows = 0;
        int matches = 0;
        double catalogueMs = 0;
        double scanMs = 0;
    };
    std::vector<Result> results;
    for (const QString &group : {largest, ChannelCatalogue::kAll}) {
        catalogue.selectGroup(group);
        Result result {group, catalogue.visibleChannels()->count()};

        // Typed, then cleared (not timed) so that every run types the query afresh.
        const std::vector<double> keystroke = timeRuns(runs, maxSeconds, [&] {
            const Clock::time_point start = Clock::now();
            catalogue.setChannelSearchText(query);
            if (!waitFor([&] { return catalogue.channelQuery() == query; }, 60))
                fail("the channel search did not apply");
            const double ms = msSince(start);
            result.matches = catalogue.visibleChannels()->count();
            catalogue.setChannelSearchText(QString());
            if (!waitFor([&] { return catalogue.channelQuery().isEmpty(); }, 60))
                fail("the channel search did not clear");
            return ms;
        });

        // The same rows' lower-cased names, as plain strings.
        std::vector<std::string> names;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (group != ChannelCatalogue::kAll && list.group(i) != group)
                continue;
            const QUtf8StringView name = list.searchName(i);
            names.emplace_back(name.data(), size_t(name.size()));
        }
        const QByteArray needleBytes = query.toUtf8();
        const std::string_view needle(needleBytes.constData(), size_t(needleBytes.size()));
        int scanMatches = 0;
        const std::vector<double> scan = timeRuns(runs, maxSeconds, [&] {
            const Clock::time_point start = Clock::now();
            std::vector<quint32> rows;
            for (size_t i = 0; i < names.size(); ++i)
                if (std::string_view(names[i]).find(needle) != std::string_view::npos)
                    rows.push_back(quint32(i));
            const double ms = msSince(start);
            scanMatches = int(rows.size());
            return ms;
        });
        if (scanMatches != result.matches || int(names.size()) != result.rows)
            fail("the plain scan and the catalogue disagree on the rows or the matches");

        result.catalogueMs = median(keystroke);
        result.scanMs = median(scan);
        results.push_back(result);
    }

    std::printf("playlist: %lld entries, %lld categories, loaded from the cache in %.0f ms; query \"%s\"; "
                "medians of %d runs\n",
        static_cast<long long>(list.size()), static_cast<long long>(catalogue.groupNames().size() - 1), loadMs,
        qPrintable(query), runs);
    for (const Result &r : results)
        std::printf("  %-28s %7d rows %6d matches  keystroke: catalogue %7.2f ms, plain scan %7.2f ms, ratio %.2f\n",
            qPrintable(u'"' + r.group + u'"'), r.rows, r.matches, r.catalogueMs, r.scanMs, r.catalogueMs / r.scanMs);
    const double rebuildMs = median(rebuild);
    const auto yes = [](bool met) { return met ? "met" : "missed"; };
    const Result &all = results.back();
    const Result &group = results.front();
    constexpr double kTargetRatio = 1.2;
    std::printf("keystroke: catalogue %.1f ms, plain scan %.1f ms, ratio %.2f (All); largest category %.2f ms, "
                "%.2f ms, ratio %.2f; rebuild %.0f ms; target: All within %.1fx of the plain scan %s\n",
        all.catalogueMs, all.scanMs, all.catalogueMs / all.scanMs, group.catalogueMs, group.scanMs,
        group.catalogueMs / group.scanMs, rebuildMs, kTargetRatio, yes(all.catalogueMs <= kTargetRatio * all.scanMs));
    return 0;
}
