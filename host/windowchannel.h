#pragma once

#include "core/methodchannel.h"

#include <QPointer>
#include <QRect>
#include <QWindow>

// "com.zentavo.app/window": switches the main window between its normal frame and a frameless
// window that covers its whole monitor, and back to exactly where it was. Replies on the UI
// thread before returning.
class WindowChannel {
public:
    static constexpr const char *kName = "com.zentavo.app/window";

    explicit WindowChannel(QWindow *window) : m_window(window) { }

    MethodResult handle(const QString &method, const QVariant &argument);
    [[nodiscard]] bool isFullScreen() const { return m_fullScreen; }

private:
    void enter();
    void leave();

    QPointer<QWindow> m_window;
    bool m_fullScreen = false;
    Qt::WindowStates m_savedStates;
    QRect m_savedGeometry;
};
