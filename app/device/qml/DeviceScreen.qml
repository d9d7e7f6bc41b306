pragma ComponentBehavior: Bound

import QtQuick
import Zentavo.Core
import Zentavo.Device
import Zentavo.Ui

// The device screen. First run (from the startup gate): a welcome, the setup card that pairs
// the device and waits for its first playlist, then paired(). Settings (from the navigation):
// a title bar, the card, the startup switch. Both end with how to reach the dashboard, in one
// scrolling column at most 620 px wide.
FocusScope {
    id: root

    property bool firstRun: false
    // Set once the user moves the focus with the arrows: from then on it stays where they put it.
    property bool focusMoved: false

    signal paired

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    Rectangle {
        id: titleBar
        objectName: "titleBar"
        visible: !root.firstRun
        width: parent.width
        height: visible ? 64 : 0
        color: Theme.topBar

        TvIconButton {
            id: back
            objectName: "backButton"
            anchors.left: parent.left
            anchors.leftMargin: Theme.space.medium
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            tooltip: "Back"
            onClicked: Navigator.pop()
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: Theme.space.medium
            anchors.verticalCenter: parent.verticalCenter
            text: "Settings"
            color: Theme.text
            font.pixelSize: Theme.type.title
            font.bold: true
        }
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 64
        clip: true

        Column {
            id: column
            width: Math.min(620, root.width - 48)
            x: (root.width - width) / 2
            y: 32
            spacing: Theme.space.large

            Column {
                objectName: "welcome"
                width: parent.width
                spacing: Theme.space.compact
                visible: root.firstRun

                TvIcon {
                    icon: "tv"
                    size: 56
                    color: Theme.accent
                }
                Text {
                    width: parent.width
                    text: "Welcome to Zentavo"
                    color: Theme.text
                    font.pixelSize: Theme.type.pageTitle
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    text: "Scan the QR code with your phone and add your playlist. Zentavo opens it here automatically."
                    color: Theme.muted
                    font.pixelSize: Theme.type.subtitle
                    wrapMode: Text.Wrap
                }
            }

            DeviceSetupCardView {
                id: card
                objectName: "setupCard"
                width: parent.width
                firstRun: root.firstRun
                mayTakeFocus: root.firstRun || !root.focusMoved
                onPaired: root.paired()
            }

            StartupPreferenceTile {
                id: startupTile
                objectName: "startupTile"
                visible: !root.firstRun
                width: parent.width
            }

            Column {
                objectName: "instructions"
                width: parent.width
                spacing: Theme.space.snug

                Repeater {
                    model: ["1. Scan the QR code, or open " + ServiceAddress.dashboardShortAddress
                            + " on your phone or computer.",
                        "2. Check that the Device ID matches the one above.",
                        "3. Add your playlist URL."]
                    delegate: Text {
                        required property string modelData
                        width: column.width
                        text: modelData
                        color: Theme.muted
                        font.pixelSize: Theme.type.body
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    // The arrows move between the controls, the column scrolls to the focused one; Back leaves
    // Settings (the first run has nothing below it).
    Keys.onPressed: event => {
        if (TvFocus.arrowKey(root, event.key)) {
            event.accepted = true;
            root.focusMoved = true;
        } else if (!root.firstRun && TvFocus.isBackKey(event.key) && !event.isAutoRepeat && Navigator.depth > 1) {
            event.accepted = true;
            Navigator.pop();
        }
    }

    TvFocusReveal {
        id: reveal
        flickable: scroller
        margin: 24
    }
    // The card grows and shrinks with its state: the focused control stays in sight.
    Connections {
        target: column
        function onImplicitHeightChanged() {
            // Qt 6.4's qmllint takes Qt.callLater for a QJSValue property rather than a method.
            Qt.callLater(reveal.reveal); // qmllint disable type
        }
    }

    // When the card's way forward goes (the device connected), the focus stays on the screen,
    // not on a control that is no longer shown.
    Connections {
        target: card
        function onFocusTargetChanged() {
            // Qt 6.4's qmllint takes Qt.callLater for a QJSValue property rather than a method.
            Qt.callLater(root.keepFocusOnScreen); // qmllint disable type
        }
    }
    function keepFocusOnScreen() {
        const focused = TvFocus.focusedItem(root);
        if (!root.firstRun && !card.focusTarget && (!focused || !focused.visible || !focused.activeFocusOnTab))
            startupTile.forceActiveFocus();
    }

    // Settings opens on the card's way forward, else the startup switch; the focus comes back
    // there whenever it falls off what had it.
    function enterFocus() {
        if (card.focusTarget && card.focusTarget.visible)
            card.focusTarget.forceActiveFocus();
        else if (!root.firstRun)
            startupTile.forceActiveFocus();
    }
    TvFocusKeeper {
        screen: root
        onUnplaced: root.enterFocus()
    }
    Component.onCompleted: root.enterFocus()
}
