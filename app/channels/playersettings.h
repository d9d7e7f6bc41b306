#pragma once

#include "mediaplayer.h"
#include "playermirror.h"
#include "videooutput.h"

#include "core/completion.h"
#include "core/stillcurrent.h"

#include <QCoroQmlTask>
#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <memory>

class PlaybackController;

// The player settings of a channels screen and the sheet that changes them: picture fit,
// volume, playback speed, audio and subtitle track, and a restart of the title that is playing.
// The preview and the fullscreen player share this state, so a choice made in one holds in the
// other. The sheet itself keeps nothing: it shows these members and calls these operations.
// Owned by its ChannelsScreen; UI thread only.
class PlayerSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the channels screen")
    Q_PROPERTY(VideoFitEnum::Value videoFit READ videoFit WRITE setVideoFit NOTIFY videoFitChanged)
    Q_PROPERTY(double volumeLevel READ volumeLevel NOTIFY volumeLevelChanged)
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY volumeLevelChanged)
    Q_PROPERTY(double playbackSpeed READ playbackSpeed NOTIFY playbackSpeedChanged)
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetOpenChanged)
    Q_PROPERTY(QVariantList fitChoices READ fitChoices CONSTANT)
    Q_PROPERTY(QVariantList speedChoices READ speedChoices CONSTANT)
    Q_PROPERTY(QStringList audioEntries READ audioEntries NOTIFY audioTracksChanged)
    Q_PROPERTY(int audioIndex READ audioIndex NOTIFY audioTracksChanged)
    Q_PROPERTY(QString audioIdentity READ audioIdentity NOTIFY audioTracksChanged)
    Q_PROPERTY(QStringList subtitleEntries READ subtitleEntries NOTIFY subtitleTracksChanged)
    Q_PROPERTY(int subtitleIndex READ subtitleIndex NOTIFY subtitleTracksChanged)
    Q_PROPERTY(QString subtitleIdentity READ subtitleIdentity NOTIFY subtitleTracksChanged)

