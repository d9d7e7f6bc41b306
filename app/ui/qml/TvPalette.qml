pragma Singleton
import QtQuick

// The colours of the remote-control interface, beside the application theme's.
QtObject {
    readonly property color accent: "#2E8BFF"
    readonly property color accentSoft: Qt.rgba(0x2E / 255, 0x8B / 255, 1, 0.2) // selection background
    readonly property color panel: "#11151F"
    readonly property color raised: "#1A2030"
    readonly property color muted: "#98A2B3"
    readonly property color text: "white"
    readonly property color focusedText: "black"
    readonly property color focusedSubtle: Qt.rgba(0, 0, 0, 0.54) // secondary text on a white row
    readonly property color favorite: "#FFC857"
    readonly property color error: "#CF6679"
    readonly property color divider: "#232A3B"

    // Fonts take whole pixel sizes only: a size between two goes through points (at the
    // interface's 96 logical dots per inch).
    function points(pixels: real): real {
        return pixels * 72 / 96;
    }
}
