/*
 * Checks ChannelCatalogue against playlists from a local HTTP server. makeCatalogue() builds a
 * catalogue from m_parameters, and loaded() also runs the loading coroutine to its end; tests that
 * look at a load in mid-flight start the coroutine themselves and delay the server's answer.
 * init() resets the parameters and the request log, and cleanup() deletes the cached files. The
 * parsed playlist kept in the process survives both, so different tests use different addresses.
 */
#include "channels/channelcatalogue.h"
#include "playlist/playlistcache.h"
#include "testhttpserver.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using testsupport::TestHttpServer;
using Start = ChannelCatalogue::InitialChannel::Start;

// The channel catalogue on its own, without a player or a screen: playlists served from
// 127.0.0.1 and cached in a temporary data folder, loaded, grouped by section and category,
// searched, and asked for the requested channel and for what plays first.
class TestChannelCatalogue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Loading.
    void freshCacheShowsWithoutNetwork();
    void staleCacheShowsAtOnceAndRefreshes();
    void twoQuickLoadsSecondWins();
    void failedLoadShowsTheMessage();
    void failedRefreshKeepsTheList();
    void closedCatalogueIgnoresLateAnswers();

    // Sections, categories, searches.
    void groupsAndSections_data();
    void groupsAndSections();
    void entryInSeveralCategories();
    void categorySearch_data();
    void categorySearch();
    void channelSearch();
    void channelSearchWhileTyping_data();
    void channelSearchWhileTyping();

    // Requested channel and what plays first.
    void requestedChannel_data();
    void requestedChannel();
    void initialChannel_data();
    void initialChannel();

private:
    // A catalogue for the playlist at path (by default this test function's own address: the
    // last parsed playlist is kept process-wide), for section type.
    std::unique_ptr<ChannelCatalogue> makeCatalogue(PlaylistContentType type, QByteArray path = {});
    // Loads it as the screen does at start and waits until a list or an error shows.
    std::unique_ptr<ChannelCatalogue> loaded(PlaylistContentType type, QByteArray path = {});
    // Within freshCacheShowsWithoutNetwork() this gives /freshCacheShowsWithoutNetwork.m3u. The
    // rows of a data-driven test would share one address.
    static QByteArray playlistPath() { return "/" + QByteArray(QTest::currentTestFunction()) + ".m3u"; }
    void servePlaylist(const QByteArray &path, const QByteArray &text);
    void servePlaylist(const QByteArray &text) { servePlaylist(playlistPath(), text); }
    int requestsFor(const QByteArray &path) const;
    static QStringList names(const ChannelCatalogue &catalogue);

    QTemporaryDir m_data; // the per-user data folder
    TestHttpServer m_server;
    // makeCatalogue() reads this, so a test that asks for a channel fills in its fields before the
    // call.
    ChannelsScreenParameters m_parameters;
};

void TestChannelCatalogue::initTestCase()
{
    // Comes before any catalogue is made, so that the cache folder which cleanup() deletes
    // recursively lies inside the temporary folder.
    testsupport::useDataFolder(m_data.path());
    QVERIFY(m_server.listen());
}

void TestChannelCatalogue::init()
{
    m_server.clearRequests();
    m_parameters = ChannelsScreenParameters {};
    m_parameters.playlistName = u"Test"_s;
}

void TestChannelCatalogue::cleanup()
{
    // Removes the cached files, so that no later test finds a list on disk that it has not loaded
    // itself.
    QDir(zentavo::_playlistCacheFolder()).removeRecursively();
}

std::unique_ptr<ChannelCatalogue> TestChannelCatalogue::makeCatalogue(PlaylistContentType type, QByteArray path)
{
    if (path.isEmpty())
        path = playlistPath();
    m_parameters.playlistUrl = m_server.url(QString::fromUtf8(path)).toString();
    m_parameters.contentType = type;
    return std::make_unique<ChannelCatalogue>(m_parameters, DeviceService(), 20ms);
}

