pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The guide grid over a screen: the focused programme's details, a ruler of half hours, and a
// row per channel with its programmes as cells as long as they last; the "now" line across the
// rows, past programmes dimmed, the focused cell white. Shown while the grid is open; it takes
// the focus then and gives it back where it was when the grid closes. The rows are a ListView
// over the grid's model, so only the rows in sight (and a few more) exist and ask for their
// programmes.
FocusScope {
    id: root

    required property GuideGrid grid
    // Whether the grid opens here: a screen covered by another leaves it to that one.
    property bool active: true
    // The width of the column of channel names.
    property real channelWidth: 240

    readonly property real minuteWidth: (width - channelWidth - 24) / grid.spanMinutes
    // Where the focus was when the grid opened.
    property Item returnFocus: null

    visible: grid.open && active

    Connections {
        target: root.grid
        enabled: root.active
        function onOpenChanged() {
            if (root.grid.open) {
                root.returnFocus = root.Window.activeFocusItem;
                rows.forceActiveFocus();
                rows.positionViewAtIndex(root.grid.focusedRow, ListView.Center);
            } else if (root.returnFocus) {
                root.returnFocus.forceActiveFocus();
                root.returnFocus = null;
            }
        }
        function onFocusChanged() {
            rows.positionViewAtIndex(root.grid.focusedRow, ListView.Contain);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground

        // The screen beneath takes no clicks while the grid covers it.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }

    // --- The focused programme -------------------------------------------------------------------

    Column {
        id: details
        objectName: "guideDetails"
        x: 24
        y: 18
        width: parent.width - 48
        height: 128
        spacing: Theme.space.tight

        Text {
            objectName: "guideChannelName"
            width: parent.width
            text: root.grid.focusedChannelName
            color: Theme.muted
            font.pixelSize: Theme.type.body
            elide: Text.ElideRight
        }

        Text {
            objectName: "guideTitle"
            width: parent.width
            text: root.grid.focusedTitle
            color: Theme.text
            font.pixelSize: Theme.type.headline
            font.bold: true
            elide: Text.ElideRight
        }

        Row {
            spacing: Theme.space.medium

            Text {
                objectName: "guideTimes"
                text: root.grid.focusedTimes
                color: Theme.accent
                font.pixelSize: Theme.type.body
            }

            Row {
                objectName: "guideCatchupHint"
                visible: root.grid.focusedCatchup
                spacing: Theme.space.tight

                TvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "history"
                    size: 16
                    color: Theme.accent
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Select to watch from the start"
                    color: Theme.muted
                    font.pixelSize: Theme.type.body
                }
            }
        }

        Text {
            objectName: "guideDescription"
            width: parent.width
            text: root.grid.focusedDescription
            color: Theme.muted
            font.pixelSize: Theme.type.body
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    // --- Ruler --------------------------------------------------------------------------------

    Item {
        id: ruler
        x: 12
        anchors.top: details.bottom
        width: parent.width - 24
        height: 32

        Repeater {
            model: root.grid.halfHours

            Text {
                required property int index
                required property string modelData

                x: root.channelWidth + index * 30 * root.minuteWidth + 6
                height: ruler.height
                verticalAlignment: Text.AlignVCenter
                text: modelData
                color: Theme.muted
                font.pixelSize: Theme.type.small
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.divider
        }
    }

    // --- Rows ---------------------------------------------------------------------------------

    ListView {
        id: rows
        objectName: "guideRows"
        x: 12
        anchors.top: ruler.bottom
        anchors.bottom: parent.bottom
        width: parent.width - 24
        clip: true
        focus: true
        // A focus holder: controls that take the focus when they appear leave it here.
        activeFocusOnTab: true
        keyNavigationEnabled: false
        boundsBehavior: Flickable.StopAtBounds
        model: root.grid

        Keys.onPressed: event => event.accepted = root.grid.handleKey(event.key, event.isAutoRepeat)

        delegate: Item {
            id: row
            objectName: "guideRow"

            required property int index
            required property string name
            required property string number
            required property string logo
            required property var programmes

            width: ListView.view.width
            height: 58

            Row {
                width: root.channelWidth
                height: parent.height
                spacing: Theme.space.compact
                leftPadding: Theme.space.compact

                Text {
                    width: 34
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.number
                    color: Theme.muted
                    font.pixelSize: Theme.type.small
                }

                MediaArt {
                    anchors.verticalCenter: parent.verticalCenter
                    logoUrl: row.logo
                    size: 34
                }

                Text {
                    objectName: "guideRowName"
                    width: root.channelWidth - 34 - 34 - 40
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                    color: row.index === root.grid.focusedRow ? Theme.text : Theme.muted
                    font.pixelSize: Theme.type.bodyLarge
                    font.bold: row.index === root.grid.focusedRow
                    elide: Text.ElideRight
                }
            }

            Repeater {
                model: row.programmes

                Rectangle {
                    id: cell
                    objectName: "guideCell"

                    required property var modelData
                    readonly property string title: modelData.title
                    readonly property bool focused: row.index === root.grid.focusedRow
                        && modelData.start === root.grid.focusedProgramme
                    readonly property bool past: modelData.stop <= root.grid.nowMinutes
                    // Over, and still in the channel's archive: Select plays it from its start.
                    readonly property bool catchup: modelData.catchup === true

                    x: root.channelWidth + modelData.offset * root.minuteWidth
                    y: 3
                    width: Math.max(2, modelData.length * root.minuteWidth - 3)
                    height: row.height - 6
                    radius: 6
                    color: focused ? "white" : Theme.raised
                    opacity: past && !focused ? 0.45 : 1

                    TvIcon {
                        id: catchupIcon
                        objectName: "guideCellCatchup"
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: cell.catchup && cell.width > 40
                        icon: "history"
                        size: 16
                        color: cell.focused ? Theme.focusedText : Theme.accent
                    }

                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: catchupIcon.visible ? catchupIcon.x + catchupIcon.width + Theme.space.snug : Theme.space.compact
                        anchors.rightMargin: Theme.space.snug
                        verticalAlignment: Text.AlignVCenter
                        text: cell.title
                        color: cell.focused ? Theme.focusedText : Theme.text
                        font.pixelSize: Theme.type.body
                        elide: Text.ElideRight
                    }

                    TapHandler {
                        gesturePolicy: TapHandler.WithinBounds
                        onSingleTapped: root.grid.activateCell(row.index, cell.modelData.start, false)
                        onDoubleTapped: root.grid.activateCell(row.index, cell.modelData.start, true)
                    }
                }
            }
        }
    }

    // The "now" line, across the rows in sight.
    Rectangle {
        objectName: "guideNowLine"
        x: rows.x + root.channelWidth + root.grid.nowMinutes * root.minuteWidth - 1
        y: rows.y
        z: 2
        width: 2
        height: rows.height
        color: Theme.error
        visible: root.grid.nowMinutes >= 0 && root.grid.nowMinutes <= root.grid.spanMinutes
    }
}
