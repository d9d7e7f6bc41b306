import QtQuick
import Zentavo.Core
import Zentavo.Device
import Zentavo.Ui

// The playlists screen of one section as the navigator shows it: the rail with the section,
// the title with its refresh button, and a progress indicator, the failure, the empty message
// with the dashboard's QR code, or the playlists; over the screen's C++ state.
FocusScope {
    id: root

    // A PlaylistContentType value: all, live, movies, series.
    property int contentType: 0
    readonly property PlaylistsScreen screen: playlists
    readonly property bool showsError: !playlists.loading && playlists.error !== ""
    readonly property bool showsEmpty: !playlists.loading && !showsError && playlists.playlists.length === 0
    readonly property bool showsList: !playlists.loading && !showsError && !showsEmpty

    // The list's first tile, where the focus goes first (null while no list is shown).
    property Item firstTile: null

    PlaylistsScreen {
        id: playlists
        contentType: root.contentType
        route: root.PageRoute.route
    }

    Keys.onPressed: event => {
        if (TvFocus.arrowKey(root, event.key)) {
            event.accepted = true;
        } else if (TvFocus.isBackKey(event.key) && !event.isAutoRepeat && Navigator.depth > 1) {
            event.accepted = true;
            Navigator.pop();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    TvNavRail {
        id: rail
        objectName: "navRail"
        height: parent.height
        selected: playlists.currentEntry
        onSelect: entry => playlists.select(entry)
    }

    Item {
        id: page
        x: rail.width
        width: parent.width - rail.width
        height: parent.height

        Text {
            id: title
            objectName: "playlistsTitle"
            x: 40
            y: 32
            width: refresh.x - x - 16
            text: playlists.title
            color: Theme.text
            font.pixelSize: Theme.type.screenTitle
            font.weight: Font.Black
            elide: Text.ElideRight
        }

        TvIconButton {
            id: refresh
            objectName: "refreshButton"
            anchors.right: parent.right
            anchors.rightMargin: Theme.space.page
            anchors.verticalCenter: title.verticalCenter
            iconName: "refresh"
            tooltip: "Refresh playlists"
            enabled: !playlists.loading
            onClicked: playlists.loadPlaylists()
        }

        Item {
            id: content
            anchors.top: title.bottom
            anchors.topMargin: Theme.space.xlarge
            anchors.bottom: parent.bottom
            width: parent.width

            TvSpinner {
                objectName: "playlistsSpinner"
                anchors.centerIn: parent
                size: 44
                visible: playlists.loading
            }

            // Only under pragma ComponentBehavior: Bound does qmllint follow this file's ids into a
            // component (the Loaders' below), and Qt 6.4's Loader refuses to create a bound
            // component: its unqualified check is off in them.
            // qmllint disable unqualified
            Loader {
                id: errorView
                objectName: "errorView"
                anchors.fill: parent
                active: root.showsError
                sourceComponent: MessageView {
                    heading: "Could not load your playlists"
                    body: playlists.error
                    buttonLabel: "Try Again"
                    buttonIcon: "refresh"
                    onPressed: playlists.loadPlaylists()

                    TvIcon {
                        objectName: "errorIcon"
                        icon: "cloud_off"
                        size: 50
                        color: Theme.muted
                    }
                }
            }

            Loader {
                id: emptyView
                objectName: "emptyView"
                anchors.fill: parent
                active: root.showsEmpty
                sourceComponent: MessageView {
                    heading: "No playlists yet"
                    body: "Scan the code with your phone to add your playlist. Then refresh this page."
                    buttonLabel: "Refresh"
                    buttonIcon: "refresh"
                    onPressed: playlists.loadPlaylists()

                    DashboardQrCode {
                        objectName: "dashboardQrCode"
                        visible: playlists.emptyViewDeviceId !== ""
                        width: visible ? 132 : 0
                        height: visible ? 132 : 0
                        deviceId: playlists.emptyViewDeviceId
                        size: 132
                    }
                    TvIcon {
                        objectName: "addPlaylistIcon"
                        visible: playlists.emptyViewDeviceId === ""
                        width: visible ? 58 : 0
                        height: visible ? 58 : 0
                        icon: "playlist_add"
                        size: 58
                        color: Theme.accent
                    }
                }
            }

            Loader {
                id: list
                objectName: "playlistList"
                anchors.fill: parent
                active: root.showsList
                sourceComponent: Flickable {
                    id: scroller

                    contentHeight: tileColumn.implicitHeight + 32
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true

                    Column {
                        id: tileColumn
                        x: 40
                        width: scroller.width - 80
                        spacing: Theme.space.compact

                        Repeater {
                            model: playlists.playlists

                            delegate: TvFocusable {
                                id: tile

                                required property var modelData
                                required property int index

                                objectName: "playlist " + index
                                width: tileColumn.width
                                height: 76
                                borderRadius: 14
                                autofocus: index === 0
                                Component.onCompleted: {
                                    if (index === 0)
                                        root.firstTile = tile;
                                }
                                onSelect: playlists.openPlaylist(index)
                                onFocusChange: focused => {
                                    if (focused)
                                        TvFocus.reveal(scroller, tile, 12);
                                }

                                Rectangle {
                                    anchors.fill: parent
                                    radius: 14
                                    color: Theme.panel

                                    TvIcon {
                                        id: playlistIcon
                                        anchors.left: parent.left
                                        anchors.leftMargin: Theme.space.large
                                        anchors.verticalCenter: parent.verticalCenter
                                        icon: "playlist_play"
                                        size: 30
                                        color: Theme.accent
                                    }

                                    Column {
                                        anchors.left: playlistIcon.right
                                        anchors.right: chevron.left
                                        anchors.leftMargin: Theme.space.regular
                                        anchors.rightMargin: Theme.space.regular
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: Theme.space.tight

                                        Text {
                                            objectName: "playlistName"
                                            width: parent.width
                                            text: tile.modelData.name
                                            color: Theme.text
                                            font.pixelSize: Theme.type.lead
                                            font.bold: true
                                            maximumLineCount: 1
                                            elide: Text.ElideRight
                                        }

                                        Text {
                                            objectName: "playlistSubtitle"
                                            width: parent.width
                                            text: tile.modelData.pinProtected ? "PIN protection enabled" : "Open playlist"
                                            color: Theme.muted
                                            font.pixelSize: Theme.type.small
                                            elide: Text.ElideRight
                                        }
                                    }

                                    TvIcon {
                                        id: chevron
                                        anchors.right: parent.right
                                        anchors.rightMargin: Theme.space.relaxed
                                        anchors.verticalCenter: parent.verticalCenter
                                        icon: "chevron_right"
                                        size: 26
                                        color: Theme.muted
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // qmllint enable unqualified
        }
    }

    // While a load runs nothing of the content can hold the focus: the rail's entry stands in
    // until the content is back.
    TvFocusKeeper {
        screen: root
        fallback: (errorView.item as MessageView)?.button
                  ?? (emptyView.item as MessageView)?.button
                  ?? (list.item ? root.firstTile : null)
                  ?? rail.TvFocus.entry
    }
}