std::unique_ptr<ChannelCatalogue> TestChannelCatalogue::loaded(PlaylistContentType type, QByteArray path)
{
    std::unique_ptr<ChannelCatalogue> catalogue = makeCatalogue(type, std::move(path));
    // A finished task may still have ended in a load error, so callers check hasChannels() as
    // well; null means that the task did not finish.
    if (!runTask(catalogue->loadChannels()).finished)
        return nullptr;
    return catalogue;
}

void TestChannelCatalogue::servePlaylist(const QByteArray &path, const QByteArray &text)
{
    m_server.setResponse(path, {.body = "#EXTM3U\n" + text});
}

int TestChannelCatalogue::requestsFor(const QByteArray &path) const
{
    return int(std::ranges::count_if(m_server.requests(), [&path](const auto &r) { return r.path() == path; }));
}

QStringList TestChannelCatalogue::names(const ChannelCatalogue &catalogue)
{
    QStringList out;
    ChannelListModel *channels = const_cast<ChannelCatalogue &>(catalogue).visibleChannels();
    for (int i = 0; i < channels->count(); ++i)
        out << channels->at(i).channelName;
    return out;
}

// --- Loading ------------------------------------------------------------------------------------

void TestChannelCatalogue::freshCacheShowsWithoutNetwork()
{
    // The stream addresses in these playlists are only compared as text; nothing in these tests
    // plays them.
    servePlaylist("#EXTINF:-1 group-title=\"News\",A\nhttp://127.0.0.1:9/a.ts\n");
    // A first catalogue downloads and caches the playlist.
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::all);
    QVERIFY(catalogue && catalogue->hasChannels());
    QVERIFY(!catalogue->refreshing());

    // From here on only the second catalogue's requests count. Assigning it destroys the first
    // one, so the list it shows comes from what was kept outside.
    m_server.clearRequests();
    catalogue = makeCatalogue(PlaylistContentType::all);
    QSignalSpy shown(catalogue.get(), &ChannelCatalogue::channelsShown);
    QVERIFY(runTask(catalogue->loadChannels()).finished);
    QVERIFY(catalogue->hasChannels());
    QCOMPARE(requestsFor(playlistPath()), 0);
    QVERIFY(!catalogue->refreshing());
    QVERIFY(!catalogue->loadingChannels());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().first().value<ChannelCatalogue::ListOrigin>(), ChannelCatalogue::ListOrigin::cache);
}

void TestChannelCatalogue::staleCacheShowsAtOnceAndRefreshes()
{
    servePlaylist("#EXTINF:-1,Old\nhttp://127.0.0.1:9/a.ts\n");
    QVERIFY(loaded(PlaylistContentType::all));

    // Seven hours later, and the server now answers slowly with a new list.
    QFile cache(zentavo::_playlistCacheFile(m_server.url(QString::fromUtf8(playlistPath())).toString()));
    QVERIFY(cache.open(QIODevice::ReadWrite));
    // The cached copy's age is judged by the file's modification time, so setting that back by 7 *
    // 3600 = 25200 seconds replaces the wait. The file has to be open for setFileTime().
    QVERIFY(cache.setFileTime(QDateTime::currentDateTime().addSecs(-7 * 3600), QFileDevice::FileModificationTime));
    cache.close();
    // The delay of half a second leaves time to observe the old list while the download is still
    // running.
    m_server.setResponse(
        playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,New\nhttp://127.0.0.1:9/b.ts\n", .headerDelay = 500ms});

    std::unique_ptr<ChannelCatalogue> catalogue = makeCatalogue(PlaylistContentType::all);
    QSignalSpy shown(catalogue.get(), &ChannelCatalogue::channelsShown);
    // Kept as a task instead of being run to its end, so that the state halfway can be checked.
    // QTRY_VERIFY runs the event loop that moves it on.
    QCoro::Task<> load = catalogue->loadChannels();
    QTRY_VERIFY(catalogue->hasChannels());
    QCOMPARE(names(*catalogue), QStringList {u"Old"_s});
    QVERIFY(catalogue->refreshing());
    // With a list on show, a running download counts as refreshing and not as loading.
    QVERIFY(!catalogue->loadingChannels());
    QVERIFY(runTask(std::move(load)).finished);
    QVERIFY(!catalogue->refreshing());
    QCOMPARE(names(*catalogue), QStringList {u"New"_s});
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).first().value<ChannelCatalogue::ListOrigin>(), ChannelCatalogue::ListOrigin::cache);
    QCOMPARE(shown.at(1).first().value<ChannelCatalogue::ListOrigin>(), ChannelCatalogue::ListOrigin::download);
}

