import QtQuick
import Zentavo.Core
import Zentavo.Ui

// Over the last picture of a live channel that went off air while it is being reopened: the
// picture stays, and this says what is going on.
Rectangle {
    id: root

    property real fontSize: Theme.type.subtitle

    implicitWidth: row.implicitWidth + 2 * 18
    implicitHeight: row.implicitHeight + 2 * 10
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.66)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.space.compact

        TvSpinner {
            anchors.verticalCenter: parent.verticalCenter
            size: root.fontSize * 1.4
            running: root.visible
        }

        Text {
            objectName: "reconnectingText"
            anchors.verticalCenter: parent.verticalCenter
            text: "Reconnecting…"
            color: "white"
            font.pixelSize: root.fontSize
        }
    }
}
