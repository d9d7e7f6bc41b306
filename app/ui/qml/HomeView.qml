import QtQuick
import Zentavo.Core
import Zentavo.Routing
import Zentavo.Ui

// The home screen as the navigator shows it: the rail with "Home", and one scrolling column with
// the spotlight, the library rows, the browse tiles and the footer, over the screen's C++ state.
FocusScope {
    id: root

    readonly property HomeScreen screen: home

    HomeScreen {
        id: home
        route: root.PageRoute.route
    }

    Keys.onPressed: event => event.accepted = TvFocus.arrowKey(root, event.key)

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    TvNavRail {
        id: rail
        objectName: "navRail"
        height: parent.height
        selected: RailEntry.Home
        onSelect: entry => home.select(entry)
    }

    Flickable {
        id: scroller
        objectName: "homeScroller"
        x: rail.width
        width: parent.width - rail.width
        height: parent.height
        contentHeight: column.implicitHeight + 2 * column.y
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 40
            y: 32
            width: scroller.width - 80
            spacing: Theme.space.section

            Loader {
                id: spotlight
                objectName: "spotlight"
                width: parent.width
                // The spotlight is a map, whose keys Qt 6.4's qmllint cannot know.
                sourceComponent: home.spotlightPending ? placeholder
                                 : home.spotlight.entry ? continueSpotlight : welcomeSpotlight // qmllint disable type
            }

            // Only under pragma ComponentBehavior: Bound does qmllint follow this file's ids into a
            // component (this delegate, the spotlights below), and Qt 6.4's Loader refuses to
            // create a bound component: its unqualified check is off in them.
            // qmllint disable unqualified
            Repeater {
                model: home.libraryRows
                delegate: LibraryRow {
                    required property var modelData
                    objectName: "row " + modelData.name
                    width: column.width
                    name: modelData.name
                    tiles: modelData.tiles
                    onResume: entry => home.resume(entry)
                }
            }
            // qmllint enable unqualified

            Column {
                width: parent.width

                TvSectionTitle {
                    title: "Browse"
                }

                Row {
                    id: browse
                    readonly property real tileWidth: (width - 3 * spacing) / 4
                    width: parent.width
                    spacing: Theme.space.medium

                    BrowseTile { width: browse.tileWidth; label: "Live TV"; icon: "live_tv"; onSelect: home.open(RailEntry.LiveTv) }
                    BrowseTile { width: browse.tileWidth; label: "Movies"; icon: "movie"; onSelect: home.open(RailEntry.Movies) }
                    BrowseTile { width: browse.tileWidth; label: "Series"; icon: "video_library"; onSelect: home.open(RailEntry.Series) }
                    BrowseTile { width: browse.tileWidth; label: "Playlists"; icon: "playlist_play"; onSelect: home.open(RailEntry.Playlists) }
                }
            }

            HomeFooter {
                width: parent.width
                deviceLine: home.deviceLine
                onOpenPrivacyPolicy: home.openLegalPage(home.privacyPolicyUrl)
                onOpenTerms: home.openLegalPage(home.termsUrl)
            }
        }
    }

    Component {
        id: placeholder
        Item {
            objectName: "spotlightPlaceholder"
            height: 176
        }
    }

    // qmllint disable unqualified
    Component {
        id: welcomeSpotlight
        Spotlight {
            kicker: "WELCOME TO ZENTAVO"
            title: "Your content. Your way."
            subtitle: "Add your own playlist, then watch it in one simple player."
            primaryLabel: "My Playlists"
            primaryIcon: "playlist_play"
            secondaryLabel: "Live TV"
            secondaryIcon: "live_tv"
            onPrimaryPressed: home.open(RailEntry.Playlists)
            onSecondaryPressed: home.open(RailEntry.LiveTv)
        }
    }

    Component {
        id: continueSpotlight
        Spotlight {
            readonly property var activity: home.spotlight
            kicker: activity.isVod ? "CONTINUE WATCHING" : "LAST WATCHED"
            title: activity.title
            subtitle: activity.subtitle
            hasPicture: true
            logoUrl: activity.logo
            isVod: activity.isVod
            primaryLabel: activity.isVod ? "Resume" : "Play"
            primaryIcon: "play_arrow"
            secondaryLabel: "My Playlists"
            secondaryIcon: "playlist_play"
            onPrimaryPressed: home.resume(activity.entry)
            onSecondaryPressed: home.open(RailEntry.Playlists)
        }
    }
    // qmllint enable unqualified

    // The focused control stays in view.
    TvFocusReveal {
        flickable: scroller
        margin: 24
    }

    // While the spotlight is read again its buttons are gone: the rail's entry stands in.
    TvFocusKeeper {
        screen: root
        fallback: (spotlight.item as Spotlight)?.primaryButton ?? rail.TvFocus.entry
    }
}
