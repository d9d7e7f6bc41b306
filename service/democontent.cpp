/*
 * Makes short synthetic clips with ffmpeg and serves them over HTTP as a small TV service with
 * live channels, movies, a series, logos, a playlist and a guide. One fixed catalogue drives it
 * all: the ffmpeg jobs, the file names, the playlist and guide entries, and the check of which
 * paths may be served. prepare() queues the jobs, and each ffmpeg run that ends well starts the
 * next until the finished folder is moved into place and m_ready is set. handle() routes requests
 * and answers 503 for media until then. The live channels keep no state between requests, since
 * their position is worked out from the clock each time.
 */
#include "democontent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamWriter>

#include <cstdio>

namespace zentavo::service {

namespace {

// Decides the URL shape, the place on disk, the ffmpeg arguments and the route in handle(), so a
// new kind needs a case in each of them.
enum class Kind { Live, Movie, Episode };

// One catalogue item. The slug ends up in URLs, file names and guide ids, so it has to fit the
// path patterns in handle(): lower-case letters for live channels, letters and hyphens for movies,
// the s01e01 form for episodes.
struct Entry {
    Kind kind;
    QString slug; // file and path name
    QString name; // display name in the playlist
    QString group; // group-title
    QString source; // lavfi video source, size and rate appended
    int seconds;
    int tone; // Hz of the first audio track
};

// The episode pattern in handle() spells this name out again, so both must change together or the
// addresses in the playlist stop matching.
const QString kSeries = QStringLiteral("zentavo-tales");
const QString kSize = QStringLiteral("320x180");

// Built on the first call and constant afterwards, which is why findEntry() can hand out pointers
// into it. Slugs must differ across kinds too, because logos are stored and looked up by slug
// alone.
const QList<Entry> &entries()
{
    static const QList<Entry> list = {
        {Kind::Live, "news", "Zentavo News", "News", "testsrc2", 12, 440},
        {Kind::Live, "sports", "Zentavo Sports", "Sports", "smptehdbars", 12, 550},
        {Kind::Live, "nature", "Zentavo Nature", "Documentary", "mandelbrot", 12, 330},
        {Kind::Movie, "test-pattern", "Test Pattern: The Movie", "Demo Movies", "testsrc", 20, 440},
        {Kind::Movie, "colour-bars", "Colour Bars Returns", "Demo Movies", "smptebars", 20, 520},
        {Kind::Episode, "s01e01", "Zentavo Tales S01 E01", "Zentavo Tales", "rgbtestsrc", 8, 600},
        {Kind::Episode, "s01e02", "Zentavo Tales S01 E02", "Zentavo Tales", "yuvtestsrc", 8, 640},
        {Kind::Episode, "s01e03", "Zentavo Tales S01 E03", "Zentavo Tales", "pal75bars", 8, 680},
    };
    return list;
}

// Gives the path part of the address put in the playlist; handle() must accept the same shapes.
// The news channel becomes /live/news/index.m3u8, and the first episode
// /series/zentavo-tales/s01e01.mp4.
QString urlPath(const Entry &entry)
{
    switch (entry.kind) {
    case Kind::Live:
        return QStringLiteral("/live/%1/index.m3u8").arg(entry.slug);
    case Kind::Movie:
        return QStringLiteral("/movie/%1.mp4").arg(entry.slug);
    case Kind::Episode:
        return QStringLiteral("/series/%1/%2.mp4").arg(kSeries, entry.slug);
    }
    return {};
}

// Where a served file lives below the demo folder; URL paths map only to these names.
QString relativeFile(const Entry &entry)
{
    // A live entry gives a folder, which holds its segments and source.m3u8, while the other kinds
    // give a single file. Episodes lie directly in "series", without the series name that their
    // URL carries.
    switch (entry.kind) {
    case Kind::Live:
        return QStringLiteral("live/%1").arg(entry.slug);
    case Kind::Movie:
        return QStringLiteral("movie/%1.mp4").arg(entry.slug);
    case Kind::Episode:
        return QStringLiteral("series/%1.mp4").arg(entry.slug);
    }
    return {};
}

// Returns null when the slug is unknown or belongs to another kind. handle() relies on this to
// turn down names outside the catalogue.
const Entry *findEntry(Kind kind, const QString &slug)
{
    for (const Entry &entry : entries()) {
        if (entry.kind == kind && entry.slug == slug)
            return &entry;
    }
    return nullptr;
}

// Makes SRT text with a three-second line every four seconds. A 20-second movie gets five lines,
// from 0-3 up to 16-19. Only the seconds field is filled in, so a clip must not run longer than a
// minute.
QByteArray subtitleText(const Entry &entry)
{
    QByteArray srt;
    for (int i = 0; i * 4 < entry.seconds; ++i) {
        const int from = i * 4;
        const int to = qMin(from + 3, entry.seconds);
        srt += QByteArray::number(i + 1) + "\n"
            + QStringLiteral("00:00:%1,000 --> 00:00:%2,000\n")
                  .arg(from, 2, 10, QChar('0'))
                  .arg(to, 2, 10, QChar('0'))
                  .toUtf8()
            + entry.name.toUtf8() + QStringLiteral(" — subtitle line %1\n\n").arg(i + 1).toUtf8();
    }
    return srt;
}

struct LiveSegment {
    QString uri;
    double seconds;
};

// The segments ffmpeg wrote for one channel, from its own playlist.
QList<LiveSegment> readSegments(const QString &playlistFile)
{
    QFile file(playlistFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<LiveSegment> segments;
    // Holds the duration from the latest #EXTINF line until the segment name that follows it.
    // "#EXTINF:4.000000," gives 4.0, the part between the tag and the comma.
    double pending = 0;
    // Has to agree with the seg%03d.ts name given to ffmpeg in generationJobs() and with the live
    // pattern in handle(). Lines of any other form, such as further tags, are skipped.
    static const QRegularExpression segmentName(QStringLiteral("^seg\\d{3}\\.ts$"));
    for (const QByteArray &rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1String("#EXTINF:")))
            pending = line.mid(8).section(u',', 0, 0).toDouble();
        else if (segmentName.match(line).hasMatch())
            segments.append({line, pending});
    }
    return segments;
}

} // namespace

