import QtQuick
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
        color: TvPalette.raised

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14

            TvIcon {
                anchors.verticalCenter: parent.verticalCenter
                icon: root.icon
                size: 30
                color: TvPalette.accent
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: root.width - 84
                text: root.label
                color: TvPalette.text
                font.pixelSize: 17
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
