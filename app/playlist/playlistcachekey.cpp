#include "playlistcache.h"

using namespace Qt::StringLiterals;

// Apart from the cache's coroutines, so that code without them (the guide index, its fuzz
// harness) can name files by it.
namespace zentavo {

QString _playlistUrlCacheKey(const QString &text)
{
    quint32 fnv = 2166136261u;
    quint32 djb = 5381u;
    const QByteArray bytes = text.toUtf8();
    for (const char c : bytes) {
        const auto byte = quint8(c);
        fnv = (fnv ^ byte) * 16777619u;
        djb = djb * 33u + byte;
    }
    return u"%1%2"_s.arg(fnv, 8, 16, '0'_L1).arg(djb, 8, 16, '0'_L1);
}

} // namespace zentavo
