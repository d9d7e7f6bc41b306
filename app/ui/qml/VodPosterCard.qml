import QtQuick
import Zentavo.Ui

// A focusable poster of the movie and series grid. It reports its focus so that the grid can
// return the focus to the card that last had it, and reports when it goes away.
TvFocusable {
    id: root

    property string title
    property string imageUrl
    property bool isSeries: false

    signal cardFocused(Item card)
    signal cardReleased(Item card)

    objectName: "VOD item"
    borderRadius: 10
    focusScale: 1.05
    onFocusChange: hasFocus => {
        if (hasFocus)
            root.cardFocused(root);
    }
    Component.onDestruction: cardReleased(root)

    TvPosterTile {
        anchors.fill: parent
        title: root.title
        imageUrl: root.imageUrl
        isSeries: root.isSeries
    }
}
