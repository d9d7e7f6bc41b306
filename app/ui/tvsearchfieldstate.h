#pragma once

#include "tvfocus.h"

#include <QObject>
#include <QQmlEngine>

// The remote-friendly behaviour of a search field (TvSearchField): read-only until the user
// asks to type (Enter, Select, Numpad Enter, or a click), so that a remote user can move across
// it with the arrows; Escape or Back, or submitting the text, ends typing and moves on to the
// list below. Owned by its field's QML item, which carries out the focus moves it asks for; UI
// thread only.
class TvSearchFieldState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool editing() const { return m_editing; }

    // Sees every key press the field receives, before the text input does; answers whether
    // the key is used up.
    Q_INVOKABLE bool handleKey(int key);
    // A click or tap on the field.
    Q_INVOKABLE void startEditing();
    // Typing ends and the focus moves on to the list below (focusNext).
    Q_INVOKABLE void finish() { _finish(); }
    // The field lost the focus: typing ends, the focus stays where it went.
    Q_INVOKABLE void focusLost();

signals:
    void editingChanged();
    // Move the focus from the field as a whole to the nearest control that way.
    void moveFocusRequested(TvFocus::Direction direction);
    // Move the focus to the list below the field.
    void focusNext();

private:
    void _finish();
    void setEditing(bool editing);

    bool m_editing = false;
};
