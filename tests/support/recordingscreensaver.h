#pragma once

#include <QObject>
#include <QStringList>

// A stand-in for the desktop's screen saver (org.freedesktop.ScreenSaver) that writes down what
// it is asked. Registered on the test's own session bus by install().
class RecordingScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    // Takes the service name and object path on the session bus; false without a bus.
    bool install();
    void uninstall();

    QStringList calls;
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString &application, const QString &reason);
    void UnInhibit(uint cookie);
};