// Wires up the job chain: a run that ends with exit code 0 removes itself from the queue and
// starts the next, and anything else ends the whole generation through fail().
DemoContent::DemoContent(QString dataDir, QString publicUrl, Clock clock, QObject *parent)
    : QObject(parent), m_dataDir(std::move(dataDir)), m_publicUrl(std::move(publicUrl)), m_clock(std::move(clock))
{
    connect(&m_ffmpeg, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || exitCode != 0) {
            // The running job stays at the head of m_pending until it succeeds, so its description
            // can still be read here. The message has to be built before fail() empties the queue.
            // Only the tail of ffmpeg's error output is kept.
            fail(QStringLiteral("ffmpeg failed while making %1: %2")
                     .arg(m_pending.isEmpty() ? QString() : m_pending.first().description,
                         QString::fromLocal8Bit(m_ffmpeg.readAllStandardError().right(600))));
            return;
        }
        m_pending.removeFirst();
        runNextJob();
    });
    // QProcess emits no finished signal when the program cannot be started, so without this the
    // queue would hang. Other errors are ignored here because a crash also arrives through
    // finished and would otherwise be reported twice.
    connect(&m_ffmpeg, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("ffmpeg could not be started."));
    });
}

QString DemoContent::mediaDir() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("demo"));
}

QString DemoContent::playlistUrl() const
{
    return m_publicUrl + QLatin1String(kPlaylistPath);
}

// Reuses a finished set or starts making a new one, and returns without waiting for ffmpeg. The
// outcome is told by readyChanged, which can be emitted before this call returns, so listeners
// must be connected beforehand.
void DemoContent::prepare()
{
    // The marker file is created only after the last job has succeeded, so its presence stands for
    // a whole set. A changed catalogue is not noticed: the old folder has to be removed for the
    // media to be made again.
    if (QFile::exists(QDir(mediaDir()).filePath(QStringLiteral("complete")))) {
        m_ready = true;
        Q_EMIT readyChanged();
        return;
    }
    m_ffmpegPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (m_ffmpegPath.isEmpty()) {
        fail(QStringLiteral("ffmpeg is not installed."));
        return;
    }
    // Everything is made in a side folder and moved into place at the end, so a half-made
    // set from an interrupted run is never served.
    const QString partial = QDir(m_dataDir).filePath(QStringLiteral("demo.partial"));
    // Clears what an interrupted run left behind, and also a media folder without the marker,
    // since the rename in runNextJob() needs its target name to be free.
    QDir(partial).removeRecursively();
    QDir(mediaDir()).removeRecursively();
    for (const QString &sub :
        {QStringLiteral("live"), QStringLiteral("movie"), QStringLiteral("series"), QStringLiteral("logos")})
        QDir().mkpath(QDir(partial).filePath(sub));
    // ffmpeg does not create the folder for a channel's segments, so it must exist before the job
    // runs. The subtitle files are likewise written now, because each movie job reads its own as
    // an input.
    for (const Entry &entry : entries()) {
        if (entry.kind == Kind::Live)
            QDir().mkpath(QDir(partial).filePath(relativeFile(entry)));
        if (entry.kind == Kind::Movie) {
            QFile srt(QDir(partial).filePath(QStringLiteral("movie/%1.srt").arg(entry.slug)));
            if (!srt.open(QIODevice::WriteOnly) || srt.write(subtitleText(entry)) < 0) {
                fail(QStringLiteral("Could not write the subtitles."));
                return;
            }
        }
    }
    std::printf("Generating demo media in %s ...\n", qPrintable(QDir::toNativeSeparators(mediaDir())));
    std::fflush(stdout);
    m_pending = generationJobs(partial);
    runNextJob();
}

