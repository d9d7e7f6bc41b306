/*
 * Turns the compact storage of a playlist back into values on demand, and allocates the memory
 * behind its large arrays. The accessors look up an entry by index, follow its slices and 1-based
 * references into the shared storage, and build fresh strings from the UTF-8 there. at() combines
 * them into one self-contained M3UChannel. Nothing here changes the storage, and indexes are not
 * checked, so callers stay below size().
 */
#include "m3uchannel.h"

#include "m3uchannelcatchup.h"

#include <QStringDecoder>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// QString::fromUtf8 drops a byte-order mark at the start of what it converts; a value keeps
// it, as written in the playlist (a logo URL that begins with one stays that URL).
QString utf8ToString(QUtf8StringView utf8)
{
    // The usual text takes the short way. The size test comes first because memcmp would read
    // three bytes even of a shorter slice, past its end.
    if (utf8.size() < 3 || std::memcmp(utf8.data(), "\xEF\xBB\xBF", 3) != 0)
        return utf8.toString();
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), utf8.size()));
}

} // namespace

namespace zentavo {

#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
// 2 << 20 is 2097152 bytes, 2 MiB. Allocation and release both choose by this limit, so a buffer
// must be freed with the byte count it was requested with; another count could hand mapped memory
// to operator delete.
constexpr size_t kOwnMappingFrom = size_t(2) << 20;

void *_allocateListBuffer(size_t bytes)
{
    if (bytes < kOwnMappingFrom)
        return ::operator new(bytes);
    void *buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, not null, while a container expects an allocator to
    // throw.
    if (buffer == MAP_FAILED)
        throw std::bad_alloc();
    madvise(buffer, bytes, MADV_HUGEPAGE); // advice only: failure is fine
    return buffer;
}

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
    // The values follow the order of M3UChannel's fields, so a field added or moved there has to
    // be matched here. The {} is groups, filled below only when there is more than one category.
    M3UChannel c {toString(e.name), channelUrl(i), group(i), logo(i), toString(e.tvgId), toString(e.searchName), e.kind,
        toString(e.tvgName), tvgShiftMinutes(i), headers(i), {}, channelNumber(i), catchup(i), int(i)};
    if (const Extra *x = extra(i); x && x->moreGroupCount) {
        for (const int g : groupIndexes(i))
            c.groups.append(m_storage->groups.at(g));
    }
    return c;
}

M3URequestHeaders zentavo::withEntryHeaders(M3URequestHeaders fixed, const M3URequestHeaders &own)
{
    for (const auto &header : own) {
        // The search also covers headers appended in earlier rounds, so if own names a header
        // twice, the later one replaces the earlier.
        const auto same = std::find_if(fixed.begin(), fixed.end(),
            [&header](const auto &f) { return f.first.compare(header.first, Qt::CaseInsensitive) == 0; });
        if (same != fixed.end())
            *same = header;
        else
            fixed.append(header);
    }
    return fixed;
}

const QStringList &M3UChannelList::catchupModes()
{
    // Catchup::mode stores positions in this list, so the order is part of the stored data: 3
    // means "shift", and 0 has to stay the empty mode.
    static const QStringList modes {QString(), QStringLiteral("default"), QStringLiteral("append"),
        QStringLiteral("shift"), QStringLiteral("flussonic"), QStringLiteral("flussonic-hls"),
        QStringLiteral("flussonic-ts"), QStringLiteral("xc")};
    return modes;
}

QList<int> M3UChannelList::groupIndexes(qsizetype i) const
{
    QList<int> out {int(entry(i).group)};
    if (const Extra *x = extra(i)) {
        for (quint32 k = 0; k < x->moreGroupCount; ++k)
            out.append(int(m_storage->groupLists[x->moreGroups + k]));
    }
    return out;
}

M3URequestHeaders M3UChannelList::headers(qsizetype i) const
{
    const Extra *x = extra(i);
    if (!x || !x->headers)
        return {};
    M3URequestHeaders out;
    // The set is text with one "Name: Value" per line, the form EntryHeaders::write() gives.
    // Splitting is unambiguous because a name cannot hold a colon and a value with a line feed was
    // refused.
    const QString text = toString(m_storage->headerSets[x->headers - 1]);
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        // The first colon ends the name and + 2 steps over ": ". In "Referer: x" the colon is at 7
        // and the value starts at 9. A line without a colon would break first().
        out.append({line.first(colon).toString(), line.sliced(colon + 2).toString()});
    }
    return out;
}

QUtf8StringView M3UChannelList::channelNumberUtf8(qsizetype i) const
{
    const Extra *x = extra(i);
    return x ? view(x->channelNumber) : QUtf8StringView();
}

QString M3UChannelList::channelNumber(qsizetype i) const
{
    return channelNumberUtf8(i).toString();
}

M3UCatchup M3UChannelList::catchup(qsizetype i) const
{
    const Catchup &header = m_storage->headerCatchup;
    const Extra *x = extra(i);
    const Catchup *own = x && x->catchup ? &m_storage->catchups[x->catchup - 1] : nullptr;
    // Mode and days are each taken from the entry if declared, else from the header. With
    // "default" and 7 days in the header, an entry that declares only "shift" gets "shift", 7 days
    // and no source. An entry marked kInvalidCatchup gets none, whatever the header says.
    const quint8 mode = own && own->mode ? own->mode : header.mode;
    if (!mode || mode == kInvalidCatchup || (own && own->mode == kInvalidCatchup))
        return {};
    const quint8 days = own && own->days ? own->days : header.days;
    // A source belongs to its mode: the header's serves an entry of the same mode only.
    const bool headerSource = !own || !own->mode || own->mode == header.mode;
    const Slice source = own && own->source.length ? own->source : headerSource ? header.source : Slice {};
    return zentavo::effectiveCatchup(channelUrl(i), {catchupModes().at(mode), days, toString(source)});
}

QString M3UChannelList::channelUrl(qsizetype i) const
{
    return toString(entry(i).urlPrefix, entry(i).url);
}

QString M3UChannelList::logo(qsizetype i) const
{
    return toString(entry(i).logoPrefix, entry(i).logo);
}

QUtf8StringView M3UChannelList::view(Slice s) const
{
    // The view points into the storage and is valid only while some list still shares it.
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
    // The parts are joined as bytes and converted once, so the byte-order mark test looks at the
    // start of the whole URL.
    QByteArray joined(view(prefix).data(), prefix.length);
    joined.append(view(rest).data(), rest.length);
    return utf8ToString(joined);
}

qsizetype M3UChannelList::memoryUsage() const
{
    if (!m_storage)
        return 0;
    const Storage &s = *m_storage;
    // The text buffer counts by size, as its reserved rest is untouched; the other arrays count by
    // capacity.
    qsizetype bytes = qsizetype(s.bytes.size()) + qsizetype(s.entries.capacity() * sizeof(Entry))
        + qsizetype(s.extras.capacity() * sizeof(Extra) + s.headerSets.capacity() * sizeof(Slice)
            + s.groupLists.capacity() * sizeof(quint32) + s.catchups.capacity() * sizeof(Catchup));
    // A QString holds UTF-16, hence two bytes for each character of capacity.
    for (const QString &g : m_storage->groups)
        bytes += g.capacity() * 2 + qsizetype(sizeof(QString));
    return bytes;
}
