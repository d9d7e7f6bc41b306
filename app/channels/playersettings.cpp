/*
 * Builds the texts and drop-down lists that a settings sheet shows, and passes the choices made
 * there to the media player. Volume and speed go through mirrors that show a choice before the
 * player answers, while the track lists are rebuilt from what the player reports: on its
 * tracksChanged, on opening the sheet and after a selection. Coroutines that act after a wait
 * first check that m_life has not ended. A non-null m_sheetClosed means the sheet is open;
 * completing it releases whoever waits in _showPlayerSettings.
 */
#include "playersettings.h"

#include "playbackcontroller.h"

#include "core/qmltask.h"
#include "library/resumepositions.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using zentavo::qmlTask;

const QList<double> PlayerSettings::kSpeeds {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 5.0};

namespace {

const QString kSeparator = u" \u00B7 "_s;

// The trimmed texts that are not empty, joined by the separator.
QString joinPresent(std::initializer_list<QString> parts)
{
    QStringList present;
    // A blank part leaves no stray separator: " English ", "" and "aac" give "English · aac".
    for (const QString &part : parts)
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty())
            present.append(trimmed);
    return present.join(kSeparator);
}

} // namespace

PlayerSettings::PlayerSettings(MediaPlayer &player, const PlaybackController &playback, QObject *parent)
    : QObject(parent), m_player(player), m_playback(playback), m_volumeLevel(m_player, &MediaPlayer::volume),
      m_playbackSpeed(m_player, &MediaPlayer::rate)
{
    connect(&m_volumeLevel, &PlayerMirror::changed, this, &PlayerSettings::volumeLevelChanged);
    connect(&m_playbackSpeed, &PlayerMirror::changed, this, &PlayerSettings::playbackSpeedChanged);
    connect(&m_player, &MediaPlayer::tracksChanged, this, [this] {
        _buildAudioTrackSelector();
        _buildSubtitleTrackSelector();
    });
    // The player may have its tracks already, so the lists are filled once without waiting for a
    // signal.
    _buildAudioTrackSelector();
    _buildSubtitleTrackSelector();
}

// --- Texts ------------------------------------------------------------------------------------

QString PlayerSettings::speedLabel(double speed)
{
    // The shortest form drops trailing zeros, so 1.25 gives "1.25" but 2.0 gives "2", which gets
    // its ".0" back below.
    QString text = QString::number(speed, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(u'.'))
        text += u".0"_s;
    return text + u"x"_s;
}

QString PlayerSettings::volumeLevelText(double level)
{
    // The cast to an integer keeps a decimal part out of the text: 62.5 becomes "63%".
    return QString::number(qint64(std::round(level))) + u"%"_s;
}

QString PlayerSettings::audioEntryText(const MediaTrack &track)
{
    const QString text = joinPresent({track.title, track.language, track.codec});
    return text.isEmpty() ? u"Audio "_s + track.id : text;
}

QString PlayerSettings::subtitleEntryText(const MediaTrack &track)
{
    if (track.id == kNoTrack)
        return u"Off"_s;
    if (track.id == kAutoTrack)
        return u"Auto"_s;
    const QString text = joinPresent({track.title, track.language});
    return text.isEmpty() ? u"Subtitle "_s + track.id : text;
}

PlayerSettings::TrackSelector PlayerSettings::audioSelector(const QList<MediaTrack> &tracks, const QString &current)
{
    TrackSelector selector;
    // Only the count enters the identity, so a change of the current track or of a title leaves it
    // as it was.
    selector.identity = u"audio-tracks-%1"_s.arg(tracks.size());
    // An empty list keeps shown at -1, no entry.
    if (tracks.isEmpty())
        return selector;
    for (const MediaTrack &track : tracks) {
        selector.texts.append(audioEntryText(track));
        selector.ids.append(track.id);
    }
    // indexOf answers -1 for an id that is not listed; the maximum turns that into 0, the first
    // entry.
    selector.shown = int(std::max<qsizetype>(0, selector.ids.indexOf(current)));
    return selector;
}

