/*
 * Answers the screen saver's D-Bus calls by noting each in a list the test can read, and hands out
 * rising cookies.
 */
#include "recordingscreensaver.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

bool RecordingScreenSaver::install()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object comes before the name, so whoever sees the service finds it.
    return bus.isConnected()
        && bus.registerObject(u"/org/freedesktop/ScreenSaver"_s, this, QDBusConnection::ExportAllSlots)
        && bus.registerService(u"org.freedesktop.ScreenSaver"_s);
}

void RecordingScreenSaver::uninstall()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(u"org.freedesktop.ScreenSaver"_s);
    bus.unregisterObject(u"/org/freedesktop/ScreenSaver"_s);
}

uint RecordingScreenSaver::Inhibit(const QString &application, const QString &reason)
{
    calls.append(u"Inhibit %1 (%2)"_s.arg(application, reason));
    // Incremented first: the initial 41 makes the first cookie 42.
    return ++nextCookie;
}

void RecordingScreenSaver::UnInhibit(uint cookie)
{
    calls.append(u"UnInhibit %1"_s.arg(cookie));
}
