import QtQuick
import Zentavo.Ui

// Keeps one control of a screen focused while the screen is shown, whatever its content does.
// When the focus falls off the screen's controls (the focused control went away, was hidden or
// disabled, or the route that holds the screen was given the focus), the control that had it
// last takes it again if one of that name is there (a rebuilt row has its tiles again), else
// `fallback`. A fallback stands in for what is not there yet: as long as the user has not moved
// on, the focus follows `fallback` when it changes.
Item {
    id: keeper

    required property Item screen
    // What should hold the focus now when nothing else does.
    property Item fallback: null

    // The objectName of the screen's control that had the focus last.
    property string lastFocused
    // The control the keeper focused, while it keeps the focus.
    property Item placed: null

    visible: false

    function ownsFocus(focused) {
        return focused && focused.activeFocusOnTab && TvFocus.contains(keeper.screen, focused);
    }

    // Whether the focus fell off: nothing has it, or only the screen or what holds it.
    function focusFellOff(focused) {
        return !focused || focused === keeper.screen || TvFocus.contains(focused, keeper.screen)
            || (TvFocus.contains(keeper.screen, focused) && !focused.activeFocusOnTab);
    }

    function place(target) {
        if (!target)
            return;
        target.forceActiveFocus();
        keeper.placed = target;
    }

    function restore() {
        if (!keeper.screen || !keeper.screen.visible || !keeper.focusFellOff(TvFocus.focusedItem(keeper.screen))
                || !TvFocus.mayAutofocus(keeper.screen))
            return; // the focus is where it belongs, or another screen covers this one
        const again = TvFocus.findTarget(keeper.screen, keeper.lastFocused);
        if (again)
            again.forceActiveFocus();
        else
            keeper.place(keeper.fallback);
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
            const focused = TvFocus.focusedItem(keeper.screen);
            if (keeper.ownsFocus(focused)) {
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
