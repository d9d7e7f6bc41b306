#pragma once

#include <QString>

namespace zentavo {

// A developer's line on standard output; dropped in release builds. Never pass a secret.
void debugLog(const QString &line);

// The few lines that every build writes (failures a user may need to report).
void alwaysLog(const QString &line);

} // namespace zentavo
