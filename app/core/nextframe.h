#pragma once

#include <QObject>
#include <QQuickItem>

#include <functional>

namespace zentavo {

// Runs action once the window that shows anchor has drawn its next frame, so that items built
// for the current state exist and can take the focus. Without a window it runs from the event
// loop. Dropped when context is destroyed first.
void afterNextFrame(QQuickItem *anchor, QObject *context, std::function<void()> action);

} // namespace zentavo
