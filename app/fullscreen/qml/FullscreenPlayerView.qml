pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Fullscreen
import Zentavo.Guide
import Zentavo.Ui

// The fullscreen player as the channels screen pushes it: the screen's video over the whole
// window, a status layer (failure text, "Reconnecting…" or spinner) and, while shown, the overlay
// of controls.
// This item is the focus node "Fullscreen player" and sees every key first. It is no focus
// scope: giving it the focus must take the focus off the buttons inside it.
Item {
    id: root

    required property ChannelsScreen screen
    // Their positions and lengths are qint64, a type Qt 6.4's qmllint does not know (later versions
    // do): the lines reading them switch its type check off.
    readonly property MediaPlayer mediaPlayer: screen.player
    readonly property PlaybackController playback: screen.playback
    // Arrow keys that move the focus stay inside the player.
    TvFocus.group: true

    objectName: "Fullscreen player"
    Accessible.name: "Fullscreen player"
    focus: true

    FullscreenChannelPlayer {
        id: player
        screen: root.screen
        route: root.PageRoute.route
        // Something inside the player, not the player itself, has the focus.
        controlFocused: {
            const focused = root.Window.activeFocusItem;
            let holder = focused ? focused.parent : null;
            while (holder && holder !== root)
                holder = holder.parent;
            return holder === root;
        }
    }

    // The player says where the focus goes: the screen itself or one of its controls.
    Connections {
        target: player
        function onFocusRequested(target) {
            switch (target) {
            case FullscreenChannelPlayer.PlayPause:
                (player.isVod ? vodPlayPause : player.recording ? recordingPlayPause : livePlayPause).forceActiveFocus();
                break;
            case FullscreenChannelPlayer.PlayerSettings:
                playerSettings.forceActiveFocus();
                break;
            default:
                root.forceActiveFocus();
                break;
            }
        }
    }

    Keys.onPressed: event => {
        if (player.handlePlayerKey(event.key, event.isAutoRepeat)) {
            event.accepted = true;
            return;
        }
        // Passed on: focus movement between the controls, and activation of the focused one.
        if (TvFocus.arrowKey(root, event.key)) {
            event.accepted = true;
        } else if (TvFocus.isActivationKey(event.key)) {
            event.accepted = true;
            const focused = TvFocus.focusedItem(root);
            if (!event.isAutoRepeat && focused && focused !== root && typeof focused.activate === "function")
                focused.activate();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    VideoSurface {
        objectName: "fullscreenVideo"
        anchors.fill: parent
        output: root.screen.videoController
        // Given back to the preview before this route leaves the window.
        active: player.shown
    }

    // A tap that no button takes shows or hides the overlay.
    MouseArea {
        anchors.fill: parent
        onClicked: player.toggleControls()
    }

    // --- Status ---------------------------------------------------------------------------------

    Rectangle {
        objectName: "playerErrorLayer"
        anchors.fill: parent
        visible: root.playback.hasPlayerError
        color: Qt.rgba(0, 0, 0, 0x99 / 255)

        Text {
            objectName: "fullscreenErrorText"
            anchors.centerIn: parent
            width: parent.width - 96
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.playback.playerError
            color: "white"
            font.pixelSize: Theme.type.heading
        }
    }

    TvSpinner {
        objectName: "fullscreenSpinner"
        anchors.centerIn: parent
        size: 56
        visible: player.loading && !root.playback.hasPlayerError && !root.playback.reconnecting
    }

    // A channel number typed with the remote.
    ChannelNumberBadge {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 80
        anchors.rightMargin: Theme.space.section
        entry: player.numberEntry
    }

    ReconnectingBadge {
        objectName: "fullscreenReconnecting"
        anchors.centerIn: parent
        fontSize: Theme.type.heading
        visible: root.playback.reconnecting && !root.playback.hasPlayerError
    }

    // --- Overlay --------------------------------------------------------------------------------

    Item {
        id: overlay
        objectName: "overlay"
        anchors.fill: parent
        visible: player.controlsVisible

        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.42) }
                GradientStop { position: 0.3; color: "transparent" }
                GradientStop { position: 0.6; color: "transparent" }
                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.72) }
            }
        }

        Row {
            id: topBar
            x: 24
            y: 20
            width: parent.width - 48
            spacing: Theme.space.cozy

            FullscreenIconButton {
                id: exitButton
                label: "Exit fullscreen"
                iconName: "fullscreen_exit"
                onClicked: player.close()
            }

            Text {
                id: titleNumber
                objectName: "fullscreenNumber"
                anchors.verticalCenter: parent.verticalCenter
                visible: !player.isVod && text !== ""
                text: player.activeChannelNumber
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: Theme.type.heading
                font.weight: Font.DemiBold
            }

            Text {
                objectName: "fullscreenTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: topBar.width - exitButton.width - favorite.width - playerSettings.width - 3 * topBar.spacing
                       - (titleNumber.visible ? titleNumber.width + topBar.spacing : 0)
                text: player.recording ? root.playback.recordingTitle : player.activeChannelName
                color: "white"
                font.pixelSize: Theme.type.heading
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            FullscreenIconButton {
                id: favorite
                objectName: "Favorite"
                label: root.playback.currentIsFavorite ? "Remove from favorites" : "Add to favorites"
                iconName: root.playback.currentIsFavorite ? "star" : "star_border"
                onClicked: player.toggleFavorite()
            }

            FullscreenIconButton {
                id: playerSettings
                label: "Player settings"
                iconName: "tune"
                onClicked: player.openSettings()
            }
        }

        // Movies and episodes: the seek bar with its times, and the playback buttons.
        Column {
            objectName: "vodControls"
            visible: player.isVod
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.space.section
            x: 40
            width: parent.width - 80
            spacing: Theme.space.cozy

            Item {
                width: parent.width
                height: seekBar.height

                Text {
                    id: positionText
                    objectName: "positionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.timeText(root.mediaPlayer.position) // qmllint disable type
                    color: "white"
                    font.pixelSize: Theme.type.body
                }

                SeekBar {
                    id: seekBar
                    anchors.left: positionText.right
                    anchors.leftMargin: Theme.space.regular
                    anchors.right: durationText.left
                    anchors.rightMargin: Theme.space.regular
                    elapsed: root.mediaPlayer.position // qmllint disable type
                    total: root.mediaPlayer.duration // qmllint disable type
                    onSeekRequested: target => player.seekTo(target)
                }

                Text {
                    id: durationText
                    objectName: "durationText"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.timeText(root.mediaPlayer.duration) // qmllint disable type
                    color: "white"
                    font.pixelSize: Theme.type.body
                }
            }

            Row {
                id: vodButtons
                width: parent.width
                // Spread evenly over the width.
                spacing: Math.max(Theme.space.medium, (width - back10.width - vodPlayPause.width - forward10.width - speedButton.width
                                       - vodSettings.width) / 4)

                FullscreenIconButton {
                    id: back10
                    label: "Back 10 seconds"
                    iconName: "replay_10"
                    iconSize: 30
                    onClicked: player.seekBy(-10)
                }

                FullscreenIconButton {
                    id: vodPlayPause
                    objectName: "Play pause"
                    label: root.mediaPlayer.playing ? "Pause" : "Play"
                    iconName: root.mediaPlayer.playing ? "pause" : "play_arrow"
                    iconSize: 30
                    onClicked: player.togglePlayback()
                }

                FullscreenIconButton {
                    id: forward10
                    label: "Forward 10 seconds"
                    iconName: "forward_10"
                    iconSize: 30
                    onClicked: player.seekBy(10)
                }

                PillButton {
                    id: speedButton
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Reset speed"
                    text: player.speedText
                    onClicked: player.resetSpeed()
                }

                FullscreenIconButton {
                    id: vodSettings
                    objectName: "VOD settings"
                    label: "Settings"
                    iconName: "settings"
                    iconSize: 26
                    onClicked: player.openSettings()
                }
            }
        }

        // A recording: the programme's time line, "Live" back to the channel, and the playback
        // buttons.
        Column {
            objectName: "recordingControls"
            visible: player.recording
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.space.section
            x: 40
            width: parent.width - 80
            spacing: Theme.space.cozy

            Text {
                objectName: "recordingChannel"
                width: parent.width
                text: player.activeChannelName + "  •  " + root.playback.recordingTimes
                color: Qt.rgba(1, 1, 1, 0.72)
                font.pixelSize: Theme.type.body
                elide: Text.ElideRight
            }

            Item {
                width: parent.width
                height: recordingBar.height

                Text {
                    id: recordingPosition
                    objectName: "recordingPositionText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.timeText(root.playback.recordingPosition) // qmllint disable type
                    color: "white"
                    font.pixelSize: Theme.type.body
                }

                SeekBar {
                    id: recordingBar
                    objectName: "recordingSeekBar"
                    anchors.left: recordingPosition.right
                    anchors.leftMargin: Theme.space.regular
                    anchors.right: recordingLength.left
                    anchors.rightMargin: Theme.space.regular
                    elapsed: root.playback.recordingPosition // qmllint disable type
                    total: root.playback.recordingLength // qmllint disable type
                    onSeekRequested: target => player.seekTo(target)
                }

                Text {
                    id: recordingLength
                    objectName: "recordingLengthText"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.timeText(root.playback.recordingLength) // qmllint disable type
                    color: "white"
                    font.pixelSize: Theme.type.body
                }
            }

            Row {
                spacing: Theme.space.xlarge

                PillButton {
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Live"
                    text: "Live"
                    onClicked: player.goLive()
                }

                FullscreenIconButton {
                    label: "Back 10 seconds"
                    iconName: "replay_10"
                    iconSize: 30
                    onClicked: player.seekBy(-10)
                }

                FullscreenIconButton {
                    id: recordingPlayPause
                    objectName: "Play pause"
                    label: root.mediaPlayer.playing ? "Pause" : "Play"
                    iconName: root.mediaPlayer.playing ? "pause" : "play_arrow"
                    iconSize: 30
                    onClicked: player.togglePlayback()
                }

                FullscreenIconButton {
                    label: "Forward 10 seconds"
                    iconName: "forward_10"
                    iconSize: 30
                    onClicked: player.seekBy(10)
                }
            }
        }

        // Live channels: what is on now and next, when the guide knows, over play/pause and the
        // channel's name.
        NowNextInfo {
            objectName: "overlayNowNext"
            anchors.bottom: liveControls.top
            anchors.bottomMargin: Theme.space.cozy
            x: 40
            width: Math.min(parent.width - 80, 720)
            nowNext: player.nowNext
            visible: !player.isVod && !player.recording && (player.nowNext.hasNow || player.nowNext.hasNext)
            textColor: "white"
            mutedColor: Qt.rgba(1, 1, 1, 0.72)
            trackColor: Qt.rgba(1, 1, 1, 0.3)
            fontSize: Theme.type.subtitle
            timesFontSize: Theme.type.bodyLarge
        }

        Row {
            id: liveControls
            objectName: "liveControls"
            visible: !player.isVod && !player.recording
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.space.section
            x: 40
            width: parent.width - 80
            spacing: Theme.space.regular

            FullscreenIconButton {
                id: livePlayPause
                objectName: "Play pause"
                label: root.mediaPlayer.playing ? "Pause" : "Play"
                iconName: root.mediaPlayer.playing ? "pause" : "play_arrow"
                onClicked: player.togglePlayback()
            }

            Text {
                objectName: "liveName"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - livePlayPause.width - parent.spacing
                       - (liveRestart.visible ? liveRestart.width + parent.spacing : 0)
                       - (liveGuide.visible ? liveGuide.width + parent.spacing : 0)
                text: player.activeChannelName
                color: "white"
                font.pixelSize: Theme.type.body
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            FullscreenIconButton {
                id: liveRestart
                visible: player.canRestart
                label: "Restart"
                iconName: "restart_alt"
                onClicked: player.restart()
            }

            FullscreenIconButton {
                id: liveGuide
                objectName: "Guide"
                visible: root.screen.guideGrid.available
                label: "Guide"
                iconName: "event_note"
                onClicked: player.openGuide()
            }
        }
    }

    GuideGridView {
        anchors.fill: parent
        grid: root.screen.guideGrid
    }

    ChannelPickerDialog {
        id: picker
        channels: player.channels
        currentUrl: player.activeChannelUrl
        currentEntry: player.activeChannelEntry
        onFinished: row => player.pickerClosed(row)
    }

    Connections {
        target: player
        function onPickerOpenChanged() {
            if (player.pickerOpen)
                picker.open();
        }
    }
}
