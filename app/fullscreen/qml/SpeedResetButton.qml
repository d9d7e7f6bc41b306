import QtQuick
import Zentavo.Core

// The pill that shows the playback rate and puts it back to 1x. Activated like the round
// buttons of the overlay: by the fullscreen player's keys or a click.
Item {
    id: root

    property string text

    signal clicked

    function activate() {
        clicked();
    }

    implicitWidth: label.implicitWidth + 36
    implicitHeight: 44
    activeFocusOnTab: true
    objectName: "Reset speed"
    Accessible.role: Accessible.Button
    Accessible.name: "Reset speed"

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.activeFocus ? "white" : Qt.rgba(0, 0, 0, 0.54)
        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        color: root.activeFocus ? "black" : "white"
        font.pixelSize: Theme.type.bodyLarge
        font.bold: true
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }
}
