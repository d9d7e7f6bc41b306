import QtQuick
import Zentavo.Core
import Zentavo.Ui

// A turning arc: something is on its way.
Item {
    id: root

    property real size: 40
    property real lineWidth: Math.max(2, size / 10)
    property color color: Theme.accent
    property bool running: visible

    implicitWidth: size
    implicitHeight: size

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = root.lineWidth;
            ctx.lineCap = "round";
            ctx.strokeStyle = root.color;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, (Math.min(width, height) - root.lineWidth) / 2, 0, Math.PI * 1.5);
            ctx.stroke();
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.running
        }
    }
}