// Builds two jobs per catalogue entry, the media and then its logo. ffmpeg reads its arguments by
// position: options apply to the input or output named after them, so the order within each list
// matters.
QList<DemoContent::Job> DemoContent::generationJobs(const QString &dir) const
{
    // With -nostdin ffmpeg never waits for keyboard input, and at log level "error" its error
    // output holds little besides the reason that the finished handler reports.
    const QStringList common = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    // At 25 frames a second, -g 50 puts a keyframe every 2 seconds, and -sc_threshold 0 stops
    // extra ones at scene changes. HLS segments are cut at keyframes, so this spacing decides
    // which segment lengths can be met exactly.
    const QStringList video = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50",
        "-keyint_min", "50", "-sc_threshold", "0"};
    const QStringList audio = {"-c:a", "aac", "-b:a", "48k", "-ac", "1"};
    const auto lavfi = [](const QString &graph) { return QStringList {"-f", "lavfi", "-i", graph}; };
    QList<Job> jobs;
    for (const Entry &entry : entries()) {
        const QString duration = QString::number(entry.seconds);
        // For the news channel this gives "testsrc2=size=320x180:rate=25". These generated sources
        // have no end of their own, so the -t option further down is what stops the encoding.
        const QString picture = QStringLiteral("%1=size=%2:rate=25").arg(entry.source, kSize);
        const QString tone = QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(entry.tone);
        const QString out = QDir(dir).filePath(relativeFile(entry));
        QStringList args = common + lavfi(picture) + lavfi(tone);
        switch (entry.kind) {
        case Kind::Live:
            // A list size of 0 keeps every segment in source.m3u8 instead of only the newest ones.
            // livePlaylist() needs the full list to loop over the clip.
            args += QStringList {"-t", duration} + video + audio
                + QStringList {"-f", "hls", "-hls_time", QString::number(kSegmentSeconds), "-hls_list_size", "0",
                    "-hls_segment_filename", out + "/seg%03d.ts", out + "/source.m3u8"};
            break;
        case Kind::Movie:
            // Adds a second tone half as high again, 440 Hz becoming 660 Hz, so the two audio
            // tracks can be told apart by ear. Inputs are numbered in the order given: 0 picture,
            // 1 first tone, 2 second tone, 3 subtitles. The explicit -map options are needed
            // because ffmpeg would otherwise pick just one audio track.
            args += lavfi(QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(entry.tone * 3 / 2))
                + QStringList {"-i", QDir(dir).filePath(QStringLiteral("movie/%1.srt").arg(entry.slug)), "-map", "0:v",
                    "-map", "1:a", "-map", "2:a", "-map", "3:s", "-t", duration}
                + video + audio
                + QStringList {"-c:s", "mov_text", "-metadata:s:a:0", "language=eng", "-metadata:s:a:0",
                    "title=English", "-metadata:s:a:1", "language=deu", "-metadata:s:a:1", "title=Deutsch",
                    "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=English", "-metadata",
                    "title=" + entry.name, "-movflags", "+faststart", out};
            break;
        case Kind::Episode:
            // Moving the index to the front with +faststart lets a player begin before it has
            // fetched the whole file.
            args += QStringList {"-t", duration} + video + audio
                + QStringList {"-metadata", "title=" + entry.name, "-movflags", "+faststart", out};
            break;
        }
        jobs.append({entry.name, args});
        // The logo is a single frame of the entry's own picture source, saved under the slug that
        // the playlist and the logo route use.
        jobs.append({entry.name + " logo",
            common + lavfi(QStringLiteral("%1=size=256x256:rate=1").arg(entry.source))
                + QStringList {"-frames:v", "1", QDir(dir).filePath(QStringLiteral("logos/%1.png").arg(entry.slug))}});
    }
    return jobs;
}

