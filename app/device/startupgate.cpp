#include "startupgate.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/navigator.h"
#include "device/deviceservice.h"
#include "library/resumepositions.h"

#include <QPointer>
#include <QQmlComponent>

using namespace Qt::StringLiterals;

const QUrl StartupGate::homeScreenUrl(u"qrc:/Zentavo/Ui/qml/HomeView.qml"_s);

void StartupGate::componentComplete()
{
    zentavo::_fireAndForget(resumepositions::_migrateLegacyResumeKeys(), u"Resume key migration"_s);
    zentavo::_fireAndForget(_start(), u"Startup"_s);
}

QCoro::Task<> StartupGate::_start()
{
    QPointer self(this);
    std::optional<QString> token;
    try {
        const DeviceService service;
        token = (co_await service.loadSavedDevice()).token;
    } catch (const std::exception &error) {
        // Without the saved device the user pairs again rather than waiting on a dead screen.
        zentavo::debugLog(u"Could not load the saved device: "_s + zentavo::errorText(error));
    }
    if (!self)
        co_return;
    m_hasToken = token && !token->isEmpty();
    zentavo::debugLog(u"Startup: saved device token %1."_s.arg(m_hasToken ? "found"_L1 : "missing"_L1));
    m_loaded = true;
    emit loadedChanged();
    // The route that holds the gate may still be being built when the device was already known.
    if (m_hasToken)
        QMetaObject::invokeMethod(this, &StartupGate::_paired, Qt::QueuedConnection);
}

void StartupGate::_paired()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return;
    // The navigator builds the route from it and may build it again while the route lives; the
    // gate goes with its route, so the navigator keeps the component.
    auto *home = new QQmlComponent(engine, homeScreenUrl, Navigator::instance());
    if (home->isError() || !Navigator::instance()->replace(home)) {
        zentavo::debugLog(u"Could not open the home screen: "_s + home->errorString());
        home->deleteLater();
    }
}
