#include "savefailurenotice.h"

#include "debuglog.h"
#include "notice.h"

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

bool &told()
{
    static bool told = false;
    return told;
}

} // namespace

QString settingsNotSavedText(const SaveError &error)
{
    if (error.diskFull)
        return u"Could not save your settings: the disk is full."_s;
    QString text = error.text.trimmed();
    if (!text.endsWith(u'.'))
        text += u'.';
    return "Could not save your settings: "_L1 + text;
}

void noticeSettingsNotSaved(const SaveError &error)
{
    debugLog("Could not save the settings: "_L1 + error.text);
    if (std::exchange(told(), true))
        return;
    Notice::instance()->show(settingsNotSavedText(error));
}

void noticeSettingsSaved()
{
    told() = false;
}

} // namespace zentavo
