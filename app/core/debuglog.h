#pragma once

#include <QString>

#include <functional>

namespace zentavo {

// A developer's line on standard output; dropped in release builds. Never pass a secret.
void debugLog(const QString &line);

// The few lines that every build writes (failures a user may need to report).
void alwaysLog(const QString &line);

// Tests: while set, every line of either kind is also handed to observer, in every build, so a
// test can check what would be logged (and that no secret ever is). Empty: none.
void setLogObserver(std::function<void(const QString &line)> observer);

} // namespace zentavo