PlayerSettings::TrackSelector PlayerSettings::subtitleSelector(const QList<MediaTrack> &tracks, const QString &current)
{
    // "Off" leads and stands for the engine's own "no" track; "auto" stays where it is.
    QList<MediaTrack> entries {MediaTrack {kNoTrack, {}, {}, {}}};
    // The player's "no" is skipped because the list already begins with it: auto, no, 1, 2 becomes
    // no, auto, 1, 2. Texts and ids are filled from this one order, so an index means the same
    // track in both.
    for (const MediaTrack &track : tracks)
        if (track.id != kNoTrack)
            entries.append(track);
    TrackSelector selector;
    selector.identity = u"subtitle-tracks-%1"_s.arg(entries.size());
    for (const MediaTrack &track : std::as_const(entries)) {
        selector.texts.append(subtitleEntryText(track));
        selector.ids.append(track.id);
    }
    // With "Off" always at the front, an unknown current track shows as "Off".
    selector.shown = int(std::max<qsizetype>(0, selector.ids.indexOf(current)));
    return selector;
}

QList<MediaTrack> PlayerSettings::playerTracks(const QList<MediaTrack> &streamTracks) const
{
    QList<MediaTrack> tracks;
    // A pseudo-track the stream lists itself is not added again. A stream with tracks 1 and 2
    // gives auto, no, 1, 2.
    for (const QString &id : {kAutoTrack, kNoTrack}) {
        const bool listed = std::any_of(
            streamTracks.cbegin(), streamTracks.cend(), [&id](const MediaTrack &track) { return track.id == id; });
        if (!listed)
            tracks.append(MediaTrack {id, {}, {}, {}});
    }
    return tracks + streamTracks;
}

void PlayerSettings::_buildAudioTrackSelector()
{
    TrackSelector selector = audioSelector(playerTracks(m_player.audioTracks()), m_player.audioTrack());
    // The comparison covers the shown entry too, so a changed current track is announced even when
    // the list is the same, and a rebuild without any difference stays silent.
    if (selector == m_audio)
        return;
    m_audio = std::move(selector);
    emit audioTracksChanged();
}

void PlayerSettings::_buildSubtitleTrackSelector()
{
    TrackSelector selector = subtitleSelector(playerTracks(m_player.subtitleTracks()), m_player.subtitleTrack());
    if (selector == m_subtitles)
        return;
    m_subtitles = std::move(selector);
    emit subtitleTracksChanged();
}

QVariantList PlayerSettings::fitChoices() const
{
    return {
        QVariantMap {{u"label"_s, u"Fit"_s}, {u"value"_s, int(VideoFit::Contain)}},
        QVariantMap {{u"label"_s, u"Fill"_s}, {u"value"_s, int(VideoFit::Cover)}},
        QVariantMap {{u"label"_s, u"Stretch"_s}, {u"value"_s, int(VideoFit::Fill)}},
    };
}

QVariantList PlayerSettings::speedChoices() const
{
    QVariantList choices;
    for (double speed : kSpeeds)
        choices.append(QVariantMap {{u"label"_s, speedLabel(speed)}, {u"value"_s, speed}});
    return choices;
}

// --- The sheet --------------------------------------------------------------------------------

QCoro::Task<> PlayerSettings::_showPlayerSettings()
{
    // After close() nothing would be left to close a new sheet, so its waiter would hang.
    if (m_life.hasEnded())
        co_return;
    // A movie starts at rate 1.0 whatever was chosen before: the sheet follows the player.
    m_playbackSpeed.catchUp();
    // A call while the sheet is open does not open another; it waits for the same closing.
    if (!m_sheetClosed) {
        _buildAudioTrackSelector();
        _buildSubtitleTrackSelector();
        m_sheetClosed = std::make_shared<Completion>();
        emit sheetOpenChanged();
    }
    // finishSheet empties the member before it completes, so the waiter holds its own share of the
    // completion.
    const std::shared_ptr<Completion> closed = m_sheetClosed;
    co_await closed->wait();
}

void PlayerSettings::closeSheet()
{
    finishSheet();
}

