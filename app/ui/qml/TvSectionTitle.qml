import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A section heading: 18 px bold, 10 px of space below.
Text {
    property string title

    text: title
    color: Theme.text
    font.pixelSize: Theme.type.heading
    font.bold: true
    bottomPadding: Theme.space.compact
    elide: Text.ElideRight
}
