import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The seek bar of a movie or episode: follows the player's position, and a drag seeks. It takes
// no focus: a remote seeks with the arrow keys and the 10-second buttons.
Slider {
    id: root

    required property MediaPlayer mediaPlayer
    readonly property real maximum: mediaPlayer.duration >= 1 ? mediaPlayer.duration : 1

    signal seekRequested(real position)

    objectName: "seekBar"
    focusPolicy: Qt.NoFocus
    from: 0
    to: maximum
    enabled: mediaPlayer.duration > 0
    onMoved: seekRequested(Math.round(value))

    // The player's position, except while the user holds the handle.
    Binding on value {
        when: !root.pressed
        value: Math.max(0, Math.min(root.maximum, root.mediaPlayer.position))
    }

    background: Rectangle {
        x: root.leftPadding
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: root.availableWidth
        height: 4
        radius: 2
        color: Qt.rgba(1, 1, 1, 0.3)

        Rectangle {
            width: root.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.accent
        }
    }

    handle: Rectangle {
        x: root.leftPadding + root.visualPosition * (root.availableWidth - width)
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: 14
        height: 14
        radius: 7
        color: "white"
        visible: root.enabled
    }
}
