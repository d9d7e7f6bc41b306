pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// Opens a playlist by its address: Enter (or "All") shows everything in the channels screen,
// the other buttons one section each. A playlist file on disk is only counted.
FocusScope {
    id: root

    StartScreenState {
        id: startState
        onChannelsRequested: (playlistName, playlistUrl, contentType) => {
            Navigator.push(channelsView, {
                playlistName: playlistName,
                playlistUrl: playlistUrl,
                contentType: contentType
            });
        }
    }

    Component {
        id: channelsView
        ChannelsView {}
    }

    Keys.onPressed: event => event.accepted = TvFocus.arrowKey(root, event.key)

    // The address field has the focus when the screen shows, and again when it shows again.
    Component.onCompleted: urlField.forceActiveFocus()
    TvRouteFocus {
        screen: root
        onEntered: urlField.forceActiveFocus()
    }

    component SectionButton: TvButton {
        required property int section

        objectName: "section " + label
        enabled: !startState.busy
        onPressed: startState.openSection(urlField.text, section)
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 96, 720)
        spacing: 20

        Row {
            spacing: 16

            Rectangle {
                width: 56
                height: 56
                radius: 16
                color: TvPalette.accent

                TvIcon {
                    anchors.centerIn: parent
                    icon: "play_arrow"
                    size: 38
                    color: "black"
                }
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Zentavo"
                color: Theme.backgroundContent
                font.pixelSize: 40
                font.bold: true
            }
        }

        Text {
            text: "Open a playlist"
            color: TvPalette.muted
            font.pixelSize: 18
        }

        TextField {
            id: urlField
            objectName: "playlistUrlField"
            Layout.fillWidth: true
            focus: true
            activeFocusOnTab: true
            placeholderText: "Playlist URL or file"
            color: Theme.surfaceContent
            placeholderTextColor: "#7A8294"
            font.pixelSize: 18
            background: Rectangle {
                implicitHeight: 52
                radius: 10
                color: TvPalette.raised
                border.width: urlField.activeFocus ? 2.5 : 0
                border.color: "white"
            }
            onAccepted: startState.open(text)
            KeyNavigation.down: allButton
        }

        Row {
            objectName: "sections"
            spacing: 12

            // The sections, numbered as PlaylistContentType: all, live, movies, series.
            SectionButton {
                id: allButton
                section: 0
                label: "All"
                icon: "playlist_play"
                primary: true
            }
            SectionButton {
                section: 1
                label: "Live TV"
                icon: "live_tv"
            }
            SectionButton {
                section: 2
                label: "Movies"
                icon: "movie"
            }
            SectionButton {
                section: 3
                label: "Series"
                icon: "video_library"
            }
        }

        Text {
            objectName: "statusText"
            Layout.fillWidth: true
            text: startState.status
            color: Theme.backgroundContent
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
    }
}
