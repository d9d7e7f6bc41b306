import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zentavo.Core
import Zentavo.Ui

// Opens a playlist by its address.
FocusScope {
    id: root

    StartScreenState {
        id: state
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 96, 720)
        spacing: 20

        Text {
            text: "Zentavo"
            color: Theme.backgroundContent
            font.pixelSize: 40
            font.bold: true
        }

        Text {
            text: "Open a playlist"
            color: "#B0B8C8"
            font.pixelSize: 18
        }

        TextField {
            id: urlField
            objectName: "playlistUrlField"
            Layout.fillWidth: true
            focus: true
            placeholderText: "Playlist URL or file"
            color: Theme.surfaceContent
            placeholderTextColor: "#7A8294"
            font.pixelSize: 18
            background: Rectangle {
                radius: 10
                color: Theme.surface
                border.width: urlField.activeFocus ? 2.5 : 1
                border.color: urlField.activeFocus ? "white" : "#2A3142"
            }
            onAccepted: state.open(text)
            KeyNavigation.down: openButton
        }

        Button {
            id: openButton
            objectName: "openButton"
            text: "Open"
            enabled: !state.busy
            font.pixelSize: 18
            onClicked: state.open(urlField.text)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: Text {
                text: openButton.text
                font: openButton.font
                color: Theme.primaryContent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitWidth: 140
                implicitHeight: 48
                radius: 10
                color: openButton.down ? Qt.darker(Theme.primary, 1.2) : Theme.primary
                FocusOverlay { control: openButton }
            }
        }

        Text {
            objectName: "statusText"
            Layout.fillWidth: true
            text: state.status
            color: Theme.backgroundContent
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
    }
}
