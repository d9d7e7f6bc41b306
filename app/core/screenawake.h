#pragma once

#include <QObject>

#include <optional>

// Keeps the display from blanking while held, for video that someone watches without touching
// anything. It asks the desktop's screen saver (org.freedesktop.ScreenSaver on the session bus)
// to stay off, and lets it go again when released or destroyed. Without such a service nothing
// happens. Calls never wait for the bus. UI thread only.
class ScreenAwake : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ScreenAwake() override;

    void setHeld(bool held);
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    void inhibit();
    void release();

    bool m_held = false;
    bool m_requesting = false;
    // The screen saver's receipt for the inhibition in force.
    std::optional<uint> m_cookie;
};
