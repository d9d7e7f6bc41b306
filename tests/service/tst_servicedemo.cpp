// Demo mode: the generated channels, movies and series, their logos and playlist, the
// live window that follows the clock, and the demo playlist linked to paired devices.

#include "democontent.h"
#include "servicetestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QEventLoop>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QTest>
#include <QXmlStreamReader>

using namespace zentavo::service;

namespace {

// Prefix for the device and playlist requests made when pairing. Media, guide and logo paths sit
// outside it and are requested from the server root.
const QString kApi = QStringLiteral("/wp-json/zentavo/v1");

// Returns the number from the first line that starts with the tag and a colon, so
// "#EXT-X-MEDIA-SEQUENCE:57" gives 57. A missing tag gives -1, while a value that is not a number
// gives 0 through toInt.
int tagValue(const QByteArray &playlist, const QByteArray &tag)
{
    for (const QByteArray &line : playlist.split('\n')) {
        // The appended colon makes the whole tag name match, so a tag that is merely the beginning
        // of a longer one is not mistaken for it.
        if (line.startsWith(tag + ':'))
            return line.mid(tag.size() + 1).trimmed().toInt();
    }
    return -1;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one running service. The
// harness clock is shared too: time advanced in one test stays advanced in the next, so
// expectations are taken relative to values read in the same test. The tests that need finished
// media rely on initTestCase having waited for them.
class ServiceDemoTest : public QObject
{
    Q_OBJECT

private:
    // Filled in by initTestCase; h() dereferences it unchecked, so nothing may call h() earlier.
    std::unique_ptr<ServiceHarness> m_harness;
    ServiceHarness &h() { return *m_harness; }

    // Playlist URLs are absolute, while the harness requests take a path below its base URL.
    QString pathOf(const QString &url) const { return QUrl(url).path(); }

    // Stream layout of a served file as ffprobe reads it over HTTP.
    QJsonArray probeStreams(const QString &path)
    {
        QProcess ffprobe;
        ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type:stream_tags=language",
                                  "-of", "json", h().baseUrl() + path});
        // The service answers on this thread, so the event loop runs while ffprobe reads.
        QEventLoop loop;
        // Connected before the state is checked below, so an end that is signalled while the loop
        // runs is not missed.
        connect(&ffprobe, &QProcess::finished, &loop, &QEventLoop::quit);
        // Upper limit of one minute. With the loop as context object, the pending call is dropped
        // when the loop is destroyed on return.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        if (ffprobe.state() != QProcess::NotRunning)
            loop.exec();
        // Still running here means the timer ended the loop, not the process. It is killed and
        // waited for before the QProcess goes out of scope, and the empty result makes the
        // caller's layout comparison fail.
        if (ffprobe.state() != QProcess::NotRunning) {
            ffprobe.kill();
            ffprobe.waitForFinished(5'000);
            return {};
        }
        // Output that is not the expected JSON turns into an empty array through Qt's default
        // values, so a failed probe shows up as a layout mismatch.
        return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object().value("streams").toArray();
    }

    // Relies on a strict layout: one header line, then an attributes line and a URL line for each
    // entry. With 17 lines, i runs over 1, 3 and so on to 15 and gives 8 entries; a last line
    // without a partner is left out.
    QList<QPair<QString, QString>> playlistEntries() // (attributes line, URL)
    {
        const TestReply reply = h().get(DemoContent::kPlaylistPath);
        const QStringList lines = QString::fromUtf8(reply.body).split('\n', Qt::SkipEmptyParts);
        QList<QPair<QString, QString>> result;
        for (qsizetype i = 1; i + 1 < lines.size(); i += 2)
            result.append({lines[i], lines[i + 1]});
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so a missing tool is
        // reported once here and not as a series of media errors.
        if (QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QFAIL("ffmpeg is needed for demo mode");
        m_harness = std::make_unique<ServiceHarness>(QString(), true);
        QString error;
        QVERIFY2(m_harness->start(&error), qPrintable(error));
        DemoContent *demo = h().service().demo();
        QVERIFY(demo);
        // Media requests wait for the generation; the playlist is there at once.
        if (!demo->isReady())
            QCOMPARE(h().get("/movie/test-pattern.mp4").status, 503);
        // Also ends on hasFailed, so a failed generation is reported at once and not after four
        // minutes. The next check then tells the two outcomes apart.
        QTRY_VERIFY_WITH_TIMEOUT(demo->isReady() || demo->hasFailed(), 240'000);
        QVERIFY(demo->isReady());
    }

    void playlistHasEveryKindWithLogosAndGroups()
    {
        const TestReply reply = h().get(DemoContent::kPlaylistPath);
        QCOMPARE(reply.status, 200);
        // The closing newline is part of the comparison, so the guide address must be the only
        // attribute of the header line.
        QVERIFY(reply.body.startsWith("#EXTM3U x-tvg-url=\"" + h().baseUrl().toUtf8() + DemoContent::kGuidePath + "\"\n"));
        const auto entries = playlistEntries();
        QMap<QString, int> kinds;
        // The custom delimiter is needed because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain raw string.
        static const QRegularExpression logo(R"re(tvg-logo="([^"]+)")re");
        static const QRegularExpression group(R"re(group-title="([^"]+)")re");
        for (const auto &[attributes, url] : entries) {
            QVERIFY2(attributes.startsWith("#EXTINF:-1 "), qPrintable(attributes));
            QVERIFY2(group.match(attributes).hasMatch(), qPrintable(attributes));
            const QString logoUrl = logo.match(attributes).captured(1);
            QVERIFY2(logoUrl.startsWith(h().baseUrl() + "/logos/"), qPrintable(attributes));
            QVERIFY2(url.startsWith(h().baseUrl() + "/"), qPrintable(url));
            // Counts by the first path segment. Section 0 is the empty text before the leading
            // slash, so "/live/news/index.m3u8" is counted under "live".
            kinds[pathOf(url).section('/', 1, 1)] += 1;

            const TestReply image = h().get(pathOf(logoUrl));
            QCOMPARE(image.status, 200);
            QCOMPARE(image.headers.value("content-type"), QByteArray("image/png"));
            // The hex escape ends at P, which is not a hex digit, so this is the byte 0x89
            // followed by the letters PNG.
            QVERIFY(image.body.startsWith("\x89PNG"));
            QCOMPARE(h().get(pathOf(url)).status, 200);
        }
        QCOMPARE(kinds.value("live"), 3);
        QCOMPARE(kinds.value("movie"), 2);
        QCOMPARE(kinds.value("series"), 3);
        // Rules out a fourth kind. The value() calls above do not insert missing keys, so the size
        // counts only what the playlist contained.
        QCOMPARE(kinds.size(), 3);
    }

    // The guide the playlist names covers each live channel, and only those, without a gap
    // from well before the clock to well after it, and moves on with the clock.
    void guideCoversTheLiveChannelsAroundTheClock()
    {
        QSet<QString> liveIds;
        static const QRegularExpression tvgId("tvg-id=\"([^\"]+)\"");
        for (const auto &[attributes, url] : playlistEntries())
            if (url.contains("/live/"))
                liveIds.insert(tvgId.match(attributes).captured(1));
        // Being a set, this also proves that the three ids differ from each other.
        QCOMPARE(liveIds.size(), 3);

        QString onAirBefore;
        // The first pass checks the guide at the current clock, the second repeats every check
        // half an hour later and compares the programme on air.
        for (const bool later : {false, true}) {
            if (later)
                h().advanceSeconds(30 * 60);
            const TestReply reply = h().get(DemoContent::kGuidePath);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.headers.value("content-type"), QByteArray("application/xml; charset=utf-8"));
            QSet<QString> channels;
            QMap<QString, QList<std::pair<QDateTime, QDateTime>>> programmesOf; // channel -> (start, stop)
            QString onAirNews;
            QXmlStreamReader xml(reply.body);
            const auto time = [](QStringView text) {
                return QDateTime::fromString(text.left(14).toString(), "yyyyMMddHHmmss").toUTC();
            };
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement)
                    continue;
                if (xml.name() == u"channel")
                    channels.insert(xml.attributes().value("id").toString());
                if (xml.name() == u"programme") {
                    const QString channel = xml.attributes().value("channel").toString();
                    // The offset is checked on its own because the parsing reads only the first 14
                    // characters and would ignore it.
                    QVERIFY(xml.attributes().value("start").endsWith(u" +0000"));
                    QDateTime start = time(xml.attributes().value("start"));
                    start.setTimeSpec(Qt::UTC);
                    QDateTime stop = time(xml.attributes().value("stop"));
                    stop.setTimeSpec(Qt::UTC);
                    // Kept in document order, so the comparison of neighbours further down also
                    // requires each channel's programmes to be listed by time.
                    programmesOf[channel].append({start, stop});
                    const QDateTime now = QDateTime::fromMSecsSinceEpoch(h().now(), Qt::UTC);
                    // The title must be the first child element. In a programme without children
                    // the reader stops at its end tag, and the name comparison fails.
                    xml.readNextStartElement();
                    QCOMPARE(xml.name(), u"title");
                    const QString title = xml.readElementText();
                    QVERIFY(!title.isEmpty());
                    // Start is included and stop is not, so at the moment of a change only the new
                    // programme counts as on air.
                    if (channel == "zentavo.news" && start <= now && now < stop)
                        onAirNews = title;
                }
            }
            // atEnd() is also true after a parse error, so without this a truncated guide could
            // pass as a short one.
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QCOMPARE(channels, liveIds);
            // Besides matching the ids, this guarantees at least one programme for each live
            // channel, which first() and last() below need.
            QCOMPARE(QSet<QString>(programmesOf.keyBegin(), programmesOf.keyEnd()), liveIds);
            const QDateTime now = QDateTime::fromMSecsSinceEpoch(h().now(), Qt::UTC);
            for (const auto &programmes : std::as_const(programmesOf)) {
                // The first programme may start up to 1800 seconds inside the limit: if the
                // constant were 2, it would have to begin at least 90 minutes before now. The end
                // of the guide gets no such allowance.
                QVERIFY(programmes.first().first <= now.addSecs(-DemoContent::kGuideHoursBefore * 3600 + 1800));
                QVERIFY(programmes.last().second >= now.addSecs(DemoContent::kGuideHoursAfter * 3600));
                for (qsizetype i = 0; i < programmes.size(); ++i) {
                    QVERIFY(programmes[i].first < programmes[i].second);
                    // Equality excludes overlaps as well as gaps.
                    if (i > 0)
                        QCOMPARE(programmes[i].first, programmes[i - 1].second);
                }
            }
            QVERIFY(!onAirNews.isEmpty());
            if (later)
                QVERIFY2(onAirNews != onAirBefore, qPrintable(onAirNews));
            onAirBefore = onAirNews;
        }
    }

    void liveWindowFollowsTheClock()
    {
        const TestReply first = h().get("/live/news/index.m3u8");
        QCOMPARE(first.status, 200);
        QCOMPARE(first.headers.value("content-type"), QByteArray("application/vnd.apple.mpegurl"));
        // Base values for the comparisons below. Absolute numbers would depend on how far earlier
        // tests have moved the clock.
        const int sequence = tagValue(first.body, "#EXT-X-MEDIA-SEQUENCE");
        const int discontinuities = tagValue(first.body, "#EXT-X-DISCONTINUITY-SEQUENCE");
        QCOMPARE(first.body.count("#EXTINF:"), DemoContent::kLiveWindowSegments);
        // Matches whole lines only, which leaves out tags and any segment not named with exactly
        // three digits.
        const QStringList segments = QString::fromUtf8(first.body).split('\n').filter(QRegularExpression("^seg\\d{3}\\.ts$"));
        QCOMPARE(segments.size(), DemoContent::kLiveWindowSegments);
        // Number of segments after which the clip repeats. It is written out here, so it has to
        // change together with the length of the generated clip.
        const int clipSegments = 6;

        h().advanceSeconds(DemoContent::kSegmentSeconds);
        const TestReply next = h().get("/live/news/index.m3u8");
        QCOMPARE(tagValue(next.body, "#EXT-X-MEDIA-SEQUENCE"), sequence + 1);
        // The first segment of the new window is the second of the old one.
        QCOMPARE(QString::fromUtf8(next.body).split('\n').filter(QRegularExpression("^seg\\d{3}\\.ts$")).first(), segments[1]);

        // One full pass over the clip on top of the single step above. A sequence that began at
        // 100 was 101 after that step and is 107 now.
        h().advanceSeconds(qint64(DemoContent::kSegmentSeconds) * clipSegments);
        const TestReply looped = h().get("/live/news/index.m3u8");
        QCOMPARE(tagValue(looped.body, "#EXT-X-MEDIA-SEQUENCE"), sequence + 1 + clipSegments);
        QCOMPARE(tagValue(looped.body, "#EXT-X-DISCONTINUITY-SEQUENCE"), discontinuities + 1);
        // The window is at the same place in the loop as in the previous reply, so the marker at
        // the clip's seam must be in both or in neither.
        QVERIFY(looped.body.contains("#EXT-X-DISCONTINUITY\n") == (next.body.contains("#EXT-X-DISCONTINUITY\n")));

        for (const QString &segment : segments) {
            const TestReply ts = h().get("/live/news/" + segment);
            QCOMPARE(ts.status, 200);
            QCOMPARE(ts.headers.value("content-type"), QByteArray("video/mp2t"));
            // A transport stream consists of 188-byte packets, each starting with the sync byte
            // 0x47. A remainder would mean a segment cut off inside a packet.
            QVERIFY(ts.body.size() > 188 && ts.body.size() % 188 == 0);
            QCOMPARE(ts.body.at(0), char(0x47));
        }
    }

    void mediaHaveTheirTracks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("layout");
        // Each entry is the codec type, a colon and the language, in the order of the streams in
        // the file. Nothing after the colon means that no language is set.
        const QStringList movie = {"video:", "audio:eng", "audio:deu", "subtitle:eng"};
        QTest::addRow("movie 1") << "/movie/test-pattern.mp4" << movie;
        QTest::addRow("movie 2") << "/movie/colour-bars.mp4" << movie;
        QTest::addRow("episode") << "/series/zentavo-tales/s01e02.mp4" << QStringList{"video:", "audio:"};
        // Here ffprobe opens a playlist, so the probe also fetches segments from the service while
        // the event loop runs.
        QTest::addRow("live channel") << "/live/sports/index.m3u8" << QStringList{"video:", "audio:"};
    }
    void mediaHaveTheirTracks()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, layout);
        QStringList seen;
        for (const QJsonValue &stream : probeStreams(path)) {
            // A missing tag reads as an empty string and "und" is mapped to the same, so both ways
            // of having no language compare equal.
            const QString language = stream["tags"]["language"].toString();
            seen << stream["codec_type"].toString() + ":" + (language == "und" ? QString() : language);
        }
        QCOMPARE(seen, layout);
    }

    void rangeRequests_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("length");
        // A negative length depends on the file size: -1 stands for the whole file, and other
        // negative values are added to its size. The 416 row's length is never compared.
        QTest::addRow("no range") << QByteArray() << 200 << -1LL;
        QTest::addRow("first bytes") << QByteArray("bytes=0-99") << 206 << 100LL;
        QTest::addRow("from offset") << QByteArray("bytes=100-") << 206 << -100LL;
        QTest::addRow("last bytes") << QByteArray("bytes=-10") << 206 << 10LL;
        QTest::addRow("past the end") << QByteArray("bytes=999999999-") << 416 << 0LL;
    }
    void rangeRequests()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(qint64, length);
        const QByteArray whole = h().get("/movie/colour-bars.mp4").body;
        // Makes sure the ranges that start at 0 and 100 lie well inside the file, so the expected
        // lengths hold.
        QVERIFY(whole.size() > 1000);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        const TestReply reply = h().get("/movie/colour-bars.mp4", headers);
        QCOMPARE(reply.status, status);
        if (status == 416)
            return;
        // For a file of 5000 bytes, -1 gives 5000, -100 gives 4900, and 100 stays 100.
        const qint64 expected = length < 0 ? whole.size() + (length == -1 ? 0 : length) : length;
        QCOMPARE(reply.body.size(), expected);
        // The size alone would not reveal a range taken from the wrong place, so the bytes are
        // compared with the matching part of the full reply.
        if (range == "bytes=-10")
            QCOMPARE(reply.body, whole.right(10));
        else if (range == "bytes=100-")
            QCOMPARE(reply.body, whole.mid(100));
        else
            QCOMPARE(reply.body, whole.left(expected));
    }

    void onlyCatalogueNamesAreServed_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addRow("dot segments") << QByteArray("/live/../zentavo.sqlite3");
        QTest::addRow("encoded dot segments") << QByteArray("/movie/..%2fzentavo.sqlite3");
        QTest::addRow("encoded slash in name") << QByteArray("/movie/..%2F..%2Fzentavo.mp4");
        QTest::addRow("unknown segment") << QByteArray("/live/news/seg999.ts");
        QTest::addRow("ffmpeg's own playlist") << QByteArray("/live/news/source.m3u8");
        QTest::addRow("unknown episode") << QByteArray("/series/zentavo-tales/s09e09.mp4");
        QTest::addRow("subtitle source") << QByteArray("/movie/test-pattern.srt");
        QTest::addRow("unknown logo") << QByteArray("/logos/unknown.png");
    }
    void onlyCatalogueNamesAreServed()
    {
        QFETCH(QByteArray, path);
        // The request line is put together by hand so that the dot segments and the %2f reach the
        // service as written in the row.
        const TestReply reply = parseRawReply(h().raw("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        QCOMPARE(reply.status, 404);
    }

    void pairedDeviceGetsTheDemoPlaylist()
    {
        // Goes through the whole pairing: registering yields a device id and a pairing code, and
        // posting both back yields the token that identifies the device in later requests.
        const auto pair = [this](const QByteArray &hardwareId) {
            const TestReply registered = h().post(kApi + "/devices/register", R"({"hardware_id":")" + hardwareId + R"("})");
            const TestReply paired = h().post(kApi + "/devices/pair",
                                              QJsonDocument(QJsonObject{{"device_id", registered.json["device_id"]},
                                                                        {"pairing_code", registered.json["pairing_code"]}})
                                                  .toJson());
            return paired.json["token"].toString().toLatin1();
        };
        // A lambda and not a stored result, because the QTRY macros evaluate their expression
        // again on each attempt and so send a fresh request every time.
        const auto playlists = [this](const QByteArray &token) {
            return h().get(kApi + "/playlists", {{"X-Zentavo-Token", token}}).json["playlists"].toArray();
        };
        const QByteArray token = pair("demo-device");
        // Not at once: the player's first-run screen first waits for it.
        QCOMPARE(playlists(token).size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(playlists(token).size(), 1, 20'000);
        // Compares the complete object, so an additional field in the reply fails the test too.
        QCOMPARE(playlists(token).first().toObject(),
                 (QJsonObject{{"name", "Zentavo Demo"},
                              {"playlist_url", h().baseUrl() + DemoContent::kPlaylistPath},
                              {"is_pin_protected", false}}));

        // Registered again, the same machine is a new device with a copy of its own.
        const QByteArray again = pair("demo-device");
        QTRY_COMPARE_WITH_TIMEOUT(playlists(again).size(), 1, 20'000);
        // The second registration must not add another entry to the first device's list.
        QCOMPARE(playlists(token).size(), 1);
    }

    void finishedMediaAreReusedAtTheNextStart()
    {
        // A second instance on the same data directory, which holds the finished media since
        // initTestCase waited for them. Its clock is fixed at 0.
        DemoContent second(h().dataDir(), h().baseUrl(), [] { return qint64(0); });
        second.prepare();
        // Checked directly after prepare(), with no event loop in between, so the instance has to
        // be ready from the files it finds.
        QVERIFY(second.isReady());
        HttpRequest logo;
        logo.method = "GET";
        logo.path = "/logos/news.png";
        // Calls the handler directly, without a network connection, to show that the second
        // instance itself can answer.
        QCOMPARE(second.handle(logo)->status, 200);
    }
};

// Provides a QCoreApplication without any GUI, which is enough for the event loop behind the
// process, the timers and the service.
QTEST_GUILESS_MAIN(ServiceDemoTest)
#include "tst_servicedemo.moc"
