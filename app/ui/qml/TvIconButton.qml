import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Core
import Zentavo.Ui

// A round icon button with its tooltip, shown on hover and while the button has the focus.
// The focus shows as the application's focus highlight.
AbstractButton {
    id: root

    property string iconName
    property string tooltip
    property real iconSize: 24
    property color iconColor: Theme.text

    implicitWidth: iconSize + 20
    implicitHeight: iconSize + 20
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: tooltip

    Keys.onPressed: event => {
        if (!TvFocus.isActivationKey(event.key))
            return;
        event.accepted = true;
        if (!event.isAutoRepeat)
            root.clicked();
    }

    background: Rectangle {
        radius: width / 2
        color: root.down ? Qt.rgba(1, 1, 1, 0.16) : root.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"

        FocusOverlay {
            control: root
        }
    }

    contentItem: TvIcon {
        icon: root.iconName
        size: root.iconSize
        color: root.iconColor
        opacity: root.enabled ? 1 : 0.35
    }

    ToolTip {
        parent: root
        visible: root.tooltip !== "" && (root.hovered || root.visualFocus || root.activeFocus) && root.enabled
        text: root.tooltip
        delay: root.activeFocus ? 0 : 500
        y: -height - 6
        x: (root.width - width) / 2
        contentItem: Text {
            text: root.tooltip
            color: Theme.text
            font.pixelSize: Theme.type.small
        }
        background: Rectangle {
            radius: 6
            color: Theme.tooltip
        }
    }
}
