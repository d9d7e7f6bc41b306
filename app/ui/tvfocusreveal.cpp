/*
 * Ties scrolling to focus through two connections: one follows the flickable from window to
 * window, the other listens for focus changes in its current window and calls
 * TvFocus::ensureVisible().
 */
#include "tvfocusreveal.h"

#include "tvfocus.h"

#include <QQuickWindow>

void TvFocusReveal::setFlickable(QQuickItem *flickable)
{
    if (m_flickable == flickable)
        return;
    disconnect(m_windowWatch);
    m_flickable = flickable;
    if (flickable)
        m_windowWatch = connect(flickable, &QQuickItem::windowChanged, this, &TvFocusReveal::watchWindow);
    // The flickable may already be in a window, in which case no windowChanged would come to start
    // the focus watch.
    watchWindow();
    emit flickableChanged();
}

void TvFocusReveal::watchWindow()
{
    disconnect(m_focusWatch);
    if (QQuickWindow *window = m_flickable ? m_flickable->window() : nullptr)
        m_focusWatch = connect(window, &QQuickWindow::activeFocusItemChanged, this, &TvFocusReveal::reveal);
}

void TvFocusReveal::reveal()
{
    if (!m_enabled || !m_flickable || !m_flickable->window())
        return;
    TvFocus::ensureVisible(m_flickable, m_flickable->window()->activeFocusItem(), m_margin);
}
