import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A channel or title logo in a rounded square. Only web addresses are fetched (decoded at twice
// the square's size); anything else, or a logo that fails to load, shows the fallback icon.
Rectangle {
    id: root

    property string logoUrl
    property bool isVod: false
    property real size: 38

    readonly property bool requested: logoUrl.startsWith("http")
    readonly property bool showsFallback: !requested || image.status === Image.Error

    width: size
    height: size
    radius: 10
    color: Theme.raised

    // The decoded logo; drawn through the rounded picture below, never by itself.
    Image {
        id: image
        objectName: "logoImage"
        anchors.fill: parent
        source: root.requested ? "image://net/" + encodeURIComponent(root.logoUrl) : ""
        sourceSize.width: Math.round(root.size * 2)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: false // the image provider keeps its own bounded cache
        opacity: 0
    }

    TvRoundedImage {
        objectName: "logoPicture"
        anchors.fill: parent
        source: image
        radius: root.radius
        visible: image.status === Image.Ready
    }

    TvIcon {
        objectName: "fallbackIcon"
        anchors.centerIn: parent
        icon: root.isVod ? "movie" : "live_tv"
        size: root.size * 0.46
        color: Theme.muted
        visible: root.showsFallback
    }
}
