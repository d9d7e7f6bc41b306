#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// A release the user must install before going on.
struct AppUpdateInfo {
    QString version;
};

// Updates are delivered outside the application, so the check never finds a required one and
// sends no request; the gate keeps asking so that a future channel needs no change there.
class AppUpdater {
public:
    static QCoro::Task<std::optional<AppUpdateInfo>> checkForRequiredUpdate();
};
