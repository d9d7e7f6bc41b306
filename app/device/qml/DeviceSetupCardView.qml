pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Core
import Zentavo.Device
import Zentavo.Ui

// The card that links this device to the user's account, over its DeviceSetupCard state. In the
// first run (firstRun) it registers, pairs and waits for a playlist by itself and then says
// paired(); in Settings it shows the link state and connects on request.
FocusScope {
    id: root

    property bool firstRun: false
    // Whether a new way forward may take the focus from a control outside the card.
    property bool mayTakeFocus: firstRun
    readonly property alias setup: card

    signal paired


    implicitHeight: box.implicitHeight

    DeviceSetupCard {
        id: card
        firstRun: root.firstRun
        onFinished: root.paired()
    }

    Component.onDestruction: card.dispose()

    // The control that takes the focus when it appears: the way forward in each state.
    readonly property Item focusTarget: {
        if (card.loading)
            return null;
        if (card.deviceId === "")
            return registerAgain;
        if (root.firstRun && !card.connected)
            return pairAgain.visible ? pairAgain : null;
        if (root.firstRun)
            return card.waitTimedOut ? checkAgain : continueWithout;
        return card.connected ? null : connectButton;
    }

    // Qt 6.4's qmllint takes Qt.callLater for a QJSValue property rather than a method.
    onFocusTargetChanged: Qt.callLater(root.placeFocus) // qmllint disable type

    // Gives the focus to the new way forward, unless it stays with a control outside the card.
    function placeFocus() {
        if (!root.focusTarget || !root.focusTarget.visible)
            return;
        const focused = TvFocus.focusedItem(root);
        if (root.mayTakeFocus || !focused || !focused.visible || !focused.activeFocusOnTab
                || TvFocus.contains(root, focused))
            root.focusTarget.forceActiveFocus();
    }

    component Caption: Text {
        color: Theme.muted
        font.pixelSize: Theme.type.caption
        font.bold: true
        font.letterSpacing: 1.2
    }

    component Line: Text {
        width: parent ? parent.width : implicitWidth
        color: Theme.muted
        font.pixelSize: Theme.type.body
        wrapMode: Text.Wrap
    }

    // A value the user may want to copy: selectable with the mouse, never in the remote's way.
    component Value: TextEdit {
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        activeFocusOnTab: false
        color: Theme.text
        selectionColor: Theme.accent
        font.pixelSize: Theme.type.display
        font.bold: true
        font.letterSpacing: 1
        wrapMode: TextEdit.WrapAnywhere
    }

    component InfoBox: Rectangle {
        id: noticeBox
        default property alias content: noticeRow.data
        width: parent ? parent.width : 0
        implicitHeight: noticeRow.implicitHeight + 28
        radius: 12
        color: Theme.raised

        Row {
            id: noticeRow
            x: 16
            width: noticeBox.width - 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.space.medium
        }
    }

    Rectangle {
        id: box
        width: parent.width
        implicitHeight: content.implicitHeight + 44
        radius: 18
        color: Theme.panel
        border.width: 1
        border.color: Theme.divider

        Column {
            id: content
            x: 22
            y: 22
            width: box.width - 44
            spacing: Theme.space.regular

            Row {
                width: parent.width
                spacing: Theme.space.medium

                TvIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "devices"
                    size: 24
                    color: Theme.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Connect your device"
                    color: Theme.text
                    font.pixelSize: Theme.type.code
                    font.bold: true
                }
                TvIcon {
                    objectName: "connectedMark"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.connected
                    icon: "check_circle"
                    size: 22
                    color: Theme.success
                }
            }

            Line {
                objectName: "statusLine"
                // On the first run a token only means paired: the device is linked to an
                // account on the phone afterwards, so it does not claim to be connected yet.
                text: card.connected ? (root.firstRun ? "This device is paired. Link it to your account on your phone, then add a playlist."
                                                      : "This Zentavo device is connected.")
                    : root.firstRun ? "Connecting this device..."
                    : "Connect this device, then add playlists to it on the Zentavo website."
            }

            TvSpinner {
                objectName: "loadingSpinner"
                visible: card.loading
                anchors.horizontalCenter: parent.horizontalCenter
                size: 36
            }

            // Without a device ID: what went wrong, and a new start.
            Column {
                width: parent.width
                spacing: Theme.space.cozy
                visible: !card.loading && card.deviceId === ""

                Line {
                    objectName: "registrationError"
                    text: card.error !== "" ? card.error : "Could not register this device."
                    color: Theme.warning
                }
                TvButton {
                    id: registerAgain
                    objectName: "registerAgainButton"
                    label: "Try again"
                    icon: "refresh"
                    primary: true
                    onPressed: card.tryAgain()
                }
            }

            // With a device ID.
            Column {
                width: parent.width
                spacing: Theme.space.regular
                visible: !card.loading && card.deviceId !== ""

                Row {
                    width: parent.width
                    spacing: Theme.space.relaxed

                    Rectangle {
                        width: parent.width - qr.width - 18
                        height: Math.max(idColumn.implicitHeight + 28, qrColumn.implicitHeight)
                        radius: 12
                        color: Theme.raised

                        Column {
                            id: idColumn
                            x: 16
                            width: parent.width - 32
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space.snug

                            Caption { text: "DEVICE ID" }
                            Value {
                                objectName: "deviceIdText"
                                width: parent.width
                                text: card.deviceId
                            }
                        }
                    }

                    Column {
                        id: qrColumn
                        width: qr.width
                        spacing: Theme.space.small

                        DashboardQrCode {
                            id: qr
                            objectName: "dashboardQr"
                            deviceId: card.deviceId
                            size: 112
                        }
                        Text {
                            width: parent.width
                            text: "Scan with your phone to open the Zentavo Dashboard and add your playlist."
                            color: Theme.muted
                            font.pixelSize: Theme.type.caption
                            wrapMode: Text.Wrap
                        }
                    }
                }

                // First run, not connected yet: pairing under way, or a way to try once more.
                Row {
                    objectName: "connectingRow"
                    spacing: Theme.space.medium
                    visible: root.firstRun && !card.connected && (card.connecting || card.error === "")

                    TvSpinner {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 20
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Connecting..."
                        color: Theme.text
                        font.pixelSize: Theme.type.bodyLarge
                    }
                }
                TvButton {
                    id: pairAgain
                    objectName: "pairAgainButton"
                    width: parent.width
                    visible: root.firstRun && !card.connected && !card.connecting && card.error !== ""
                    label: "Try again"
                    icon: "refresh"
                    primary: true
                    onPressed: card.connectDevice()
                }

                // First run, connected: waiting for the playlist the user adds on the phone.
                Column {
                    width: parent.width
                    spacing: Theme.space.cozy
                    visible: root.firstRun && card.connected

                    InfoBox {
                        objectName: "waitingBox"
                        TvSpinner {
                            visible: !card.waitTimedOut
                            anchors.verticalCenter: parent.verticalCenter
                            size: 20
                        }
                        TvIcon {
                            visible: card.waitTimedOut
                            anchors.verticalCenter: parent.verticalCenter
                            icon: "info"
                            size: 22
                            color: Theme.accent
                        }
                        Text {
                            objectName: "waitingText"
                            width: parent.width - 34
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.waitTimedOut ? "No playlist yet. Add one on your phone, then select Check again."
                                : "Waiting for your playlist... Zentavo opens it automatically once you add it."
                            color: Theme.text
                            font.pixelSize: Theme.type.body
                            wrapMode: Text.Wrap
                        }
                    }

                    Row {
                        spacing: Theme.space.medium
                        TvButton {
                            id: checkAgain
                            objectName: "checkAgainButton"
                            visible: card.waitTimedOut
                            label: "Check again"
                            icon: "refresh"
                            primary: true
                            onPressed: card.checkAgain()
                        }
                        TvButton {
                            id: continueWithout
                            objectName: "continueButton"
                            label: "Continue without a playlist"
                            icon: "arrow_forward"
                            onPressed: card.continueWithoutPlaylist()
                        }
                    }
                }

                // Settings, connected.
                Line {
                    objectName: "tokenLine"
                    visible: !root.firstRun && card.connected
                    text: "Your device token is stored securely on this device."
                }

                // Settings, not connected: the code, and connecting by hand.
                Column {
                    width: parent.width
                    spacing: Theme.space.medium
                    visible: !root.firstRun && !card.connected

                    Rectangle {
                        width: parent.width
                        implicitHeight: codeColumn.implicitHeight + 28
                        radius: 12
                        color: Theme.raised

                        Column {
                            id: codeColumn
                            x: 16
                            width: parent.width - 32
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.space.snug

                            Caption { text: "PAIRING CODE" }
                            Value {
                                objectName: "pairingCodeText"
                                width: parent.width
                                text: card.pairingCode !== "" ? card.pairingCode : "Not available"
                            }
                        }
                    }
                    Line {
                        objectName: "expiryText"
                        text: card.expiryText
                    }
                    Line {
                        text: "Connect this device automatically, then manage playlists on the Zentavo website."
                    }
                    TvButton {
                        id: connectButton
                        objectName: "connectButton"
                        width: parent.width
                        enabled: !card.connecting
                        busy: card.connecting
                        label: card.connecting ? "Connecting..." : "Connect device"
                        icon: "link"
                        primary: true
                        onPressed: card.connectDevice()
                    }
                }

                Line {
                    objectName: "errorText"
                    visible: card.error !== ""
                    text: card.error
                    color: Theme.warning
                }
            }
        }
    }
}
