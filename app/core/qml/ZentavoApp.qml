import QtQuick
import QtQuick.Controls.Basic
import Zentavo.Core

// The application root: dark theme, the root navigator and the notice line.
Rectangle {
    id: root

    // The first route, chosen by the application entry.
    required property Component homeRoute

    color: Theme.screenBackground

    StackView {
        id: stack
        objectName: "navigatorStack"
        anchors.fill: parent
        focus: true
    }

    Component {
        id: routePage
        RoutePage {}
    }

    NoticeBar {}

    Component.onCompleted: {
        Navigator.attach(stack, routePage)
        Navigator.push(homeRoute)
    }
}