void TestChannelCatalogue::twoQuickLoadsSecondWins()
{
    m_server.setResponse(
        playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,First\nhttp://127.0.0.1:9/a.ts\n", .headerDelay = 400ms});
    std::unique_ptr<ChannelCatalogue> catalogue = makeCatalogue(PlaylistContentType::all);
    QCoro::Task<> first = catalogue->loadChannels(); // slow
    // Gives the first request time to reach the server and be tied to the slow answer. Were the
    // answer replaced sooner, both loads would receive Second and the test would prove nothing.
    QTest::qWait(50);
    servePlaylist("#EXTINF:-1,Second\nhttp://127.0.0.1:9/b.ts\n");
    QVERIFY(runTask(catalogue->loadChannels(true)).finished);
    QCOMPARE(names(*catalogue), QStringList {u"Second"_s});
    // The first load's answer arrives and is dropped.
    QVERIFY(runTask(std::move(first)).finished);
    QCOMPARE(names(*catalogue), QStringList {u"Second"_s});
}

void TestChannelCatalogue::failedLoadShowsTheMessage()
{
    m_server.setResponse("/missing.m3u", {.status = 404, .body = "no"});
    // Nothing is cached for this address, so the failure has no older list to hide behind.
    std::unique_ptr<ChannelCatalogue> catalogue = makeCatalogue(PlaylistContentType::all, "/missing.m3u");
    QSignalSpy shown(catalogue.get(), &ChannelCatalogue::channelsShown);
    QVERIFY(runTask(catalogue->loadChannels()).finished);
    QVERIFY(catalogue->hasLoadError());
    QCOMPARE(catalogue->loadErrorText(), u"Playlist download failed (HTTP 404)."_s);
    QVERIFY(!catalogue->loadingChannels());
    QVERIFY(!catalogue->hasChannels());
    QCOMPARE(shown.count(), 0);
}

void TestChannelCatalogue::failedRefreshKeepsTheList()
{
    servePlaylist("#EXTINF:-1,Kept\nhttp://127.0.0.1:9/a.ts\n");
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::all);
    QVERIFY(catalogue);
    m_server.setResponse(playlistPath(), {.status = 500, .body = "down"});
    QSignalSpy shown(catalogue.get(), &ChannelCatalogue::channelsShown);
    // The argument asks for a download although the cached copy is moments old; a plain load would
    // be answered from the cache, as freshCacheShowsWithoutNetwork() shows.
    QVERIFY(runTask(catalogue->loadChannels(true)).finished);
    // The list stays; the message is for an empty screen only.
    QCOMPARE(names(*catalogue), QStringList {u"Kept"_s});
    QVERIFY(!catalogue->hasLoadError());
    QVERIFY(!catalogue->refreshing());
    QCOMPARE(shown.count(), 0);
}

