import QtQuick
import Zentavo.Core
import Zentavo.Guide
import Zentavo.Ui

// What is on a channel now (start – end, title, how far it has got) and next (start, title),
// for under the channel's name. Takes no room for a channel without guide data.
Column {
    id: root

    required property ProgrammeNowNext nowNext
    property color textColor: Theme.text
    property color mutedColor: Theme.muted
    property color trackColor: Qt.rgba(1, 1, 1, 0.16)
    // The titles' size, and that of the times beside them (a type step smaller).
    property real fontSize: Theme.type.body
    property real timesFontSize: Theme.type.small

    visible: nowNext.hasNow || nowNext.hasNext
    spacing: Theme.space.line

    Row {
        width: parent.width
        spacing: Theme.space.small
        visible: root.nowNext.hasNow

        Text {
            id: nowTimes
            objectName: "nowTimes"
            anchors.baseline: nowTitle.baseline
            text: root.nowNext.nowTimes
            color: root.mutedColor
            font.pixelSize: root.timesFontSize
        }

        Text {
            id: nowTitle
            objectName: "nowTitle"
            width: parent.width - nowTimes.width - parent.spacing
            text: root.nowNext.nowTitle
            color: root.textColor
            font.pixelSize: root.fontSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Rectangle {
        objectName: "nowProgress"
        width: parent.width
        height: 3
        radius: 1.5
        color: root.trackColor
        visible: root.nowNext.hasNow

        Rectangle {
            objectName: "nowProgressDone"
            width: parent.width * root.nowNext.nowProgress
            height: parent.height
            radius: parent.radius
            color: Theme.accent
        }
    }

    Row {
        width: parent.width
        spacing: Theme.space.small
        visible: root.nowNext.hasNext

        Text {
            id: nextStart
            objectName: "nextStart"
            anchors.baseline: nextTitle.baseline
            text: "Next " + root.nowNext.nextStart
            color: root.mutedColor
            font.pixelSize: root.timesFontSize
        }

        Text {
            id: nextTitle
            objectName: "nextTitle"
            width: parent.width - nextStart.width - parent.spacing
            text: root.nowNext.nextTitle
            color: root.mutedColor
            font.pixelSize: root.fontSize
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
