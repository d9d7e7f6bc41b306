import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Core
import Zentavo.Ui

// The seek bar of a movie, an episode or a recording: follows its position, and a
// drag seeks. It takes no focus: a remote seeks with the arrow keys and the 10-second buttons.
Slider {
    id: root

    // Where it has got and how long it lasts, in milliseconds.
    required property real elapsed
    required property real total
    readonly property real maximum: total >= 1 ? total : 1

    signal seekRequested(real target)

    objectName: "seekBar"
    focusPolicy: Qt.NoFocus
    from: 0
    to: maximum
    enabled: total > 0
    onMoved: seekRequested(Math.round(value))

    // The position, except while the user holds the handle.
    Binding on value {
        when: !root.pressed
        value: Math.max(0, Math.min(root.maximum, root.elapsed))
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
