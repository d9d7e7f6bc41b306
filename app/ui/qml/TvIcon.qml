import QtQuick
import Zentavo.Core

// One glyph of the Material Icons font, named by its ligature ("live_tv", "search").
Text {
    property string icon
    property real size: 24

    text: icon
    width: size
    height: size
    font.family: Theme.iconFont
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
