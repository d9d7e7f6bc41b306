import QtQuick
import Zentavo.Ui

// The focus wrapper of every remote-control target: takes the focus and clicks, marks the
// focus with a white 2.5 px border (and, with a focusScale, a size change), and calls select
// on a click or an activation key. No hover, focus or press tint: the border is the mark.
Item {
    id: root

    property real borderRadius: 0
    property real focusScale: 1.0
    property bool autofocus: false
    // _focused: the content draws itself from it.
    readonly property bool focused: activeFocus
    default property alias content: holder.data

    signal select
    signal focusChange(bool focused)

    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0
    activeFocusOnTab: true
    transformOrigin: Item.Center
    scale: focusScale !== 1.0 && activeFocus ? focusScale : 1.0
    z: activeFocus ? 1 : 0

    Behavior on scale {
        enabled: root.focusScale !== 1.0
        NumberAnimation { duration: 100; easing.type: Easing.OutCubic }
    }

    onActiveFocusChanged: focusChange(activeFocus)

    Keys.onPressed: event => {
        if (!TvFocus.isActivationKey(event.key))
            return;
        event.accepted = true;
        if (!event.isAutoRepeat)
            root.select();
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        objectName: "focusBorder"
        anchors.fill: parent
        color: "transparent"
        radius: root.borderRadius
        border.width: 2.5
        border.color: "white"
        visible: root.activeFocus
    }

    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: root.select()
    }

    Component.onCompleted: {
        if (autofocus && TvFocus.mayAutofocus(root))
            forceActiveFocus();
    }
}
