import QtQuick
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
        color: TvPalette.panel

        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: toggle.left
            anchors.leftMargin: 18
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Text {
                width: parent.width
                text: "Open last channel at startup"
                color: TvPalette.text
                font.pixelSize: 16
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "Start Zentavo on the channel or title you watched last."
                color: TvPalette.muted
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            id: toggle
            objectName: "startupSwitch"
            readonly property bool checked: preference.enabled

            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            width: 46
            height: 26
            radius: height / 2
            color: checked ? TvPalette.accent : TvPalette.raised
            border.width: checked ? 0 : 1
            border.color: TvPalette.muted

            Rectangle {
                width: 20
                height: 20
                radius: 10
                anchors.verticalCenter: parent.verticalCenter
                x: toggle.checked ? parent.width - width - 3 : 3
                color: toggle.checked ? "white" : TvPalette.muted

                Behavior on x {
                    NumberAnimation { duration: 120 }
                }
            }
        }
    }
}
