import QtQuick
import Zentavo.Core

// One page route: the required-update gate around the route's content, and the route's state
// that the navigator keeps and the content's screen hears from. While no required update is
// known (always, in this system) the content is shown unchanged.
Item {
    id: root

    property Component content
    property var contentProperties: ({})
    readonly property Item contentItem: holder.children.length > 0 ? holder.children[0] : null

    ForcedUpdateGate {
        id: gate
    }

    PageRoute {}

    Item {
        id: holder
        anchors.fill: parent
        visible: !gate.updateRequired
        // Without content the gate wraps an empty 0 x 0 box.
        Component.onCompleted: {
            const item = root.content ? root.content.createObject(holder, root.contentProperties)
                                      : emptyBox.createObject(holder)
            if (item && root.content)
                item.anchors.fill = holder
        }
    }

    Component {
        id: emptyBox
        Item {
            width: 0
            height: 0
        }
    }
}
