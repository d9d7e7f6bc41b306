import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Guide
import Zentavo.Ui

// The preview player: the video (or why there is none), the current entry's name and group,
// what is on it now and next when the guide knows, and the buttons that control it. In the stacked layout the texts and buttons sit beside the
// video instead of below it.
Item {
    id: root

    required property ChannelsScreen screen
    property bool compact: false

    readonly property PlaybackController playback: screen.playback
    readonly property bool hasChannel: playback.currentChannelUrl !== ""
    readonly property var current: playback.currentChannel
    // The live channel's number: its own, else its position in the list shown.
    readonly property string currentNumber: !current || !current.isLive ? ""
        : current.channelNumber !== "" ? current.channelNumber
        : screen.catalogue.visibleChannels.count >= 0
          ? screen.catalogue.visibleChannels.numberOfEntry(playback.currentEntry, playback.currentChannelUrl) : ""

    Rectangle {
        id: videoArea
        objectName: "videoArea"
        x: 16
        y: 16
        // 16:9 of the width; in the stacked layout, of the height, beside the details.
        width: root.compact ? Math.min((root.height - 32) * 16 / 9, root.width * 0.55) : root.width - 32
        height: root.compact ? width * 9 / 16 : Math.min((root.width - 32) * 9 / 16, root.height * 0.62)
        radius: 14
        color: "black"

        VideoSurface {
            id: video
            objectName: "previewVideo"
            anchors.fill: parent
            output: root.screen.videoController
            visible: root.hasChannel && !root.playback.hasPlayerError && !root.playback.fullscreenOpen

            TapHandler {
                onTapped: root.screen.openFullscreenPlayer()
            }
        }

        // Rounds the picture's corners: a ring in the pane's colour around the video area.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -videoArea.radius
            radius: videoArea.radius * 2
            color: "transparent"
            border.width: videoArea.radius
            border.color: Theme.screenBackground
            visible: video.visible
        }

        Text {
            objectName: "selectChannelText"
            anchors.centerIn: parent
            visible: !root.hasChannel && !root.playback.hasPlayerError
            text: "Select a channel to start"
            color: Theme.muted
            font.pixelSize: Theme.type.subtitle
        }

        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: Theme.space.compact
            visible: root.playback.hasPlayerError

            TvIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                icon: "error_outline"
                size: 40
                color: Theme.error
            }

            Text {
                objectName: "playerErrorText"
                width: parent.width
                text: root.playback.playerError
                color: "white"
                font.pixelSize: Theme.type.subtitle
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        TvSpinner {
            objectName: "previewSpinner"
            anchors.centerIn: parent
            size: 44
            visible: root.playback.spinnerVisible && root.hasChannel && !root.playback.hasPlayerError
                     && !root.playback.reconnecting
        }

        ReconnectingBadge {
            objectName: "previewReconnecting"
            anchors.centerIn: parent
            visible: video.visible && root.playback.reconnecting
        }
    }

    Item {
        id: details
        x: root.compact ? videoArea.x + videoArea.width + 20 : 16
        y: root.compact ? 16 : videoArea.y + videoArea.height + 18
        width: root.compact ? root.width - x - 16 : root.width - 32
        height: info.height + 14 + buttons.height

        Column {
            id: info
            width: parent.width
            spacing: Theme.space.tight

            Text {
                objectName: "previewNumber"
                visible: text !== ""
                text: root.currentNumber
                color: Theme.muted
                font.pixelSize: root.compact ? Theme.type.small : Theme.type.bodyLarge
                font.bold: true
            }

            Text {
                objectName: "previewName"
                width: parent.width
                text: root.current ? root.current.channelName : "Zentavo"
                color: Theme.text
                font.pixelSize: root.compact ? Theme.type.heading : Theme.type.headline
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Row {
                width: parent.width
                spacing: Theme.space.small

                Rectangle {
                    id: liveBadge
                    objectName: "liveBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.current ? root.current.isLive && !root.playback.playingRecording : false
                    width: liveText.implicitWidth + 12
                    height: 18
                    radius: 4
                    color: Theme.error

                    Text {
                        id: liveText
                        anchors.centerIn: parent
                        text: "LIVE"
                        color: "black"
                        font.pixelSize: Theme.type.caption
                        font.bold: true
                        font.letterSpacing: 0.6
                    }
                }

                Text {
                    objectName: "previewGroup"
                    width: parent.width - (liveBadge.visible ? liveBadge.width + parent.spacing : 0)
                    // A recording says which programme of the channel it is.
                    text: !root.current ? ""
                        : root.playback.playingRecording
                          ? root.playback.recordingTitle + "  •  " + root.playback.recordingTimes
                          : root.current.group
                    color: Theme.muted
                    font.pixelSize: Theme.type.body
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            NowNextInfo {
                objectName: "previewNowNext"
                width: parent.width
                topPadding: Theme.space.snug
                nowNext: root.screen.nowNext
            }
        }

        Row {
            id: buttons
            anchors.top: info.bottom
            anchors.topMargin: Theme.space.cozy
            width: parent.width
            spacing: Theme.space.snug

            TvIconButton {
                objectName: "playPauseButton"
                enabled: root.hasChannel
                iconName: root.screen.player.playing ? "pause" : "play_arrow"
                tooltip: root.screen.player.playing ? "Pause" : "Play"
                onClicked: root.playback.playPause()
            }

            TvIconButton {
                objectName: "favoriteButton"
                enabled: root.hasChannel
                iconName: root.playback.currentIsFavorite ? "star" : "star_border"
                iconColor: root.playback.currentIsFavorite ? Theme.favorite : Theme.text
                tooltip: root.playback.currentIsFavorite ? "Remove from favorites" : "Add to favorites"
                onClicked: root.screen.toggleFavorite()
            }

            TvIconButton {
                objectName: "settingsButton"
                enabled: root.hasChannel
                iconName: "tune"
                tooltip: "Player settings"
                onClicked: root.screen.settings.openSheet()
            }

            TvIconButton {
                objectName: "reloadButton"
                enabled: root.hasChannel
                iconName: "refresh"
                tooltip: "Reload stream"
                onClicked: root.playback.playChannel(root.playback.currentChannel)
            }

            TvIconButton {
                id: guideButton
                objectName: "guideButton"
                visible: root.screen.guideGrid.available
                iconName: "event_note"
                tooltip: "Guide"
                onClicked: root.screen.openGuide()
            }

            Item {
                width: Math.max(0, buttons.width - (guideButton.visible ? 6 : 5) * (44 + buttons.spacing))
                height: 1
            }

            TvIconButton {
                objectName: "fullscreenButton"
                enabled: root.hasChannel
                iconName: "fullscreen"
                tooltip: "Fullscreen"
                onClicked: root.screen.openFullscreenPlayer()
            }
        }
    }
}
