/*
 * Reads request headers, a category, channel numbers and catch-up days out of the text around a
 * playlist entry. Headers gather in an EntryHeaders: addOptionLine() and addPipeSuffix() feed it,
 * and both end in set(), so of two headers with the same name the one read last wins. write()
 * turns what was gathered into text and applies the caps, so it belongs after the last option of
 * the entry. A header that would break out of its line is left out and leaves only a flag behind,
 * which write() logs.
 */
#include "listbuilderoptions.h"

#include "m3uparsertext.h"

#include "core/debuglog.h"

#include <QString>

#include <algorithm>
#include <charconv>

namespace zentavo::m3u {

namespace {

constexpr std::string_view kVlcOption = "#EXTVLCOPT:"sv;
constexpr std::string_view kKodiProperty = "#KODIPROP:"sv;
constexpr std::string_view kExtgrp = "#EXTGRP:"sv;

// Header names are tokens (RFC 9110): letters, digits and these.
bool isTokenCharacter(char c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool breaksTheRequest(std::string_view s)
{
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trimmedBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

int hexValue(char c)
{
    if (isAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX escapes decoded; a '%' that starts no escape stays as it is, and so does '+'.
std::string percentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a "%4" at
        // the end is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. Only
    // ASCII letters are folded, which is enough for token names.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? char(x + 32) : x) == (y >= 'A' && y <= 'Z' ? char(y + 32) : y);
    });
}

bool allDigits(std::string_view s)
{
    // True for an empty text as well, so callers test for that themselves.
    return std::all_of(s.begin(), s.end(), isAsciiDigit);
}

} // namespace

bool isEntryOptionLine(std::string_view line)
{
    return startsWith(line, kVlcOption) || startsWith(line, kKodiProperty) || startsWith(line, kExtgrp);
}

std::optional<std::string_view> extgrpValue(std::string_view line)
{
    if (!startsWith(line, kExtgrp))
        return std::nullopt;
    return trimmed(line.substr(kExtgrp.size()));
}

void EntryHeaders::set(std::string name, std::string value)
{
    // A replaced header loses its old place: the new one goes to the end, which is also the order
    // write() sends and cuts by.
    std::erase_if(m_items, [&](const auto &item) { return sameName(item.first, name); });
    m_items.emplace_back(std::move(name), std::move(value));
}

void EntryHeaders::addOptionLine(std::string_view line)
{
    const bool vlc = startsWith(line, kVlcOption);
    if (!vlc && !startsWith(line, kKodiProperty))
        return;
    const std::string_view option = line.substr(vlc ? kVlcOption.size() : kKodiProperty.size());
    const size_t equals = option.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = trimmedBlanks(option.substr(0, equals));
    const std::string_view value = trimmedBlanks(option.substr(equals + 1));
    if (!vlc) {
        // The result is not needed here: a malformed value adds nothing, and the headers read
        // before it stay.
        if (key == "inputstream.adaptive.stream_headers"sv || key == "inputstream.adaptive.common_headers"sv)
            readPairs(value, *this);
        return;
    }
    // Keys are compared exactly, case included. Unlike the Name=Value pairs, the value is taken
    // literally: a "%20" in a user agent stays three characters.
    const char *name = key == "http-user-agent"sv             ? "User-Agent"
        : key == "http-referrer"sv || key == "http-referer"sv ? "Referer"
        : key == "http-origin"sv                              ? "Origin"
                                                              : nullptr;
    if (!name)
        return;
    if (breaksTheRequest(value))
        m_refused = true;
    else
        set(name, std::string(value));
}

bool EntryHeaders::addPipeSuffix(std::string_view suffix)
{
    return readPairs(suffix, *this);
}

bool EntryHeaders::readPairs(std::string_view text, EntryHeaders &headers)
{
    // Pairs collect in a local object first, so a malformed part further on returns false with the
    // caller's headers and refused flag untouched.
    EntryHeaders read;
    size_t start = 0;
    // After the last part start is size + 1, which ends the loop. A trailing '&' leaves start
    // equal to size, where substr() still works and gives an empty part that is skipped.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('&', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        start = end + 1;
        if (trimmedBlanks(part).empty())
            continue;
        // Only the first '=' separates, so a value may hold more of them: "Cookie=a=b" gives
        // "a=b".
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos)
            return false;
        // Decoding comes after the splitting, so an escaped "%26" or "%3D" becomes part of the
        // value and not a separator.
        std::string name = percentDecoded(trimmedBlanks(part.substr(0, equals)));
        std::string value = percentDecoded(trimmedBlanks(part.substr(equals + 1)));
        // Tested on the decoded text, since "%0D%0A" turns into a line break only there. Such a
        // pair is skipped alone; the others still count.
        if (breaksTheRequest(name) || breaksTheRequest(value)) {
            read.m_refused = true;
            continue;
        }
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenCharacter))
            return false;
        read.set(std::move(name), std::move(value));
    }
    for (auto &[name, value] : read.m_items)
        headers.set(std::move(name), std::move(value));
    headers.m_refused = headers.m_refused || read.m_refused;
    return true;
}

void EntryHeaders::write(std::string &out) const
{
    out.clear();
    size_t count = 0;
    size_t bytes = 0;
    bool cut = false;
    for (const auto &[name, value] : m_items) {
        // The byte count covers names and values, not the ": " and line feed added to each.
        // Exactly 8192 bytes still fit. The first header that does not fit ends the list, even if
        // a later, shorter one would.
        if (count == kMaxEntryHeaders || bytes + name.size() + value.size() > kMaxEntryHeaderBytes) {
            cut = true;
            break;
        }
        ++count;
        bytes += name.size() + value.size();
        out.append(name).append(": ").append(value).append("\n");
    }
    // Never the values: a header may carry a password or a session.
    if (m_refused)
        debugLog(QStringLiteral("Dropped a request header of a playlist entry: its name or value holds CR, LF or NUL"));
    if (cut)
        debugLog(QStringLiteral("Cut the request headers of a playlist entry: more than %1 or more than %2 bytes")
                     .arg(kMaxEntryHeaders)
                     .arg(kMaxEntryHeaderBytes));
}

std::string_view validChannelNumber(std::string_view value)
{
    value = trimmed(value);
    const size_t point = value.find('.');
    // Without a point substr() takes the whole value. "5.1" splits into "5" and "1"; "5." fails on
    // its empty second half, and "1.2.3" because "2.3" is not all digits.
    const std::string_view number = value.substr(0, point);
    const std::string_view sub = point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    const bool valid = !number.empty() && number.size() <= 5 && allDigits(number)
        && (point == std::string_view::npos || (!sub.empty() && sub.size() <= 5 && allDigits(sub)));
    return valid ? value : std::string_view();
}

quint8 catchupDays(std::string_view value)
{
    value = trimmed(value);
    int days = 0;
    // At most two digits reach from_chars, so the number cannot overflow. "07" gives 7, while "0"
    // and "31" pass here and become 0 at the range check below.
    if (value.empty() || value.size() > 2 || !allDigits(value)
        || std::from_chars(value.data(), value.data() + value.size(), days).ec != std::errc())
        return 0;
    return days >= 1 && days <= 30 ? quint8(days) : 0;
}

} // namespace zentavo::m3u
