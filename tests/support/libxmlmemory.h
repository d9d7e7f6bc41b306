#pragma once

// libxml2's own allocations, counted through its memory hooks: what a reading costs inside the
// parser, and what it leaves behind. Install before the parser's first use. Header-only, for the
// fuzz harnesses too.

#include <QtGlobal>

#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace testsupport::libxmlmemory {

inline std::atomic<qint64> inUse {0};
inline std::atomic<qint64> peak {0};

inline void add(qint64 bytes)
{
    const qint64 now = inUse += bytes;
    for (qint64 seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) { }
}

inline void *countedMalloc(size_t size)
{
    void *block = std::malloc(size);
    if (block)
        add(qint64(malloc_usable_size(block)));
    return block;
}

inline void countedFree(void *block)
{
    if (!block)
        return;
    inUse -= qint64(malloc_usable_size(block));
    std::free(block);
}

inline void *countedRealloc(void *block, size_t size)
{
    const qint64 before = block ? qint64(malloc_usable_size(block)) : 0;
    void *moved = std::realloc(block, size);
    if (moved) {
        inUse -= before;
        add(qint64(malloc_usable_size(moved)));
    }
    return moved;
}

inline char *countedStrdup(const char *text)
{
    const size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(countedMalloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

// True when the hooks are in place.
inline bool install()
{
    return xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup) == 0;
}

// What a call costs libxml2: the most it held above what it held before, and what it still holds
// after (libxml2 keeps the thread's last error until the next one: not the call's).
struct Cost {
    qint64 peak = 0;
    qint64 left = 0;
};

template<typename Call>
Cost measure(Call &&call)
{
    xmlResetLastError();
    const qint64 before = inUse;
    peak = before;
    call();
    Cost cost {peak - before, 0};
    xmlResetLastError();
    cost.left = inUse - before;
    return cost;
}

} // namespace testsupport::libxmlmemory
