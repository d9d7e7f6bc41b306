import QtQuick
import Zentavo.Ui

// Reloads the playlist: a small spinner while a download runs, a refresh button otherwise.
Item {
    id: root

    property bool refreshing: false
    property string tooltip

    signal refresh

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    TvSpinner {
        objectName: "refreshSpinner"
        anchors.centerIn: parent
        size: 22
        visible: root.refreshing
    }

    TvIconButton {
        id: button
        objectName: "refreshButton"
        anchors.centerIn: parent
        iconName: "refresh"
        iconSize: 22
        tooltip: root.tooltip
        visible: !root.refreshing
        onClicked: root.refresh()
    }
}
