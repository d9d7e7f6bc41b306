pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The channels of the selected category: the count and the refresh action, a search field,
// and the rows. The list owns the focus as a whole; moving its highlight zaps. It keeps the
// highlighted row in sight, shows it when it takes the focus, and starts a new category at the
// top.
FocusScope {
    id: root

    required property ChannelCatalogue catalogue
    required property PlaybackController playback
    required property ChannelNavigation nav

    function focusList() {
        list.forceActiveFocus();
        list.positionViewAtIndex(root.catalogue.focusedChannelIndex, ListView.Contain);
    }

    function focusSearch() {
        search.forceActiveFocus();
    }

    Connections {
        target: root.catalogue
        function onFocusedChannelIndexChanged() {
            list.positionViewAtIndex(root.catalogue.focusedChannelIndex, ListView.Contain);
        }
        function onGroupSelected() {
            list.positionViewAtBeginning();
        }
    }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.space.medium
        anchors.leftMargin: Theme.space.cozy
        anchors.rightMargin: Theme.space.small
        height: 46

        TvSectionTitle {
            objectName: "channelCount"
            anchors.left: parent.left
            anchors.right: refresh.left
            anchors.verticalCenter: parent.verticalCenter
            bottomPadding: 0
            title: root.catalogue.visibleChannels.count + " channels"
        }

        RefreshAction {
            id: refresh
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            tooltip: "Refresh playlist"
            refreshing: root.catalogue.refreshing
            onRefresh: root.catalogue.refresh()
        }
    }

    TvSearchField {
        id: search
        objectName: "Channel search"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.leftMargin: Theme.space.medium
        anchors.rightMargin: Theme.space.medium
        hint: "Search channels"
        onTextChanged: root.catalogue.setChannelSearchText(text)
        onFocusNext: root.focusList()
    }

    ListView {
        id: list
        objectName: "Channel list"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: Theme.space.small
        anchors.leftMargin: Theme.space.small
        anchors.rightMargin: Theme.space.small
        focus: true
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: false
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: root.nav.channelRenderAhead
        model: root.catalogue.visibleChannels

        Keys.onPressed: event => event.accepted = root.nav.handleChannelListFocusKey(event.key, event.isAutoRepeat)

        delegate: TvChannelRow {
            id: row

            required property int index
            required name
            required property string url
            required property int entry
            required number
            required property string logo
            required property string programmeTitle

            width: ListView.view.width
            height: root.nav.rowHeight
            detail: programmeTitle
            // The entry that plays, not every one that shares its stream URL.
            isPlaying: root.playback.currentEntry >= 0 ? entry === root.playback.currentEntry
                                                        : url === root.playback.currentChannelUrl
            isFocused: index === root.catalogue.focusedChannelIndex && list.activeFocus
            onTap: {
                list.forceActiveFocus();
                root.nav.activateChannelRow(index);
            }

            MediaArt {
                logoUrl: row.logo
                size: 38
            }
        }

        Text {
            objectName: "noChannels"
            anchors.centerIn: parent
            visible: list.count === 0
            text: "No channels found"
            color: Theme.muted
            font.pixelSize: Theme.type.bodyLarge
        }
    }
}
