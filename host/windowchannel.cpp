/*
 * Turns a setFullScreen call with a bool into a change of the window's state: enter notes the
 * states and geometry before covering the screen, and leave puts them back.
 */
#include "windowchannel.h"

#include <QScreen>

MethodResult WindowChannel::handle(const QString &method, const QVariant &argument)
{
    if (method != QLatin1String("setFullScreen"))
        return MethodResult::notImplemented();
    if (argument.typeId() != QMetaType::Bool)
        return MethodResult::error(QStringLiteral("bad-args"), QStringLiteral("Expected a bool."));
    const bool fullScreen = argument.toBool();
    // A request for the state already held succeeds without effect; entering twice would otherwise
    // overwrite the saved geometry with the full-screen one.
    if (m_window && m_window->handle() && fullScreen != m_fullScreen) {
        if (fullScreen)
            enter();
        else
            leave();
    }
    return MethodResult::success();
}

void WindowChannel::enter()
{
    if (!m_window->screen())
        return; // no monitor to cover: stay as we are, a later request may try again
    m_savedStates = m_window->windowStates();
    m_savedGeometry = m_window->geometry();
    m_window->showFullScreen();
    m_fullScreen = true;
}

void WindowChannel::leave()
{
    if (m_savedStates.testFlag(Qt::WindowMaximized)) {
        m_window->showMaximized();
    } else {
        m_window->showNormal();
        m_window->setGeometry(m_savedGeometry);
    }
    m_fullScreen = false;
}
