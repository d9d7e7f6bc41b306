#pragma once

#include "mediaplayer.h"

#include <QObject>
#include <QPointer>

// A copy of one of the media player's observed values (its rate or its volume) as a control
// shows it: the settings sheet's speed and volume, the fullscreen player's speed button. The
// copy does not follow every change of the player: it catches up with the player at the moments
// its owner picks (catchUp), and shows a value asked of the player before the player has
// answered (choose). Starts with the player's value; once the player is gone it keeps the last
// one. UI thread only.
class PlayerMirror : public QObject {
    Q_OBJECT

public:
    using Reading = double (MediaPlayer::*)() const;

    PlayerMirror(const MediaPlayer &player, Reading reading, QObject *parent = nullptr);

    [[nodiscard]] double value() const { return m_value; }
    // Takes the player's value as it is now.
    void catchUp();
    // Shows value, which has been asked of the player, ahead of the player's answer.
    void choose(double value);

signals:
    void changed();

private:
    QPointer<const MediaPlayer> m_player;
    Reading m_reading;
    double m_value;
};
