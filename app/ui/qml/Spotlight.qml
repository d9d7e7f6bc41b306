import QtQuick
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
        GradientStop { position: 0; color: "#17223A" }
        GradientStop { position: 1; color: TvPalette.panel }
    }
    border.width: 1
    border.color: TvPalette.divider

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: picture.visible ? picture.left : parent.right
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Text {
            objectName: "spotlightKicker"
            width: parent.width
            text: root.kicker
            color: TvPalette.accent
            font.pixelSize: 12
            font.bold: true
            font.letterSpacing: 2.4
            elide: Text.ElideRight
        }

        Text {
            objectName: "spotlightTitle"
            width: parent.width
            text: root.title
            color: TvPalette.text
            font.pixelSize: 34
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Text {
            objectName: "spotlightSubtitle"
            width: parent.width
            text: root.subtitle
            color: TvPalette.muted
            font.pixelSize: 16
            maximumLineCount: 1
            elide: Text.ElideRight
        }

        Item {
            width: 1
            height: 6
        }

        Flow {
            width: parent.width
            spacing: 12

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
        anchors.rightMargin: 32
        anchors.verticalCenter: parent.verticalCenter
        logoUrl: root.logoUrl
        isVod: root.isVod
        size: 112
    }
}
