/*
 * Answers at once, without suspending, that no update is required.
 */
#include "appupdater.h"

QCoro::Task<std::optional<AppUpdateInfo>> AppUpdater::checkForRequiredUpdate()
{
    co_return std::nullopt;
}