void TestChannelCatalogue::closedCatalogueIgnoresLateAnswers()
{
    m_server.setResponse(
        playlistPath(), {.body = "#EXTM3U\n#EXTINF:-1,Late\nhttp://127.0.0.1:9/a.ts\n", .headerDelay = 300ms});
    std::unique_ptr<ChannelCatalogue> catalogue = makeCatalogue(PlaylistContentType::all);
    QSignalSpy shown(catalogue.get(), &ChannelCatalogue::channelsShown);
    QCoro::Task<> load = catalogue->loadChannels();
    // This text proves that the download is under way, so close() meets a load in progress and not
    // one that has yet to begin.
    QTRY_COMPARE(catalogue->loadProgressText(), u"Downloading playlist..."_s);
    catalogue->close();
    QVERIFY(runTask(std::move(load)).finished);
    QVERIFY(!catalogue->hasChannels());
    QCOMPARE(shown.count(), 0);
    // The text still stands as it was at close(): the late answer changes neither the list nor the
    // progress line.
    QCOMPARE(catalogue->loadProgressText(), u"Downloading playlist..."_s);
}

// --- Sections, categories, searches -------------------------------------------------------------

void TestChannelCatalogue::groupsAndSections_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QStringList>("groups"); // name:count
    // The expected section follows from the address: /movie/ and /series/ mark films and series,
    // the other five entries are live. Three entries have no usable category (blank, the reserved
    // name All, none), yet Other counts just one; the remaining two appear under All alone, which
    // is why 2 + 1 + 1 + 1 adds up to 5 of 7.
    const QByteArray list = "#EXTINF:-1 group-title=\"News\",N1\nhttp://127.0.0.1:9/live/1.ts\n"
                            "#EXTINF:-1 group-title=\"Films\",M1\nhttp://127.0.0.1:9/movie/1.mkv\n"
                            "#EXTINF:-1 group-title=\"\",Blank\nhttp://127.0.0.1:9/live/2.ts\n"
                            "#EXTINF:-1 group-title=\"All\",Named All\nhttp://127.0.0.1:9/live/3.ts\n"
                            "#EXTINF:-1,No Group\nhttp://127.0.0.1:9/live/4.ts\n"
                            "#EXTINF:-1 group-title=\"News\",N2\nhttp://127.0.0.1:9/live/5.ts\n"
                            "#EXTINF:-1 group-title=\"Shows\",S1\nhttp://127.0.0.1:9/series/1.mkv\n";
    QTest::newRow("all") << int(PlaylistContentType::all)
                         << QStringList {u"All:7"_s, u"News:2"_s, u"Films:1"_s, u"Other:1"_s, u"Shows:1"_s};
    QTest::newRow("live") << int(PlaylistContentType::live) << QStringList {u"All:5"_s, u"News:2"_s, u"Other:1"_s};
    QTest::newRow("movies") << int(PlaylistContentType::movies) << QStringList {u"All:1"_s, u"Films:1"_s};
    QTest::newRow("series") << int(PlaylistContentType::series) << QStringList {u"All:1"_s, u"Shows:1"_s};
    // Served once for all rows. Qt Test runs this function before init() of the first row, so the
    // response has to survive clearRequests().
    servePlaylist("/groups.m3u", list);
}

void TestChannelCatalogue::groupsAndSections()
{
    QFETCH(int, section);
    QFETCH(QStringList, groups);
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType(section), "/groups.m3u");
    QVERIFY(catalogue && catalogue->hasChannels());
    QStringList actual;
    for (const QString &name : catalogue->groupNames())
        actual << name + u':' + QString::number(catalogue->groupCount(name));
    QCOMPARE(actual, groups);
    QCOMPARE(catalogue->visibleChannels()->count(), catalogue->sectionCount());
}

