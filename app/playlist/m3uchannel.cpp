/*
 * Turns the byte slices of a parsed playlist into strings on demand, and supplies the memory its
 * large arrays live in. The accessors look up an entry, view its slices in the shared storage and
 * decode them through utf8ToString(). Indexes are not checked, and an empty list may have no
 * storage, so callers stay below size().
 */
#include "m3uchannel.h"

#include <QStringDecoder>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <cstring>
#include <new>

namespace {

// QString::fromUtf8 drops a byte-order mark at the start of what it converts; a value keeps
// it, as written in the playlist (a logo URL that begins with one stays that URL).
QString utf8ToString(QUtf8StringView utf8)
{
    if (utf8.size() < 3 || std::memcmp(utf8.data(), "\xEF\xBB\xBF", 3) != 0)
        return utf8.toString();
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), utf8.size()));
}

} // namespace

namespace zentavo {

#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
constexpr size_t kOwnMappingFrom = size_t(2) << 20;

void *_allocateListBuffer(size_t bytes)
{
    if (bytes < kOwnMappingFrom)
        return ::operator new(bytes);
    void *buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer == MAP_FAILED)
        throw std::bad_alloc();
    madvise(buffer, bytes, MADV_HUGEPAGE); // advice only: failure is fine
    return buffer;
}

// bytes must be the size that was allocated: it alone tells a mapping from a heap block.
void _freeListBuffer(void *buffer, size_t bytes) noexcept
{
    if (bytes < kOwnMappingFrom)
        ::operator delete(buffer);
    else
        munmap(buffer, bytes);
}
#else
void *_allocateListBuffer(size_t bytes)
{
    return ::operator new(bytes);
}

void _freeListBuffer(void *buffer, size_t) noexcept
{
    ::operator delete(buffer);
}
#endif

} // namespace zentavo

M3UChannel M3UChannelList::at(qsizetype i) const
{
    const Entry &e = entry(i);
    // Filled by position, so the order must follow M3UChannel's fields; two swapped strings would
    // still compile.
    return {toString(e.name), channelUrl(i), group(i), logo(i), toString(e.tvgId), toString(e.searchName), e.kind,
        toString(e.tvgName), tvgShiftMinutes(i)};
}

QString M3UChannelList::channelUrl(qsizetype i) const
{
    return toString(entry(i).urlPrefix, entry(i).url);
}

QString M3UChannelList::logo(qsizetype i) const
{
    return toString(entry(i).logoPrefix, entry(i).logo);
}

// The view points into the shared storage and is valid only while some list still holds it.
QUtf8StringView M3UChannelList::view(Slice s) const
{
    return {m_storage->bytes.data() + s.offset, s.length};
}

QString M3UChannelList::toString(Slice s) const
{
    return utf8ToString(view(s));
}

QString M3UChannelList::toString(Slice prefix, Slice rest) const
{
    if (prefix.length == 0)
        return toString(rest);
    QByteArray joined(view(prefix).data(), prefix.length);
    joined.append(view(rest).data(), rest.length);
    return utf8ToString(joined);
}

qsizetype M3UChannelList::memoryUsage() const
{
    if (!m_storage)
        return 0;
    qsizetype bytes = qsizetype(m_storage->bytes.size()) + qsizetype(m_storage->entries.capacity() * sizeof(Entry));
    // Two bytes per UTF-16 unit: a capacity of 10 adds 20 bytes plus the QString itself.
    for (const QString &g : m_storage->groups)
        bytes += g.capacity() * 2 + qsizetype(sizeof(QString));
    return bytes;
}
