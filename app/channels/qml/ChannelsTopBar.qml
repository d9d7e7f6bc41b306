import QtQuick
import Zentavo.Core
import Zentavo.Ui

// The bar above the loading and error views: back to the previous screen, and the title.
Rectangle {
    id: root

    property string title

    implicitHeight: 64
    color: Theme.topBar

    TvIconButton {
        id: back
        objectName: "backButton"
        anchors.left: parent.left
        anchors.leftMargin: Theme.space.medium
        anchors.verticalCenter: parent.verticalCenter
        iconName: "arrow_back"
        tooltip: "Back"
        onClicked: Navigator.pop()
    }

    Text {
        anchors.left: back.right
        anchors.right: parent.right
        anchors.leftMargin: Theme.space.medium
        anchors.rightMargin: Theme.space.xlarge
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        color: Theme.text
        font.pixelSize: Theme.type.title
        font.bold: true
        elide: Text.ElideRight
    }
}