// An entry listed in several categories (';' in group-title, or #EXTGRP) counts in each, once in
// "All", and every category keeps the playlist's order.
void TestChannelCatalogue::entryInSeveralCategories()
{
    // Six memberships for four entries: A is in News and Sports, C in Kids and News, B and D in
    // one each. Categories are listed by first appearance, which puts Kids last, since C is the
    // first entry to name it.
    servePlaylist("#EXTINF:-1 group-title=\"News;Sports\",A\nhttp://127.0.0.1:9/live/1.ts\n"
                  "#EXTINF:-1 group-title=\"Sports\",B\nhttp://127.0.0.1:9/live/2.ts\n"
                  "#EXTINF:-1,C\n#EXTGRP:Kids;News\nhttp://127.0.0.1:9/live/3.ts\n"
                  "#EXTINF:-1 group-title=\"News\",D\nhttp://127.0.0.1:9/live/4.ts\n");
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::live);
    QVERIFY(catalogue && catalogue->hasChannels());
    QStringList counts;
    for (const QString &name : catalogue->groupNames())
        counts << name + u':' + QString::number(catalogue->groupCount(name));
    QCOMPARE(counts, (QStringList {u"All:4"_s, u"News:3"_s, u"Sports:2"_s, u"Kids:1"_s}));
    // Hides the member function of the same name; the reference capture makes it read the rows as
    // they are after each selectGroup().
    const auto names = [&catalogue] {
        QStringList out;
        for (int row = 0; row < catalogue->visibleChannels()->count(); ++row)
            out << catalogue->visibleChannels()->at(row).channelName;
        return out;
    };
    QCOMPARE(names(), (QStringList {u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
    for (const auto &[group, expected] : {std::pair {u"News"_s, QStringList {u"A"_s, u"C"_s, u"D"_s}},
             std::pair {u"Sports"_s, QStringList {u"A"_s, u"B"_s}}, std::pair {u"Kids"_s, QStringList {u"C"_s}}}) {
        catalogue->selectGroup(group);
        QCOMPARE(names(), expected);
    }
}

void TestChannelCatalogue::categorySearch_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<int>("focused");
    QTest::newRow("empty") << u""_s << QStringList {u"All"_s, u"News"_s, u"Kinder Netz"_s, u"Sport"_s} << 3;
    // The query is trimmed, its case is ignored and it matches anywhere in the name, so Kinder
    // Netz is found through Netz. Focus goes from 3 to 0, not to the last row 1 as a mere clamp
    // would give.
    QTest::newRow("ne") << u"  NE "_s << QStringList {u"News"_s, u"Kinder Netz"_s} << 0;
    // All gets no special treatment: it is listed here because it contains al, and missing from
    // the row above because it lacks ne.
    QTest::newRow("al keeps All") << u"al"_s << QStringList {u"All"_s} << 0;
    QTest::newRow("nothing") << u"zzz"_s << QStringList {} << 0;
}

void TestChannelCatalogue::categorySearch()
{
    QFETCH(QString, query);
    QFETCH(QStringList, visible);
    QFETCH(int, focused);
    servePlaylist("/cats.m3u",
        "#EXTINF:-1 group-title=\"News\",A\nhttp://127.0.0.1:9/1.ts\n"
        "#EXTINF:-1 group-title=\"Kinder Netz\",B\nhttp://127.0.0.1:9/2.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",C\nhttp://127.0.0.1:9/3.ts\n");
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::all, "/cats.m3u");
    QVERIFY(catalogue && catalogue->hasChannels());
    catalogue->selectGroup(u"Sport"_s);
    // Rows are All 0, News 1, Kinder Netz 2 and Sport 3, so focus starts on the selected category.
    catalogue->setFocusedGroupIndex(3);
    catalogue->setCategorySearchText(query);
    QCOMPARE(catalogue->visibleGroups()->names(), visible);
    QCOMPARE(catalogue->focusedGroupIndex(), focused);
    QCOMPARE(catalogue->selectedGroup(), u"Sport"_s); // a search never changes the selection
}

void TestChannelCatalogue::channelSearch()
{
    servePlaylist("/search.m3u",
        "#EXTINF:-1 group-title=\"News\",BBC News\nhttp://127.0.0.1:9/news/1.ts\n"
        "#EXTINF:-1 group-title=\"News\",CNN\nhttp://127.0.0.1:9/bbc/2.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",BBC Sport\nhttp://127.0.0.1:9/3.ts\n"
        "#EXTINF:-1 group-title=\"Sport\",Ελληνικά\nhttp://127.0.0.1:9/4.ts\n");
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::all, "/search.m3u");
    QVERIFY(catalogue && catalogue->hasChannels());
    catalogue->setFocusedChannelIndex(3);
    catalogue->setChannelSearchText(u" bb"_s);
    catalogue->setChannelSearchText(u" BBC "_s);
    QCOMPARE(names(*catalogue).size(), 4); // not before the typing rests
    QTRY_COMPARE(names(*catalogue), (QStringList {u"BBC News"_s, u"BBC Sport"_s})); // the name only, not the URL
    QCOMPARE(catalogue->focusedChannelIndex(), 1); // clamped to the last row
    // Selecting a category takes effect at once and keeps the query, so Sport shows its BBC
    // channel but not its Greek one.
    catalogue->selectGroup(u"Sport"_s);
    QCOMPARE(names(*catalogue), QStringList {u"BBC Sport"_s});
    QCOMPARE(catalogue->focusedChannelIndex(), 0);
    // Capital letters find the lower-case ones in the name outside the Latin alphabet as well.
    catalogue->setChannelSearchText(u"ΕΛΛ"_s);
    QTRY_COMPARE(names(*catalogue), QStringList {u"Ελληνικά"_s});
    catalogue->setChannelSearchText(u"nothing"_s);
    QTRY_COMPARE(names(*catalogue), QStringList {});
    QCOMPARE(catalogue->focusedChannelIndex(), 0);
}

