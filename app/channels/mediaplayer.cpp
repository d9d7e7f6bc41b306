#include "mediaplayer.h"

#include "core/apperror.h"
#include "core/stillcurrent.h"
#include "libmpv.h"

#include <QCoroSignal>
#include <QLocale>


#include <clocale>
#include <thread>

using namespace Qt::StringLiterals;

// Completes one asynchronous libmpv request on the UI thread.
class MpvReply : public QObject {
    Q_OBJECT
signals:
    void done(int error, const QVariant &value);
};

namespace {

enum Observed : quint64 {
    TimePos = 1,
    Duration,
    Pause,
    PausedForCache,
    VideoWidth,
    AudioParams,
    TrackList,
    AudioId,
    SubtitleId,
    Speed,
    Volume,
    DemuxerCacheTime,
    Seekable,
    PartiallySeekable,
};

// The first request id above the observation ids.
constexpr quint64 kFirstRequestId = 1000;

// Copies the node and its children, recursively, into Qt values. libmpv owns the node's memory
// only until the next wait for an event, so nothing may keep pointers into it. Other formats give
// an invalid QVariant.
QVariant toVariant(const mpv_node &node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_FLAG:
        return bool(node.u.flag);
    case MPV_FORMAT_INT64:
        return qint64(node.u.int64);
    case MPV_FORMAT_DOUBLE:
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        QVariantList list;
        for (int i = 0; i < node.u.list->num; ++i)
            list << toVariant(node.u.list->values[i]);
        return list;
    }
    case MPV_FORMAT_NODE_MAP: {
        QVariantMap map;
        for (int i = 0; i < node.u.list->num; ++i)
            map.insert(QString::fromUtf8(node.u.list->keys[i]), toVariant(node.u.list->values[i]));
        return map;
    }
    default:
        return {};
    }
}

std::chrono::milliseconds secondsToMs(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000.0)); // whole milliseconds, truncated
}

// Until libmpv has started the file of an open, these belong to the file being replaced.
bool isAboutMedia(Observed observed)
{
    return observed == TimePos || observed == Duration || observed == VideoWidth || observed == AudioParams
        || observed == TrackList || observed == DemuxerCacheTime || observed == Seekable
        || observed == PartiallySeekable;
}

// Stores value in field; answers whether it changed.
template<typename T>
bool assign(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// An observed property's value, when libmpv knows one.
template<typename T>
std::optional<T> valueOf(const mpv_event_property &property)
{
    // T must be the C type of the format given to observeProperty(): double for DOUBLE, int for
    // FLAG, int64_t for INT64, mpv_node for NODE, char * for STRING. Nothing checks it here.
    // libmpv sends MPV_FORMAT_NONE while a property has no value, as with no file loaded.
    if (property.format == MPV_FORMAT_NONE || !property.data)
        return std::nullopt;
    return *static_cast<const T *>(property.data);
}

bool flagOf(const mpv_event_property &property)
{
    return valueOf<int>(property).value_or(0) != 0;
}

std::optional<int> videoWidthOf(const mpv_event_property &property)
{
    if (const std::optional<int64_t> width = valueOf<int64_t>(property))
        return int(*width);
    return std::nullopt;
}

std::optional<QString> audioFormatOf(const mpv_event_property &property)
{
    const std::optional<mpv_node> node = valueOf<mpv_node>(property);
    const QVariantMap params = node ? toVariant(*node).toMap() : QVariantMap();
    if (!params.contains(u"format"_s))
        return std::nullopt;
    return params.value(u"format"_s).toString();
}

// "no" while none is chosen.
QString trackIdOf(const mpv_event_property &property)
{
    const std::optional<char *> id = valueOf<char *>(property);
    return id ? QString::fromUtf8(*id) : u"no"_s;
}

// The audio and subtitle tracks of the track list.
std::pair<QList<MediaTrack>, QList<MediaTrack>> tracksOf(const mpv_event_property &property)
{
    QList<MediaTrack> audio, subtitles;
    const std::optional<mpv_node> node = valueOf<mpv_node>(property);
    const QVariantList tracks = node ? toVariant(*node).toList() : QVariantList();
    for (const QVariant &value : tracks) {
        const QVariantMap track = value.toMap();
        // libmpv numbers tracks, and toString() gives the number the same form as aid and sid
        // have, so that track 2 and the chosen id "2" compare equal. Missing fields become empty
        // strings.
        const MediaTrack entry {track.value(u"id"_s).toString(), track.value(u"title"_s).toString(),
            track.value(u"lang"_s).toString(), track.value(u"codec"_s).toString()};
        const QString type = track.value(u"type"_s).toString();
        if (type == u"audio"_s)
            audio << entry;
        else if (type == u"sub"_s)
            subtitles << entry;
    }
    return {audio, subtitles};
}

void setOption(mpv_handle *mpv, const char *name, const QString &value)
{
    LibMpv::get().setOptionString(mpv, name, value.toUtf8().constData());
}

// The handle is shared with the video output; libmpv is released when both let go. Releasing
// joins libmpv's threads, so it happens off the UI thread.
std::shared_ptr<mpv_handle> createHandle()
{
    mpv_handle *mpv = LibMpv::get().create();
    if (!mpv)
        throw AppError(u"The player could not be created."_s);
    return std::shared_ptr<mpv_handle>(
        mpv, [](mpv_handle *h) { std::thread([h] { LibMpv::get().terminateDestroy(h); }).detach(); });
}

} // namespace

