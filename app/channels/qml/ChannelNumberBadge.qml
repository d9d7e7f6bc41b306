import QtQuick
import Zentavo.Channels

// The channel number being typed with the remote's digits, large, or for a while the notice
// that no channel has the number typed. Hidden otherwise.
Rectangle {
    id: root

    required property ChannelNumberEntry entry
    readonly property string typed: entry ? entry.typed : ""
    readonly property string message: entry ? entry.message : ""

    objectName: "channelNumberBadge"
    visible: typed !== "" || message !== ""
    implicitWidth: label.implicitWidth + 2 * 28
    implicitHeight: label.implicitHeight + 2 * 12
    radius: 14
    color: Qt.rgba(0, 0, 0, 0.72)

    Text {
        id: label
        objectName: "channelNumberText"
        anchors.centerIn: parent
        text: root.typed !== "" ? root.typed : root.message
        color: "white"
        font.pixelSize: root.typed !== "" ? 56 : 24
        font.bold: true
    }
}