// Typing on narrows the rows already found, backspace and another category search afresh; on
// a list long enough to be searched on several cores. Whatever the path, the rows are those a
// plain scan finds, in playlist order.
void TestChannelCatalogue::channelSearchWhileTyping_data()
{
    QTest::addColumn<QStringList>("steps"); // a query, or ">Group" to select a category

    QTest::newRow("typing") << QStringList {u"n"_s, u"ne"_s, u"new"_s, u"news 1"_s};
    // Each query is shorter than the one before, so rows are wanted that the last result did not
    // hold.
    QTest::newRow("backspace") << QStringList {u"news 12"_s, u"news 1"_s, u"news"_s, u"ne"_s};
    QTest::newRow("cleared and typed again") << QStringList {u"sport 3"_s, u""_s, u"sport 34"_s, u"s"_s};
    // Rows already found can be narrowed only if the new query contains the old one: news 1
    // contains ws 1, but ews 12 does not contain news 1.
    QTest::newRow("typed in the middle") << QStringList {u"ws 1"_s, u"news 1"_s, u"ews 12"_s};
    // Going back to All must bring back News and Greek rows that the search in Sport left out,
    // with the query 12 still in force.
    QTest::newRow("another category") << QStringList {u"1"_s, u">Sport"_s, u"12"_s, u">All"_s, u"123"_s};
    // The last step matches nothing, as the names read ΕΛΛΆΔΑ 2 and so on, with letters between
    // ΕΛΛ and the number.
    QTest::newRow("non-latin") << QStringList {u"ελ"_s, u"ελλ"_s, u"ελλ 7"_s};
}

