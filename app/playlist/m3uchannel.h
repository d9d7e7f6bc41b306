#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

// Kind of a playlist entry, derived from the path of its stream URL.
enum class M3UChannelKind : quint8 { live, movie, series };

// The section of a playlist that a screen shows.
enum class PlaylistContentType : quint8 { all, live, movies, series };

// One playlist entry as a plain value. Used wherever a single channel travels on its own
// (the playing channel, library entries); whole playlists live in M3UChannelList.
struct M3UChannel {
    Q_GADGET
    Q_PROPERTY(QString channelName MEMBER channelName CONSTANT)
    Q_PROPERTY(QString channelUrl MEMBER channelUrl CONSTANT)
    Q_PROPERTY(QString group MEMBER group CONSTANT)
    Q_PROPERTY(QString logo MEMBER logo CONSTANT)
    Q_PROPERTY(QString tvgId MEMBER tvgId CONSTANT)
    Q_PROPERTY(QString tvgName MEMBER tvgName CONSTANT)
    Q_PROPERTY(int tvgShiftMinutes MEMBER tvgShiftMinutes CONSTANT)
    Q_PROPERTY(bool isLive READ isLive CONSTANT)

public:
    [[nodiscard]] bool isLive() const { return kind == M3UChannelKind::live; }

    QString channelName;
    QString channelUrl;
    QString group;
    QString logo;
    QString tvgId;
    QString searchName;
    M3UChannelKind kind = M3UChannelKind::live;
    // What the programme guide matches and shifts the entry by: its tvg-name as written (""
    // without one), and its tvg-shift in minutes, or the playlist header's when it has none.
    QString tvgName {};
    int tvgShiftMinutes = 0;

    friend bool operator==(const M3UChannel &, const M3UChannel &) = default;
};

namespace zentavo {

// Memory for a list's large arrays. From 2 MiB on it is a mapping of its own, advised to use
// transparent huge pages: one page fault per 2 MiB instead of per 4 KiB, which is much of the
// cost of filling an array of a few hundred thousand entries; smaller ones come from the heap.
void *_allocateListBuffer(size_t bytes);
void _freeListBuffer(void *buffer, size_t bytes) noexcept;

template<typename T>
struct ListBufferAllocator {
    using value_type = T;
    ListBufferAllocator() = default;
    template<typename U>
    ListBufferAllocator(const ListBufferAllocator<U> &) noexcept
    { }
    T *allocate(size_t n) { return static_cast<T *>(_allocateListBuffer(n * sizeof(T))); }
    void deallocate(T *p, size_t n) noexcept { _freeListBuffer(p, n * sizeof(T)); }
    friend bool operator==(const ListBufferAllocator &, const ListBufferAllocator &) { return true; }
};

} // namespace zentavo

// A parsed playlist: an immutable, implicitly shared list of M3UChannel.
//
// Playlists of several hundred thousand entries are normal, so entries are not stored as
// strings of their own: every text field is a UTF-8 slice of one buffer that holds the fields
// one after the other, and nothing else of the playlist's text (its directives, attribute
// names, quotes and the values no screen shows). A lower-cased name equal to its name is the
// same slice. Stream and logo URLs are held as a prefix and the rest: the prefix (the URL up
// to its last '/', where providers repeat the host, the path and the account) is stored once
// for all the entries that share it. A resolved relative URL is mostly one of two prefixes
// taken from the playlist's URL (its folder, its origin) followed by the URL line as written,
// so it costs no more than an absolute one. Category names are stored once and shared by
// index. Copies share the storage; the list is safe to hand across threads.
class M3UChannelList {
public:
    struct Slice {
        quint32 offset = 0; // into bytes
        quint32 length = 0;
    };
    // An entry's tvg-shift when it has none of its own: the header's applies.
    static constexpr qint16 kNoTvgShift = std::numeric_limits<qint16>::min();
    struct Entry {
        Slice name, urlPrefix, url, logoPrefix, logo, tvgId, tvgName, searchName; // a URL is its prefix + the rest
        quint32 group = 0;
        M3UChannelKind kind = M3UChannelKind::live;
        qint16 tvgShift = kNoTvgShift; // minutes; fits beside kind at no cost
    };
    struct Storage {
        // Reserved ahead for the worst case and never shrunk: the pages past its size are
        // never touched and cost no memory.
        std::vector<char, zentavo::ListBufferAllocator<char>> bytes;
        std::vector<Entry, zentavo::ListBufferAllocator<Entry>> entries;
        QStringList groups;
        QStringList guideUrls;
        int headerTvgShift = 0; // minutes
    };

