pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A row of the home screen's library: its title over a strip of tiles, one per entry, that
// scrolls sideways to keep the focused tile in view. Selecting a tile resumes its entry.
Column {
    id: root

    required property string name
    // Each {entry, title, logo, isVod}.
    required property var tiles

    signal resume(var entry)

    spacing: 0

    TvSectionTitle {
        title: root.name
    }

    Flickable {
        id: strip
        objectName: root.name + " strip"
        width: parent.width
        height: 84
        contentWidth: tilesRow.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: tilesRow
            spacing: Theme.space.medium

            Repeater {
                model: root.tiles

                delegate: TvFocusable {
                    id: tile

                    required property var modelData
                    required property int index

                    objectName: root.name + " tile " + index
                    width: 222
                    height: 84
                    borderRadius: 14
                    focusScale: 1.04
                    onSelect: root.resume(modelData.entry)
                    onFocusChange: focused => {
                        if (focused)
                            TvFocus.reveal(strip, tile, 8);
                    }

                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: Theme.raised

                        MediaArt {
                            id: art
                            anchors.left: parent.left
                            anchors.leftMargin: Theme.space.cozy
                            anchors.verticalCenter: parent.verticalCenter
                            logoUrl: tile.modelData.logo
                            isVod: tile.modelData.isVod
                            size: 56
                        }

                        Column {
                            anchors.left: art.right
                            anchors.right: parent.right
                            anchors.leftMargin: Theme.space.medium
                            anchors.rightMargin: Theme.space.medium
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space.snug

                            Text {
                                objectName: "tileTitle"
                                width: parent.width
                                text: tile.modelData.title
                                color: Theme.text
                                font.pixelSize: Theme.type.body
                                font.bold: true
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }

                            Rectangle {
                                width: badge.implicitWidth + 14
                                height: badge.implicitHeight + 6
                                radius: height / 2
                                color: tile.modelData.isVod ? Theme.accentSoft : Qt.rgba(1, 1, 1, 0.08)

                                Text {
                                    id: badge
                                    objectName: "tileBadge"
                                    anchors.centerIn: parent
                                    text: tile.modelData.isVod ? "Continue" : "Live"
                                    color: tile.modelData.isVod ? Theme.accent : Theme.muted
                                    font.pixelSize: Theme.type.caption
                                    font.bold: true
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
