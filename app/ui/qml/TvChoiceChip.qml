import QtQuick
import Zentavo.Core
import Zentavo.Ui

// One choice of a set (a picture fit, a speed): accent-filled with a check mark when selected.
TvFocusable {
    id: root

    property string label
    property bool selected: false

    borderRadius: height / 2
    implicitWidth: pill.implicitWidth
    implicitHeight: pill.implicitHeight

    Rectangle {
        id: pill
        anchors.fill: parent
        implicitWidth: row.implicitWidth + 28
        implicitHeight: 38
        radius: height / 2
        color: root.selected ? Theme.accent : Theme.raised

        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.space.snug

            TvIcon {
                anchors.verticalCenter: parent.verticalCenter
                icon: "check"
                size: 16
                color: "black"
                visible: root.selected
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                font.pixelSize: Theme.type.body
                font.weight: root.selected ? Font.Bold : Font.Medium
                color: root.selected ? "black" : Theme.text
            }
        }
    }
}
