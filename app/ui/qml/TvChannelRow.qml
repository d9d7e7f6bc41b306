import QtQuick
import Zentavo.Core
import Zentavo.Ui

// One row of a channel list. It never takes the focus: the list owns the focus and tells the
// row whether it is the focused one. A click still works on every row.
Item {
    id: root

    property var number // an int or a channel number text such as "7.2"
    property string name
    // A second line under the name, when there is something to say.
    property string detail
    property bool isPlaying: false
    property bool isFocused: false
    // The picture before the name, in practice the channel's MediaArt.
    default property alias leading: leadingSlot.data

    signal tap

    implicitHeight: 58

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        anchors.topMargin: Theme.space.tiny
        anchors.bottomMargin: Theme.space.tiny
        radius: 10
        color: root.isFocused ? "white" : root.isPlaying ? Theme.raised : "transparent"
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: Theme.space.compact
        anchors.rightMargin: Theme.space.compact

        Text {
            width: 34
            anchors.verticalCenter: parent.verticalCenter
            text: root.number
            font.pixelSize: Theme.type.small
            color: root.isFocused ? Theme.focusedSubtle : Theme.muted
        }

        Item {
            id: leadingSlot
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }

        Item {
            width: 12
            height: 1
        }

        // The name alone is centred; a second line (what is on air) goes under it.
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 34 - leadingSlot.width - 12 - (playingIcon.visible ? playingIcon.width + 8 : 0)
            spacing: Theme.space.hairline

            Text {
                objectName: "rowName"
                width: parent.width
                text: root.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.type.bodyLarge
                font.weight: root.isFocused || root.isPlaying ? Font.Bold : Font.Medium
                color: root.isFocused ? Theme.focusedText : Theme.text
            }

            Text {
                objectName: "rowDetail"
                width: parent.width
                visible: root.detail !== ""
                text: root.detail
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.type.footnote
                color: root.isFocused ? Theme.focusedSubtle : Theme.muted
            }
        }

        Item {
            width: playingIcon.visible ? 8 : 0
            height: 1
        }

        TvIcon {
            id: playingIcon
            objectName: "playingIcon"
            anchors.verticalCenter: parent.verticalCenter
            icon: "equalizer"
            size: 17
            color: Theme.accent
            visible: root.isPlaying
        }
    }

    TapHandler {
        onTapped: root.tap()
    }
}