void TestChannelCatalogue::channelSearchWhileTyping()
{
    QFETCH(QStringList, steps);
    static constexpr int kEntries = 150'000;
    static const QStringList kGroups {u"News"_s, u"Sport"_s, u"Ελλάδα"_s};
    QByteArray text;
    QStringList allNames;
    QHash<QString, QStringList> namesByGroup;
    for (int i = 0; i < kEntries; ++i) {
        // Group and name go by i % 3: entry 34 has 34 % 3 = 1 and becomes Sport 34 in Sport. Each
        // group receives 50,000 entries.
        const QString &group = kGroups.at(i % 3);
        const QString name = QStringList {u"News"_s, u"Sport"_s, u"ΕΛΛΆΔΑ"_s}.at(i % 3) + u' ' + QString::number(i);
        text += "#EXTINF:-1 group-title=\"" + group.toUtf8() + "\"," + name.toUtf8() + "\nhttp://127.0.0.1:9/"
            + QByteArray::number(i) + ".ts\n";
        allNames << name;
        namesByGroup[group] << name;
    }
    servePlaylist("/typing.m3u", text);
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::all, "/typing.m3u");
    QVERIFY(catalogue && catalogue->hasChannels());

    QString group = ChannelCatalogue::kAll;
    for (const QString &step : steps) {
        if (step.startsWith(u'>')) {
            group = step.mid(1);
            catalogue->selectGroup(group);
        } else {
            catalogue->setChannelSearchText(step);
            // The query is applied after a delay. The steps are already trimmed and in lower case,
            // so the applied query can be compared with them as they stand.
            QTRY_COMPARE(catalogue->channelQuery(), step);
        }
        QStringList expected;
        // A plain scan gives the expected rows. It asks the catalogue for the query, since after a
        // category step the previous query still applies.
        for (const QString &name : group == ChannelCatalogue::kAll ? allNames : namesByGroup.value(group))
            if (name.toLower().contains(catalogue->channelQuery()))
                expected << name;
        QVERIFY2(names(*catalogue) == expected, qPrintable(step));
    }
}

// --- Requested channel and what plays first -----------------------------------------------------

void TestChannelCatalogue::requestedChannel_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tvgId");
    QTest::addColumn<QString>("found"); // stream URL, empty: none
    QTest::newRow("by URL, any section") << u"http://127.0.0.1:9/movie/9.mkv"_s << u""_s << u""_s
                                         << u"http://127.0.0.1:9/movie/9.mkv"_s;
    // No entry has this address, so name and id decide, both trimmed; case is ignored in the name.
    // Two entries are called Sport One, and s1 picks the second.
    QTest::newRow("moved URL, name and id")
        << u"http://127.0.0.1:9/old.ts"_s << u" sport one "_s << u" s1 "_s << u"http://127.0.0.1:9/live/2.ts"_s;
    QTest::newRow("name without id: first wins")
        << QString() << u"Sport One"_s << u""_s << u"http://127.0.0.1:9/live/1.ts"_s;
    // The name alone would fit two entries, but an id that fits neither rules them out.
    QTest::newRow("wrong id") << QString() << u"Sport One"_s << u"zz"_s << u""_s;
    QTest::newRow("nothing asked") << QString() << QString() << QString() << u""_s;
}

void TestChannelCatalogue::requestedChannel()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, tvgId);
    QFETCH(QString, found);
    servePlaylist("/req.m3u",
        "#EXTINF:-1 tvg-id=\"other\",Sport One\nhttp://127.0.0.1:9/live/1.ts\n"
        "#EXTINF:-1 tvg-id=\"s1\",Sport One\nhttp://127.0.0.1:9/live/2.ts\n"
        "#EXTINF:-1,Film\nhttp://127.0.0.1:9/movie/9.mkv\n");
    // A null column means that the field was not asked for and becomes nullopt.
    m_parameters.channelUrl = url.isNull() ? std::nullopt : std::optional(url);
    m_parameters.channelName = name.isNull() ? std::nullopt : std::optional(name);
    m_parameters.tvgId = tvgId.isNull() ? std::nullopt : std::optional(tvgId);
    // The section is movies, yet two rows expect live channels: the requested channel is looked
    // for in the whole playlist.
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType::movies, "/req.m3u");
    QVERIFY(catalogue && catalogue->hasChannels());
    const std::optional<M3UChannel> requested = catalogue->findRequestedChannel();
    QCOMPARE(requested ? requested->channelUrl : QString(u""_s), found);
}