// Starts the job at the head of the queue, or publishes the set when the queue is empty. There is
// one QProcess, so jobs run strictly one after another, and the next may start only once the
// previous has finished.
void DemoContent::runNextJob()
{
    if (m_pending.isEmpty()) {
        const QString partial = QDir(m_dataDir).filePath(QStringLiteral("demo.partial"));
        // The marker is created inside the side folder before the rename, so it shows up under the
        // final name together with the media and never ahead of it.
        QFile complete(QDir(partial).filePath(QStringLiteral("complete")));
        if (!complete.open(QIODevice::WriteOnly) || !QDir().rename(partial, mediaDir())) {
            fail(QStringLiteral("Could not move the demo media into place."));
            return;
        }
        std::printf("Demo media ready; demo playlist at %s\n", qPrintable(playlistUrl()));
        std::fflush(stdout);
        m_ready = true;
        Q_EMIT readyChanged();
        return;
    }
    m_ffmpeg.start(m_ffmpegPath, m_pending.first().arguments);
}

// Ends the generation for good: with the queue emptied nothing starts another job. m_ready stays
// false although readyChanged is emitted, so a listener has to look at the state and not take the
// signal as success.
void DemoContent::fail(const QString &reason)
{
    m_pending.clear();
    m_failed = true;
    std::fprintf(stderr, "Demo media could not be generated: %s\n", qPrintable(reason));
    Q_EMIT readyChanged();
}

// Lists every catalogue entry as M3U, using no generated files, so it can be served before the
// media exist. Addresses are m_publicUrl joined directly to a path that begins with a slash, so
// m_publicUrl should not end in one.
QByteArray DemoContent::playlistText() const
{
    QString text = QStringLiteral("#EXTM3U x-tvg-url=\"%1%2\"\n").arg(m_publicUrl, QLatin1String(kGuidePath));
    for (const Entry &entry : entries()) {
        // The tvg-id must equal the channel id written by guideText(), "zentavo.news" for example,
        // or players cannot match a channel to its shows. All values go into one arg() call, so a
        // percent sign within a value is not taken for a placeholder.
        text += QStringLiteral("#EXTINF:-1 tvg-id=\"zentavo.%1\" tvg-name=\"%2\" tvg-logo=\"%3/logos/%1.png\" "
                               "group-title=\"%4\",%2\n%3%5\n")
                    .arg(entry.slug, entry.name, m_publicUrl, entry.group, urlPath(entry));
    }
    return text.toUtf8();
}

// Writes an XMLTV guide for the live channels around the current time. Shows fill half-hour slots
// counted from the epoch, so a given time has the same show in every answer. Each live slug needs
// a non-empty title list here, because the slot number is taken modulo the list's size.
QByteArray DemoContent::guideText() const
{
    // A few shows per channel in turn, so that now/next and the guide have something to show.
    static const QHash<QString, QStringList> shows = {
        {"news", {"Morning Headlines", "World Report", "Business Update", "Weather Watch"}},
        {"sports", {"Match Day Live", "Goal Rush", "Sports Desk", "Extra Time"}},
        {"nature", {"Wild Coasts", "Secret Forests", "Ocean Giants", "Mountain Life"}},
    };
    constexpr qint64 slotMs = 30 * 60 * 1000;
    // Whole-number division rounds down to a slot boundary, so the first show may begin before the
    // wanted range. The loop includes endSlot, so the show running at the far end is covered too.
    const qint64 firstSlot = (m_clock() - qint64(kGuideHoursBefore) * 3600 * 1000) / slotMs;
    const qint64 endSlot = (m_clock() + qint64(kGuideHoursAfter) * 3600 * 1000) / slotMs;
    const auto xmltvTime = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyyMMddHHmmss")) + " +0000";
    };

    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("tv");
    xml.writeAttribute("generator-info-name", "Zentavo demo");
    for (const Entry &entry : entries()) {
        if (entry.kind != Kind::Live)
            continue;
        xml.writeStartElement("channel");
        xml.writeAttribute("id", "zentavo." + entry.slug);
        xml.writeTextElement("display-name", entry.name);
        xml.writeEndElement();
    }
    // A second pass over the entries, because XMLTV puts all channels ahead of the programmes.
    for (const Entry &entry : entries()) {
        if (entry.kind != Kind::Live)
            continue;
        const QStringList &titles = shows.value(entry.slug);
        for (qint64 slot = firstSlot; slot <= endSlot; ++slot) {
            // Slot 5 with four titles takes index 1: on the news channel that is "World Report",
            // from 02:30 to 03:00 UTC on the first day of the epoch.
            const QString &title = titles.at(int(slot % titles.size()));
            xml.writeStartElement("programme");
            xml.writeAttribute("start", xmltvTime(slot * slotMs));
            xml.writeAttribute("stop", xmltvTime((slot + 1) * slotMs));
            xml.writeAttribute("channel", "zentavo." + entry.slug);
            xml.writeTextElement("title", title);
            xml.writeTextElement("desc", QStringLiteral("%1 on %2, a demo channel of Zentavo.").arg(title, entry.name));
            xml.writeTextElement("category", entry.group);
            xml.writeEndElement();
        }
    }
    xml.writeEndDocument();
    return text;
}

