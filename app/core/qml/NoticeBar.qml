import QtQuick
import Zentavo.Core

// The transient notice line at the bottom of the window.
Rectangle {
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: Theme.space.xlarge
    width: Math.min(parent.width - 48, label.implicitWidth + 40)
    height: label.implicitHeight + 24
    radius: 8
    color: Theme.notice
    opacity: Notice.shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Text {
        id: label
        anchors.centerIn: parent
        width: parent.width - 40
        text: Notice.text
        color: "white"
        font.pixelSize: Theme.type.bodyLarge
        elide: Text.ElideRight
    }
}
