import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A poster with its title below. Any non-blank image address is fetched (decoded 300 px wide)
// and covers the picture area; without one, or when it fails, a film or series icon shows.
Item {
    id: root

    property string title
    property string imageUrl
    property bool isSeries: false

    readonly property bool requested: imageUrl.trim() !== ""
    readonly property bool showsFallback: !requested || image.status === Image.Error

    Rectangle {
        id: picture
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: titleText.top
        anchors.bottomMargin: Theme.space.snug
        radius: 10
        color: Theme.raised

        // The decoded poster; drawn through the rounded picture below, never by itself.
        Image {
            id: image
            objectName: "posterImage"
            anchors.fill: parent
            source: root.requested ? "image://net/" + encodeURIComponent(root.imageUrl.trim()) : ""
            sourceSize.width: 300
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: false
            opacity: 0
        }

        TvRoundedImage {
            objectName: "posterPicture"
            anchors.fill: parent
            source: image
            radius: picture.radius
            visible: image.status === Image.Ready
        }

        TvIcon {
            objectName: "fallbackIcon"
            anchors.centerIn: parent
            icon: root.isSeries ? "video_library" : "movie"
            size: 38
            color: Theme.muted
            visible: root.showsFallback
        }
    }

    Text {
        id: titleText
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Clear of the focus border drawn around the whole tile.
        leftPadding: Theme.space.tight
        rightPadding: Theme.space.tight
        bottomPadding: Theme.space.tight
        text: root.title
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pointSize: Theme.points(Theme.type.tileTitle)
        font.weight: Font.DemiBold
        color: Theme.text
    }
}
