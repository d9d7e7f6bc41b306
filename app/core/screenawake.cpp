/*
 * Turns a held flag into Inhibit and UnInhibit calls on the session bus. The cookie from the first
 * call is needed for the second, so a release that comes before the answer is carried out when the
 * answer arrives.
 */
#include "screenawake.h"

#include "debuglog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString kService = u"org.freedesktop.ScreenSaver"_s;
const QString kPath = u"/org/freedesktop/ScreenSaver"_s;

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

} // namespace

ScreenAwake::~ScreenAwake()
{
    m_held = false;
    release();
}

void ScreenAwake::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    if (held)
        inhibit();
    else
        release();
}

void ScreenAwake::inhibit()
{
    // Keeps at most one inhibition or request. With hold, release, hold before the answer, the
    // first request stays on its way, the second hold returns here, and the answer's cookie is
    // kept because m_held is true again.
    if (m_cookie || m_requesting)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = screenSaverCall(u"Inhibit"_s);
    call << QCoreApplication::applicationName() << u"Playing video"_s;
    m_requesting = true;
    // Being a child of this object, the watcher goes with it, and the handler cannot run
    // afterwards.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        // Cleared before the error check, so that a later hold can ask again after a failure.
        m_requesting = false;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            zentavo::debugLog(u"Keeping the screen awake failed: "_s + reply.error().message());
            return;
        }
        m_cookie = reply.value();
        // Released while the request was on its way.
        if (!m_held)
            release();
    });
}

void ScreenAwake::release()
{
    if (!m_cookie)
        return; // a request on its way is released when its answer comes
    QDBusMessage call = screenSaverCall(u"UnInhibit"_s);
    call << *m_cookie;
    m_cookie.reset();
    QDBusConnection::sessionBus().asyncCall(call);
}
