#pragma once

#include "testhttpserver.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>

namespace testsupport {

// A live origin on 127.0.0.1 for tests: one channel, at the live edge of a clock that starts with
// the server, both as an endless MPEG-TS stream (/live.ts, sent at the stream's own pace after a
// second's head start) and as HLS (/live.m3u8, a sliding window of three segments /live/N.ts, no
// end). It is made from media written beforehand: an MPEG-TS file of known length and an HLS
// playlist of the same picture cut into segments (ffmpeg's hls muxer with every segment listed).
//
// It fails on demand, as origins do: it stops answering (what is under way stops, new requests
// hear nothing), it drops connections in the middle (what is under way is reset, every segment
// is cut off halfway and anything else before the first byte of its body), or it is unavailable
// (503 to everything, the stream under way ended). Setting no fault recovers at once. Lives on
// the test's thread.
class LiveStreamServer {
public:
    enum class Fault { none, silent, drop, unavailable };

    // Answers false when the media cannot be read or no port is free. Without an HLS playlist
    // only the MPEG-TS stream is served.
    [[nodiscard]] bool start(
        const QString &tsFile, std::chrono::seconds tsLength, const QString &hlsPlaylist = QString());
    [[nodiscard]] QUrl tsUrl() const { return m_http.url(QStringLiteral("/live.ts")); }
    [[nodiscard]] QUrl hlsUrl() const { return m_http.url(QStringLiteral("/live.m3u8")); }

    // The live edge starts again from the beginning of the media.
    void restartClock() { m_clock.start(); }
    void setFault(Fault fault);
    [[nodiscard]] Fault fault() const { return m_fault; }

    // Requests for the stream, the playlist or a segment since the start or the last clear.
    [[nodiscard]] int mediaRequests() const;
    [[nodiscard]] TestHttpServer &http() { return m_http; }
    [[nodiscard]] const TestHttpServer &http() const { return m_http; }

private:
    struct Segment {
        QString file;
        double seconds = 0;
    };
    [[nodiscard]] TestHttpServer::Response respond(const TestHttpServer::Request &request) const;
    [[nodiscard]] TestHttpServer::Response liveStream() const;
    [[nodiscard]] TestHttpServer::Response livePlaylist() const;
    [[nodiscard]] TestHttpServer::Response segment(const QByteArray &path) const;
    [[nodiscard]] double liveSeconds() const;

    TestHttpServer m_http;
    QElapsedTimer m_clock;
    Fault m_fault = Fault::none;
    QByteArray m_ts;
    qint64 m_tsBytesPerSecond = 0;
    QList<Segment> m_segments;
};

} // namespace testsupport
