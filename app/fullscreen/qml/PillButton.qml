import QtQuick
import Zentavo.Core

// A pill with a text in the overlay ("2x  •  Reset 1x", "Live"), named by its label. Activated
// like the round buttons of the overlay: by the fullscreen player's keys or a click.
Item {
    id: root

    property string text
    property string label

    signal clicked

    function activate() {
        clicked();
    }

    implicitWidth: caption.implicitWidth + 36
    implicitHeight: 44
    activeFocusOnTab: true
    objectName: root.label
    Accessible.role: Accessible.Button
    Accessible.name: root.label

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.activeFocus ? "white" : Qt.rgba(0, 0, 0, 0.54)
        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }

    Text {
        id: caption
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
