#pragma once

// What the list builder reads of an entry beyond its #EXTINF attributes: the player options on
// the lines between #EXTINF and the URL (#EXTVLCOPT, #KODIPROP, #EXTGRP), the "|Name=Value&..."
// suffix of the URL line, channel numbers and the catch-up declaration. The rules are in the
// README ("Provider playlists").

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentavo::m3u {

// The most request headers an entry sends, and the most bytes of their names and values.
inline constexpr size_t kMaxEntryHeaders = 32;
inline constexpr size_t kMaxEntryHeaderBytes = 8 * 1024;
// The most categories one entry is listed in.
inline constexpr size_t kMaxEntryGroups = 10;

// Whether the line is an option that belongs to the pending entry.
bool isEntryOptionLine(std::string_view line);

// The value of an "#EXTGRP:" line, trimmed; nothing for another line.
std::optional<std::string_view> extgrpValue(std::string_view line);

// The request headers of one entry, later ones replacing earlier ones of the same name (in
// any case).
class EntryHeaders {
public:
    // An #EXTVLCOPT or #KODIPROP line; others are ignored.
    void addOptionLine(std::string_view line);
    // The suffix after the URL line's '|'. False when it is not of the Name=Value&... form:
    // the URL line then stays as written.
    bool addPipeSuffix(std::string_view suffix);

    [[nodiscard]] bool isEmpty() const { return m_items.empty(); }

    // "Name: Value\n" for each header in order, cut to the caps; one debug line when a header
    // was refused (CR, LF or NUL) or cut.
    void write(std::string &out) const;

private:
    void set(std::string name, std::string value);
    // Name=Value&... pairs into headers; false when a part is of another form.
    static bool readPairs(std::string_view text, EntryHeaders &headers);

    std::vector<std::pair<std::string, std::string>> m_items;
    bool m_refused = false;
};

// A channel number as kept: up to 5 digits, optionally '.' and up to 5 more, trimmed; empty
// for anything else.
std::string_view validChannelNumber(std::string_view value);

// catch-up days as declared: 1-30, or 0 when the value is not such a number.
quint8 catchupDays(std::string_view value);

} // namespace zentavo::m3u
