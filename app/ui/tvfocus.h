#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// What a view tells the remote's focus movement about one of its items, as the attached
// properties TvFocus.group, TvFocus.entry and TvFocus.sideEntry. The focus helpers of views
// (TvFocus.arrowKey(), TvFocus.reveal(), ...) are reached through the same attached object.
class TvFocusAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // A modal sheet, a dialog, the fullscreen player: searches from inside stay inside, searches
    // from outside skip it.
    Q_PROPERTY(bool group READ group WRITE setGroup NOTIFY groupChanged)
    // The item that focus entering this one from outside goes to (the rail's selected entry).
    Q_PROPERTY(QQuickItem *entry READ entry WRITE setEntry NOTIFY entryChanged)
    // Entered from outside with Left and Right only, so that Up and Down beside it stay in the
    // content (the navigation rail).
    Q_PROPERTY(bool sideEntry READ sideEntry WRITE setSideEntry NOTIFY sideEntryChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool group() const { return m_group; }
    void setGroup(bool group);
    [[nodiscard]] QQuickItem *entry() const { return m_entry; }
    void setEntry(QQuickItem *entry);
    [[nodiscard]] bool sideEntry() const { return m_sideEntry; }
    void setSideEntry(bool sideEntry);

    // For key handlers: an arrow key moves the focus of item's window from its focused item.
    // Answers true for every arrow key (the key is used up even when nothing lies that way).
    Q_INVOKABLE bool arrowKey(QQuickItem *item, int key) const;
    // Moves the focus from `from` to the nearest target in direction (a TvFocus::Direction).
    Q_INVOKABLE bool moveFocus(QQuickItem *from, int direction) const;
    // Whether an autofocus control may take the focus now (see TvFocus::canAutofocus).
    Q_INVOKABLE bool mayAutofocus(QQuickItem *item) const;
    // Scrolls flickable just far enough to show item with margin around it.
    Q_INVOKABLE void reveal(QQuickItem *flickable, QQuickItem *item, qreal margin = 0) const;
    // The first focus target inside root named objectName, or null.
    Q_INVOKABLE QQuickItem *findTarget(QQuickItem *root, const QString &objectName) const;
    // Whether item lies inside ancestor.
    Q_INVOKABLE bool contains(QQuickItem *ancestor, QQuickItem *item) const;
    // The item that has the active focus in item's window, or null.
    Q_INVOKABLE QQuickItem *focusedItem(QQuickItem *item) const;
    Q_INVOKABLE bool isActivationKey(int key) const;
    Q_INVOKABLE bool isBackKey(int key) const;

signals:
    void groupChanged();
    void entryChanged();
    void sideEntryChanged();

private:
    bool m_group = false;
    QPointer<QQuickItem> m_entry;
    bool m_sideEntry = false;
};

// Focus movement for a remote control: the arrow keys that no control takes move the focus to
// the nearest focus target in the arrow's direction, and scrolled areas follow the focus.
//
// A focus target is a visible, enabled item with activeFocusOnTab set. What a view declares of
// its items through the attached TvFocus properties shapes the search: a group keeps it inside
// and is skipped from outside, an entry redirects the focus entering an item, a side entry is
// entered sideways only. UI thread only.
class TvFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only: TvFocus.group, TvFocus.entry, TvFocus.sideEntry")
    QML_ATTACHED(TvFocusAttached)

public:
    enum Direction { Left, Right, Up, Down };
    Q_ENUM(Direction)

    static TvFocusAttached *qmlAttachedProperties(QObject *object) { return new TvFocusAttached(object); }
    // What item declares, or null when it declares nothing.
    [[nodiscard]] static const TvFocusAttached *declared(const QQuickItem *item);

    // The target the focus would move to from `from`, or null when there is none that way.
    [[nodiscard]] static QQuickItem *nearest(QQuickItem *from, Direction direction);
    // Moves the focus from `from`; answers whether it moved.
    static bool moveFocus(QQuickItem *from, Direction direction);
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
};
