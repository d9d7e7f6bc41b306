#include "debuglog.h"

#include <cstdio>

namespace zentavo {

namespace {
std::function<void(const QString &)> &logObserver()
{
    static std::function<void(const QString &)> instance;
    return instance;
}
} // namespace

void setLogObserver(std::function<void(const QString &line)> observer)
{
    logObserver() = std::move(observer);
}

void alwaysLog(const QString &line)
{
    if (logObserver())
        logObserver()(line);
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
    if (logObserver())
        logObserver()(line);
#endif
}

} // namespace zentavo