    M3UChannelList() = default;
    explicit M3UChannelList(std::shared_ptr<const Storage> storage) : m_storage(std::move(storage)) { }

    [[nodiscard]] qsizetype size() const { return m_storage ? qsizetype(m_storage->entries.size()) : 0; }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }

    [[nodiscard]] M3UChannel at(qsizetype i) const;
    [[nodiscard]] QString channelName(qsizetype i) const { return toString(entry(i).name); }
    [[nodiscard]] QString channelUrl(qsizetype i) const;
    [[nodiscard]] QString logo(qsizetype i) const;
    [[nodiscard]] QString tvgId(qsizetype i) const { return toString(entry(i).tvgId); }
    [[nodiscard]] QString tvgName(qsizetype i) const { return toString(entry(i).tvgName); }
    [[nodiscard]] int tvgShiftMinutes(qsizetype i) const
    {
        const qint16 own = entry(i).tvgShift;
        return own == kNoTvgShift ? m_storage->headerTvgShift : own;
    }
    [[nodiscard]] const QString &group(qsizetype i) const { return m_storage->groups.at(entry(i).group); }
    [[nodiscard]] M3UChannelKind kind(qsizetype i) const { return entry(i).kind; }

    // Index into groups(); equal names share one index.
    [[nodiscard]] int groupIndex(qsizetype i) const { return int(entry(i).group); }
    [[nodiscard]] QStringList groups() const { return m_storage ? m_storage->groups : QStringList(); }

    // Where the playlist's programme guides are: the header's x-tvg-url, url-tvg and tvg-url
    // (any case), each a comma-separated list, in order of appearance, without repeats.
    [[nodiscard]] QStringList guideUrls() const { return m_storage ? m_storage->guideUrls : QStringList(); }

    // The lower-cased name as UTF-8, without a copy: search compares against this.
    [[nodiscard]] QUtf8StringView searchName(qsizetype i) const { return view(entry(i).searchName); }

    // The text fields as UTF-8, without a copy (for writers that stream them out). The stream
    // and logo URLs come in two parts to be joined: a prefix (maybe empty), then the rest.
    [[nodiscard]] QUtf8StringView channelNameUtf8(qsizetype i) const { return view(entry(i).name); }
    [[nodiscard]] std::pair<QUtf8StringView, QUtf8StringView> logoUtf8(qsizetype i) const
    {
        return {view(entry(i).logoPrefix), view(entry(i).logo)};
    }
    [[nodiscard]] QUtf8StringView tvgIdUtf8(qsizetype i) const { return view(entry(i).tvgId); }
    [[nodiscard]] QUtf8StringView tvgNameUtf8(qsizetype i) const { return view(entry(i).tvgName); }
    [[nodiscard]] std::pair<QUtf8StringView, QUtf8StringView> channelUrlUtf8(qsizetype i) const
    {
        return {view(entry(i).urlPrefix), view(entry(i).url)};
    }

    // Bytes held by the list (for benchmarks and memory reports).
    [[nodiscard]] qsizetype memoryUsage() const;

private:
    [[nodiscard]] const Entry &entry(qsizetype i) const { return m_storage->entries[size_t(i)]; }
    [[nodiscard]] QUtf8StringView view(Slice s) const;
    [[nodiscard]] QString toString(Slice s) const;
    [[nodiscard]] QString toString(Slice prefix, Slice rest) const;

    std::shared_ptr<const Storage> m_storage;
};
