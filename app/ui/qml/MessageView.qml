import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A message in the middle of a screen's content, scrolling when it does not fit: a picture,
// a heading, a body and one primary button, which takes the focus when the message is shown.
Flickable {
    id: root

    property string heading
    property string body
    property string buttonLabel
    property string buttonIcon
    default property alias picture: pictureSlot.data
    readonly property Item button: button

    signal pressed

    contentHeight: Math.max(height, column.implicitHeight + 48)
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        width: Math.min(root.width - 48, 520)
        x: (root.width - width) / 2
        y: (root.contentHeight - implicitHeight) / 2
        spacing: Theme.space.regular

        Item {
            id: pictureSlot
            anchors.horizontalCenter: parent.horizontalCenter
            width: childrenRect.width
            height: childrenRect.height
        }

        Text {
            objectName: "messageHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.heading
            color: Theme.text
            font.pixelSize: Theme.type.headline
            font.bold: true
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "messageBody"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 460)
            horizontalAlignment: Text.AlignHCenter
            text: root.body
            color: Theme.muted
            font.pixelSize: Theme.type.bodyLarge
            wrapMode: Text.Wrap
        }

        TvButton {
            id: button
            objectName: "message " + root.buttonLabel
            anchors.horizontalCenter: parent.horizontalCenter
            label: root.buttonLabel
            icon: root.buttonIcon
            primary: true
            autofocus: true
            onPressed: root.pressed()
        }
    }
}
