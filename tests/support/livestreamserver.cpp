/*
 * Plays prepared media as if it were live. start() loads the MPEG-TS file and the playlist's
 * segment list, and from then on respond() works out each answer from the elapsed clock alone, so
 * restarting the clock is enough to rewind the channel. A fault acts in two places: setFault()
 * deals with responses under way, respond() with requests that come later. start() has to succeed
 * first, as the stream and playlist code relies on the media it checked.
 */
#include "livestreamserver.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace testsupport {

namespace {

// The size of an MPEG-TS packet; a stream must start on a packet boundary for the client to find
// its sync byte at once.
constexpr qint64 kTsPacket = 188;
constexpr int kWindow = 3; // segments in the live playlist
constexpr std::chrono::milliseconds kPaceStep {100};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool LiveStreamServer::start(const QString &tsFile, std::chrono::seconds tsLength, const QString &hlsPlaylist)
{
    m_ts = readFile(tsFile);
    if (m_ts.isEmpty() || tsLength.count() <= 0)
        return false;
    // The average rate, taken as constant: 1,000,000 bytes over 8 s give 125,000 bytes per second.
    m_tsBytesPerSecond = m_ts.size() / tsLength.count();

    // The segments and their lengths, in the order the playlist names them.
    const QString folder = QFileInfo(hlsPlaylist).absolutePath();
    double seconds = 0;
    const QByteArray playlist = hlsPlaylist.isEmpty() ? QByteArray() : readFile(hlsPlaylist);
    for (const QByteArray &raw : playlist.split('\n')) {
        const QByteArray line = raw.trimmed();
        // "#EXTINF:4.000," has its comma at 13, so the 5 characters from 8 on, "4.000", are the
        // length; it is kept for the file name that follows.
        if (line.startsWith("#EXTINF:"))
            seconds = line.mid(8, line.indexOf(',') - 8).toDouble();
        else if (!line.isEmpty() && !line.startsWith('#'))
            m_segments.append({folder + u'/' + QString::fromUtf8(line), seconds});
    }
    // livePlaylist() indexes the first kWindow segments unchecked, and the window needs at least
    // one more to slide. A playlist that can't be read ends here too, with no segments.
    if (!hlsPlaylist.isEmpty() && m_segments.size() <= kWindow)
        return false;
    m_http.setHandler([this](const TestHttpServer::Request &request) { return respond(request); });
    m_clock.start();
    return m_http.listen();
}

void LiveStreamServer::setFault(Fault fault)
{
    // No fault touches no connection: a response that was stalled stays so, and the client has to
    // connect again.
    m_fault = fault;
    switch (fault) {
    case Fault::none:
        break;
    case Fault::silent:
        m_http.stallAllResponses();
        break;
    case Fault::drop:
        m_http.resetAllConnections();
        break;
    case Fault::unavailable:
        m_http.closeAllConnections();
        break;
    }
}

int LiveStreamServer::mediaRequests() const
{
    int count = 0;
    for (const TestHttpServer::Request &request : m_http.requests())
        count += request.path().startsWith("/live");
    return count;
}

double LiveStreamServer::liveSeconds() const
{
    return double(m_clock.elapsed()) / 1000.0;
}

TestHttpServer::Response LiveStreamServer::respond(const TestHttpServer::Request &request) const
{
    if (m_fault == Fault::silent)
        return {.neverAnswer = true};
    if (m_fault == Fault::unavailable)
        return TestHttpServer::Response::withBody("Service Unavailable", 503);
    // The body is built even when dropping, since the cut depends on its size: a segment of 1000
    // bytes is reset after 500.
    TestHttpServer::Response response;
    const QByteArray path = request.path();
    if (path == "/live.ts")
        response = liveStream();
    else if (path == "/live.m3u8" && !m_segments.isEmpty())
        response = livePlaylist();
    else if (path.startsWith("/live/"))
        response = segment(path);
    else
        response = TestHttpServer::Response::withBody("Not found", 404);
    // Dropping: a segment is cut off halfway, anything else before the first byte of its body.
    if (m_fault == Fault::drop)
        response.resetAfter = path.startsWith("/live/") ? response.body.size() / 2 : 0;
    return response;
}

TestHttpServer::Response LiveStreamServer::liveStream() const
{
    // From a second before the live edge, that second at once and then at the stream's pace,
    // until the client goes or the media runs out.
    const qint64 edge = qint64(liveSeconds() * double(m_tsBytesPerSecond));
    // At 125,000 bytes per second and 10 s, the edge is 1,250,000, a second earlier is 1,125,000,
    // and the packet boundary below that is 1,124,992. In the first second the clamp gives 0; past
    // the end it gives the last packet.
    const qint64 from = std::clamp<qint64>(edge - m_tsBytesPerSecond, 0, m_ts.size() - 1) / kTsPacket * kTsPacket;
    TestHttpServer::Response response;
    response.headers = {{"Content-Type", "video/mp2t"}};
    response.body = m_ts.mid(from);
    response.contentLength = false;
    response.burst = m_tsBytesPerSecond;
    // 12,500 bytes every 100 ms at 125,000 bytes per second.
    response.pieceSize = m_tsBytesPerSecond * kPaceStep.count() / 1000;
    response.pieceDelay = kPaceStep;
    return response;
}

TestHttpServer::Response LiveStreamServer::livePlaylist() const
{
    // A segment is there once the clock has passed its end, less the first window's length: the
    // first window is there at once.
    double horizon = liveSeconds();
    for (int i = 0; i < kWindow; ++i)
        horizon += m_segments[i].seconds;
    int available = 0;
    double end = 0;
    for (const Segment &segment : m_segments) {
        end += segment.seconds;
        // With segments of 4 s at 5 s, the horizon is 17: the ends 4, 8, 12 and 16 pass and 20
        // doesn't, so segments 1 to 3 are listed. The millisecond absorbs rounding in the sums.
        if (end > horizon + 0.001)
            break;
        ++available;
    }
    available = std::max(available, kWindow);
    const int first = available - kWindow;
    double longest = 0;
    // Taken over all segments, not just the window, so the target duration stays the same from one
    // reload to the next.
    for (const Segment &segment : m_segments)
        longest = std::max(longest, segment.seconds);
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + QByteArray::number(int(std::ceil(longest)))
        + "\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + "\n";
    for (int i = first; i < available; ++i)
        text += "#EXTINF:" + QByteArray::number(m_segments[i].seconds, 'f', 3) + ",\n/live/" + QByteArray::number(i)
            + ".ts\n";
    TestHttpServer::Response response = TestHttpServer::Response::withBody(text);
    response.headers = {{"Content-Type", "application/vnd.apple.mpegurl"}};
    return response;
}

TestHttpServer::Response LiveStreamServer::segment(const QByteArray &path) const
{
    bool ok = false;
    // Cuts "/live/" (6) and ".ts" (3) off: "/live/12.ts" gives 12. The window isn't consulted, so
    // a segment that has left the playlist can still be fetched.
    const int index = path.mid(6, path.size() - 6 - 3).toInt(&ok);
    if (!ok || !path.endsWith(".ts") || index < 0 || index >= m_segments.size())
        return TestHttpServer::Response::withBody("Not found", 404);
    TestHttpServer::Response response = TestHttpServer::Response::withBody(readFile(m_segments[index].file));
    response.headers = {{"Content-Type", "video/mp2t"}};
    return response;
}

} // namespace testsupport
