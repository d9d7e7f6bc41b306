pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Core
import Zentavo.Ui

// The foot of the home screen: the device line, the disclaimer and the two legal pages.
Column {
    id: root

    required property string deviceLine

    signal openPrivacyPolicy
    signal openTerms

    spacing: Theme.space.small

    component LinkButton: TvFocusable {
        id: link

        required property string label

        objectName: "footer " + label
        borderRadius: 8
        implicitWidth: text.implicitWidth + 20
        implicitHeight: text.implicitHeight + 12

        Text {
            id: text
            anchors.centerIn: parent
            text: link.label
            color: Theme.accent
            font.pixelSize: Theme.type.body
            font.bold: true
        }
    }

    Text {
        objectName: "deviceLine"
        text: root.deviceLine
        color: Theme.text
        font.pixelSize: Theme.type.body
    }

    Text {
        width: parent.width
        text: "Zentavo is a media player only. No channels or subscriptions included."
        color: Theme.muted
        font.pixelSize: Theme.type.footnote
        wrapMode: Text.Wrap
    }

    Row {
        spacing: Theme.space.small
        x: -10 // the links' text lines up with the lines above

        LinkButton {
            label: "Privacy Policy"
            onSelect: root.openPrivacyPolicy()
        }

        LinkButton {
            label: "Terms & Conditions"
            onSelect: root.openTerms()
        }
    }
}
