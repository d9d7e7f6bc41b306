pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The player settings sheet: rises from the bottom over the screen while the settings say it
// is open. Arrows move between its controls; Back, Escape or a tap outside close it.
Popup {
    id: sheet

    required property ChannelsScreen screen
    readonly property PlayerSettings settings: screen.settings

    parent: T.Overlay.overlay
    modal: true
    dim: true
    padding: 0
    width: Math.min(parent ? parent.width : 720, 720)
    height: Math.min(implicitHeight, (parent ? parent.height : 720) * 0.9)
    implicitHeight: column.implicitHeight + 48
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // Where the focus was before the sheet took it, and goes back to.
    property Item returnFocus: null

    Connections {
        target: sheet.settings
        function onSheetOpenChanged() {
            if (sheet.settings.sheetOpen) {
                sheet.returnFocus = TvFocus.focusedItem(sheet.parent as Item);
                sheet.open();
            } else {
                sheet.close();
            }
        }
    }

    onOpened: fitChips.focusSelected()
    // The focus goes back first: whoever waited for the sheet may then move it on.
    onClosed: {
        if (returnFocus)
            returnFocus.forceActiveFocus();
        returnFocus = null;
        settings.closeSheet();
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent.height; to: sheet.parent.height - sheet.height; duration: 220; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.parent.height; duration: 160; easing.type: Easing.InCubic }
    }

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.6)
    }

    background: Rectangle {
        color: Theme.panel
        radius: 20
        // Only the top corners are round: the bottom ones lie below the window's edge.
        height: parent.height + radius

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            width: 44
            height: 4
            radius: 2
            color: Theme.divider
        }
    }

    component Caption: Text {
        color: Theme.muted
        font.pixelSize: Theme.type.small
        font.weight: Font.DemiBold
        font.letterSpacing: 0.4
        topPadding: Theme.space.medium
    }

    // Built at once on purpose: the sheet's own content, which no style replaces.
    contentItem: Flickable { // qmllint disable deferred-property-id
        id: scroller

        // Arrow keys stay inside the sheet.
        TvFocus.group: true

        objectName: "playerSettingsSheet"
        clip: true
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds

        Keys.onPressed: event => {
            if (TvFocus.isBackKey(event.key)) {
                event.accepted = true;
                if (!event.isAutoRepeat)
                    sheet.close();
                return;
            }
            event.accepted = TvFocus.arrowKey(scroller, event.key);
        }

        TvFocusReveal {
            flickable: scroller
            margin: 16
            enabled: sheet.opened
        }

        Column {
            id: column
            x: 28
            y: 28
            width: scroller.width - 56
            spacing: Theme.space.compact

            Text {
                text: "Player Settings"
                color: Theme.text
                font.pixelSize: Theme.type.title
                font.bold: true
            }

            Caption {
                text: "Aspect Ratio"
            }

            Flow {
                id: fitChips
                objectName: "fitChips"
                width: parent.width
                spacing: Theme.space.compact

                function focusSelected() {
                    for (let i = 0; i < fitRepeater.count; ++i) {
                        const chip = fitRepeater.itemAt(i) as TvChoiceChip;
                        if (chip && chip.selected)
                            chip.forceActiveFocus();
                    }
                }

                Repeater {
                    id: fitRepeater
                    model: sheet.settings.fitChoices
                    delegate: TvChoiceChip {
                        required property var modelData
                        objectName: "fit " + modelData.label
                        label: modelData.label
                        selected: sheet.settings.videoFit === modelData.value
                        onSelect: sheet.settings.chooseFit(modelData.value)
                    }
                }
            }

            Item {
                width: parent.width
                height: 52

                TvIcon {
                    id: volumeIcon
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    icon: sheet.settings.volumeLevel === 0 ? "volume_off" : "volume_up"
                    size: 22
                    color: Theme.muted
                }

                Text {
                    anchors.left: volumeIcon.right
                    anchors.leftMargin: Theme.space.medium
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Volume"
                    color: Theme.text
                    font.pixelSize: Theme.type.bodyLarge
                    font.weight: Font.Medium
                }

                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter

                    TvIconButton {
                        objectName: "volumeDown"
                        iconName: "volume_down"
                        tooltip: "Volume down"
                        onClicked: sheet.settings.volumeDown()
                    }

                    Text {
                        objectName: "volumeText"
                        width: 48
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.settings.volumeText
                        color: Theme.text
                        font.pixelSize: Theme.type.body
                        font.bold: true
                    }

                    TvIconButton {
                        objectName: "volumeUp"
                        iconName: "volume_up"
                        tooltip: "Volume up"
                        onClicked: sheet.settings.volumeUp()
                    }
                }
            }

            Slider {
                id: volumeSlider
                objectName: "volumeSlider"
                width: parent.width
                from: 0
                to: 100
                value: sheet.settings.volumeLevel
                // Remote users change the volume with the two buttons.
                focusPolicy: Qt.NoFocus
                onMoved: sheet.settings.chooseVolume(value)

                background: Rectangle {
                    x: volumeSlider.leftPadding
                    y: volumeSlider.topPadding + volumeSlider.availableHeight / 2 - height / 2
                    width: volumeSlider.availableWidth
                    height: 4
                    radius: 2
                    color: Theme.raised

                    Rectangle {
                        width: volumeSlider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.accent
                    }
                }

                handle: Rectangle {
                    x: volumeSlider.leftPadding + volumeSlider.visualPosition * (volumeSlider.availableWidth - width)
                    y: volumeSlider.topPadding + volumeSlider.availableHeight / 2 - height / 2
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
            }

            Caption {
                text: "Playback Speed"
            }

            Flow {
                objectName: "speedChips"
                width: parent.width
                spacing: Theme.space.compact

                Repeater {
                    model: sheet.settings.speedChoices
                    delegate: TvChoiceChip {
                        required property var modelData
                        objectName: "speed " + modelData.label
                        label: modelData.label
                        selected: sheet.settings.playbackSpeed === modelData.value
                        onSelect: sheet.settings.chooseSpeed(modelData.value)
                    }
                }
            }

            Caption {
                text: "Audio Track"
            }

            Text {
                objectName: "noAudioTracks"
                visible: sheet.settings.audioEntries.length === 0
                text: "No additional audio tracks available"
                color: Theme.muted
                font.pixelSize: Theme.type.body
            }

            // A list of another length brings a new control instead of changing this one.
            Repeater {
                model: sheet.settings.audioEntries.length > 0 ? [sheet.settings.audioIdentity] : []
                delegate: TvDropDown {
                    id: audio
                    required property string modelData
                    objectName: modelData
                    width: column.width
                    model: sheet.settings.audioEntries
                    currentIndex: sheet.settings.audioIndex
                    onActivated: entry => sheet.settings.chooseAudioTrack(entry)

                    Connections {
                        target: sheet.settings
                        function onAudioTracksChanged() {
                            audio.currentIndex = sheet.settings.audioIndex;
                        }
                    }
                }
            }

            Caption {
                text: "Subtitles"
            }

            Repeater {
                model: [sheet.settings.subtitleIdentity]
                delegate: TvDropDown {
                    id: subtitles
                    required property string modelData
                    objectName: modelData
                    width: column.width
                    model: sheet.settings.subtitleEntries
                    currentIndex: sheet.settings.subtitleIndex
                    onActivated: entry => sheet.settings.chooseSubtitleTrack(entry)

                    Connections {
                        target: sheet.settings
                        function onSubtitleTracksChanged() {
                            subtitles.currentIndex = sheet.settings.subtitleIndex;
                        }
                    }
                }
            }

            TvFocusable {
                objectName: "restartRow"
                width: parent.width
                height: 50
                borderRadius: 10
                visible: sheet.screen.playback.hasActiveResumeKey
                onSelect: sheet.settings.restartFromBeginning()

                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: Theme.raised

                    TvIcon {
                        id: restartIcon
                        anchors.left: parent.left
                        anchors.leftMargin: Theme.space.cozy
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "restart_alt"
                        size: 22
                        color: Theme.text
                    }

                    Text {
                        anchors.left: restartIcon.right
                        anchors.leftMargin: Theme.space.medium
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Start this title from the beginning"
                        color: Theme.text
                        font.pixelSize: Theme.type.bodyLarge
                        font.weight: Font.Medium
                    }
                }
            }

            Text {
                objectName: "tracksHint"
                width: parent.width
                topPadding: Theme.space.small
                text: "Audio tracks and subtitles appear when the stream provides them."
                color: Theme.muted
                opacity: 0.8
                font.pixelSize: Theme.type.footnote
                wrapMode: Text.Wrap
            }
        }
    }
}
