#pragma once

#include <QString>

namespace testsupport {

// The folder that holds the built programs (zentavo, zentavo-m3u, data/app.so).
QString binDir();

} // namespace testsupport
