#pragma once

#include "apperror.h"
#include "atomicfile.h"

#include <QString>

// The user hears once that their settings are not being saved (a full disk, a read-only data
// folder), not at every save of a store: the transient notice says it at the first failure, and
// again only after a save has succeeded in between. User-interface thread only.
namespace zentavo {

// "Could not save your settings: the disk is full.", or with the system's words.
QString settingsNotSavedText(const SaveError &error);

// A store's file could not be written.
void noticeSettingsNotSaved(const SaveError &error);

// What a store's save throws once noticeSettingsNotSaved has told the user: a caller that would
// show its failure leaves it to that notice.
class SettingsNotSaved : public AppError {
public:
    using AppError::AppError;
};
// A store's file was written: the next failure is told again.
void noticeSettingsSaved();

} // namespace zentavo
