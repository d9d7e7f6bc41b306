import QtQuick
import Zentavo.Ui

// A section heading: 18 px bold, 10 px of space below.
Text {
    property string title

    text: title
    color: TvPalette.text
    font.pixelSize: 18
    font.bold: true
    bottomPadding: 10
    elide: Text.ElideRight
}
