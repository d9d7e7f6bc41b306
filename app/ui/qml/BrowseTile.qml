import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A tile of the home screen's "Browse" row: an icon and a label; selecting it opens the label.
TvFocusable {
    id: root

    required property string label
    required property string icon

    objectName: "browse " + label
    height: 76
    borderRadius: 14
    focusScale: 1.03

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: Theme.raised

        Row {
            anchors.left: parent.left
            anchors.leftMargin: Theme.space.large
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space.cozy

            TvIcon {
                anchors.verticalCenter: parent.verticalCenter
                icon: root.icon
                size: 30
                color: Theme.accent
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: root.width - 84
                text: root.label
                color: Theme.text
                font.pixelSize: Theme.type.lead
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
