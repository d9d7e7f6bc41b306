#pragma once

#include "apperror.h"
#include "debuglog.h"

#include <QCoroTask>

namespace zentavo {

// Starts an asynchronous operation without waiting for it. A failure is swallowed and written
// to the debug log as label + " failed: " + error.
template<typename T>
void _fireAndForget(QCoro::Task<T> operation, QString label)
{
    [](QCoro::Task<T> task, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            debugLog(label + QLatin1String(" failed: ") + errorText(error));
        }
    }(std::move(operation), std::move(label));
}

} // namespace zentavo
