import QtQuick
import Zentavo.Core
import Zentavo.Ui

// One row of the category list: the name and its entry count. The list owns the focus.
Item {
    id: root

    property string name
    property int count
    property bool isSelected: false
    property bool isFocused: false

    signal tap

    implicitHeight: 58

    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        anchors.topMargin: Theme.space.tiny
        anchors.bottomMargin: Theme.space.tiny
        radius: 10
        color: root.isFocused ? "white" : root.isSelected ? Theme.accentSoft : "transparent"
    }

    Text {
        objectName: "rowName"
        anchors.left: parent.left
        anchors.right: countText.left
        anchors.leftMargin: Theme.space.medium
        anchors.rightMargin: Theme.space.small
        anchors.verticalCenter: parent.verticalCenter
        text: root.name
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pointSize: Theme.points(Theme.type.listItem)
        font.weight: root.isFocused || root.isSelected ? Font.Bold : Font.Medium
        color: root.isFocused ? Theme.focusedText : root.isSelected ? Theme.text : Theme.muted
    }

    Text {
        id: countText
        anchors.right: parent.right
        anchors.rightMargin: Theme.space.medium
        anchors.verticalCenter: parent.verticalCenter
        text: root.count
        font.pointSize: Theme.points(Theme.type.tileTitle)
        color: root.isFocused ? Theme.focusedSubtle : Theme.muted
    }

    TapHandler {
        onTapped: root.tap()
    }
}
