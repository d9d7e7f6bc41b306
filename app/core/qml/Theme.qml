pragma Singleton
import QtQuick

// The application's colours and fixed look; every view takes its colours from here.
QtObject {
    readonly property color screenBackground: "#07090F"
    readonly property color primary: "#2E8BFF"
    readonly property color primaryContent: "black"
    readonly property color secondary: "#03DAC6"
    readonly property color secondaryContent: "black"
    readonly property color error: "#CF6679"
    readonly property color errorContent: "black"
    readonly property color surface: "#11151F"
    readonly property color surfaceContent: "white"
    readonly property color background: "#121212"
    readonly property color backgroundContent: "white"
    readonly property color topBar: "#07090F"
    readonly property int themeChangeDuration: 200

    // The remote-control focus highlight (#24B8FF at alpha 0x80): drawn over a focused control
    // only; hovered or pressed controls keep the style's own overlay.
    readonly property color focusOverlay: "#8024B8FF"

    readonly property string iconFont: "Material Icons"
}
