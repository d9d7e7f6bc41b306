pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// What a channels screen shows, over its C++ state. Live channels: navigation rail, categories,
// channel list and preview side by side from 850 px on, stacked below that (without the rail).
// Movies and series: rail, categories and a poster grid. Before the playlist is there, a
// loading view; when it cannot be loaded, an error view. Keys go to the state's navigation.
FocusScope {
    id: root

    required property ChannelsScreen screen
    readonly property ChannelCatalogue catalogue: screen.catalogue
    readonly property ChannelNavigation nav: screen.navigation
    readonly property bool vod: screen.vodSection
    readonly property bool wide: width >= nav.wideLayoutWidth
    readonly property bool showsLoading: catalogue.loadingChannels && !catalogue.hasChannels
    readonly property bool showsError: !showsLoading && catalogue.hasLoadError && !catalogue.hasChannels
    readonly property bool showsCatalogue: !showsLoading && !showsError

    // The screen's one video output; the preview and the fullscreen player show it in turn.
    VideoOutput {
        id: videoController
        player: root.screen.player
        fit: root.screen.settings.videoFit
    }
    Binding {
        target: root.screen
        property: "videoController"
        value: videoController
    }
    // The screen hears from the page route that shows it and opens what follows on top of it.
    Binding {
        target: root.screen
        property: "route"
        value: root.PageRoute.route
    }

    // The focus moves between the panes where the keys ask for it.
    Connections {
        target: root.nav
        function onFocusRequested(pane) {
            switch (pane) {
            case ChannelNavigation.Categories:
                categories.focusList();
                break;
            case ChannelNavigation.CategorySearch:
                categories.focusSearch();
                break;
            case ChannelNavigation.ChannelList:
                channels.focusList();
                break;
            case ChannelNavigation.ChannelSearch:
                channels.focusSearch();
                break;
            case ChannelNavigation.Content:
                root.moveFocusToContent();
                break;
            }
        }
    }

    // The channel list, or the poster grid's remembered tile.
    function moveFocusToContent() {
        if (root.vod)
            library.focusTile();
        else
            channels.focusList();
    }

    // Keys that the focused control leaves: the screen's own, then focus movement, then Back.
    Keys.onPressed: event => {
        if (root.screen.handleGuideKey(event.key, event.isAutoRepeat) || root.screen.handleNumberKey(event.key, event.isAutoRepeat)
                || root.nav.handleScreenKey(event.key, event.isAutoRepeat)
                || TvFocus.arrowKey(root, event.key)) {
            event.accepted = true;
        } else if (TvFocus.isBackKey(event.key) && !event.isAutoRepeat && Navigator.depth > 1) {
            event.accepted = true;
            Navigator.pop();
        }
    }

    onShowsCatalogueChanged: {
        if (showsCatalogue)
            moveFocusToContent();
    }

    Component.onCompleted: {
        forceActiveFocus();
        if (showsCatalogue)
            moveFocusToContent();
    }

    // When another screen has covered this one, the focus goes back where it was, else to the
    // content.
    TvFocusKeeper {
        screen: root
        onUnplaced: {
            // The screen takes the keys even when it has nothing focusable yet.
            root.forceActiveFocus();
            if (root.showsCatalogue)
                root.moveFocusToContent();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    // --- Loading and error -------------------------------------------------------------------

    Item {
        id: loadingView
        objectName: "loadingView"
        anchors.fill: parent
        visible: root.showsLoading

        ChannelsTopBar {
            anchors.left: parent.left
            anchors.right: parent.right
            title: root.nav.screenTitle
        }

        Column {
            anchors.centerIn: parent
            spacing: Theme.space.relaxed

            TvSpinner {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 48
            }

            Text {
                objectName: "loadProgressText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.catalogue.loadProgressText
                color: Theme.muted
                font.pixelSize: Theme.type.subtitle
            }
        }
    }

    Item {
        id: errorView
        objectName: "errorView"
        anchors.fill: parent
        visible: root.showsError
        onVisibleChanged: {
            if (visible)
                tryAgain.forceActiveFocus();
        }

        ChannelsTopBar {
            anchors.left: parent.left
            anchors.right: parent.right
            title: root.nav.screenTitle
        }

        Column {
            anchors.centerIn: parent
            width: Math.min(parent.width - 64, 560)
            spacing: Theme.space.regular

            TvIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                icon: "error_outline"
                size: 56
                color: Theme.error
            }

            Text {
                objectName: "loadErrorText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.catalogue.loadError
                color: Theme.text
                font.pixelSize: Theme.type.lead
            }

            TvButton {
                id: tryAgain
                objectName: "tryAgainButton"
                anchors.horizontalCenter: parent.horizontalCenter
                primary: true
                icon: "refresh"
                label: "Try Again"
                onPressed: root.catalogue.refresh()
            }
        }
    }

    // --- The catalogue -------------------------------------------------------------------------

    Item {
        id: catalogueView
        objectName: "catalogueView"
        anchors.fill: parent
        visible: root.showsCatalogue

        readonly property bool stacked: !root.vod && !root.wide
        readonly property real railWidth: rail.visible ? rail.width : 0
        readonly property real categoriesWidth: 216

        TvNavRail {
            id: rail
            objectName: "navRail"
            width: 86
            height: parent.height
            visible: !catalogueView.stacked
            selected: root.nav.currentEntry
            onSelect: entry => root.screen.select(entry)
        }

        Rectangle {
            objectName: "categoriesBackground"
            x: categories.x
            y: categories.y
            width: categories.width
            height: categories.height
            color: Theme.sidePanel
        }

        CategoriesPane {
            id: categories
            x: catalogueView.railWidth
            width: catalogueView.stacked ? parent.width : catalogueView.categoriesWidth
            height: catalogueView.stacked ? 190 : parent.height
            catalogue: root.catalogue
            nav: root.nav
        }

        ChannelListPane {
            id: channels
            readonly property real shareWidth: (parent.width - categories.x - categories.width) / 9

            visible: !root.vod
            focus: !root.vod
            x: catalogueView.stacked ? 0 : categories.x + categories.width
            y: catalogueView.stacked ? categories.height : 0
            width: catalogueView.stacked ? parent.width : shareWidth * 4
            height: catalogueView.stacked ? parent.height - categories.height - preview.height : parent.height
            catalogue: root.catalogue
            playback: root.screen.playback
            nav: root.nav
        }

        PreviewPane {
            id: preview
            visible: !root.vod
            x: catalogueView.stacked ? 0 : channels.x + channels.width
            y: catalogueView.stacked ? parent.height - height : 0
            width: catalogueView.stacked ? parent.width : parent.width - x
            height: catalogueView.stacked ? 250 : parent.height
            compact: catalogueView.stacked
            screen: root.screen
        }

        PosterLibrary {
            id: library
            visible: root.vod
            x: categories.x + categories.width
            width: parent.width - x
            height: parent.height
            screen: root.screen
        }
    }

    GuideGridView {
        anchors.fill: parent
        grid: root.screen.guideGrid
        active: !root.screen.playback.fullscreenOpen
    }

    PlayerSettingsSheet {
        screen: root.screen
    }

    // A channel number typed with the remote, over the screen's top right.
    ChannelNumberBadge {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: Theme.space.section
        entry: root.screen.numberEntry
    }
}
