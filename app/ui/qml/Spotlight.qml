import QtQuick
import Zentavo.Core
import Zentavo.Ui

// The home screen's large card: a kicker, a title, a subtitle, two buttons and, when there is
// one, a picture at the right. The first button takes the focus when the card is built.
Rectangle {
    id: root

    property string kicker
    property string title
    property string subtitle
    property bool hasPicture: false
    property string logoUrl
    property bool isVod: false
    property string primaryLabel
    property string primaryIcon
    property string secondaryLabel
    property string secondaryIcon
    readonly property Item primaryButton: primary

    signal primaryPressed
    signal secondaryPressed

    implicitHeight: Math.max(176, texts.implicitHeight + 56)
    radius: 18
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Theme.spotlightGlow }
        GradientStop { position: 1; color: Theme.panel }
    }
    border.width: 1
    border.color: Theme.divider

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: picture.visible ? picture.left : parent.right
        anchors.leftMargin: Theme.space.page
        anchors.rightMargin: Theme.space.page
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.space.compact

        Text {
            objectName: "spotlightKicker"
            width: parent.width
            text: root.kicker
            color: Theme.accent
            font.pixelSize: Theme.type.footnote
            font.bold: true
            font.letterSpacing: 2.4
            elide: Text.ElideRight
        }

        Text {
            objectName: "spotlightTitle"
            width: parent.width
            text: root.title
            color: Theme.text
            font.pixelSize: Theme.type.hero
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Text {
            objectName: "spotlightSubtitle"
            width: parent.width
            text: root.subtitle
            color: Theme.muted
            font.pixelSize: Theme.type.subtitle
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        Item {
            width: 1
            height: 6
        }

        Flow {
            width: parent.width
            spacing: Theme.space.medium

            TvButton {
                id: primary
                objectName: "spotlight " + root.primaryLabel
                label: root.primaryLabel
                icon: root.primaryIcon
                primary: true
                autofocus: true
                onPressed: root.primaryPressed()
            }

            TvButton {
                objectName: "spotlight " + root.secondaryLabel
                label: root.secondaryLabel
                icon: root.secondaryIcon
                onPressed: root.secondaryPressed()
            }
        }
    }

    MediaArt {
        id: picture
        objectName: "spotlightPicture"
        visible: root.hasPicture
        anchors.right: parent.right
        anchors.rightMargin: Theme.space.page
        anchors.verticalCenter: parent.verticalCenter
        logoUrl: root.logoUrl
        isVod: root.isVod
        size: 112
    }
}