// Builds the sliding playlist of one channel from the segments ffmpeg listed. The slug must name a
// live entry, which handle() checks first, since the lookup result is used without a test. The
// segment names are relative, so players request them under the same /live/ path.
HttpResponse DemoContent::livePlaylist(const QString &slug) const
{
    const Entry *entry = findEntry(Kind::Live, slug);
    const QList<LiveSegment> segments = readSegments(QDir(mediaDir()).filePath(relativeFile(*entry) + "/source.m3u8"));
    if (segments.isEmpty())
        return HttpResponse::text(503, "text/plain; charset=utf-8", "Demo media is not available.\n");
    // The window slides with the clock and wraps around the clip, marking each wrap as a
    // discontinuity, so players see an endless live channel.
    const qint64 sequence = m_clock() / (kSegmentSeconds * 1000);
    const qint64 count = segments.size();
    double longest = 0;
    for (const LiveSegment &segment : segments)
        longest = qMax(longest, segment.seconds);
    QString text = QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%1\n#EXT-X-MEDIA-SEQUENCE:%2\n"
                                  "#EXT-X-DISCONTINUITY-SEQUENCE:%3\n")
                       .arg(qCeil(longest))
                       .arg(sequence)
                       .arg(sequence / count);
    for (int k = 0; k < kLiveWindowSegments; ++k) {
        const LiveSegment &segment = segments[(sequence + k) % count];
        // In the example of sequence 7, the third item wraps to segment 0 and gets the tag. When
        // the wrap falls on the first item the tag is left out, because sequence / count in the
        // header has already counted it.
        if (k > 0 && (sequence + k) % count == 0)
            text += QStringLiteral("#EXT-X-DISCONTINUITY\n");
        text += QStringLiteral("#EXTINF:%1,\n%2\n").arg(segment.seconds, 0, 'f', 3).arg(segment.uri);
    }
    HttpResponse response = HttpResponse::text(200, "application/vnd.apple.mpegurl", text.toUtf8());
    response.setHeader("Cache-Control", "no-cache");
    return response;
}

// Sends a whole file, or one byte range of it so that players can seek. The part is read into
// memory in one go. The path is opened as given, so the caller must build it from checked names.
HttpResponse DemoContent::serveFile(
    const HttpRequest &request, const QString &filePath, const QByteArray &contentType) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return HttpResponse::text(404, "text/plain; charset=utf-8", "Not found.\n");
    const qint64 size = file.size();
    qint64 from = 0;
    qint64 to = size - 1;
    int status = 200;
    const QByteArray range = request.header("range");
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    // A header that does not match, such as one with several ranges or a bare "bytes=-", is
    // ignored and the whole file is sent with status 200.
    if (const auto match = rangePattern.match(QString::fromLatin1(range));
        !range.isEmpty() && match.hasMatch() && !(match.captured(1).isEmpty() && match.captured(2).isEmpty())) {
        // For a file of 1000 bytes, "bytes=-200" means the last 200, so 800 to 999. "bytes=200-"
        // runs from 200 to 999, and "bytes=990-2000" is cut to 990 to 999.
        if (match.captured(1).isEmpty()) {
            from = qMax<qint64>(0, size - match.captured(2).toLongLong());
        } else {
            from = match.captured(1).toLongLong();
            if (!match.captured(2).isEmpty())
                to = qMin(to, match.captured(2).toLongLong());
        }
        // Also catches "bytes=-0", where the start equals the size, and any matching range on an
        // empty file. The refusal names the real size so that the client can ask again.
        if (from >= size || from > to) {
            HttpResponse refused = HttpResponse::text(416, "text/plain; charset=utf-8", "Range not satisfiable.\n");
            refused.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
            return refused;
        }
        status = 206;
    }
    file.seek(from);
    // Both ends of the range are inclusive, hence the + 1.
    HttpResponse response = HttpResponse::text(status, contentType, file.read(to - from + 1));
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Cache-Control", "public, max-age=3600");
    if (status == 206)
        response.setHeader("Content-Range",
            "bytes " + QByteArray::number(from) + '-' + QByteArray::number(to) + '/' + QByteArray::number(size));
    return response;
}

