#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_event;
class MpvReply;

// One audio or subtitle track of the loaded media.
struct MediaTrack {
    QString id; // libmpv's track id, or "auto" / "no"
    QString title;
    QString language;
    QString codec;
    friend bool operator==(const MediaTrack &, const MediaTrack &) = default;
};

// What to open: a stream URL, the HTTP headers that go with every request to its server, and
// where to start (the live edge or the beginning when absent). A live stream also has the
// network layer reconnect by itself after a dropped connection, for a moment, before the
// player notices anything.
struct Media {
    QString url;
    QList<std::pair<QString, QString>> headers;
    std::optional<std::chrono::milliseconds> start;
    bool live = false;
};

// The media player over libmpv: one mpv_handle per player.
//
// Lives on the UI thread and never blocks it: every libmpv request is asynchronous and its
// reply resumes the awaiting coroutine; properties are observed and cached, so the readable
// state answers from memory. libmpv's wakeup callback (on its own thread) only queues the
// draining of events onto the UI thread. Owned by the channels screen; the video output
// shares the handle and keeps libmpv alive until its render context is gone.
class MediaPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the channels screen")
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool buffering READ buffering NOTIFY bufferingChanged)
    Q_PROPERTY(qint64 position READ positionMs NOTIFY positionChanged)
    Q_PROPERTY(qint64 duration READ durationMs NOTIFY durationChanged)
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(int videoWidth READ videoWidthOrZero NOTIFY videoWidthChanged)

public:
    // Output drivers; tests use "null" where no picture or sound is needed.
    struct Configuration {
        QString videoOutput = QStringLiteral("libmpv");
        QString audioOutput; // libmpv's default
    };

    // Once per process, before any player exists: libmpv needs the C number format.
    static void initialize();

    explicit MediaPlayer(QObject *parent = nullptr) : MediaPlayer(Configuration(), parent) { }
    MediaPlayer(const Configuration &configuration, QObject *parent = nullptr);
    ~MediaPlayer() override;

    // Operations; each completes once libmpv has applied it and throws AppError when it fails.
    QCoro::Task<> setMpvProperty(QString name, QString value);
    QCoro::Task<QString> readMpvProperty(QString name);
    // Replaces what is loaded and starts playing; completes once libmpv has taken the file,
    // before the first frame.
    QCoro::Task<> open(Media media);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> stop();
    QCoro::Task<> seek(std::chrono::milliseconds position);
    QCoro::Task<> setRate(double rate);
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> setAudioTrack(QString id);
    QCoro::Task<> setSubtitleTrack(QString id); // "no" turns subtitles off
    // Releases libmpv; nothing may be called afterwards. Pending operations fail.
    void dispose();

    // State, answered from memory.
    [[nodiscard]] bool playing() const { return m_loaded && !m_paused; }
    // A file is loaded (it may be paused); false once it has ended or failed.
    [[nodiscard]] bool loaded() const { return m_loaded; }
    // Paused by request (not waiting for data).
    [[nodiscard]] bool paused() const { return m_paused; }
    [[nodiscard]] bool buffering() const { return m_buffering; }
    [[nodiscard]] std::chrono::milliseconds position() const { return m_position; }
    [[nodiscard]] std::chrono::milliseconds duration() const { return m_duration; }
    [[nodiscard]] qint64 positionMs() const { return m_position.count(); }
    [[nodiscard]] qint64 durationMs() const { return m_duration.count(); }
    [[nodiscard]] double rate() const { return m_rate; }
    [[nodiscard]] double volume() const { return m_volume; }
    [[nodiscard]] std::optional<int> videoWidth() const { return m_videoWidth; }
    [[nodiscard]] int videoWidthOrZero() const { return m_videoWidth.value_or(0); }
    [[nodiscard]] std::optional<QString> audioFormat() const { return m_audioFormat; }
    // How far the demuxer has read ahead, as a stream time: it moves while data arrives.
    [[nodiscard]] std::chrono::milliseconds demuxedUntil() const { return m_demuxedUntil; }
    // Whether the loaded media can be sought in as a whole (a file or an archive, not a stream
    // that can be sought only within what has been read of it).
    [[nodiscard]] bool seekable() const { return m_seekable && !m_partiallySeekable; }
    [[nodiscard]] const QList<MediaTrack> &audioTracks() const { return m_audioTracks; }
    [[nodiscard]] const QList<MediaTrack> &subtitleTracks() const { return m_subtitleTracks; }
    [[nodiscard]] QString audioTrack() const { return m_audioTrack; }
    [[nodiscard]] QString subtitleTrack() const { return m_subtitleTrack; }
    [[nodiscard]] bool isDisposed() const { return !m_mpv; }

    // The handle, shared with the video output; empty after dispose().
    [[nodiscard]] std::shared_ptr<mpv_handle> handle() const { return m_mpv; }

signals:
    // Change streams: each signal carries a change only.
    void errorOccurred(const QString &text);
    void completed(bool completed);
    void bufferingChanged(bool buffering);
    void playingChanged(bool playing);
    void positionChanged();
    void durationChanged();
    void rateChanged();
    void volumeChanged();
    void videoWidthChanged();
    void audioParamsChanged();
    void tracksChanged();
    void demuxedUntilChanged();

private:
    // Registers a request id before the request is sent; the task resumes with libmpv's reply.
    QCoro::Task<QVariant> awaitReply(quint64 id);
    quint64 nextRequest();
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void handlePropertyChange(const mpv_event &event);
    void setPlayingState(bool loaded, bool paused);
    void forgetMedia();
    void failPending();

    std::shared_ptr<mpv_handle> m_mpv;
    // Why there is no libmpv player at all (its library could not be loaded), or empty.
    QString m_unavailable;
    std::atomic<bool> m_drainQueued = false; // a drain is queued and has not started
    quint64 m_lastRequest = 0;
    QHash<quint64, MpvReply *> m_pending;

    // Until the file of the last open has started, news about the media belongs to a file being
    // replaced and is ignored. libmpv answers each load before it starts the file, and starts
    // only the file that is current when it gets there: a load that follows the last one's
    // answer at once replaces a file that never starts. So the start that counts is the first
    // one after the answers to every load sent.
    [[nodiscard]] bool replacingMedia() const { return !m_unansweredLoads.isEmpty() || m_awaitingStart; }
    QSet<quint64> m_unansweredLoads; // request ids of loads libmpv has not answered yet
    bool m_awaitingStart = false; // a load was accepted and no file has started since
    bool m_loaded = false;
    bool m_paused = false;
    bool m_buffering = false;
    std::chrono::milliseconds m_position {0};
    std::chrono::milliseconds m_duration {0};
    double m_rate = 1.0;
    double m_volume = 100.0;
    std::optional<int> m_videoWidth;
    std::optional<QString> m_audioFormat;
    std::chrono::milliseconds m_demuxedUntil {0};
    bool m_seekable = false;
    bool m_partiallySeekable = false;
    QList<MediaTrack> m_audioTracks;
    QList<MediaTrack> m_subtitleTracks;
    QString m_audioTrack;
    QString m_subtitleTrack;
};
