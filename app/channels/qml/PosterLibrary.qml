pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The movies or series of the selected category as a grid of posters. The tiles take the focus
// themselves; the grid remembers the last focused one as its current index, and a new category
// starts at its first tile, at the top.
FocusScope {
    id: root

    required property ChannelsScreen screen
    readonly property ChannelCatalogue catalogue: screen.catalogue
    readonly property ChannelNavigation nav: screen.navigation
    readonly property bool isSeries: screen.contentType === 3 // the series section

    // The remembered tile takes the focus; one that went away leaves it to the first.
    function focusTile() {
        grid.forceLayout(); // the tiles of a category just selected exist from here on
        if (grid.currentIndex < 0 || grid.currentIndex >= grid.count)
            grid.currentIndex = 0;
        if (grid.currentItem)
            grid.currentItem.forceActiveFocus();
    }

    Connections {
        target: root.catalogue
        function onGroupSelected() {
            grid.currentIndex = 0;
            grid.positionViewAtBeginning();
        }
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.space.relaxed
        anchors.leftMargin: Theme.space.large
        anchors.rightMargin: Theme.space.large
        height: 64

        Column {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space.tiny

            Text {
                objectName: "libraryTitle"
                text: root.nav.currentSection
                color: Theme.text
                font.pixelSize: Theme.type.pageTitle
                font.bold: true
            }

            Text {
                objectName: "libraryCount"
                text: root.catalogue.visibleChannels.count + " titles"
                color: Theme.muted
                font.pixelSize: Theme.type.body
            }
        }

        RefreshAction {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            tooltip: "Refresh library"
            refreshing: root.catalogue.refreshing
            onRefresh: root.catalogue.refresh()
        }
    }

    GridView {
        id: grid

        // Tiles at most 150 wide, 14 apart across and 16 down, width to height 0.62.
        readonly property real gapAcross: Theme.space.cozy
        readonly property real gapDown: Theme.space.regular
        readonly property real usableWidth: width - leftMargin - rightMargin
        // Every cell carries its gap on the right; the last one falls into the right margin.
        readonly property int columns: Math.max(1, Math.ceil(usableWidth / (150 + gapAcross)))
        readonly property real tileWidth: Math.floor(usableWidth / columns) - gapAcross

        objectName: "VOD grid"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: Theme.space.snug
        // Room for the focused tile to grow without being cut.
        leftMargin: Theme.space.regular
        rightMargin: Theme.space.regular - gapAcross
        topMargin: Theme.space.compact
        bottomMargin: Theme.space.compact
        clip: true
        activeFocusOnTab: false
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 600
        cellWidth: tileWidth + gapAcross
        cellHeight: Math.round(tileWidth / 0.62) + gapDown
        model: root.catalogue.visibleChannels

        delegate: VodPosterCard {
            id: card

            required property int index
            required property string name
            required property string logo

            width: grid.tileWidth
            height: Math.round(grid.tileWidth / 0.62)
            title: name
            imageUrl: logo
            isSeries: root.isSeries
            autofocus: index === 0
            onSelect: root.nav.activateVodItem(index)
            onFocusChange: hasFocus => {
                if (!hasFocus)
                    return;
                grid.currentIndex = index;
                // In view with room for the grown tile and its border.
                TvFocus.reveal(grid, card, 14);
            }
        }

        Text {
            objectName: "noTitles"
            anchors.centerIn: parent
            visible: grid.count === 0
            text: root.isSeries ? "No series found in this playlist" : "No movies found in this playlist"
            color: Theme.muted
            font.pixelSize: Theme.type.subtitle
        }
    }
}
