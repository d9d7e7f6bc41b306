/*
 * Turns visibility changes of one attached window into background and resume signals, emitted only
 * when the state flips. C++ and QML get the same instance through the singleton helpers.
 */
#include "applifecycle.h"

#include "appsingleton.h"

AppLifecycle::AppLifecycle(QObject *parent) : QObject(parent)
{ }

AppLifecycle *AppLifecycle::instance()
{
    return zentavo::appSingleton<AppLifecycle>();
}

AppLifecycle *AppLifecycle::create(QQmlEngine *, QJSEngine *)
{
    return zentavo::qmlSingleton<AppLifecycle>();
}

void AppLifecycle::attach(QWindow *window)
{
    // Drops the old window's connections so that only the newest window drives the state.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (window)
        connect(window, &QWindow::visibilityChanged, this, &AppLifecycle::update);
}

void AppLifecycle::update()
{
    // A window that has never been shown yet is starting, not in the background.
    const QWindow::Visibility visibility = m_window ? m_window->visibility() : QWindow::Hidden;
    const bool background = visibility == QWindow::Minimized || visibility == QWindow::Hidden;
    if (background == m_inBackground)
        return;
    // Stored before the signals, so a slot that reads inBackground() sees the new value.
    m_inBackground = background;
    emit inBackgroundChanged();
    emit background ? backgrounded() : resumed();
}
