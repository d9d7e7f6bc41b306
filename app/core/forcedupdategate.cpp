/*
 * Looks for a required update when check() is called and whenever the application resumes, and
 * keeps the first one found. m_checking stops checks from overlapping, and once m_requiredUpdate
 * is set no further check runs.
 */
#include "forcedupdategate.h"

#include "applifecycle.h"
#include "fireandforget.h"

#include <QPointer>

ForcedUpdateGate::ForcedUpdateGate(QObject *parent) : QObject(parent)
{
    connect(AppLifecycle::instance(), &AppLifecycle::resumed, this, [this] {
        if (!m_requiredUpdate)
            zentavo::_fireAndForget(check(), QStringLiteral("Update check"));
    });
}

QCoro::Task<> ForcedUpdateGate::check()
{
    if (m_checking || m_requiredUpdate)
        co_return;
    // The gate may be destroyed while the check is suspended, so its members are touched
    // afterwards only if self still holds.
    QPointer self(this);
    setChecking(true);
    std::optional<AppUpdateInfo> update;
    try {
        update = co_await AppUpdater::checkForRequiredUpdate();
    } catch (...) {
        if (self)
            self->setChecking(false);
        throw;
    }
    if (!self)
        co_return;
    if (update) {
        m_requiredUpdate = std::move(update);
        emit updateRequiredChanged();
    }
    setChecking(false);
}

void ForcedUpdateGate::setChecking(bool checking)
{
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}
