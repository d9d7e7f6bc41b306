pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Ui

// The foot of the home screen: the device line, the disclaimer and the two legal pages.
Column {
    id: root

    required property string deviceLine

    signal openPrivacyPolicy
    signal openTerms

    spacing: 8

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
            color: TvPalette.accent
            font.pixelSize: 14
            font.bold: true
        }
    }

    Text {
        objectName: "deviceLine"
        text: root.deviceLine
        color: TvPalette.text
        font.pixelSize: 14
    }

    Text {
        width: parent.width
        text: "Zentavo is a media player only. No channels or subscriptions included."
        color: TvPalette.muted
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    Row {
        spacing: 8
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
