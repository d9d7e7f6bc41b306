import QtQuick
import Zentavo.Core
import Zentavo.Device
import Zentavo.Ui

// The application's first route: a spinner until the saved device is loaded; a device that holds
// a token goes on to the home screen, any other sees the first-run device screen, whose end
// replaces this route by a new home screen.
FocusScope {
    id: root
    objectName: "startupGate"

    StartupGate {
        id: gate
    }

    // Only under pragma ComponentBehavior: Bound does qmllint follow this file's ids into a
    // component, and Qt 6.4's StackView refuses to create a bound component, as this route's is:
    // its unqualified check is off in here.
    // qmllint disable unqualified
    Component {
        id: firstRunScreen
        DeviceScreen {
            firstRun: true
            onPaired: gate.paired()
        }
    }
    // qmllint enable unqualified

    Rectangle {
        anchors.fill: parent
        color: Theme.screenBackground
    }

    TvSpinner {
        objectName: "startupSpinner"
        anchors.centerIn: parent
        visible: !gate.loaded || gate.hasToken
        size: 44
    }

    Loader {
        objectName: "startupScreen"
        anchors.fill: parent
        focus: true
        sourceComponent: gate.loaded && !gate.hasToken ? firstRunScreen : null
    }
}
