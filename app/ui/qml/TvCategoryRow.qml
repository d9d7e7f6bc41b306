import QtQuick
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
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 10
        color: root.isFocused ? "white" : root.isSelected ? TvPalette.accentSoft : "transparent"
    }

    Text {
        objectName: "rowName"
        anchors.left: parent.left
        anchors.right: countText.left
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.name
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pointSize: TvPalette.points(14.5)
        font.weight: root.isFocused || root.isSelected ? Font.Bold : Font.Medium
        color: root.isFocused ? TvPalette.focusedText : root.isSelected ? TvPalette.text : TvPalette.muted
    }

    Text {
        id: countText
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.count
        font.pointSize: TvPalette.points(12.5)
        color: root.isFocused ? TvPalette.focusedSubtle : TvPalette.muted
    }

    TapHandler {
        onTapped: root.tap()
    }
}
