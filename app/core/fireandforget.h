#pragma once

#include "apperror.h"
#include "debuglog.h"

#include <QCoroTask>

namespace zentavo {

// The operation, its failure swallowed and written to the debug log as label + " failed: " +
// error.
template<typename T>
QCoro::Task<> logFailure(QCoro::Task<T> operation, QString label)
{
    try {
        co_await std::move(operation);
    } catch (const std::exception &error) {
        debugLog(label + QLatin1String(" failed: ") + errorText(error));
    }
}

// Starts an asynchronous operation without waiting for it. A failure is swallowed and written
// to the debug log as label + " failed: " + error.
template<typename T>
void _fireAndForget(QCoro::Task<T> operation, QString label)
{
    logFailure(std::move(operation), std::move(label));
}

} // namespace zentavo
