#include "startuppreference.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/notice.h"
#include "core/savefailurenotice.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"

#include <QPointer>

using namespace Qt::StringLiterals;

StartupPreference::StartupPreference(QObject *parent) : QObject(parent)
{
    _load();
}

void StartupPreference::setEnabled(bool enabled)
{
    // Set even when the value stays the same: switching to off while the read is under way must
    // still keep a stored "on" from being applied.
    m_chosen = true;
    if (enabled != m_enabled) {
        m_enabled = enabled;
        emit enabledChanged();
    }
    _save(enabled);
}

QCoro::Task<> StartupPreference::_load()
{
    QPointer self(this);
    bool stored = false;
    try {
        PreferencesStore *store = co_await PreferencesStore::instance();
        stored = store->getBool(storekeys::openLastActivity).value_or(false);
    } catch (const std::exception &error) {
        zentavo::debugLog(u"Could not read the startup setting: "_s + zentavo::errorText(error));
    }
    if (!self)
        co_return;
    // After a failed read stored is still false, the value the switch starts with, so only
    // loaded() follows.
    if (!m_chosen && stored != m_enabled) {
        m_enabled = stored;
        emit enabledChanged();
    }
    emit loaded();
}

QCoro::Task<> StartupPreference::_save(bool enabled)
{
    QPointer self(this);
    try {
        PreferencesStore *store = co_await PreferencesStore::instance();
        co_await store->setBool(storekeys::openLastActivity, enabled);
    } catch (const zentavo::SettingsNotSaved &error) {
        // The store's own notice has told the user already.
        zentavo::debugLog(u"Could not save the startup setting: "_s + zentavo::errorText(error));
    } catch (const std::exception &error) {
        // The switch keeps the choice for this run (the store holds it in memory); the user
        // learns that it may not survive a restart.
        Notice::instance()->show(zentavo::errorText(error));
    }
    if (self)
        emit saveEnded();
}
