/*
 * Turns a parsed playlist into output, either a short text summary or one line of JSON per entry.
 * The summary makes a single pass over the entries to count them, then ranks the categories by
 * size. The JSON is written by hand, piece by piece, to the device: fixed punctuation and keys go
 * out as literals, and text values pass through one escaping routine. Both paths use the list's
 * group indexes as positions in its list of group names, so the two must stay in step.
 */
#include "playlistreport.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace playlistreport {

namespace {

// Limits only the ranked list; the category total in the summary still counts them all.
constexpr int kLargestCategories = 10;

// The switch has no default, so the empty string is returned only for a value outside the three
// kinds.
const char *kindName(M3UChannelKind kind)
{
    switch (kind) {
    case M3UChannelKind::live:
        return "live";
    case M3UChannelKind::movie:
        return "movie";
    case M3UChannelKind::series:
        return "series";
    }
    return "";
}

// Writes the parts, joined, as one JSON string of valid UTF-8: only quotes, backslashes and
// control characters need escapes; the runs between them go out as they are.
void writeJsonString(QIODevice &out, std::initializer_list<QUtf8StringView> parts)
{
    out.putChar('"');
    for (const QUtf8StringView part : parts) {
        const char *run = part.data();
        const char *end = run + part.size();
        for (const char *p = run; p < end; ++p) {
            // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get taken
            // for control characters.
            const auto c = quint8(*p);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            // Sends the plain bytes before this one, then starts the next run after it. For a"b
            // that writes a, then the escaped quote, and the b goes out after the loop.
            out.write(run, p - run);
            run = p + 1;
            switch (c) {
            case '"':
                out.write("\\\"", 2);
                break;
            case '\\':
                out.write("\\\\", 2);
                break;
            case '\n':
                out.write("\\n", 2);
                break;
            case '\r':
                out.write("\\r", 2);
                break;
            case '\t':
                out.write("\\t", 2);
                break;
            default: {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out.write(escape, 6);
            }
            }
        }
        out.write(run, end - run);
    }
    out.putChar('"');
}

// The result owns its bytes. Callers view it within a single call expression, where the temporary
// lives until the call returns; a view kept in a variable would dangle.
QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// {"mode":..,"days":..,"source":..}, or {} for none.
void writeCatchup(QIODevice &out, const M3UCatchup &catchup)
{
    if (catchup.isEmpty()) {
        out.write("{}");
        return;
    }
    out.write("{\"days\":");
    out.write(QByteArray::number(catchup.days));
    out.write(",\"mode\":");
    writeJsonString(out, {QUtf8StringView(utf8(catchup.mode))});
    out.write(",\"source\":");
    writeJsonString(out, {QUtf8StringView(utf8(catchup.source))});
    out.putChar('}');
}

// The entry's own headers as an object of name to value, as they will be sent.
void writeHeaders(QIODevice &out, const M3URequestHeaders &headers)
{
    out.putChar('{');
    // Pairs are written in list order without merging, so a name that occurs twice gives a
    // repeated key.
    for (qsizetype h = 0; h < headers.size(); ++h) {
        if (h)
            out.putChar(',');
        writeJsonString(out, {QUtf8StringView(utf8(headers[h].first))});
        out.putChar(':');
        writeJsonString(out, {QUtf8StringView(utf8(headers[h].second))});
    }
    out.putChar('}');
}

} // namespace

void writeSummary(QTextStream &out, const M3UChannelList &channels)
{
    // Indexed by the numeric value of the kind, so the kinds must stay numbered 0 to 2 in the
    // order printed below.
    qsizetype perKind[3] = {};
    const QStringList groups = channels.groups();
    std::vector<qsizetype> perGroup(size_t(groups.size()), 0);
    for (qsizetype i = 0; i < channels.size(); ++i) {
        ++perKind[int(channels.kind(i))];
        // An entry counts once, under its groupIndex, even if groupIndexes lists more groups for
        // it.
        ++perGroup[size_t(channels.groupIndex(i))];
    }
    out << "Entries: " << channels.size() << '\n'
        << "  live: " << perKind[0] << '\n'
        << "  movie: " << perKind[1] << '\n'
        << "  series: " << perKind[2] << '\n'
        << "Categories: " << groups.size() << '\n';

    // Sorts group indexes rather than counts, so each count can still be matched to its name.
    std::vector<int> order(perGroup.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const size_t shown = std::min(order.size(), size_t(kLargestCategories));
    // Only the first `shown` places get sorted. Equal counts fall back to the lower index, which
    // keeps the output stable: counts 5, 9, 5 give the order 1, 0, 2.
    std::partial_sort(order.begin(), order.begin() + qsizetype(shown), order.end(), [&](int a, int b) {
        return perGroup[size_t(a)] != perGroup[size_t(b)] ? perGroup[size_t(a)] > perGroup[size_t(b)] : a < b;
    });
    if (shown > 0)
        out << "Largest categories:\n";
    for (size_t i = 0; i < shown; ++i)
        out << "  " << perGroup[size_t(order[i])] << "  " << groups.at(order[i]) << '\n';
    out.flush();
}

void writeJsonLines(QIODevice &out, const M3UChannelList &channels)
{
    // Group names are converted once here and shared by all entries that refer to them.
    std::vector<QByteArray> groups;
    for (const QString &group : channels.groups())
        groups.push_back(group.toUtf8());
    // Keys in the order a JSON object lists them (by name). Fields go out straight from the
    // list's UTF-8 text: an entry of hundreds of megabytes is never copied whole.
    for (qsizetype i = 0; i < channels.size(); ++i) {
        // The URL and logo each come as two pieces, which writeJsonString puts inside one pair of
        // quotes without joining them in memory.
        const auto [urlPrefix, url] = channels.channelUrlUtf8(i);
        const auto [logoPrefix, logo] = channels.logoUtf8(i);
        out.write("{\"catchup\":");
        writeCatchup(out, channels.catchup(i));
        out.write(",\"channelName\":");
        writeJsonString(out, {channels.channelNameUtf8(i)});
        out.write(",\"channelNumber\":");
        writeJsonString(out, {channels.channelNumberUtf8(i)});
        out.write(",\"channelUrl\":");
        writeJsonString(out, {urlPrefix, url});
        out.write(",\"group\":");
        writeJsonString(out, {QUtf8StringView(groups[size_t(channels.groupIndex(i))])});
        out.write(",\"groups\":[");
        const QList<int> indexes = channels.groupIndexes(i);
        for (qsizetype g = 0; g < indexes.size(); ++g) {
            if (g)
                out.putChar(',');
            writeJsonString(out, {QUtf8StringView(groups[size_t(indexes[g])])});
        }
        out.write("],\"headers\":");
        writeHeaders(out, channels.headers(i));
        out.write(",\"kind\":");
        writeJsonString(out, {QUtf8StringView(kindName(channels.kind(i)))});
        out.write(",\"logo\":");
        writeJsonString(out, {logoPrefix, logo});
        out.write(",\"searchName\":");
        writeJsonString(out, {channels.searchName(i)});
        out.write(",\"tvgId\":");
        writeJsonString(out, {channels.tvgIdUtf8(i)});
        out.write(",\"tvgName\":");
        writeJsonString(out, {channels.tvgNameUtf8(i)});
        out.write(",\"tvgShiftMinutes\":");
        out.write(QByteArray::number(channels.tvgShiftMinutes(i)));
        // Line breaks inside values are escaped, so this newline is the only one an entry
        // produces.
        out.write("}\n");
    }
}

} // namespace playlistreport
