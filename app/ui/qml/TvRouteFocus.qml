import QtQuick
import Zentavo.Ui

// Hands the focus on to a screen's controls whenever the route that holds the screen is given
// the focus (on opening, and when the screen above it closes).
Item {
    id: watcher

    required property Item screen

    signal entered

    visible: false

    Connections {
        target: watcher.screen ? watcher.screen.Window.window : null
        function onActiveFocusItemChanged() {
            if (!watcher || !watcher.screen)
                return; // the screen is closing
            const focused = TvFocus.focusedItem(watcher.screen);
            if (focused && watcher.screen.visible && TvFocus.contains(focused, watcher.screen))
                watcher.entered();
        }
    }
}