void PlayerSettings::finishSheet()
{
    // The member is emptied first: handlers of the signal already see the sheet closed, a repeated
    // call finds nothing to do, and a sheet reopened by a handler has its own completion, which is
    // not the one completed here.
    if (const std::shared_ptr<Completion> closed = std::exchange(m_sheetClosed, nullptr)) {
        emit sheetOpenChanged();
        closed->complete();
    }
}

void PlayerSettings::close()
{
    // Life ends before the waiter is released, so code that goes on from there cannot open the
    // sheet again.
    m_life.end();
    finishSheet();
}

void PlayerSettings::setVideoFit(VideoFit fit)
{
    if (m_videoFit == fit)
        return;
    m_videoFit = fit;
    emit videoFitChanged();
}

QCoro::Task<> PlayerSettings::_setVolume(double volume)
{
    const double level = std::clamp(volume, 0.0, 100.0);
    // The mirror moves before the wait, so quick presses add up: two steps up from 50 ask for 60
    // and then 70, even if the player has not answered the first.
    m_volumeLevel.choose(level);
    co_await m_player.setVolume(level);
}

QCoro::Task<> PlayerSettings::_setSpeed(double speed)
{
    m_playbackSpeed.choose(speed);
    co_await m_player.setRate(speed);
}

QCoro::Task<> PlayerSettings::_selectAudioTrack(int entry)
{
    // entry is a position in the list as last built; one outside it is ignored.
    if (entry < 0 || entry >= m_audio.ids.size())
        co_return;
    const zentavo::StillCurrent current(this, m_life);
    co_await m_player.setAudioTrack(m_audio.ids.at(entry));
    // The list is read back from the player, so it shows the track the player reports rather than
    // the one asked for.
    if (current)
        _buildAudioTrackSelector();
}

QCoro::Task<> PlayerSettings::_selectSubtitleTrack(int entry)
{
    if (entry < 0 || entry >= m_subtitles.ids.size())
        co_return;
    const zentavo::StillCurrent current(this, m_life);
    co_await m_player.setSubtitleTrack(m_subtitles.ids.at(entry));
    if (current)
        _buildSubtitleTrackSelector();
}

QCoro::Task<> PlayerSettings::_restartFromBeginning()
{
    const zentavo::StillCurrent current(this, m_life);
    // The key is copied because the controller may change its own during the wait. Without a key
    // there is no position to forget, and only the seek remains.
    if (const std::optional<QString> key = m_playback.activeResumeKey()) {
        // A failed removal ends here: no seek, and the sheet stays open.
        co_await resumepositions::clearPosition(*key);
        if (!current)
            co_return;
    }
    co_await m_player.seek(0ms);
    if (current)
        finishSheet();
}

QCoro::QmlTask PlayerSettings::openSheet()
{
    return qmlTask(_showPlayerSettings(), u"Player settings"_s);
}

void PlayerSettings::chooseFit(int fit)
{
    // Clamping before the cast keeps the enum within its named values; it relies on Contain being
    // the lowest and Fill the highest.
    setVideoFit(VideoFit(std::clamp(fit, int(VideoFit::Contain), int(VideoFit::Fill))));
}

QCoro::QmlTask PlayerSettings::volumeDown()
{
    // Steps may overshoot, since _setVolume clamps: from 5 this asks for -5 and gets 0.
    return chooseVolume(volumeLevel() - kVolumeStep);
}

QCoro::QmlTask PlayerSettings::volumeUp()
{
    return chooseVolume(volumeLevel() + kVolumeStep);
}

QCoro::QmlTask PlayerSettings::chooseVolume(double volume)
{
    return qmlTask(_setVolume(volume), u"Volume"_s);
}

QCoro::QmlTask PlayerSettings::chooseSpeed(double speed)
{
    return qmlTask(_setSpeed(speed), u"Speed"_s);
}

QCoro::QmlTask PlayerSettings::chooseAudioTrack(int entry)
{
    return qmlTask(_selectAudioTrack(entry), u"Audio track"_s);
}

QCoro::QmlTask PlayerSettings::chooseSubtitleTrack(int entry)
{
    return qmlTask(_selectSubtitleTrack(entry), u"Subtitle track"_s);
}

QCoro::QmlTask PlayerSettings::restartFromBeginning()
{
    return qmlTask(_restartFromBeginning(), u"Restart"_s);
}
