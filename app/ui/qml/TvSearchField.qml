import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A search field a remote can pass over: read-only until Enter, Select or a click starts
// typing; Escape, Back or submitting ends typing and moves on to the list below (focusNext).
// The text belongs to the screen that shows the field and reacts to its changes.
FocusScope {
    id: root

    property string hint
    property alias text: input.text
    readonly property bool editing: fieldState.editing

    signal focusNext

    implicitHeight: 40
    implicitWidth: 240
    activeFocusOnTab: true

    onActiveFocusChanged: {
        if (!activeFocus)
            fieldState.focusLost();
    }

    TvSearchFieldState {
        id: fieldState
        onMoveFocusRequested: direction => TvFocus.moveFocus(root, direction)
        onFocusNext: root.focusNext()
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.raised
        border.width: root.activeFocus ? 2 : 0
        border.color: "white"
    }

    TvIcon {
        id: searchIcon
        anchors.left: parent.left
        anchors.leftMargin: Theme.space.medium
        anchors.verticalCenter: parent.verticalCenter
        icon: "search"
        size: 19
        color: Theme.muted
    }

    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: searchIcon.right
        anchors.right: parent.right
        anchors.leftMargin: Theme.space.small
        anchors.rightMargin: Theme.space.medium
        anchors.verticalCenter: parent.verticalCenter
        focus: true
        readOnly: !fieldState.editing
        cursorVisible: fieldState.editing && activeFocus
        activeFocusOnPress: true
        clip: true
        color: Theme.text
        selectionColor: Theme.accent
        font.pointSize: Theme.points(Theme.type.field)
        EnterKey.type: Qt.EnterKeySearch

        Keys.onPressed: event => {
            if (fieldState.handleKey(event.key)) {
                event.accepted = true;
                return;
            }
            // Typing: a one-line field keeps Up and Down to itself (start and end of the text).
            if (fieldState.editing && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)) {
                input.cursorPosition = event.key === Qt.Key_Up ? 0 : input.length;
                event.accepted = true;
            }
        }
        onAccepted: {
            if (fieldState.editing)
                fieldState.finish();
        }

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            text: root.hint
            color: Theme.muted
            font.pointSize: Theme.points(Theme.type.field)
            elide: Text.ElideRight
            visible: input.length === 0 && !input.preeditText
        }
    }

    // A click starts typing; the press goes on to the text input, which places the cursor.
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: mouse => {
            fieldState.startEditing();
            input.forceActiveFocus();
            mouse.accepted = false;
        }
    }
}
