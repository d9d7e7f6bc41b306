pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The list of the fullscreen player's channels, to jump to one. Opens with the playing channel
// marked, focused and at the top; rows are 56 px and built only as they scroll into view, so a
// list of tens of thousands opens at once. Select or Enter (or a click) choose a row; Back,
// Escape or a click outside leave without a choice.
Popup {
    id: dialog

    required property ChannelListModel channels
    property string currentUrl
    property int currentEntry: -1 // the list position of what plays; -1: by URL
    // Where the playing channel stands (0 when it is not listed); fixed when the dialog opens.
    property int _startIndex: 0
    readonly property real rowHeight: 56

    // Reported once per opening: the chosen row, or -1.
    signal finished(int row)

    property int _chosen: -1

    function choose(row: int) {
        _chosen = row;
        close();
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    padding: 0
    width: 520
    height: 560
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    closePolicy: Popup.CloseOnPressOutside

    onAboutToShow: {
        _chosen = -1;
        _startIndex = Math.max(0, channels.rowOfEntry(currentEntry, currentUrl));
        list.currentIndex = _startIndex;
        list.positionViewAtIndex(_startIndex, ListView.Beginning);
        list.forceActiveFocus();
    }
    onClosed: finished(_chosen)

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.panel
        radius: 16
    }

    // Built at once on purpose: the dialog's own content, which no style replaces.
    contentItem: Item { // qmllint disable deferred-property-id
        // Arrow keys stay inside the dialog.
        TvFocus.group: true

        Text {
            id: heading
            x: 24
            y: 20
            text: "CHANNELS"
            color: "white"
            font.pixelSize: Theme.type.heading
            font.bold: true
        }

        ListView {
            id: list
            objectName: "pickerList"
            anchors.top: heading.bottom
            anchors.topMargin: Theme.space.cozy
            anchors.bottom: footer.top
            anchors.bottomMargin: Theme.space.medium
            width: parent.width
            clip: true
            model: dialog.channels
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            highlightFollowsCurrentItem: false
            Accessible.name: "Channels"

            function step(by: int) {
                currentIndex = Math.max(0, Math.min(count - 1, currentIndex + by));
                positionViewAtIndex(currentIndex, ListView.Contain);
            }

            Keys.onPressed: event => {
                event.accepted = true;
                if (event.key === Qt.Key_Up)
                    step(-1);
                else if (event.key === Qt.Key_Down)
                    step(1);
                else if (!event.isAutoRepeat && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                                 || event.key === Qt.Key_Select))
                    dialog.choose(currentIndex);
                else if (!event.isAutoRepeat && TvFocus.isBackKey(event.key))
                    dialog.close();
            }

            delegate: Rectangle {
                id: row

                required property int index
                required property string name
                required property string url
                required property int entry
                required property string number
                readonly property bool playing: dialog.currentEntry >= 0 ? entry === dialog.currentEntry
                                                                          : url === dialog.currentUrl
                readonly property bool focused: ListView.isCurrentItem && list.activeFocus

                width: ListView.view.width
                height: dialog.rowHeight
                color: focused ? Qt.rgba(0x2E / 255, 0x8B / 255, 1, 0.45) : playing ? Theme.raised : "transparent"
                objectName: "pickerRow" + index

                Text {
                    id: numberText
                    objectName: "pickerNumber"
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.space.xlarge
                    anchors.verticalCenter: parent.verticalCenter
                    width: 48
                    text: row.number
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.pixelSize: Theme.type.body
                }

                Text {
                    anchors.left: numberText.right
                    anchors.right: mark.visible ? mark.left : parent.right
                    anchors.rightMargin: Theme.space.regular
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                    color: "white"
                    font.pixelSize: Theme.type.subtitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                TvIcon {
                    id: mark
                    objectName: "playingMark"
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.space.large
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.playing
                    icon: "equalizer"
                    size: 22
                    color: Theme.accent
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: dialog.choose(row.index)
                }
            }
        }

        Text {
            id: footer
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.space.relaxed
            x: 24
            text: "Select a channel \u2022 Back to return"
            color: Theme.muted
            font.pixelSize: Theme.type.small
        }
    }
}
