#include "m3uchannel.h"

M3UChannel M3UChannelList::at(qsizetype i) const
{
    const Entry &e = entry(i);
    return {toString(e.name), toString(e.url), group(i), toString(e.logo), toString(e.tvgId), toString(e.searchName),
        e.kind};
}

QUtf8StringView M3UChannelList::view(Slice s) const
{
    const qsizetype textSize = m_storage->text.size();
    if (s.offset < textSize)
        return {m_storage->text.constData() + s.offset, s.length};
    return {m_storage->extra.constData() + (s.offset - textSize), s.length};
}

qsizetype M3UChannelList::memoryUsage() const
{
    if (!m_storage)
        return 0;
    qsizetype groupBytes = 0;
    for (const QString &g : m_storage->groups)
        groupBytes += g.capacity() * 2 + qsizetype(sizeof(QString));
    return m_storage->text.capacity() + m_storage->extra.capacity()
        + qsizetype(m_storage->entries.capacity() * sizeof(Entry)) + groupBytes;
}
