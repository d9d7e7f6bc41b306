#include "m3uparser.h"

#include "core/apperror.h"

#include <QFile>

#include <cstring>
#include <string_view>
#include <unordered_map>

// The attribute and path rules are matched by hand-written scanners that behave exactly like
// these regular expressions (searched anywhere, case-sensitive, first match wins, group 1 is
// the value). A regex engine costs several times the whole parse on large playlists.
//   _tvgNamePattern     tvg-name="([^"]*)"
//   _groupTitlePattern  group-title="([^"]*)"
//   _tvgLogoPattern     tvg-logo="([^"]*)"
//   _tvgIdPattern       tvg-id="([^"]*)"
//   _moviePathPattern   (^|/)(movie|movies)(/|$)    on the lower-cased path
//   _seriesPathPattern  (^|/)series(/|$)            on the lower-cased path

namespace {

using Slice = M3UChannelList::Slice;
using namespace std::string_view_literals;

constexpr std::string_view kExtinf = "#EXTINF:"sv;
constexpr std::string_view kHeader = "#EXTM3U"sv;
constexpr std::string_view kUnknownChannel = "Unknown channel"sv;
constexpr std::string_view kOtherGroup = "Other"sv;

enum Attribute { TvgName, GroupTitle, TvgLogo, TvgId, AttributeCount };
constexpr std::string_view kAttributeNames[AttributeCount] = {"tvg-name"sv, "group-title"sv, "tvg-logo"sv, "tvg-id"sv};

// Length of the whitespace character starting at p, or 0. Whitespace is what a Unicode-aware
// trim removes: White_Space plus the byte-order mark U+FEFF.
qsizetype whitespaceAt(const char *p, const char *end)
{
    const auto b = [&](qsizetype i) { return p + i < end ? quint8(p[i]) : 0u; };
    const quint8 c = quint8(*p);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return 1;
    if (c < 0x80)
        return 0;
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
        return 2;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80)
        return 3;
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)
        return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80)
        return 3;
    if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return 3;
    return 0;
}

// Length of the whitespace character that ends just before end, or 0.
qsizetype whitespaceBefore(const char *begin, const char *end)
{
    for (qsizetype len = 1; len <= 3 && end - len >= begin; ++len) {
        const char *start = end - len;
        if ((quint8(*start) & 0xC0) == 0x80)
            continue; // a continuation byte: the character starts further back
        return whitespaceAt(start, end) == len ? len : 0;
    }
    return 0;
}

std::string_view trimmed(std::string_view s)
{
    const char *b = s.data();
    const char *e = b + s.size();
    while (b < e) {
        const qsizetype n = whitespaceAt(b, e);
        if (!n)
            break;
        b += n;
    }
    while (e > b) {
        const qsizetype n = whitespaceBefore(b, e);
        if (!n)
            break;
        e -= n;
    }
    return {b, size_t(e - b)};
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the URI scheme (without its colon), or 0 when the text has none.
size_t schemeLength(std::string_view s)
{
    if (s.empty() || !isAsciiAlpha(s[0]))
        return 0;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ':')
            return i;
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

// The path component of a URI reference, or nothing when the reference does not parse (a
// lenient parse: only a malformed authority, such as a port that is not a number, fails).
std::optional<std::string_view> uriPath(std::string_view s)
{
    const size_t scheme = schemeLength(s);
    std::string_view rest = scheme ? s.substr(scheme + 1) : s;
    if (startsWith(rest, "//")) {
        rest.remove_prefix(2);
        const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view hostPort = rest.substr(0, authorityEnd);
        if (const size_t at = hostPort.rfind('@'); at != std::string_view::npos)
            hostPort.remove_prefix(at + 1);
        if (startsWith(hostPort, "[")) {
            const size_t close = hostPort.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            hostPort.remove_prefix(close + 1);
            if (!hostPort.empty() && hostPort[0] != ':')
                return std::nullopt;
        }
        if (const size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
            for (char c : hostPort.substr(colon + 1))
                if (!isAsciiDigit(c))
                    return std::nullopt;
        }
        rest.remove_prefix(authorityEnd);
    }
    return rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
}

bool segmentIs(std::string_view segment, std::string_view lowerWord)
{
    if (segment.size() != lowerWord.size())
        return false;
    for (size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != lowerWord[i])
            return false;
    }
    return true;
}

