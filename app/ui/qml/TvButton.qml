import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A labelled button with an icon: accent-filled when primary, raised otherwise. Its content
// does not change with the focus; the focus shows as the white border. While busy, a small
// spinner stands in for the icon.
TvFocusable {
    id: root

    property string label
    property string icon
    property bool primary: false
    property bool busy: false

    signal pressed

    borderRadius: 10
    onSelect: pressed()
    implicitWidth: box.implicitWidth
    implicitHeight: box.implicitHeight

    Rectangle {
        id: box
        anchors.fill: parent
        implicitWidth: row.implicitWidth + 32
        implicitHeight: row.implicitHeight + 22
        radius: 10
        color: root.primary ? Theme.accent : Theme.raised
        opacity: root.enabled ? 1 : 0.5

        Row {
            id: row
            anchors.centerIn: parent
            spacing: Theme.space.small

            TvIcon {
                anchors.verticalCenter: parent.verticalCenter
                icon: root.icon
                size: 19
                visible: root.icon !== "" && !root.busy
                color: label.color
            }

            TvSpinner {
                objectName: "buttonSpinner"
                anchors.verticalCenter: parent.verticalCenter
                size: 17
                color: label.color
                visible: root.busy
            }

            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                font.pixelSize: Theme.type.body
                font.bold: true
                color: root.primary ? "black" : Theme.text
            }
        }
    }
}
