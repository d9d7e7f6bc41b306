/*
 * Delays an action until the window has swapped a frame, or to the next event-loop turn when there
 * is no window.
 */
#include "nextframe.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace zentavo {

void afterNextFrame(QQuickItem *anchor, QObject *context, std::function<void()> action)
{
    QQuickWindow *window = anchor ? anchor->window() : nullptr;
    if (!window) {
        QTimer::singleShot(0, context, std::move(action));
        return;
    }
    // Shared because the lambda must hold the connection before connect() has returned it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, context,
        [connection, action = std::move(action)] {
            QObject::disconnect(*connection);
            action();
        },
        Qt::QueuedConnection);
    // An idle window might otherwise draw no frame.
    window->update();
}

} // namespace zentavo