public:
    static inline const QString kNoAudioTracks = QStringLiteral("No additional audio tracks available");
    static inline const QString kAutoTrack = QStringLiteral("auto");
    static inline const QString kNoTrack = QStringLiteral("no");
    static constexpr double kVolumeStep = 10;
    static const QList<double> kSpeeds;

    // One drop-down: its entries in order, the ids behind them, the entry shown, and the
    // identity that makes a list of another length replace the control.
    struct TrackSelector {
        QStringList texts;
        QStringList ids;
        int shown = -1;
        QString identity;
        friend bool operator==(const TrackSelector &, const TrackSelector &) = default;
    };

    // playback tells whether a movie or episode with a resume key is playing.
    PlayerSettings(MediaPlayer &player, const PlaybackController &playback, QObject *parent = nullptr);

    // "0.5x", "1.0x", "1.25x": the shortest decimal with a digit after the point, then "x".
    [[nodiscard]] static QString speedLabel(double speed);
    // The level rounded half away from zero, then "%".
    [[nodiscard]] static QString volumeLevelText(double level);
    // Title, language and codec, trimmed and joined by " · ", or "Audio " + id.
    [[nodiscard]] static QString audioEntryText(const MediaTrack &track);
    // "Off" for "no", "Auto" for "auto", else title and language joined, or "Subtitle " + id.
    [[nodiscard]] static QString subtitleEntryText(const MediaTrack &track);
    // The two controls as built from a player's track list and its current track.
    [[nodiscard]] static TrackSelector audioSelector(const QList<MediaTrack> &tracks, const QString &current);
    [[nodiscard]] static TrackSelector subtitleSelector(const QList<MediaTrack> &tracks, const QString &current);

    // Opens the sheet and completes once it has been closed.
    QCoro::Task<> showPlayerSettings() { return _showPlayerSettings(); }
    // Clamps to 0–100, stores the level, then applies it to the player.
    QCoro::Task<> setVolume(double volume) { return _setVolume(volume); }
    QCoro::Task<> setSpeed(double speed) { return _setSpeed(speed); }

    // For the sheet and the buttons that open it.
    Q_INVOKABLE QCoro::QmlTask openSheet();
    Q_INVOKABLE void chooseFit(int fit);
    Q_INVOKABLE QCoro::QmlTask volumeDown();
    Q_INVOKABLE QCoro::QmlTask volumeUp();
    Q_INVOKABLE QCoro::QmlTask chooseVolume(double volume);
    Q_INVOKABLE QCoro::QmlTask chooseSpeed(double speed);
    Q_INVOKABLE QCoro::QmlTask chooseAudioTrack(int entry);
    Q_INVOKABLE QCoro::QmlTask chooseSubtitleTrack(int entry);
    Q_INVOKABLE QCoro::QmlTask restartFromBeginning();
    // The sheet was dismissed (Back, Escape, a tap outside it).
    Q_INVOKABLE void closeSheet();

    [[nodiscard]] VideoFit videoFit() const { return m_videoFit; }
    void setVideoFit(VideoFit fit);
    [[nodiscard]] double volumeLevel() const { return m_volumeLevel.value(); }
    [[nodiscard]] QString volumeText() const { return volumeLevelText(volumeLevel()); }
    [[nodiscard]] double playbackSpeed() const { return m_playbackSpeed.value(); }
    [[nodiscard]] bool sheetOpen() const { return m_sheetClosed != nullptr; }
    [[nodiscard]] QVariantList fitChoices() const;
    [[nodiscard]] QVariantList speedChoices() const;
    [[nodiscard]] const TrackSelector &audio() const { return m_audio; }
    [[nodiscard]] const TrackSelector &subtitles() const { return m_subtitles; }
    [[nodiscard]] QStringList audioEntries() const { return m_audio.texts; }
    [[nodiscard]] int audioIndex() const { return m_audio.shown; }
    [[nodiscard]] QString audioIdentity() const { return m_audio.identity; }
    [[nodiscard]] QStringList subtitleEntries() const { return m_subtitles.texts; }
    [[nodiscard]] int subtitleIndex() const { return m_subtitles.shown; }
    [[nodiscard]] QString subtitleIdentity() const { return m_subtitles.identity; }

    // The screen closes: a sheet still open lets its waiter go on, and nothing that waits acts.
    void close();

signals:
    void videoFitChanged();
    void volumeLevelChanged();
    void playbackSpeedChanged();
    void sheetOpenChanged();
    void audioTracksChanged();
    void subtitleTracksChanged();

private:
    QCoro::Task<> _showPlayerSettings();
    QCoro::Task<> _setVolume(double volume);
    QCoro::Task<> _setSpeed(double speed);
    QCoro::Task<> _selectAudioTrack(int entry);
    QCoro::Task<> _selectSubtitleTrack(int entry);
    // Forgets the title's resume position, seeks to the start and closes the sheet.
    QCoro::Task<> _restartFromBeginning();
    // Rebuild the two track controls from the player's current state.
    void _buildAudioTrackSelector();
    void _buildSubtitleTrackSelector();
    void finishSheet();
    // The player's lists begin with the engine's two pseudo-tracks, then the stream's tracks.
    [[nodiscard]] QList<MediaTrack> playerTracks(const QList<MediaTrack> &streamTracks) const;

    MediaPlayer &m_player;
    const PlaybackController &m_playback;
    zentavo::Generation m_life; // ends when the screen closes; no request overtakes another here
    VideoFit m_videoFit = VideoFit::Contain;
    // The volume last applied to the player, and the rate last chosen or found on opening.
    PlayerMirror m_volumeLevel;
    PlayerMirror m_playbackSpeed;
    std::shared_ptr<Completion> m_sheetClosed;
    TrackSelector m_audio;
    TrackSelector m_subtitles;
};
