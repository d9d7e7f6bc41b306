import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zentavo.Core
import Zentavo.Channels

// The channels screen of one playlist and section: categories, channels and the preview.
FocusScope {
    id: root

    required property string playlistName
    required property string playlistUrl
    property int contentType: 0

    ChannelsScreen {
        id: screen
        playlistName: root.playlistName
        playlistUrl: root.playlistUrl
        contentType: root.contentType
        view: root
    }

    readonly property ChannelCatalogue catalogue: screen.catalogue
    readonly property PlaybackController playback: screen.playback

    Text {
        anchors.centerIn: parent
        visible: root.catalogue.loadingChannels && !root.catalogue.hasChannels
        text: root.catalogue.loadProgressText
        color: Theme.backgroundContent
        font.pixelSize: 20
    }

    Text {
        anchors.centerIn: parent
        visible: root.catalogue.hasLoadError && !root.catalogue.hasChannels
        text: root.catalogue.loadError
        color: Theme.error
        font.pixelSize: 20
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        visible: root.catalogue.hasChannels

        ListView {
            Layout.preferredWidth: 240
            Layout.fillHeight: true
            clip: true
            model: root.catalogue.visibleGroups
            currentIndex: root.catalogue.focusedGroupIndex
            delegate: ItemDelegate {
                required property string name
                required property int count
                width: ListView.view.width
                text: name + "  (" + count + ")"
                highlighted: name === root.catalogue.selectedGroup
                onClicked: root.catalogue._selectGroup(name)
            }
        }

        ListView {
            id: channels
            Layout.preferredWidth: 360
            Layout.fillHeight: true
            clip: true
            focus: true
            model: root.catalogue.visibleChannels
            currentIndex: root.catalogue.focusedChannelIndex
            onCurrentIndexChanged: root.catalogue.focusedChannelIndex = currentIndex
            Keys.onReturnPressed: root.playback.playChannel(channels.model.channel(currentIndex))
            delegate: ItemDelegate {
                required property int index
                required property string name
                required property string url
                width: ListView.view.width
                text: name
                highlighted: url === root.catalogue.currentChannelUrl
                onClicked: root.playback.playChannel(channels.model.channel(index))
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "black"
            radius: 14

            VideoOutput {
                anchors.fill: parent
                player: screen.player
            }

            BusyIndicator {
                anchors.centerIn: parent
                running: root.playback.spinnerVisible
            }

            Text {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: root.playback.hasPlayerError
                text: root.playback.playerError
                color: "white"
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