// Returns nothing for paths outside its roots, leaving them to the caller; under a root it always
// gives an answer, if need be a 404 or 405.
std::optional<HttpResponse> DemoContent::handle(const HttpRequest &request) const
{
    const QString &path = request.path;
    // kPlaylistPath and kGuidePath must lie under one of these, or the checks for them further
    // down are not reached.
    static const QStringList roots = {"/demo/", "/live/", "/movie/", "/series/", "/logos/"};
    bool ours = false;
    for (const QString &root : roots)
        ours = ours || path.startsWith(root);
    if (!ours)
        return std::nullopt;
    if (request.method != "GET")
        return HttpResponse::text(405, "text/plain; charset=utf-8", "Only GET is answered here.\n");
    if (path == QLatin1String(kPlaylistPath)) {
        HttpResponse response = HttpResponse::text(200, "audio/x-mpegurl; charset=utf-8", playlistText());
        response.setHeader("Cache-Control", "no-cache");
        return response;
    }
    if (path == QLatin1String(kGuidePath))
        return HttpResponse::text(200, "application/xml; charset=utf-8", guideText());
    // Placed after the playlist and the guide, which need no media files and so work during
    // generation. Everything below reads from the media folder.
    if (!m_ready) {
        HttpResponse response = HttpResponse::text(503, "text/plain; charset=utf-8",
            m_failed ? "Demo media could not be generated.\n" : "Demo media is still being generated.\n");
        response.setHeader("Retry-After", "5");
        return response;
    }

    // Only names from the catalogue are served; nothing in the path reaches the file system.
    static const QRegularExpression live(QStringLiteral("^/live/([a-z]+)/(index\\.m3u8|seg\\d{3}\\.ts)$"));
    static const QRegularExpression movie(QStringLiteral("^/movie/([a-z-]+)\\.mp4$"));
    static const QRegularExpression episode(QStringLiteral("^/series/zentavo-tales/(s\\d\\de\\d\\d)\\.mp4$"));
    static const QRegularExpression logo(QStringLiteral("^/logos/([a-z0-9-]+)\\.png$"));
    const QDir dir(mediaDir());
    if (const auto match = live.match(path); match.hasMatch() && findEntry(Kind::Live, match.captured(1))) {
        if (match.captured(2) == QLatin1String("index.m3u8"))
            return livePlaylist(match.captured(1));
        // The segment number is only checked for its form; a number that was not generated ends in
        // serveFile()'s 404.
        return serveFile(request, dir.filePath("live/" + match.captured(1) + "/" + match.captured(2)), "video/mp2t");
    }
    if (const auto match = movie.match(path); match.hasMatch()) {
        if (const Entry *entry = findEntry(Kind::Movie, match.captured(1)))
            return serveFile(request, dir.filePath(relativeFile(*entry)), "video/mp4");
    }
    if (const auto match = episode.match(path); match.hasMatch()) {
        if (const Entry *entry = findEntry(Kind::Episode, match.captured(1)))
            return serveFile(request, dir.filePath(relativeFile(*entry)), "video/mp4");
    }
    if (const auto match = logo.match(path); match.hasMatch()) {
        for (const Entry &entry : entries()) {
            if (entry.slug == match.captured(1))
                return serveFile(request, dir.filePath("logos/" + entry.slug + ".png"), "image/png");
        }
    }
    return HttpResponse::text(404, "text/plain; charset=utf-8", "Not found.\n");
}

} // namespace zentavo::service
