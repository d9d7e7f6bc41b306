import QtQuick
import Zentavo.Ui

// A focusable poster of the movie and series grid; the grid remembers which one had the focus.
TvFocusable {
    id: root

    property string title
    property string imageUrl
    property bool isSeries: false

    objectName: "VOD item"
    borderRadius: 10
    focusScale: 1.05

    TvPosterTile {
        anchors.fill: parent
        title: root.title
        imageUrl: root.imageUrl
        isSeries: root.isSeries
    }
}
