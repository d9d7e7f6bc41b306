#include "listbuilder.h"

#include "listbuilderoptions.h"
#include "m3uchannelcatchup.h"
#include "m3uparsertext.h"

#include "core/debuglog.h"

#include <QLocale>
#include <QStringTokenizer>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// The attribute and path rules are matched by hand-written scanners that behave exactly like
// these regular expressions (searched anywhere, case-sensitive, first match wins, group 1 is
// the value). A regex engine costs several times the whole parse on large playlists.
//   _tvgNamePattern     tvg-name="([^"]*)"
//   _groupTitlePattern  group-title="([^"]*)"
//   _tvgLogoPattern     tvg-logo="([^"]*)"
//   _tvgIdPattern       tvg-id="([^"]*)"
//   (guide time shift)  tvg-shift="([^"]*)"
//   (and likewise tvg-chno, channel-number, catchup, catchup-type, catchup-days,
//    catchup-source, timeshift)
//   _moviePathPattern   (^|/)(movie|movies)(/|$)    on the lower-cased path
//   _seriesPathPattern  (^|/)series(/|$)            on the lower-cased path

namespace zentavo::m3u {

namespace {

constexpr std::string_view kUnknownChannel = "Unknown channel"sv;
constexpr std::string_view kUnknownSearch = "unknown channel"sv;
constexpr std::string_view kOtherGroup = "Other"sv;

enum Attribute {
    TvgName,
    GroupTitle,
    TvgLogo,
    TvgId,
    TvgShift,
    TvgChno,
    ChannelNumber,
    Catchup,
    CatchupType,
    CatchupDays,
    CatchupSource,
    Timeshift,
    AttributeCount
};
constexpr std::string_view kAttributeNames[AttributeCount]
    = {"tvg-name"sv, "group-title"sv, "tvg-logo"sv, "tvg-id"sv, "tvg-shift"sv, "tvg-chno"sv, "channel-number"sv,
        "catchup"sv, "catchup-type"sv, "catchup-days"sv, "catchup-source"sv, "timeshift"sv};

// A tvg-shift value in minutes: hours as a decimal number with an optional sign ("-1.5" is
// -90, "+2" is 120), rounded to the minute. Nothing when the text is no such number or shifts
// by more than a day, which no time zone does.
std::optional<qint16> tvgShiftMinutes(std::string_view text)
{
    text = trimmed(text);
    const bool negative = startsWith(text, "-"sv);
    if (negative || startsWith(text, "+"sv))
        text.remove_prefix(1);
    // Only digits and one point: from_chars would also take exponents, "inf" and "nan".
    bool digits = false;
    int points = 0;
    for (const char c : text) {
        if (c == '.')
            ++points;
        else if (isAsciiDigit(c))
            digits = true;
        else
            return std::nullopt;
    }
    double hours = 0;
    if (!digits || points > 1 || std::from_chars(text.data(), text.data() + text.size(), hours).ec != std::errc())
        return std::nullopt;
    constexpr double kMaxMinutes = 24 * 60;
    const double minutes = std::round(hours * 60);
    if (minutes > kMaxMinutes)
        return std::nullopt;
    return qint16(negative ? -minutes : minutes);
}

// What a list may hold beyond the fields copied from its text (which take at most the text's
// size). Lower-cased names take at most 1.5 times the names (no character's lower case is
// more than half as long again in UTF-8) and the odd resolved relative URL little more than
// its line, so a real playlist stays far below this; a few kilobytes of query-only lines
// under a long playlist URL would otherwise expand into gigabytes. It also keeps every slice
// offset within 32 bits.
qsizetype extraBudget(qsizetype textSize)
{
    constexpr qsizetype kFloor = qsizetype(16) << 20;
    constexpr qsizetype kOffsetLimit = qsizetype(std::numeric_limits<quint32>::max());
    return std::min(3 * textSize + kFloor, kOffsetLimit - textSize);
}

// The text cut to kMaxM3UTextFieldBytes at most, at a character boundary (the text is valid
// UTF-8).
std::string_view cutText(std::string_view s)
{
    if (s.size() <= size_t(kMaxM3UTextFieldBytes))
        return s;
    size_t n = size_t(kMaxM3UTextFieldBytes);
    while (n > 0 && (quint8(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// The index of a catch-up mode (any case) in M3UChannelList::catchupModes(), or -1.
int catchupModeIndex(std::string_view mode)
{
    static constexpr std::string_view kModes[]
        = {""sv, "default"sv, "append"sv, "shift"sv, "flussonic"sv, "flussonic-hls"sv, "flussonic-ts"sv, "xc"sv};
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (equalsIgnoringAsciiCase(mode, kModes[i]))
            return int(i);
    return -1;
}

// A catch-up declaration as stored: an unknown mode, or a source with an unknown placeholder
// (or too long), makes it invalid, with one debug line; days outside 1-30 are not declared.
M3UChannelList::Catchup declaredCatchup(
    std::optional<std::string_view> mode, std::optional<std::string_view> days, std::optional<std::string_view> source)
{
    M3UChannelList::Catchup c;
    if (mode && !trimmed(*mode).empty()) {
        const std::string_view m = trimmed(*mode);
        const int index = catchupModeIndex(m);
        if (index <= 0) {
            debugLog(QStringLiteral("Ignored the catch-up of a playlist entry: unknown mode ")
                + QString::fromUtf8(m.data(), qsizetype(std::min(m.size(), size_t(64)))));
            c.mode = M3UChannelList::kInvalidCatchup;
            return c;
        }
        c.mode = quint8(index);
    }
    if (days)
        c.days = catchupDays(*days);
    if (source && !trimmed(*source).empty()) {
        const std::string_view s = trimmed(*source);
        if (s.size() > size_t(kMaxM3UUrlBytes)
            || !isCatchupTemplate(QString::fromUtf8(s.data(), qsizetype(s.size())))) {
            debugLog(QStringLiteral("Ignored the catch-up of a playlist entry: its source has an unknown placeholder"));
            c.mode = M3UChannelList::kInvalidCatchup;
        }
    }
    return c;
}

// What the quote-aware scan of an entry line finds: the display name (trimmed; empty without
// a comma outside quotes) and the attribute values, as written.
class EntryAttributes {
public:
    std::string_view name;

    [[nodiscard]] bool found(Attribute a) const { return m_found & (1u << a); }
    [[nodiscard]] bool foundAny(quint32 attributes) const { return m_found & attributes; }
    // The value as written; only for a found attribute.
    [[nodiscard]] std::string_view value(Attribute a) const { return m_line.substr(m_start[a], m_length[a]); }
    [[nodiscard]] std::optional<std::string_view> ifFound(Attribute a) const
    {
        return found(a) ? std::optional(value(a)) : std::nullopt;
    }

private:
    friend EntryAttributes scanAttributes(std::string_view extinf, const ScanKernels &kernels);
    // Left uninitialized but for the bits of m_found: an entry line is scanned a million times.
    std::string_view m_line;
    quint32 m_start[AttributeCount];
    quint32 m_length[AttributeCount];
    quint32 m_found = 0;
};

// The attributes a name can be, by its last letter: mostly one, at most four.
struct AttributeCandidates {
    quint32 byLast[256] = {};
    constexpr AttributeCandidates()
    {
        for (int a = 0; a < AttributeCount; ++a)
            byLast[quint8(kAttributeNames[a].back())] |= 1u << a;
    }
};
constexpr AttributeCandidates kCandidates;

// One pass over the #EXTINF line: every quote toggles the inside-quotes flag, the first comma
// outside quotes separates the attributes from the name, and a quote right after "NAME=" opens
// the value of a known attribute not seen before.
EntryAttributes scanAttributes(std::string_view extinf, const ScanKernels &kernels)
{
    EntryAttributes a;
    a.m_line = extinf;
    int open = -1;
    size_t valueStart = 0;
    size_t comma = std::string_view::npos;
    bool inQuotes = false;
    const char *s = extinf.data();
    const size_t n = extinf.size();
    for (size_t i = 0; i < n; ++i) {
        // Jump to the next character that matters: a quote always, a comma only outside
        // quotes until the separating one is found. Quoted values are skipped by memchr.
        if (inQuotes || comma != std::string_view::npos) {
            const void *quote = std::memchr(s + i, '"', n - i);
            if (!quote)
                break;
            i = size_t(static_cast<const char *>(quote) - s);
        } else {
            i = kernels.quoteOrComma(extinf, i);
            if (i == n)
                break;
        }
        const char c = s[i];
        if (c == ',') {
            comma = i;
        } else {
            if (open >= 0) {
                a.m_start[open] = quint32(valueStart);
                a.m_length[open] = quint32(i - valueStart);
                a.m_found |= 1u << open;
                open = -1;
            }
            if (i > 1 && extinf[i - 1] == '=') {
                const std::string_view before = extinf.substr(0, i - 1);
                // The last letter rules out most names without a compare.
                quint32 candidates = kCandidates.byLast[quint8(before.back())] & ~a.m_found;
                for (; candidates; candidates &= candidates - 1) {
                    const int k = std::countr_zero(candidates);
                    if (before.ends_with(kAttributeNames[k])) {
                        open = k;
                        valueStart = i + 1;
                        break;
                    }
                }
            }
            inQuotes = !inQuotes;
        }
    }
    if (comma != std::string_view::npos)
        a.name = trimmed(extinf.substr(comma + 1));
    return a;
}

} // namespace

AppError playlistTooLarge()
{
    return AppError(QStringLiteral("This playlist is too large."));
}

AppError tooManyEntries(qsizetype maxEntries)
{
    return AppError(QStringLiteral("This playlist has more than %1 entries.")
                        .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(maxEntries)));
}

namespace {

size_t findSpace(std::string_view line, size_t from)
{
    while (from < line.size() && line[from] != ' ' && line[from] != '\t')
        ++from;
    return from;
}

} // namespace

void PlaylistHeader::read(std::string_view line)
{
    size_t i = kHeader.size();
    while (i < line.size()) {
        if (const qsizetype space = whitespaceAt(line.data() + i, line.data() + line.size())) {
            i += size_t(space);
            continue;
        }
        const size_t nameEnd = std::min(line.find('=', i), findSpace(line, i));
        const std::string_view name = line.substr(i, nameEnd - i);
        if (nameEnd >= line.size() || line[nameEnd] != '=') {
            i = nameEnd;
            continue;
        }
        size_t valueStart = nameEnd + 1;
        size_t valueEnd = 0;
        if (valueStart < line.size() && line[valueStart] == '"') {
            ++valueStart;
            valueEnd = std::min(line.find('"', valueStart), line.size());
            i = valueEnd + 1;
        } else {
            valueEnd = findSpace(line, valueStart);
            i = valueEnd;
        }
        attribute(name, line.substr(valueStart, valueEnd - valueStart));
    }
}

void PlaylistHeader::append(const PlaylistHeader &next)
{
    for (const QString &url : next.guideUrls)
        addGuideUrl(url);
    if (!tvgShift)
        tvgShift = next.tvgShift;
    if (!catchupMode)
        catchupMode = next.catchupMode;
    if (!catchupDays)
        catchupDays = next.catchupDays;
    if (!catchupSource)
        catchupSource = next.catchupSource;
}

void PlaylistHeader::attribute(std::string_view name, std::string_view value)
{
    if (equalsIgnoringAsciiCase(name, "x-tvg-url"sv) || equalsIgnoringAsciiCase(name, "url-tvg"sv)
        || equalsIgnoringAsciiCase(name, "tvg-url"sv)) {
        const QString urls = QString::fromUtf8(value.data(), qsizetype(value.size()));
        for (const QStringView url : QStringTokenizer(urls, u','))
            addGuideUrl(url.trimmed().toString());
    } else if (equalsIgnoringAsciiCase(name, "tvg-shift"sv) && !tvgShift) {
        tvgShift = tvgShiftMinutes(value);
    } else if ((equalsIgnoringAsciiCase(name, "catchup"sv) || equalsIgnoringAsciiCase(name, "catchup-type"sv))
        && !catchupMode) {
        catchupMode = std::string(value);
    } else if ((equalsIgnoringAsciiCase(name, "catchup-days"sv) || equalsIgnoringAsciiCase(name, "timeshift"sv))
        && !catchupDays) {
        catchupDays = std::string(value);
    } else if (equalsIgnoringAsciiCase(name, "catchup-source"sv) && !catchupSource) {
        catchupSource = std::string(value);
    }
}

void PlaylistHeader::addGuideUrl(const QString &url)
{
    // A set beside the list: a header may name hundreds of thousands.
    if (!url.isEmpty() && !m_knownGuideUrls.contains(url)) {
        m_knownGuideUrls.insert(url);
        guideUrls.append(url);
    }
}

ListBuilder::ListBuilder(QByteArrayView text, std::string_view part, bool ownsText, qsizetype reserveBytes,
    qsizetype reserveLineFeeds, const std::optional<QUrl> &playlistUri, const ScanKernels &kernels,
    qsizetype maxEntries)
    : m_text(text), m_part(part), m_release(part, ownsText), m_kernels(kernels), m_maxEntries(size_t(maxEntries))
{
    // An entry takes at least two lines and ten bytes, so this bound is never exceeded.
    // Pages of the reservation that no entry reaches are never touched and cost no memory.
    m_out.entries.reserve(size_t(std::min({reserveLineFeeds / 2, reserveBytes / 10, maxEntries}) + 1));
    // The fields take a share of the text, lower-cased names a fraction more. Reserving
    // ahead spares the copies that growing the buffer would make; the unused part of the
    // reservation is never touched, so it costs no memory.
    m_out.bytes.reserve(size_t(reserveBytes + reserveBytes / 4 + 64));
    m_extraLeft = extraBudget(m_text.size());
    if (playlistUri && !playlistUri->scheme().isEmpty()) {
        m_base = *playlistUri;
        m_playlistFolder = addUrlPrefix(m_base->resolved(QUrl(QStringLiteral("x"))).toEncoded(), "x");
        m_playlistOrigin = addUrlPrefix(m_base->resolved(QUrl(QStringLiteral("/x"))).toEncoded(), "/x");
    }
    m_unknownName = addExtra(kUnknownChannel);
    m_unknownSearch = addExtra(kUnknownSearch);
    // Every part starts with the same defaults: a join keeps the first part's.
    m_defaultBytes = quint32(m_out.bytes.size());
    m_defaultExtra = m_extraUsed;
}

void ListBuilder::run()
{
    const char *p = m_part.data();
    const char *end = p + m_part.size();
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
            m_options.clear();
        } else if (line[0] == '#') {
            if (startsWith(line, kHeader))
                m_header.read(line);
            else if (hasPending && isEntryOptionLine(line))
                addOption(line);
        } else if (hasPending) {
            addEntry(pending, line);
            hasPending = false;
            m_options.clear();
        }
        m_release.before(hasPending ? pending.data() : p);
    }
}

void ListBuilder::join(ListBuilder &&next)
{
    const qsizetype added = next.m_extraUsed - m_defaultExtra;
    if (added > m_extraLeft)
        throw playlistTooLarge();
    if (next.m_out.entries.size() > m_maxEntries - m_out.entries.size())
        throw tooManyEntries(qsizetype(m_maxEntries));
    m_extraLeft -= added;
    m_extraUsed += added;
    const quint32 shift = quint32(m_out.bytes.size()) - m_defaultBytes;
    m_out.bytes.insert(m_out.bytes.end(), next.m_out.bytes.begin() + m_defaultBytes, next.m_out.bytes.end());
    std::vector<quint32> groups;
    groups.reserve(next.m_groupNames.size());
    for (const Slice name : next.m_groupNames)
        groups.push_back(groupIndex(next.bytesOf(name)));
    const auto moved = [&](Slice &slice) {
        if (slice.offset >= m_defaultBytes)
            slice.offset += shift;
    };
    const quint32 extrasBefore = quint32(m_out.extras.size());
    for (M3UChannelList::Entry e : next.m_out.entries) {
        for (Slice *slice :
            {&e.name, &e.urlPrefix, &e.url, &e.logoPrefix, &e.logo, &e.tvgId, &e.tvgName, &e.searchName})
            moved(*slice);
        e.group = groups[e.group];
        if (e.extra)
            e.extra += extrasBefore;
        m_out.entries.push_back(e);
    }
    const quint32 headerSetsBefore = quint32(m_out.headerSets.size());
    for (Slice slice : next.m_out.headerSets) {
        moved(slice);
        m_out.headerSets.push_back(slice);
    }
    const quint32 catchupsBefore = quint32(m_out.catchups.size());
    for (M3UChannelList::Catchup c : next.m_out.catchups) {
        moved(c.source);
        m_out.catchups.push_back(c);
    }
    const quint32 groupListsBefore = quint32(m_out.groupLists.size());
    for (const quint32 g : next.m_out.groupLists)
        m_out.groupLists.push_back(groups[g]);
    for (M3UChannelList::Extra x : next.m_out.extras) {
        moved(x.channelNumber);
        if (x.headers)
            x.headers += headerSetsBefore;
        if (x.catchup)
            x.catchup += catchupsBefore;
        x.moreGroups += groupListsBefore;
        m_out.extras.push_back(x);
    }
    m_header.append(next.m_header);
}

M3UChannelList ListBuilder::finish()
{
    // Shrinking copies every entry; only worth it when much of the reservation went unused
    // (many directive or blank lines).
    auto &entries = m_out.entries;
    if (entries.capacity() - entries.size() > entries.capacity() / 8)
        entries.shrink_to_fit();
    m_out.guideUrls = m_header.guideUrls;
    m_out.headerTvgShift = m_header.tvgShift.value_or(0);
    if (m_header.catchupMode || m_header.catchupDays || m_header.catchupSource) {
        m_out.headerCatchup = declaredCatchup(m_header.catchupMode, m_header.catchupDays, m_header.catchupSource);
        if (m_header.catchupSource && m_out.headerCatchup.mode != M3UChannelList::kInvalidCatchup) {
            const std::string_view source = trimmed(*m_header.catchupSource);
            m_out.headerCatchup.source = source.size() <= size_t(kMaxM3UUrlBytes) ? addField(source) : Slice {};
        }
    }
    return M3UChannelList(std::make_shared<const M3UChannelList::Storage>(std::move(m_out)));
}

quint32 ListBuilder::groupIndex(std::string_view name)
{
    // Playlists list their entries category by category: most lookups repeat the last one.
    if (m_lastGroup && name == bytesOf(m_groupNames[*m_lastGroup]))
        return *m_lastGroup;
    const quint32 *known = m_groupIndex.find(name);
    const quint32 index = known ? *known : quint32(m_out.groups.size());
    if (!known) {
        m_out.groups.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
        m_groupNames.push_back(addField(name));
        m_groupIndex.insert(m_groupNames.back(), index);
    }
    m_lastGroup = index;
    return index;
}

void ListBuilder::addOption(std::string_view line)
{
    // Only the last ones can matter: later options win, and headers are capped anyway.
    constexpr size_t kMaxOptions = 256;
    if (m_options.size() == kMaxOptions)
        m_options.erase(m_options.begin(), m_options.begin() + kMaxOptions / 2);
    m_options.push_back(line);
}

void ListBuilder::addEntry(std::string_view extinf, std::string_view urlLine)
{
    M3UChannelList::Entry e;
    // "URL|Name=Value&...": the headers are the entry's, the URL is what comes before.
    EntryHeaders headers;
    for (const std::string_view option : m_options)
        headers.addOptionLine(option);
    if (const size_t bar = urlLine.find('|');
        bar != std::string_view::npos && headers.addPipeSuffix(urlLine.substr(bar + 1)))
        urlLine = trimmed(urlLine.substr(0, bar));
    if (urlLine.empty() || !storeStreamUrl(e, urlLine))
        return;
    if (m_out.entries.size() == m_maxEntries)
        throw tooManyEntries(qsizetype(m_maxEntries));
    const EntryAttributes attributes = scanAttributes(extinf, m_kernels);
    std::string_view name = attributes.name;
    if (name.empty() && attributes.found(TvgName))
        name = trimmed(attributes.value(TvgName));
    name = cutText(name);
    if (name.empty()) {
        e.name = m_unknownName;
        e.searchName = m_unknownSearch;
    } else {
        e.name = addField(name);
        e.searchName = lowerCased(name, e.name);
    }
    if (attributes.found(TvgLogo) && attributes.value(TvgLogo).size() <= size_t(kMaxM3UUrlBytes))
        addUrl(attributes.value(TvgLogo), m_logoPrefixes, e.logoPrefix, e.logo);
    e.tvgId = attributes.found(TvgId) ? addField(cutText(attributes.value(TvgId))) : Slice {};
    // Mostly the display name again, which is then not stored twice.
    if (attributes.found(TvgName)) {
        const std::string_view tvgName = cutText(attributes.value(TvgName));
        e.tvgName = !name.empty() && tvgName == name ? e.name : addField(tvgName);
    }
    if (attributes.found(TvgShift))
        e.tvgShift = tvgShiftMinutes(attributes.value(TvgShift)).value_or(M3UChannelList::kNoTvgShift);

    M3UChannelList::Extra extra;
    // group-title, or else the last #EXTGRP line; ';' separates several categories.
    std::optional<std::string_view> groups = attributes.ifFound(GroupTitle);
    for (auto it = m_options.rbegin(); !groups && it != m_options.rend(); ++it)
        groups = extgrpValue(*it);
    e.group = groups ? addGroups(*groups, extra) : groupIndex(kOtherGroup);
    if (!headers.isEmpty()) {
        headers.write(m_scratch);
        if (!m_scratch.empty())
            extra.headers = storedOnce(m_scratch, m_headerSetIndex, m_out.headerSets) + 1;
    }
    std::string_view number;
    if (attributes.found(TvgChno))
        number = validChannelNumber(attributes.value(TvgChno));
    if (number.empty() && attributes.found(ChannelNumber))
        number = validChannelNumber(attributes.value(ChannelNumber));
    if (!number.empty())
        extra.channelNumber = addField(number);
    constexpr quint32 kCatchupAttributes
        = 1u << Catchup | 1u << CatchupType | 1u << CatchupDays | 1u << CatchupSource | 1u << Timeshift;
    if (attributes.foundAny(kCatchupAttributes)) {
        const auto mode = attributes.found(Catchup) ? attributes.ifFound(Catchup) : attributes.ifFound(CatchupType);
        const auto days = attributes.found(CatchupDays) ? attributes.ifFound(CatchupDays) : attributes.ifFound(Timeshift);
        extra.catchup = addCatchup(mode, days, attributes.ifFound(CatchupSource)) + 1;
    }
    if (extra.headers || extra.moreGroupCount || extra.channelNumber.length || extra.catchup) {
        m_out.extras.push_back(extra);
        e.extra = quint32(m_out.extras.size());
    }
    m_out.entries.push_back(e);
}

quint32 ListBuilder::addGroups(std::string_view text, M3UChannelList::Extra &extra)
{
    if (text.find(';') == std::string_view::npos)
        return groupIndex(cutText(trimmed(text)));
    std::vector<quint32> &groups = m_groupsOfEntry;
    groups.clear();
    size_t start = 0;
    while (start <= text.size() && groups.size() < kMaxEntryGroups) {
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string_view part = cutText(trimmed(text.substr(start, end - start)));
        start = end + 1;
        if (part.empty())
            continue;
        const quint32 index = groupIndex(part);
        if (std::find(groups.begin(), groups.end(), index) == groups.end())
            groups.push_back(index);
    }
    if (groups.empty())
        return groupIndex({});
    extra.moreGroups = quint32(m_out.groupLists.size());
    extra.moreGroupCount = quint32(groups.size() - 1);
    m_out.groupLists.insert(m_out.groupLists.end(), groups.begin() + 1, groups.end());
    return groups.front();
}

quint32 ListBuilder::storedOnce(std::string_view text, StoredTexts<quint32> &index, std::vector<Slice> &slices)
{
    if (const quint32 *known = index.find(text))
        return *known;
    const Slice slice = addField(text);
    slices.push_back(slice);
    index.insert(slice, quint32(slices.size() - 1));
    return quint32(slices.size() - 1);
}

quint32 ListBuilder::addCatchup(
    std::optional<std::string_view> mode, std::optional<std::string_view> days, std::optional<std::string_view> source)
{
    M3UChannelList::Catchup c = declaredCatchup(mode, days, source);
    // Equal declarations are one: the key is the mode and days before the source.
    m_scratch.assign(1, char(c.mode));
    m_scratch += char(c.days);
    if (source && c.mode != M3UChannelList::kInvalidCatchup)
        m_scratch.append(trimmed(*source));
    if (const quint32 *known = m_catchupIndex.find(m_scratch))
        return *known;
    const Slice key = addField(m_scratch);
    c.source = key.length > 2 ? Slice {key.offset + 2, quint16(key.length - 2)} : Slice {};
    m_out.catchups.push_back(c);
    m_catchupIndex.insert(key, quint32(m_out.catchups.size() - 1));
    return quint32(m_out.catchups.size() - 1);
}

// False when the URL is too long to keep: the entry is then left out.
bool ListBuilder::storeStreamUrl(M3UChannelList::Entry &e, std::string_view urlLine)
{
    if (urlLine.size() > size_t(kMaxM3UUrlBytes))
        return false;
    const size_t scheme = schemeLength(urlLine);
    const std::optional<std::string_view> path = uriPath(urlLine, scheme);
    if (path && m_base && scheme == 0) {
        const QUrl relative(QString::fromUtf8(urlLine.data(), qsizetype(urlLine.size())));
        if (relative.isValid()) {
            const QByteArray resolvedUrl = m_base->resolved(relative).toEncoded();
            const std::string_view resolved(resolvedUrl.constData(), size_t(resolvedUrl.size()));
            if (resolved.size() > size_t(kMaxM3UUrlBytes))
                return false;
            if (!resolved.empty()) {
                setResolvedUrl(e, resolved, urlLine);
                e.kind = zentavo::_classifyUrlPath(uriPath(resolved).value_or(std::string_view()));
                return true;
            }
        }
    }
    addUrl(urlLine, m_urlPrefixes, e.urlPrefix, e.url);
    e.kind = zentavo::_classifyUrlPath(path.value_or(urlLine));
    return true;
}

// Shorter prefixes are stored with the rest of their URL: sharing them saves too little.
constexpr size_t kSharedPrefixFrom = 12;

void ListBuilder::addUrl(std::string_view url, UrlPrefixes &prefixes, Slice &prefix, Slice &rest)
{
    const size_t slash = url.rfind('/');
    if (slash == std::string_view::npos || slash + 1 < kSharedPrefixFrom) {
        rest = addField(url);
        return;
    }
    const std::string_view folder = url.substr(0, slash + 1);
    if (folder != bytesOf(prefixes.last)) {
        const Slice *stored = prefixes.stored.find(folder);
        prefixes.last = stored ? *stored : addField(folder);
        if (!stored)
            prefixes.stored.insert(prefixes.last, prefixes.last);
    }
    prefix = prefixes.last;
    rest = addField(url.substr(slash + 1));
}

Slice ListBuilder::addUrlPrefix(const QByteArray &resolved, std::string_view probe)
{
    // A playlist URL longer than any kept stream URL is no prefix of one.
    if (!resolved.endsWith(QByteArrayView(probe.data(), qsizetype(probe.size()))) || resolved.size() > kMaxM3UUrlBytes)
        return {};
    return addField({resolved.constData(), size_t(resolved.size()) - probe.size()});
}

// The longer prefix first; the rest is the URL line itself unless resolution changed it
// (dot segments, escapes, a query or fragment alone).
void ListBuilder::setResolvedUrl(M3UChannelList::Entry &e, std::string_view resolved, std::string_view urlLine)
{
    for (const Slice prefix : {m_playlistFolder, m_playlistOrigin}) {
        if (prefix.length && startsWith(resolved, bytesOf(prefix))) {
            const std::string_view rest = resolved.substr(prefix.length);
            e.urlPrefix = prefix;
            e.url = rest == urlLine ? addField(urlLine) : addExtra(rest);
            return;
        }
    }
    e.url = addExtra(resolved);
}

Slice ListBuilder::lowerCased(std::string_view name, Slice original)
{
    // hasUpper only matters for ASCII names; both are found eight bytes at a time.
    bool ascii = true;
    bool hasUpper = false;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        quint64 w;
        std::memcpy(&w, name.data() + i, 8);
        if (w & kHighBits) {
            ascii = false;
            break;
        }
        hasUpper = hasUpper || asciiUpperBits(w);
    }
    for (; ascii && i < name.size(); ++i) {
        const char c = name[i];
        ascii = quint8(c) < 0x80;
        hasUpper = hasUpper || (c >= 'A' && c <= 'Z');
    }
    if (ascii && !hasUpper)
        return original;
    if (ascii) {
        const Slice slice = addExtra(name);
        char *lower = m_out.bytes.data() + slice.offset;
        for (char *c = lower; c != lower + name.size(); ++c)
            *c = (*c >= 'A' && *c <= 'Z') ? char(*c + 32) : *c;
        return slice;
    }
    if (lowerUtf8(name, m_lower))
        return m_lower == name ? original : addExtra(m_lower);
    const QByteArray lower = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toUtf8();
    if (std::string_view(lower.constData(), size_t(lower.size())) == name)
        return original;
    return addExtra({lower.constData(), size_t(lower.size())});
}

} // namespace zentavo::m3u

namespace zentavo {

M3UChannelKind _classifyUrlPath(QByteArrayView path)
{
    using namespace m3u;
    // One pass over the segments: a movie segment anywhere wins, a series segment only counts
    // when no movie segment follows.
    const std::string_view p(path.data(), size_t(path.size()));
    bool series = false;
    size_t start = 0;
    while (true) {
        const size_t slash = scanFor<'/'>(p, start);
        const std::string_view segment = p.substr(start, slash - start);
        if (segmentIs(segment, "movie"sv) || segmentIs(segment, "movies"sv))
            return M3UChannelKind::movie;
        series = series || segmentIs(segment, "series"sv);
        if (slash == p.size())
            break;
        start = slash + 1;
    }
    return series ? M3UChannelKind::series : M3UChannelKind::live;
}

} // namespace zentavo
