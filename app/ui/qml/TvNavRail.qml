pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Core
import Zentavo.Routing
import Zentavo.Ui

// The side navigation rail: the program mark, the five sections and Settings at the bottom.
// Focus enters the rail from the side only, and lands on the selected entry. Entries are told
// apart by their RailEntry; the labels are what they show.
Rectangle {
    id: root

    // The entry of the current section (a RailEntry).
    property int selected: -1
    TvFocus.entry: entries.selectedEntry
    // Up and Down beside the rail stay in the screen's content.
    TvFocus.sideEntry: true

    signal select(int entry)

    implicitWidth: 86
    color: Theme.panel

    component Entry: TvFocusable {
        id: entry

        required property int railEntry
        required property string label
        required property string icon
        readonly property bool current: railEntry === root.selected

        objectName: "rail " + label
        x: parent ? (parent.width - width) / 2 : 0
        width: 70
        height: 60
        borderRadius: 12
        onSelect: root.select(railEntry)

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: entry.current ? Theme.accentSoft : "transparent"

            Column {
                anchors.centerIn: parent
                spacing: Theme.space.entry

                TvIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    icon: entry.icon
                    size: 22
                    color: entry.current ? Theme.accent : Theme.muted
                }

                Text {
                    width: 64
                    horizontalAlignment: Text.AlignHCenter
                    text: entry.label
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pointSize: Theme.points(Theme.type.railLabel)
                    font.weight: entry.current ? Font.Bold : Font.Medium
                    color: entry.current ? Theme.text : Theme.muted
                }
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: column
            width: scroller.width
            height: scroller.contentHeight
            implicitHeight: top.implicitHeight + settings.height + 6 + 10 + 20

            Column {
                id: top
                anchors.top: parent.top
                anchors.topMargin: Theme.space.regular
                width: parent.width

                Rectangle {
                    objectName: "programMark"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 42
                    height: 42
                    radius: 12
                    color: Theme.accent

                    TvIcon {
                        anchors.centerIn: parent
                        icon: "play_arrow"
                        size: 28
                        color: "black"
                    }
                }

                Item {
                    width: 1
                    height: 14
                }

                Column {
                    id: entries
                    width: parent.width
                    spacing: 2 * Theme.space.entry // above and below each entry

                    property Item selectedEntry: null

                    Repeater {
                        objectName: "railEntries"
                        model: [
                            { entry: RailEntry.Home, label: "Home", icon: "home" },
                            { entry: RailEntry.LiveTv, label: "Live TV", icon: "live_tv" },
                            { entry: RailEntry.Movies, label: "Movies", icon: "movie" },
                            { entry: RailEntry.Series, label: "Series", icon: "video_library" },
                            { entry: RailEntry.Playlists, label: "Playlists", icon: "playlist_play" }
                        ]
                        delegate: Entry {
                            id: sectionEntry
                            required property var modelData
                            railEntry: modelData.entry
                            label: modelData.label
                            icon: modelData.icon
                            onCurrentChanged: if (current) entries.selectedEntry = sectionEntry
                            Component.onCompleted: if (current) entries.selectedEntry = sectionEntry
                        }
                    }
                }
            }

            Entry {
                id: settings
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Theme.space.compact + Theme.space.entry // below the rail, around the entry
                railEntry: RailEntry.Settings
                label: "Settings"
                icon: "settings"
                onCurrentChanged: if (current) entries.selectedEntry = settings
                Component.onCompleted: if (current) entries.selectedEntry = settings
            }
        }
    }

    // The focused entry stays in view when the rail is taller than the screen.
    TvFocusReveal {
        flickable: scroller
        margin: 4
    }
}
