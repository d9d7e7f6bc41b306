import QtQuick
import Zentavo.Core
import Zentavo.Device
import Zentavo.Ui

// The "Open last channel at startup" switch of the Settings screen. Select (or a click) flips it.
TvFocusable {
    id: root

    borderRadius: 14
    implicitWidth: 560
    implicitHeight: box.implicitHeight
    onSelect: preference.setEnabled(!preference.enabled)

    StartupPreference {
        id: preference
    }

    Rectangle {
        id: box
        anchors.fill: parent
        implicitHeight: texts.implicitHeight + 32
        radius: 14
        color: Theme.panel

        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: toggle.left
            anchors.leftMargin: Theme.space.relaxed
            anchors.rightMargin: Theme.space.regular
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space.tight

            Text {
                width: parent.width
                text: "Open last channel at startup"
                color: Theme.text
                font.pixelSize: Theme.type.subtitle
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "Start Zentavo on the channel or title you watched last."
                color: Theme.muted
                font.pixelSize: Theme.type.small
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            id: toggle
            objectName: "startupSwitch"
            readonly property bool checked: preference.enabled

            anchors.right: parent.right
            anchors.rightMargin: Theme.space.relaxed
            anchors.verticalCenter: parent.verticalCenter
            width: 46
            height: 26
            radius: height / 2
            color: checked ? Theme.accent : Theme.raised
            border.width: checked ? 0 : 1
            border.color: Theme.muted

            Rectangle {
                width: 20
                height: 20
                radius: 10
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? "white" : Theme.muted

                Behavior on x {
                    NumberAnimation { duration: 120 }
                }
            }
        }
    }
}
