#pragma once

// Builds a parsed playlist's storage from the text of one part of the playlist: the lines,
// each entry's attributes and URLs, the categories and the header. Two builders parse the two
// halves of a large playlist at once and are then joined in order.

#include "m3uchannel.h"
#include "m3uparserscan.h"

#include "core/apperror.h"

#include <QByteArrayView>
#include <QSet>
#include <QStringList>
#include <QUrl>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentavo::m3u {

using Slice = M3UChannelList::Slice;

AppError playlistTooLarge();
AppError tooManyEntries(qsizetype maxEntries);

// What the "#EXTM3U" header line says about the programme guide: its attributes are written
// name=value with the value in double quotes or bare up to the next space, names in any case.
struct PlaylistHeader {
    QStringList guideUrls;
    std::optional<qint16> tvgShift;
    // Catch-up for every entry that does not declare its own, as written.
    std::optional<std::string> catchupMode, catchupDays, catchupSource;

    void read(std::string_view line);
    // Guide URLs from the header of the part that follows, as if read on.
    void append(const PlaylistHeader &next);

private:
    void attribute(std::string_view name, std::string_view value);
    void addGuideUrl(const QString &url);

    QSet<QString> m_knownGuideUrls;
};

using ListBytes = decltype(M3UChannelList::Storage::bytes);

// Texts already copied into a list's bytes, found again by their content. The keys are slices
// of those bytes, not views of the playlist's text: that text is given back behind the parse,
// and the bytes move as they grow.
template<typename Value>
class StoredTexts {
public:
    explicit StoredTexts(const ListBytes &bytes) : m_map(0, Hash {&bytes}, Equal {&bytes}) { }

    const Value *find(std::string_view text) const
    {
        const auto it = m_map.find(text);
        return it == m_map.end() ? nullptr : &it->second;
    }
    void insert(Slice stored, Value value) { m_map.emplace(stored, value); }

private:
    struct Hash {
        using is_transparent = void;
        const ListBytes *bytes;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
        size_t operator()(Slice s) const { return (*this)(std::string_view(bytes->data() + s.offset, s.length)); }
    };
    struct Equal {
        using is_transparent = void;
        const ListBytes *bytes;
        std::string_view text(std::string_view s) const { return s; }
        std::string_view text(Slice s) const { return {bytes->data() + s.offset, s.length}; }
        template<typename A, typename B>
        bool operator()(const A &a, const B &b) const
        {
            return text(a) == text(b);
        }
    };
    std::unordered_map<Slice, Value, Hash, Equal> m_map;
};

// Gives the pages of the text that a parse has passed back to the system as it goes, so that
// a large playlist's text and its list are never resident whole at the same time. Only whole
// 2 MiB pieces (a huge page each where the text has them) inside the part that one builder
// reads are given back: the piece around the cut between two parts belongs to neither.
class TextRelease {
public:
    // Nothing is given back unless the parse owns the text alone.
    TextRelease(std::string_view part, [[maybe_unused]] bool owned)
    {
#if defined(Q_OS_LINUX)
        if (owned)
            m_next = (quintptr(part.data()) + kPiece - 1) & ~(kPiece - 1);
#else
        Q_UNUSED(part);
#endif
    }

    // Everything before p is read for the last time.
    void before([[maybe_unused]] const char *p)
    {
#if defined(Q_OS_LINUX)
        const quintptr end = quintptr(p) & ~(kPiece - 1);
        if (m_next && end > m_next) {
            madvise(reinterpret_cast<void *>(m_next), end - m_next, MADV_DONTNEED);
            m_next = end;
        }
#endif
    }

private:
    static constexpr quintptr kPiece = quintptr(2) << 20;
    quintptr m_next = 0; // the first byte not given back; 0 when none is
};

// Builds the storage of one list from a part of its text: the whole text, or one of two parts
// parsed in parallel and then joined in order. The fields are copied out of the text, which
// the list does not keep: when the parse owns the text, what it has read is given back as it
// reads on, and nothing keeps a view of the text past the entry it belongs to.
class ListBuilder {
public:
    // reserveFor: the bytes and line feeds of the text this builder's list will cover once
    // the parts after it are joined, so that joining them needs no reallocation.
    // maxEntries: the most entries of the whole list.
    ListBuilder(QByteArrayView text, std::string_view part, bool ownsText, qsizetype reserveBytes,
        qsizetype reserveLineFeeds, const std::optional<QUrl> &playlistUri, const ScanKernels &kernels,
        qsizetype maxEntries);

