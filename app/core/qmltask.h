#pragma once

#include "fireandforget.h"

#include <QCoroQmlTask>

namespace zentavo {

// An operation that QML starts: it runs at once, QML may chain on it with then(), and a failure
// goes to the debug log as with _fireAndForget instead of into QML.
template<typename T>
QCoro::QmlTask qmlTask(QCoro::Task<T> operation, QString label)
{
    return QCoro::QmlTask(logFailure(std::move(operation), std::move(label)));
}

} // namespace zentavo
