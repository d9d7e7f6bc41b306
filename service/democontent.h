#pragma once

#include "clock.h"
#include "http.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <optional>

namespace zentavo::service {

// Demo content: a few live-style channels (looping HLS with a sliding window that follows
// the clock), two movies with two audio tracks and a subtitle track, and a short series,
// generated once with ffmpeg into <data>/demo and served with their logos, an M3U
// playlist and an XMLTV programme guide for the live channels. Generation runs in the background after start; until it
// has finished, media requests answer 503.
class DemoContent : public QObject {
    Q_OBJECT
public:
    static constexpr int kSegmentSeconds = 2;
    static constexpr int kLiveWindowSegments = 5;
    static constexpr auto kPlaylistPath = "/demo/playlist.m3u";
    static constexpr auto kGuidePath = "/demo/guide.xml";
    // The guide's programmes: half-hour slots from this long before the clock to this long after.
    static constexpr int kGuideHoursBefore = 12;
    static constexpr int kGuideHoursAfter = 36;

    DemoContent(QString dataDir, QString publicUrl, Clock clock, QObject *parent = nullptr);

    // Starts generating the media unless a finished set is already in the data folder.
    void prepare();
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] bool hasFailed() const { return m_failed; }
    [[nodiscard]] QString playlistUrl() const;
    [[nodiscard]] QString mediaDir() const;

    // Answers the demo paths (/demo/, /live/, /movie/, /series/, /logos/); nothing otherwise.
    std::optional<HttpResponse> handle(const HttpRequest &request) const;

Q_SIGNALS:
    void readyChanged();

private:
    struct Job {
        QString description;
        QStringList arguments;
    };
    QList<Job> generationJobs(const QString &dir) const;
    void runNextJob();
    void fail(const QString &reason);
    QByteArray playlistText() const;
    QByteArray guideText() const;
    HttpResponse livePlaylist(const QString &slug) const;
    HttpResponse serveFile(const HttpRequest &request, const QString &filePath, const QByteArray &contentType) const;

    QString m_dataDir;
    QString m_publicUrl;
    Clock m_clock;
    bool m_ready = false;
    bool m_failed = false;
    QList<Job> m_pending;
    QProcess m_ffmpeg;
    QString m_ffmpegPath;
};

} // namespace zentavo::service
