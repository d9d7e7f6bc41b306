#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>

#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

// Kind of a playlist entry, derived from the path of its stream URL.
enum class M3UChannelKind : quint8 { live, movie, series };

// The section of a playlist that a screen shows.
enum class PlaylistContentType : quint8 { all, live, movies, series };

// Request headers of an entry, in the order they are sent: name, value.
using M3URequestHeaders = QList<std::pair<QString, QString>>;

// How an entry's past programmes can be played: empty mode for none. days: how far back
// (1-30); source: the URL template (empty for the modes that build on the stream URL alone).
struct M3UCatchup {
    QString mode;
    int days = 0;
    QString source;

    [[nodiscard]] bool isEmpty() const { return mode.isEmpty(); }
    friend bool operator==(const M3UCatchup &, const M3UCatchup &) = default;
};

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
    Q_PROPERTY(QString channelNumber MEMBER channelNumber CONSTANT)
    Q_PROPERTY(bool isLive READ isLive CONSTANT)

public:
    [[nodiscard]] bool isLive() const { return kind == M3UChannelKind::live; }
    [[nodiscard]] QStringList allGroups() const { return groups.isEmpty() ? QStringList {group} : groups; }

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
    // The playlist's own request headers for this entry's stream and logo (the player's
    // defaults apply to any header they do not name).
    M3URequestHeaders headers {};
    // Every category the entry is listed in, group first, when it has more than one; empty
    // when group is its only one (see allGroups).
    QStringList groups {};
    // The entry's channel number as written (tvg-chno), "" without a valid one.
    QString channelNumber {};
    M3UCatchup catchup {};
    // Where the entry stands in the list it came from, -1 for none: tells apart entries of one
    // list that share everything else (the row that plays is that one alone). Not part of what
    // makes two values equal.
    int entry = -1;

    friend bool operator==(const M3UChannel &a, const M3UChannel &b)
    {
        return a.channelName == b.channelName && a.channelUrl == b.channelUrl && a.group == b.group && a.logo == b.logo
            && a.tvgId == b.tvgId && a.searchName == b.searchName && a.kind == b.kind && a.tvgName == b.tvgName
            && a.tvgShiftMinutes == b.tvgShiftMinutes && a.headers == b.headers && a.groups == b.groups
            && a.channelNumber == b.channelNumber && a.catchup == b.catchup;
    }
};

namespace zentavo {

// The fixed headers with the entry's own: one of the same name (in any case) takes the fixed
// one's place, the others follow in their order.
M3URequestHeaders withEntryHeaders(M3URequestHeaders fixed, const M3URequestHeaders &own);

} // namespace zentavo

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
#pragma pack(push, 2)
    // Every field is capped well below 64 KiB (m3uparser.h), so a 16-bit length does: six
    // bytes a slice instead of eight, twelve bytes an entry.
    struct Slice {
        quint32 offset = 0; // into bytes
        quint16 length = 0;
    };
#pragma pack(pop)
    static constexpr qsizetype kMaxSliceLength = std::numeric_limits<quint16>::max();
    // An entry's tvg-shift when it has none of its own: the header's applies.
    static constexpr qint16 kNoTvgShift = std::numeric_limits<qint16>::min();
    struct Entry {
        Slice name, urlPrefix, url, logoPrefix, logo, tvgId, tvgName, searchName; // a URL is its prefix + the rest
        quint32 group = 0; // the first of its categories
        quint32 extra = 0; // 1 + index into extras, 0 when it has nothing of the kind
        qint16 tvgShift = kNoTvgShift; // minutes
        M3UChannelKind kind = M3UChannelKind::live;
    };
    // What few entries have, kept apart so that the others pay four bytes for it.
    struct Extra {
        quint32 headers = 0; // 1 + index into headerSets, 0: none of its own
        quint32 catchup = 0; // 1 + index into catchups, 0: the header's
        quint32 moreGroups = 0; // into groupLists: the categories after the first
        quint32 moreGroupCount = 0;
        Slice channelNumber;
    };
    // Catch-up as the entry or the header declares it; what an entry leaves out, the header's
    // gives.
    static constexpr quint8 kInvalidCatchup = 0xFF;
    struct Catchup {
        quint8 mode = 0; // index into catchupModes(); 0: not declared; kInvalidCatchup: none
        quint8 days = 0; // 1-30; 0: not declared
        Slice source; // empty: not declared
    };
    struct Storage {
        // Reserved ahead for the worst case and never shrunk: the pages past its size are
        // never touched and cost no memory.
        std::vector<char, zentavo::ListBufferAllocator<char>> bytes;
        std::vector<Entry, zentavo::ListBufferAllocator<Entry>> entries;
        std::vector<Extra> extras;
        // A header set is "Name: Value" lines, each ended by a line feed; equal sets are one.
        std::vector<Slice> headerSets;
        std::vector<quint32> groupLists;
        std::vector<Catchup> catchups;
        Catchup headerCatchup; // the #EXTM3U line's, for entries without their own
        QStringList groups;
        QStringList guideUrls;
        int headerTvgShift = 0; // minutes
    };

    // The modes of catch-up by their index in Catchup::mode; "" is none.
    static const QStringList &catchupModes();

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
    // Every category of the entry by its index into groups(), the first one first.
    [[nodiscard]] QList<int> groupIndexes(qsizetype i) const;
    // The categories after groupIndex(i), without a copy (mostly none).
    [[nodiscard]] std::span<const quint32> otherGroupIndexes(qsizetype i) const
    {
        const Extra *x = extra(i);
        return x && x->moreGroupCount ? std::span(m_storage->groupLists).subspan(x->moreGroups, x->moreGroupCount)
                                      : std::span<const quint32>();
    }
    [[nodiscard]] M3URequestHeaders headers(qsizetype i) const;
    [[nodiscard]] QString channelNumber(qsizetype i) const;
    [[nodiscard]] QUtf8StringView channelNumberUtf8(qsizetype i) const;
    [[nodiscard]] M3UCatchup catchup(qsizetype i) const;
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
    [[nodiscard]] const Extra *extra(qsizetype i) const
    {
        const quint32 e = entry(i).extra;
        return e ? &m_storage->extras[e - 1] : nullptr;
    }

    [[nodiscard]] QUtf8StringView view(Slice s) const;
    [[nodiscard]] QString toString(Slice s) const;
    [[nodiscard]] QString toString(Slice prefix, Slice rest) const;

    std::shared_ptr<const Storage> m_storage;
};