void TestChannelCatalogue::initialChannel_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("requested"); // stream URL asked for; null: no channel requested
    QTest::addColumn<QString>("first"); // stream URL that plays first, empty: none
    QTest::addColumn<int>("start");
    // For rows where nothing plays, start keeps its default and is not compared.
    const auto row = [](const char *name, PlaylistContentType section, const QString &requested,
                         const QString &first, Start start = Start::preview) {
        QTest::newRow(name) << int(section) << requested << first << int(start);
    };
    row("live: the first channel as a preview", PlaylistContentType::live, QString(), u"http://127.0.0.1:9/live/1.ts"_s);
    row("all: the first entry as a preview", PlaylistContentType::all, QString(), u"http://127.0.0.1:9/live/1.ts"_s);
    row("movies: nothing until the user picks", PlaylistContentType::movies, QString(), u""_s);
    row("series: nothing until the user picks", PlaylistContentType::series, QString(), u""_s);
    row("requested live channel: fullscreen", PlaylistContentType::live, u"http://127.0.0.1:9/live/2.ts"_s,
        u"http://127.0.0.1:9/live/2.ts"_s, Start::fullscreen);
    row("requested movie: watched fullscreen", PlaylistContentType::movies, u"http://127.0.0.1:9/movie/9.mkv"_s,
        u"http://127.0.0.1:9/movie/9.mkv"_s, Start::vodItem);
    // A requested channel that is missing does not fall back to the first one.
    row("requested, not in the list: nothing", PlaylistContentType::live, u"http://127.0.0.1:9/gone.ts"_s, u""_s);
    // The test function looks for the words "without live" in this row's name to pick the
    // playlist, so renaming the row needs a change there too.
    row("live section without live channels", PlaylistContentType::live, QString(), u""_s);
}

void TestChannelCatalogue::initialChannel()
{
    QFETCH(int, section);
    QFETCH(QString, requested);
    QFETCH(QString, first);
    QFETCH(int, start);
    const bool noLive = QByteArray(QTest::currentDataTag()).contains("without live");
    // Each list at an address of its own: the last parsed playlist is kept process-wide.
    const QByteArray path = noLive ? "/movies-only.m3u" : "/first.m3u";
    servePlaylist(path,
        noLive ? QByteArray("#EXTINF:-1,Film\nhttp://127.0.0.1:9/movie/9.mkv\n")
               : QByteArray("#EXTINF:-1 group-title=\"News\",One\nhttp://127.0.0.1:9/live/1.ts\n"
                            "#EXTINF:-1 group-title=\"News\",Two\nhttp://127.0.0.1:9/live/2.ts\n"
                            "#EXTINF:-1 group-title=\"Films\",Film\nhttp://127.0.0.1:9/movie/9.mkv\n"
                            "#EXTINF:-1 group-title=\"Shows\",Show\nhttp://127.0.0.1:9/series/4.mkv\n"));
    m_parameters.openRequestedChannel = !requested.isNull();
    m_parameters.channelUrl = requested.isNull() ? std::nullopt : std::optional(requested);
    std::unique_ptr<ChannelCatalogue> catalogue = loaded(PlaylistContentType(section), path);
    // This must hold for the row without live channels too, so hasChannels() speaks of the
    // playlist and not of the chosen section.
    QVERIFY(catalogue && catalogue->hasChannels());
    const std::optional<ChannelCatalogue::InitialChannel> initial = catalogue->initialChannel();
    QCOMPARE(initial ? initial->channel.channelUrl : QString(u""_s), first);
    if (initial)
        QCOMPARE(int(initial->start), start);
}

// No window is shown here, so an application without a GUI is enough. The class is declared in a
// source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestChannelCatalogue)
#include "tst_channelcatalogue.moc"