    void run();

    // Appends the list of the part that follows this builder's, as if this builder had read
    // on: that part's bytes move after this one's (the defaults both start with are shared)
    // and its categories take this list's numbers, new ones numbered on in order. Only texts
    // the playlist does not hold verbatim count against the bound, as in one pass.
    void join(ListBuilder &&next);

    M3UChannelList finish();

private:
    // Prefixes of URLs in the playlist (a URL up to its last '/'), each stored once; the last
    // one found first, since entries come category by category from the same few places.
    struct UrlPrefixes {
        StoredTexts<Slice> stored;
        Slice last;
    };

    // A field as the playlist writes it. Every caller passes a capped text.
    Slice addField(std::string_view s)
    {
        Q_ASSERT(qsizetype(s.size()) <= M3UChannelList::kMaxSliceLength);
        const Slice slice {quint32(m_out.bytes.size()), quint16(s.size())};
        m_out.bytes.insert(m_out.bytes.end(), s.begin(), s.end());
        return slice;
    }
    // A text the playlist does not hold verbatim: bounded by extraBudget.
    Slice addExtra(std::string_view s)
    {
        if (qsizetype(s.size()) > m_extraLeft)
            throw playlistTooLarge();
        m_extraLeft -= qsizetype(s.size());
        m_extraUsed += qsizetype(s.size());
        return addField(s);
    }
    quint32 groupIndex(std::string_view name);
    void addOption(std::string_view line);
    void addEntry(std::string_view extinf, std::string_view urlLine);
    // The categories of ';'-separated text: the first one's index; the others go to extra.
    quint32 addGroups(std::string_view text, M3UChannelList::Extra &extra);
    // The index of text in slices, stored there the first time.
    quint32 storedOnce(std::string_view text, StoredTexts<quint32> &index, std::vector<Slice> &slices);
    quint32 addCatchup(std::optional<std::string_view> mode, std::optional<std::string_view> days,
        std::optional<std::string_view> source);
    void addUrl(std::string_view url, UrlPrefixes &prefixes, Slice &prefix, Slice &rest);
    bool storeStreamUrl(M3UChannelList::Entry &e, std::string_view urlLine);
    std::string_view bytesOf(Slice s) const { return {m_out.bytes.data() + s.offset, s.length}; }
    Slice addUrlPrefix(const QByteArray &resolved, std::string_view probe);
    void setResolvedUrl(M3UChannelList::Entry &e, std::string_view resolved, std::string_view urlLine);
    Slice lowerCased(std::string_view name, Slice original);

    QByteArrayView m_text;
    std::string_view m_part;
    TextRelease m_release;
    const ScanKernels &m_kernels;
    size_t m_maxEntries;
    M3UChannelList::Storage m_out; // all but the text, which joins it at the end
    std::optional<QUrl> m_base;
    StoredTexts<quint32> m_groupIndex {m_out.bytes};
    std::vector<Slice> m_groupNames; // the keys of m_groupIndex in index order
    std::optional<quint32> m_lastGroup;
    std::string m_lower; // reused buffer for lower-casing names
    Slice m_unknownName;
    Slice m_unknownSearch;
    qsizetype m_extraLeft = 0;
    qsizetype m_extraUsed = 0;
    Slice m_playlistFolder; // where a relative path is appended to
    Slice m_playlistOrigin; // where an absolute path is appended to
    quint32 m_defaultBytes = 0;
    qsizetype m_defaultExtra = 0;
    UrlPrefixes m_urlPrefixes {StoredTexts<Slice>(m_out.bytes), {}};
    UrlPrefixes m_logoPrefixes {StoredTexts<Slice>(m_out.bytes), {}};
    PlaylistHeader m_header;
    std::vector<std::string_view> m_options; // the pending entry's option lines
    std::vector<quint32> m_groupsOfEntry; // reused
    std::string m_scratch; // reused
    StoredTexts<quint32> m_headerSetIndex {m_out.bytes};
    StoredTexts<quint32> m_catchupIndex {m_out.bytes};
};

} // namespace zentavo::m3u
