#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>

// Focus movement for a remote control: the arrow keys that no control takes move the focus to
// the nearest focus target in the arrow's direction, and scrolled areas follow the focus.
//
// A focus target is a visible, enabled item with activeFocusOnTab set. Items that declare
// `property bool tvFocusGroup: true` (a modal sheet, a dialog) keep the search inside them and
// are skipped by searches from outside. An item that declares `property Item tvEntryFocus`
// redirects the focus entering it from outside to that item (the navigation rail enters on its
// selected entry); one that declares `property bool tvSideEntry: true` (the rail again) is
// entered from outside with Left and Right only, so that Up and Down stay in the content beside
// it. UI thread only.
class TvFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Direction { Left, Right, Up, Down };
    Q_ENUM(Direction)

    using QObject::QObject;

    // The target the focus would move to from `from`, or null when there is none that way.
    [[nodiscard]] static QQuickItem *nearest(QQuickItem *from, Direction direction);
    // Moves the focus from `from`; answers whether it moved.
    static bool move(QQuickItem *from, Direction direction);
    // For key handlers: an arrow key moves the focus of item's window from its focused item.
    // Answers true for every arrow key (the key is used up even when nothing lies that way).
    static bool handleArrowKey(QQuickItem *item, int key);
    // Whether an autofocus control may take the focus: only while nothing of its screen has it,
    // and never while another screen covers it.
    [[nodiscard]] static bool canAutofocus(QQuickItem *item);
    // Scrolls flickable (no animation), across and down, just far enough to show item with
    // margin around it; nothing when item is not inside it.
    static void ensureVisible(QQuickItem *flickable, QQuickItem *item, qreal margin = 0);
    // The first focus target inside root (root excluded) named objectName, or null.
    [[nodiscard]] static QQuickItem *targetNamed(QQuickItem *root, const QString &objectName);

    Q_INVOKABLE bool moveFocus(QQuickItem *from, TvFocus::Direction direction) { return move(from, direction); }
    Q_INVOKABLE bool arrowKey(QQuickItem *item, int key) { return handleArrowKey(item, key); }
    Q_INVOKABLE bool mayAutofocus(QQuickItem *item) const { return canAutofocus(item); }
    Q_INVOKABLE void reveal(QQuickItem *flickable, QQuickItem *item, qreal margin = 0)
    {
        ensureVisible(flickable, item, margin);
    }
    Q_INVOKABLE QQuickItem *findTarget(QQuickItem *root, const QString &objectName) const
    {
        return targetNamed(root, objectName);
    }
    // Whether item lies inside ancestor.
    Q_INVOKABLE bool contains(QQuickItem *ancestor, QQuickItem *item) const
    {
        return ancestor && item && ancestor->isAncestorOf(item);
    }
    // The item that has the active focus in item's window, or null.
    Q_INVOKABLE QQuickItem *focusedItem(QQuickItem *item) const;
    Q_INVOKABLE bool isActivationKey(int key) const;
    Q_INVOKABLE bool isBackKey(int key) const;
};
