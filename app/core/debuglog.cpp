#include "debuglog.h"

#include <cstdio>

namespace zentavo {

void alwaysLog(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void debugLog(const QString &line)
{
#ifdef ZENTAVO_DEVELOPMENT
    alwaysLog(line);
#else
    Q_UNUSED(line);
#endif
}

} // namespace zentavo
