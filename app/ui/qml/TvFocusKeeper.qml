import QtQuick
import Zentavo.Ui

// The focus memory of a screen, the same for every screen: it remembers which of the screen's
// controls had the focus last and gives it back whenever the focus falls off the screen's
// controls (the focused control went away, was hidden or disabled, or the route that holds the
// screen was given the focus: on opening, and when the screen above it closes). The control
// that had it last takes it again if it is still there (or a rebuilt one of the same name: a
// rebuilt row has its tiles again), else `fallback`; when there is neither, `unplaced` lets the
// screen place the focus itself. A fallback stands in for what is not there yet: as long as the
// user has not moved on, the focus follows `fallback` when it changes. Nothing is restored while
// another screen covers this one.
Item {
    id: keeper

    required property Item screen
    // What should hold the focus now when nothing remembered does.
    property Item fallback: null

    // Nothing remembered is there and there is no fallback.
    signal unplaced

    // The screen's control that had the focus last, and its objectName.
    property Item lastItem: null
    property string lastFocused
    // The control the keeper focused, while it keeps the focus.
    property Item placed: null

    visible: false

    // Whether item lies inside ancestor. Plain parent links: this also runs while the screen is
    // torn down.
    function inside(ancestor, item) {
        for (let it = item ? item.parent : null; it; it = it.parent) {
            if (it === ancestor)
                return true;
        }
        return false;
    }

    function ownsFocus(focused) {
        return focused && focused.activeFocusOnTab && keeper.inside(keeper.screen, focused);
    }

    // Whether the focus fell off: nothing has it, or only the screen or what holds it.
    function focusFellOff(focused) {
        return !focused || focused === keeper.screen || keeper.inside(focused, keeper.screen)
            || (keeper.inside(keeper.screen, focused) && !focused.activeFocusOnTab);
    }

    function isTarget(item) {
        return item && item.visible && item.enabled && item.activeFocusOnTab && keeper.inside(keeper.screen, item);
    }

    function place(target) {
        if (!target)
            return;
        target.forceActiveFocus();
        keeper.placed = target;
    }

    function restore() {
        if (!keeper || !keeper.screen || !keeper.screen.visible
                || !keeper.focusFellOff(keeper.screen.Window.activeFocusItem) || !TvFocus.mayAutofocus(keeper.screen))
            return; // the focus is where it belongs, or another screen covers this one
        const again = keeper.isTarget(keeper.lastItem) ? keeper.lastItem
                                                       : TvFocus.findTarget(keeper.screen, keeper.lastFocused);
        if (again)
            again.forceActiveFocus();
        else if (keeper.fallback)
            keeper.place(keeper.fallback);
        else
            keeper.unplaced();
    }

    onFallbackChanged: {
        if (keeper.placed && keeper.placed.activeFocus && keeper.fallback && keeper.fallback !== keeper.placed)
            keeper.place(keeper.fallback);
    }

    Connections {
        target: keeper.screen ? keeper.screen.Window.window : null
        function onActiveFocusItemChanged() {
            if (!keeper || !keeper.screen)
                return; // the screen is closing
            const focused = keeper.screen.Window.activeFocusItem;
            if (keeper.ownsFocus(focused)) {
                keeper.lastItem = focused;
                keeper.lastFocused = focused.objectName;
                if (focused !== keeper.placed)
                    keeper.placed = null; // the user moved on
            } else if (keeper.focusFellOff(focused)) {
                // After the change that took the focus away is complete (a row being rebuilt).
                Qt.callLater(keeper.restore);
            }
        }
    }

    // Qt 6.4's qmllint takes Qt.callLater for a QJSValue property rather than a method.
    Component.onCompleted: Qt.callLater(keeper.restore) // qmllint disable type
}