template<typename Predicate>
bool anySegment(std::string_view path, Predicate matches)
{
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        if (matches(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return true;
        if (slash == std::string_view::npos)
            return false;
        start = slash + 1;
    }
}

bool isValidUtf8(QByteArrayView text)
{
    const auto *p = reinterpret_cast<const quint8 *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (!(word & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const quint8 c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        quint32 cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

// Builds the storage of one list; slices address the text (which never moves once parsing
// starts) or the side buffer.
class ListBuilder {
public:
    ListBuilder(QByteArray text, const std::optional<QUrl> &playlistUri)
        : m_storage(std::make_shared<M3UChannelList::Storage>())
    {
        m_storage->text = std::move(text);
        if (playlistUri && !playlistUri->scheme().isEmpty())
            m_base = *playlistUri;
        m_unknownName = addExtra(kUnknownChannel);
        m_unknownSearch = addExtra("unknown channel"sv);
    }

    void run()
    {
        const QByteArray &text = m_storage->text;
        const char *p = text.constData();
        const char *end = p + text.size();
        std::string_view pending;
        bool hasPending = false;
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *lineEnd = nl ? nl : end;
            const std::string_view line = trimmed({p, size_t(lineEnd - p)});
            p = nl ? nl + 1 : end;
            if (line.empty())
                continue;
            if (startsWith(line, kExtinf)) {
                pending = line;
                hasPending = true;
            } else if (line[0] != '#' && hasPending) {
                addEntry(pending, line);
                hasPending = false;
            }
        }
        m_storage->entries.shrink_to_fit();
    }

    M3UChannelList finish() { return M3UChannelList(std::move(m_storage)); }

private:
    Slice sliceOf(std::string_view s) const
    {
        return {quint32(s.data() - m_storage->text.constData()), quint32(s.size())};
    }

    Slice addExtra(std::string_view s)
    {
        const Slice slice {quint32(m_storage->text.size() + m_storage->extra.size()), quint32(s.size())};
        m_storage->extra.append(s.data(), qsizetype(s.size()));
        return slice;
    }

    quint32 groupIndex(std::string_view name)
    {
        auto [it, inserted] = m_groupIndex.try_emplace(name, quint32(m_storage->groups.size()));
        if (inserted)
            m_storage->groups.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
        return it->second;
    }

    void addEntry(std::string_view extinf, std::string_view urlLine)
    {
        std::string_view values[AttributeCount];
        bool found[AttributeCount] = {};
        int open = -1;
        size_t valueStart = 0;
        size_t comma = std::string_view::npos;
        bool inQuotes = false;
        for (size_t i = 0; i < extinf.size(); ++i) {
            const char c = extinf[i];
            if (c == ',' && !inQuotes && comma == std::string_view::npos) {
                comma = i;
            } else if (c == '"') {
                if (open >= 0) {
                    values[open] = extinf.substr(valueStart, i - valueStart);
                    found[open] = true;
                    open = -1;
                }
                if (i > 0 && extinf[i - 1] == '=') {
                    const std::string_view before = extinf.substr(0, i - 1);
                    for (int a = 0; a < AttributeCount; ++a) {
                        if (!found[a] && before.ends_with(kAttributeNames[a])) {
                            open = a;
                            valueStart = i + 1;
                            break;
                        }
                    }
                }
                inQuotes = !inQuotes;
            }
        }

        M3UChannelList::Entry e;
        std::string_view name
            = comma == std::string_view::npos ? std::string_view() : trimmed(extinf.substr(comma + 1));
        if (name.empty() && found[TvgName])
            name = trimmed(values[TvgName]);
        if (name.empty()) {
            e.name = m_unknownName;
            e.searchName = m_unknownSearch;
        } else {
            e.name = sliceOf(name);
            e.searchName = lowerCased(name, e.name);
        }
        e.group = groupIndex(found[GroupTitle] ? trimmed(values[GroupTitle]) : kOtherGroup);
        e.logo = found[TvgLogo] ? sliceOf(values[TvgLogo]) : Slice {};
        e.tvgId = found[TvgId] ? sliceOf(values[TvgId]) : Slice {};

        std::optional<std::string_view> path = uriPath(urlLine);
        e.url = sliceOf(urlLine);
        if (path && m_base && schemeLength(urlLine) == 0) {
            const QUrl relative(QString::fromUtf8(urlLine.data(), qsizetype(urlLine.size())));
            if (relative.isValid()) {
                const QByteArray resolved = m_base->resolved(relative).toEncoded();
                if (!resolved.isEmpty()) {
                    e.url = addExtra({resolved.constData(), size_t(resolved.size())});
                    e.kind = zentavo::_classifyUrlPath(
                        uriPath({resolved.constData(), size_t(resolved.size())}).value_or(std::string_view()));
                    m_storage->entries.push_back(e);
                    return;
                }
            }
        }
        e.kind = zentavo::_classifyUrlPath(path.value_or(urlLine));
        m_storage->entries.push_back(e);
    }

    Slice lowerCased(std::string_view name, Slice original)
    {
        bool ascii = true;
        bool hasUpper = false;
        for (char c : name) {
            ascii = ascii && quint8(c) < 0x80;
            hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
        }
        if (ascii && !hasUpper)
            return original;
        if (ascii) {
            std::string lower(name);
            for (char &c : lower)
                c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            return addExtra(lower);
        }
        const QByteArray lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toUtf8();
        if (std::string_view(lower.constData(), size_t(lower.size())) == name)
            return original;
        return addExtra({lower.constData(), size_t(lower.size())});
    }

    std::shared_ptr<M3UChannelList::Storage> m_storage;
    std::optional<QUrl> m_base;
    std::unordered_map<std::string_view, quint32> m_groupIndex;
    Slice m_unknownName;
    Slice m_unknownSearch;
};

// Slices are 32-bit; larger texts would not fit (nor would their parsed lists fit in memory).
constexpr qsizetype kMaxPlaylistBytes = qsizetype(3) << 30;

} // namespace

M3UChannelList M3UParser::parse(const QString &text, const std::optional<QUrl> &playlistUri)
{
    return parseUtf8(text.toUtf8(), playlistUri);
}

M3UChannelList M3UParser::parseUtf8(QByteArray text, const std::optional<QUrl> &playlistUri)
{
    if (!isValidUtf8(text))
        text = QString::fromUtf8(text).toUtf8();
    if (text.size() > kMaxPlaylistBytes)
        throw AppError(QStringLiteral("This playlist is too large."));
    ListBuilder builder(std::move(text), playlistUri);
    builder.run();
    return builder.finish();
}

namespace zentavo {

M3UChannelKind _classifyUrlPath(QByteArrayView path)
{
    const std::string_view p(path.data(), size_t(path.size()));
    if (anySegment(p, [](std::string_view s) { return segmentIs(s, "movie"sv) || segmentIs(s, "movies"sv); }))
        return M3UChannelKind::movie;
    if (anySegment(p, [](std::string_view s) { return segmentIs(s, "series"sv); }))
        return M3UChannelKind::series;
    return M3UChannelKind::live;
}

bool looksLikeM3U(QByteArrayView utf8Text)
{
    const char *p = utf8Text.data();
    const char *end = p + utf8Text.size();
    while (p < end) {
        const qsizetype n = whitespaceAt(p, end);
        if (!n)
            break;
        p += n;
    }
    return startsWith({p, size_t(end - p)}, kHeader);
}

std::optional<M3UChannelList> _parseM3UFileInBackground(const QStringList &args)
{
    const QString path = args.value(0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Could not read the playlist file: %1").arg(file.errorString()));
    if (file.size() > kMaxPlaylistBytes)
        throw AppError(QStringLiteral("This playlist is too large."));
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Could not read the playlist file: %1").arg(file.errorString()));
    file.close();
    if (!looksLikeM3U(text))
        return std::nullopt;
    const QUrl playlistUri(args.value(1));
    return M3UParser::parseUtf8(std::move(text), playlistUri.isValid() ? std::optional(playlistUri) : std::nullopt);
}

} // namespace zentavo