void MediaPlayer::initialize()
{
    // libmpv reads and writes numbers with the C library, where a locale with a decimal comma
    // would turn 1.5 into 1,5, and it refuses to create a handle under such a locale. On Unix,
    // QCoreApplication's constructor sets the user's locale, so this has to come after it.
    std::setlocale(LC_NUMERIC, "C");
}

MediaPlayer::MediaPlayer(const Configuration &configuration, QObject *parent) : QObject(parent)
{
    // Without libmpv (a package that lacks its DLL) the screens still open, and every request
    // fails with the reason, which the playback controller shows.
    try {
        m_mpv = createHandle();
    } catch (const AppError &error) {
        m_unavailable = error.message();
        return;
    }
    const LibMpv &lib = LibMpv::get(); // loaded by createHandle()
    mpv_handle *mpv = m_mpv.get();
    setOption(mpv, "vo", configuration.videoOutput);
    if (!configuration.audioOutput.isEmpty())
        setOption(mpv, "ao", configuration.audioOutput);
    for (const auto &[name, value] : std::initializer_list<std::pair<const char *, const char *>> {
             {"idle", "yes"},
             {"terminal", "no"},
             {"config", "no"},
             {"input-default-bindings", "no"},
             {"input-vo-keyboard", "no"},
             {"osc", "no"},
             {"ytdl", "no"},
             {"keep-open", "no"},
             {"audio-client-name", "Zentavo"},
             // Decoding on the graphics chip where it has a decoder for the stream, in software
             // elsewhere.
             {"hwdec", "auto-safe"},
             // Frames reach the output at their display time instead of early with the render
             // call sleeping until then: that sleep would hold the window's render thread (and
             // libmpv's video output with it) for up to 50 ms a frame, delaying the interface
             // and the next stream's first frame.
             {"video-timing-offset", "0"},
             {"stop-screensaver", "yes"},
             {"sub-auto", "no"},
             {"audio-file-auto", "no"},
             // Subtitles: centred white 32-point text on black at alpha 0xAA.
             {"sub-font-size", "32"},
             {"sub-color", "#FFFFFFFF"},
             {"sub-back-color", "#AA000000"},
             {"sub-border-size", "0"},
             {"sub-shadow-offset", "0"},
             {"sub-align-x", "center"},
             {"sub-align-y", "bottom"},
             {"sub-margin-x", "16"},
             {"sub-margin-y", "24"},
         })
        lib.setOptionString(mpv, name, value);
    if (lib.initialize(mpv) < 0)
        throw AppError(u"The player could not be started."_s);

    lib.requestLogMessages(mpv, "error");
    lib.observeProperty(mpv, TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    lib.observeProperty(mpv, Duration, "duration", MPV_FORMAT_DOUBLE);
    lib.observeProperty(mpv, Pause, "pause", MPV_FORMAT_FLAG);
    lib.observeProperty(mpv, PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    lib.observeProperty(mpv, VideoWidth, "video-params/w", MPV_FORMAT_INT64);
    lib.observeProperty(mpv, AudioParams, "audio-params", MPV_FORMAT_NODE);
    lib.observeProperty(mpv, TrackList, "track-list", MPV_FORMAT_NODE);
    lib.observeProperty(mpv, AudioId, "aid", MPV_FORMAT_STRING);
    lib.observeProperty(mpv, SubtitleId, "sid", MPV_FORMAT_STRING);
    lib.observeProperty(mpv, Speed, "speed", MPV_FORMAT_DOUBLE);
    lib.observeProperty(mpv, Volume, "volume", MPV_FORMAT_DOUBLE);
    lib.observeProperty(mpv, DemuxerCacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    lib.observeProperty(mpv, Seekable, "seekable", MPV_FORMAT_FLAG);
    lib.observeProperty(mpv, PartiallySeekable, "partially-seekable", MPV_FORMAT_FLAG);

    // Runs on a libmpv thread: only queue the draining onto ours, once for however many
    // wake-ups come before it runs.
    lib.setWakeupCallback(
        mpv,
        [](void *context) {
            auto *self = static_cast<MediaPlayer *>(context);
            if (!self->m_drainQueued.exchange(true))
                QMetaObject::invokeMethod(self, &MediaPlayer::drainEvents, Qt::QueuedConnection);
        },
        this);
}

MediaPlayer::~MediaPlayer()
{
    dispose();
}

void MediaPlayer::dispose()
{
    if (!m_mpv)
        return;
    // Once this returns libmpv no longer calls back into this object.
    LibMpv::get().setWakeupCallback(m_mpv.get(), nullptr, nullptr);
    // The video output may hold the handle for longer, and without a stop the stream would play on
    // until it lets go. Id 0 is not in m_pending: no one waits for this reply.
    const char *stop[] = {"stop", nullptr};
    LibMpv::get().commandAsync(m_mpv.get(), 0, stop);
    // Let go before the waiting requests fail, so that a coroutine which then tries another
    // request gets the exception from nextRequest().
    m_mpv.reset();
    failPending();
}

quint64 MediaPlayer::nextRequest()
{
    if (!m_mpv)
        throw AppError(m_unavailable.isEmpty() ? u"The player has been released."_s : m_unavailable);
    return m_lastRequest = std::max(m_lastRequest + 1, kFirstRequestId);
}

// A QCoro task runs at once up to its first suspension: by the time the call returns, the id is in
// m_pending and the caller can send its request. libmpv's negative error codes come out as
// AppError.
QCoro::Task<QVariant> MediaPlayer::awaitReply(quint64 id)
{
    const zentavo::StillCurrent alive(this);
    // Not a child of the player: it has to outlive it to deliver the failure that dispose() sends.
    auto *reply = new MpvReply;
    m_pending.insert(id, reply);
    const auto [error, value] = co_await qCoro(reply, &MpvReply::done);
    reply->deleteLater();
    // The answer is delivered from the event loop: the player may be gone by then, and whoever
    // waits must not go on using it.
    if (!alive)
        throw AppError(u"The player has been released."_s);
    if (error < 0)
        throw AppError(QString::fromUtf8(LibMpv::get().errorString(error)));
    co_return value;
}

void MediaPlayer::failPending()
{
    m_unansweredLoads.clear();
    m_awaitingStart = false;
    // Taken out of the member first, so that the loop runs over a list that no receiver can
    // change.
    const QHash<quint64, MpvReply *> pending = std::exchange(m_pending, {});
    for (MpvReply *reply : pending)
        emit reply->done(MPV_ERROR_UNINITIALIZED, {});
}

QCoro::Task<> MediaPlayer::setMpvProperty(QString name, QString value)
{
    const quint64 id = nextRequest();
    const QByteArray utf8 = value.toUtf8();
    const char *data = utf8.constData();
    QCoro::Task<QVariant> reply = awaitReply(id);
    LibMpv::get().setPropertyAsync(m_mpv.get(), id, name.toUtf8().constData(), MPV_FORMAT_STRING, &data);
    co_await std::move(reply);
}

QCoro::Task<QString> MediaPlayer::readMpvProperty(QString name)
{
    const quint64 id = nextRequest();
    QCoro::Task<QVariant> reply = awaitReply(id);
    LibMpv::get().getPropertyAsync(m_mpv.get(), id, name.toUtf8().constData(), MPV_FORMAT_STRING);
    const QVariant value = co_await std::move(reply);
    co_return value.toString();
}

QCoro::Task<> MediaPlayer::open(Media media)
{
    // libmpv sends its own User-Agent header, so that one travels as the user-agent option and
    // the others as extra header fields: the server sees exactly the headers given here.
    QString userAgent;
    QByteArrayList fields;
    for (const auto &[name, value] : std::as_const(media.headers)) {
        if (name.compare(u"User-Agent"_s, Qt::CaseInsensitive) == 0)
            userAgent = value;
        else
            fields << (name + u": "_s + value).toUtf8();
    }
    QList<mpv_node> fieldNodes;
    for (QByteArray &field : fields)
        fieldNodes.append(mpv_node {.u = {.string = field.data()}, .format = MPV_FORMAT_STRING});
    mpv_node_list fieldList {.num = int(fieldNodes.size()), .values = fieldNodes.data(), .keys = nullptr};
    mpv_node headerNode {.u = {.list = &fieldList}, .format = MPV_FORMAT_NODE_ARRAY};
    const QByteArray agent = userAgent.toUtf8();
    const char *agentData = agent.constData();
    const QByteArray start = media.start ? QByteArray::number(double(media.start->count()) / 1000.0, 'f', 3) : "none";
    const char *startData = start.constData();
    int unpause = 0;
    // A dropped connection of a live stream is taken up again at once, twice at most within about
    // a second; a longer outage ends the stream, and the playback controller reconnects then.
    const char *reconnect
        = media.live ? "reconnect=1,reconnect_streamed=1,reconnect_on_network_error=1,reconnect_delay_max=1" : "";
    const QByteArray url = media.url.toUtf8();
    const char *loadfile[] = {"loadfile", url.constData(), "replace", nullptr};

    // Requests run in the order they are sent, so the options apply to this file.
    mpv_handle *mpv = m_mpv ? m_mpv.get() : nullptr;
    forgetMedia();
    std::vector<QCoro::Task<QVariant>> replies;
    quint64 id = nextRequest();
    replies.push_back(awaitReply(id));
    LibMpv::get().setPropertyAsync(mpv, id, "user-agent", MPV_FORMAT_STRING, &agentData);
    replies.push_back(awaitReply(id = nextRequest()));
    LibMpv::get().setPropertyAsync(mpv, id, "http-header-fields", MPV_FORMAT_NODE, &headerNode);
    replies.push_back(awaitReply(id = nextRequest()));
    LibMpv::get().setPropertyAsync(mpv, id, "start", MPV_FORMAT_STRING, &startData);
    replies.push_back(awaitReply(id = nextRequest()));
    LibMpv::get().setPropertyAsync(mpv, id, "stream-lavf-o", MPV_FORMAT_STRING, &reconnect);
    replies.push_back(awaitReply(id = nextRequest()));
    LibMpv::get().setPropertyAsync(mpv, id, "pause", MPV_FORMAT_FLAG, &unpause);
    replies.push_back(awaitReply(id = nextRequest()));
    m_unansweredLoads.insert(id);
    LibMpv::get().commandAsync(mpv, id, loadfile);
    for (QCoro::Task<QVariant> &reply : replies)
        co_await std::move(reply);
}

QCoro::Task<> MediaPlayer::play()
{
    co_await setMpvProperty(u"pause"_s, u"no"_s);
}

QCoro::Task<> MediaPlayer::pause()
{
    co_await setMpvProperty(u"pause"_s, u"yes"_s);
}

QCoro::Task<> MediaPlayer::stop()
{
    const quint64 id = nextRequest();
    QCoro::Task<QVariant> reply = awaitReply(id);
    const char *stop[] = {"stop", nullptr};
    LibMpv::get().commandAsync(m_mpv.get(), id, stop);
    co_await std::move(reply);
}

QCoro::Task<> MediaPlayer::seek(std::chrono::milliseconds position)
{
    const quint64 id = nextRequest();
    QCoro::Task<QVariant> reply = awaitReply(id);
    // An absolute seek to a negative time would count from the end of the file.
    const QByteArray seconds = QByteArray::number(double(position.count()) / 1000.0, 'f', 3);
    const char *seek[] = {"seek", seconds.constData(), "absolute", nullptr};
    LibMpv::get().commandAsync(m_mpv.get(), id, seek);
    co_await std::move(reply);
    // libmpv reports the new time only once the stream has got there; until then the position is
    // where the seek goes, so that a further seek (a held key) counts on from it.
    if (m_position != position) {
        m_position = position;
        emit positionChanged();
    }
}

QCoro::Task<> MediaPlayer::setRate(double rate)
{
    co_await setMpvProperty(u"speed"_s, QString::number(rate, 'f', 3));
}

QCoro::Task<> MediaPlayer::setVolume(double volume)
{
    // libmpv's scale goes beyond 100 to amplify; here 130 is sent as 100.000. m_volume itself
    // changes when the observed property reports back.
    co_await setMpvProperty(u"volume"_s, QString::number(qBound(0.0, volume, 100.0), 'f', 3));
}

QCoro::Task<> MediaPlayer::setAudioTrack(QString id)
{
    co_await setMpvProperty(u"aid"_s, id);
}

QCoro::Task<> MediaPlayer::setSubtitleTrack(QString id)
{
    co_await setMpvProperty(u"sid"_s, id);
}

void MediaPlayer::drainEvents()
{
    // Cleared first: an event that arrives while these are handled queues the next drain.
    m_drainQueued.store(false);
    while (m_mpv) {
        // The wait of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. The event is
        // valid until the next call. m_mpv is tested each round because a slot run by
        // handleEvent() may dispose of the player.
        const mpv_event *event = LibMpv::get().waitEvent(m_mpv.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

void MediaPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        // A refused load starts no file.
        if (m_unansweredLoads.remove(event.reply_userdata) && event.error >= 0)
            m_awaitingStart = true;
        MpvReply *reply = m_pending.take(event.reply_userdata);
        if (!reply)
            break;
        QVariant value;
        if (event.event_id == MPV_EVENT_GET_PROPERTY_REPLY && event.error >= 0) {
            const auto *property = static_cast<const mpv_event_property *>(event.data);
            if (property->format == MPV_FORMAT_STRING)
                value = QString::fromUtf8(*static_cast<char **>(property->data));
        }
        emit reply->done(event.error, value);
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        break;
    // With opens A and B sent in a row, A's file may start while B's load is unanswered. The set
    // still holds B then, so the flag stays on until B's own start, and events of A are not taken
    // for B's.
    case MPV_EVENT_START_FILE:
        if (m_unansweredLoads.isEmpty())
            m_awaitingStart = false;
        break;
    case MPV_EVENT_FILE_LOADED:
        setPlayingState(true, m_paused);
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        setPlayingState(false, m_paused);
        if (replacingMedia()) // the end of the file being replaced
            break;
        // A stop or a shutdown also ends the file, but with reasons that send neither signal.
        if (end->reason == MPV_END_FILE_REASON_EOF)
            emit completed(true);
        else if (end->reason == MPV_END_FILE_REASON_ERROR)
            emit errorOccurred(QString::fromUtf8(LibMpv::get().errorString(end->error)));
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        if (replacingMedia())
            break;
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        emit errorOccurred(QString::fromUtf8(message->prefix) + u": "_s + QString::fromUtf8(message->text).trimmed());
        break;
    }
    case MPV_EVENT_SHUTDOWN:
        // No replies follow a shutdown, and without this the waiting coroutines would never
        // resume.
        failPending();
        break;
    default:
        break;
    }
}

void MediaPlayer::handlePropertyChange(const mpv_event &event)
{
    const auto &property = *static_cast<const mpv_event_property *>(event.data);
    const auto observed = Observed(event.reply_userdata);
    if (isAboutMedia(observed) && replacingMedia())
        return;
    switch (observed) {
    case TimePos:
        if (assign(m_position, secondsToMs(valueOf<double>(property).value_or(0))))
            emit positionChanged();
        break;
    case Duration:
        if (assign(m_duration, secondsToMs(valueOf<double>(property).value_or(0))))
            emit durationChanged();
        break;
    case Pause:
        setPlayingState(m_loaded, flagOf(property));
        break;
    case PausedForCache:
        if (assign(m_buffering, flagOf(property)))
            emit bufferingChanged(m_buffering);
        break;
    case VideoWidth:
        if (assign(m_videoWidth, videoWidthOf(property)))
            emit videoWidthChanged();
        break;
    case AudioParams:
        if (assign(m_audioFormat, audioFormatOf(property)))
            emit audioParamsChanged();
        break;
    case TrackList: {
        auto [audio, subtitles] = tracksOf(property);
        const bool audioChanged = assign(m_audioTracks, std::move(audio));
        if (assign(m_subtitleTracks, std::move(subtitles)) || audioChanged)
            emit tracksChanged();
        break;
    }
    case AudioId:
        if (assign(m_audioTrack, trackIdOf(property)))
            emit tracksChanged();
        break;
    case SubtitleId:
        if (assign(m_subtitleTrack, trackIdOf(property)))
            emit tracksChanged();
        break;
    // An unknown rate or volume leaves the last one standing.
    case Speed:
        if (const std::optional<double> rate = valueOf<double>(property); rate && assign(m_rate, *rate))
            emit rateChanged();
        break;
    case Volume:
        if (const std::optional<double> volume = valueOf<double>(property); volume && assign(m_volume, *volume))
            emit volumeChanged();
        break;
    case DemuxerCacheTime:
        if (assign(m_demuxedUntil, secondsToMs(valueOf<double>(property).value_or(0))))
            emit demuxedUntilChanged();
        break;
    case Seekable:
        m_seekable = flagOf(property);
        break;
    case PartiallySeekable:
        m_partiallySeekable = flagOf(property);
        break;
    }
}

void MediaPlayer::forgetMedia()
{
    const bool hadMedia
        = m_videoWidth || m_audioFormat || m_position.count() || m_duration.count() || m_demuxedUntil.count();
    m_position = m_duration = m_demuxedUntil = std::chrono::milliseconds(0);
    m_seekable = m_partiallySeekable = false;
    m_videoWidth.reset();
    m_audioFormat.reset();
    if (!hadMedia)
        return;
    emit positionChanged();
    emit durationChanged();
    emit videoWidthChanged();
    emit audioParamsChanged();
    emit demuxedUntilChanged();
}

void MediaPlayer::setPlayingState(bool loaded, bool paused)
{
    // Compared as a whole, so that an event repeating a known state sends no signal.
    const bool wasPlaying = playing();
    m_loaded = loaded;
    m_paused = paused;
    if (playing() != wasPlaying)
        emit playingChanged(playing());
}

#include "mediaplayer.moc"
