import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Core
import Zentavo.Ui

// A round button of the fullscreen overlay, named by its tooltip. Focused: white disc, black
// icon; otherwise a translucent black disc with a white icon. It takes no keys itself: the
// fullscreen player sees every key first and passes on what it leaves, and then Enter or
// Select activate the focused button.
Item {
    id: root

    property string iconName
    property string label
    property real iconSize: 28

    signal clicked

    function activate() {
        clicked();
    }

    implicitWidth: iconSize + 24
    implicitHeight: iconSize + 24
    activeFocusOnTab: true
    objectName: label
    Accessible.role: Accessible.Button
    Accessible.name: label

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.activeFocus ? "white" : Qt.rgba(0, 0, 0, 0.54)
        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }

    TvIcon {
        anchors.centerIn: parent
        icon: root.iconName
        size: root.iconSize
        color: root.activeFocus ? "black" : "white"
        Behavior on color {
            ColorAnimation { duration: 120 }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    ToolTip {
        parent: root
        visible: mouse.containsMouse || root.activeFocus
        text: root.label
        delay: root.activeFocus ? 0 : 500
        y: -height - 8
        x: (root.width - width) / 2
        contentItem: Text {
            text: root.label
            color: Theme.text
            font.pixelSize: Theme.type.small
        }
        background: Rectangle {
            radius: 6
            color: Theme.tooltip
        }
    }
}
