pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Core
import Zentavo.Ui

// A drop-down for a remote: the arrows move the focus past it (they never change the value),
// an activation key opens the list, and the list's Enter picks an entry. Entries are single
// lines cut with an ellipsis.
ComboBox {
    id: root

    implicitHeight: 44
    focusPolicy: Qt.StrongFocus
    font.pixelSize: Theme.type.body

    Keys.priority: Keys.BeforeItem
    Keys.onPressed: event => {
        if (root.popup.visible) {
            // Select picks the highlighted entry, as Enter does.
            if (event.key === Qt.Key_Select && root.highlightedIndex >= 0) {
                event.accepted = true;
                const picked = root.highlightedIndex;
                root.popup.close();
                if (picked !== root.currentIndex) {
                    root.currentIndex = picked;
                    root.activated(picked);
                }
            }
            return;
        }
        // The control's own handling would change the value on Up and Down: move the focus.
        if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
            event.accepted = TvFocus.arrowKey(root, event.key);
            return;
        }
        if (TvFocus.isActivationKey(event.key)) {
            event.accepted = true;
            if (!event.isAutoRepeat) {
                root.openedByKey = true;
                root.popup.open();
            }
        }
    }
    // The release of the key that opened the list would close it again (the control picks on
    // the release of Enter and toggles on Space).
    Keys.onReleased: event => {
        if (root.openedByKey && TvFocus.isActivationKey(event.key)) {
            event.accepted = true;
            root.openedByKey = false;
        }
    }

    property bool openedByKey: false

    background: Rectangle {
        radius: 10
        color: Theme.raised
        border.width: root.activeFocus ? 2 : 0
        border.color: "white"
    }

    contentItem: Text {
        leftPadding: Theme.space.cozy
        rightPadding: root.indicator.width + Theme.space.small
        text: root.displayText
        font: root.font
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    indicator: TvIcon {
        x: root.width - width - 12
        y: (root.height - height) / 2
        icon: "arrow_drop_down"
        size: 24
        color: Theme.muted
    }

    delegate: ItemDelegate {
        id: entry

        required property int index
        required property string modelData

        width: ListView.view ? ListView.view.width : root.width
        height: 42
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: entry.modelData
            font.pixelSize: root.font.pixelSize
            font.weight: root.currentIndex === entry.index ? Font.Bold : Font.Normal
            color: entry.highlighted ? "black" : Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: entry.highlighted ? "white" : "transparent"
        }
    }

    popup: Popup {
        y: root.height + 4
        width: root.width
        implicitHeight: Math.min(contentItem.implicitHeight + 12, 300)
        padding: Theme.space.snug

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex
        }

        background: Rectangle {
            radius: 10
            color: Theme.panel
            border.width: 1
            border.color: Theme.divider
        }
    }
}
