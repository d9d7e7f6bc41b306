pragma Singleton
import QtQuick

// The application's one theme: its colours, its type steps and its spacing steps. Every view
// takes them from here instead of writing numbers of its own.
//
// Type and spacing steps are the pixel sizes of the layout at a window 720 pixels high, each
// multiplied by `scale`; a layout that grows with the window (a television across the room)
// changes `scale` alone.
QtObject {
    id: theme

    // --- Colours ----------------------------------------------------------------------------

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

    // The remote-control interface's names for them, and the colours only it uses.
    readonly property color accent: primary // selection and emphasis
    readonly property color accentSoft: Qt.rgba(0x2E / 255, 0x8B / 255, 1, 0.2) // selection background
    readonly property color panel: surface
    readonly property color raised: "#1A2030"
    readonly property color muted: "#98A2B3"
    readonly property color text: "white"
    readonly property color focusedText: "black"
    readonly property color focusedSubtle: Qt.rgba(0, 0, 0, 0.54) // secondary text on a white row
    readonly property color favorite: "#FFC857"
    readonly property color divider: "#232A3B"
    readonly property color sidePanel: "#0B0E16" // the categories beside the rail
    readonly property color spotlightGlow: "#17223A" // where the spotlight's gradient starts
    readonly property color tooltip: "#2A3142"
    readonly property color notice: "#323232" // the notice line at the bottom
    readonly property color warning: "#FFA24C"
    readonly property color success: "#3DDC84"

    readonly property string iconFont: "Material Icons"

    // --- Steps ------------------------------------------------------------------------------

    // What every step below is multiplied by: 1 at the 720-pixel layout.
    readonly property real scale: 1

    // Type steps: font sizes in pixels, from the smallest.
    component TypeSteps: QtObject {
        required property real scale

        readonly property real railLabel: 10.5 * scale // the rail's entry names
        readonly property real caption: 11 * scale // small capitals above a value
        readonly property real footnote: 12 * scale // a disclaimer, a row's number
        readonly property real tileTitle: 12.5 * scale // a poster's title, a count
        readonly property real small: 13 * scale // secondary lines
        readonly property real field: 13.5 * scale // a search field
        readonly property real body: 14 * scale // running text and buttons
        readonly property real listItem: 14.5 * scale // a category's name
        readonly property real bodyLarge: 15 * scale // a channel's name, a notice
        readonly property real subtitle: 16 * scale // the line under a title
        readonly property real lead: 17 * scale // a tile's label, a message
        readonly property real heading: 18 * scale // a section's title
        readonly property real code: 19 * scale // a code to type
        readonly property real title: 20 * scale // a bar's or a sheet's title
        readonly property real headline: 22 * scale // what plays, a message's heading
        readonly property real display: 24 * scale // the device ID
        readonly property real pageTitle: 30 * scale // a library's or Settings' title
        readonly property real screenTitle: 32 * scale // the playlists screen's title
        readonly property real hero: 34 * scale // the spotlight's title
    }

    readonly property TypeSteps type: TypeSteps {
        scale: theme.scale
    }

    // Spacing steps: gaps, margins and paddings in pixels, from the smallest.
    component SpacingSteps: QtObject {
        required property real scale

        readonly property real hairline: 1 * scale
        readonly property real tiny: 2 * scale
        readonly property real entry: 3 * scale // around each entry of the rail
        readonly property real tight: 4 * scale
        readonly property real line: 5 * scale // between the lines of what is on now
        readonly property real snug: 6 * scale
        readonly property real small: 8 * scale
        readonly property real compact: 10 * scale
        readonly property real medium: 12 * scale
        readonly property real cozy: 14 * scale
        readonly property real regular: 16 * scale
        readonly property real relaxed: 18 * scale
        readonly property real large: 20 * scale
        readonly property real xlarge: 24 * scale
        readonly property real section: 28 * scale
        readonly property real page: 32 * scale
    }
    readonly property SpacingSteps space: SpacingSteps {
        scale: theme.scale
    }

    // Fonts take whole pixel sizes only: a size between two goes through points (at the
    // interface's 96 logical dots per inch).
    function points(pixels: real): real {
        return pixels * 72 / 96;
    }
}
