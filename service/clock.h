#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <functional>

namespace zentavo::service {

// Time source of the service in milliseconds since the epoch. Everything that expires
// (pairing codes, sign-in sessions, setup links) asks this, so tests can move time on.
using Clock = std::function<qint64()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

} // namespace zentavo::service
