import QtQuick
import Zentavo.Core

// Placed inside a control's background: shows the focus highlight while, and only while,
// the control has keyboard focus.
Rectangle {
    required property Item control
    anchors.fill: parent
    radius: (parent as Rectangle)?.radius ?? 0
    color: Theme.focusOverlay
    visible: control.activeFocus
}
