/*
 * Sorts the field's key presses by whether typing is on, answering with focus signals or a change
 * of m_editing, which passes through setEditing().
 */
#include "tvsearchfieldstate.h"

#include "tvkeys.h"

bool TvSearchFieldState::handleKey(int key)
{
    if (m_editing) {
        // While typing, arrows go unused here too, so they never reach the switch below.
        if (!tvkeys::isBack(key))
            return false; // the text input edits
        _finish();
        return true;
    }
    switch (key) {
    case Qt::Key_Left:
        emit moveFocusRequested(TvFocus::Left);
        return true;
    case Qt::Key_Right:
        emit moveFocusRequested(TvFocus::Right);
        return true;
    case Qt::Key_Up:
        emit moveFocusRequested(TvFocus::Up);
        return true;
    case Qt::Key_Down:
        emit focusNext();
        return true;
    default:
        break;
    }
    if (tvkeys::isSelect(key)) {
        setEditing(true);
        return true;
    }
    return false;
}

void TvSearchFieldState::startEditing()
{
    setEditing(true);
}

void TvSearchFieldState::_finish()
{
    // Typing ends before the focus moves, so a focusLost() caused by the move returns early in
    // setEditing().
    setEditing(false);
    emit focusNext();
}

void TvSearchFieldState::focusLost()
{
    setEditing(false);
}

void TvSearchFieldState::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    m_editing = editing;
    emit editingChanged();
}
