// The M3U parser on arbitrary bytes, without and with a playlist URL. Every field of every
// entry is read through every accessor, so that a slice pointing where it should not is caught
// by the sanitizers, and each entry is checked against a plain reading of the playlist rules:
// Qt's UTF-8 decoder, line splitting and trimming on QString, the attribute patterns as
// regular expressions (as the parser's randomized test uses them) and QUrl for resolution.

#include "playlist/m3uparser.h"
#include "core/apperror.h"
#include "m3ureference.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace m3ureference;

// A mismatch ends in abort, which the fuzzer takes as a crash and so keeps the input; both texts
// are printed first because nothing runs after it.
void check(bool ok, const char *what, const QString &got = {}, const QString &expected = {})
{
    if (ok)
        return;
    std::fprintf(
        stderr, "m3uparser fuzz: %s\n  got:      %s\n  expected: %s\n", what, qPrintable(got), qPrintable(expected));
    std::abort();
}

// Anchored at the start, and a slash ends the search for the colon: "host:80/x" counts as having
// the scheme "host", while "/a:b" and "a/b:c" have none and are left to resolution.
bool hasScheme(const QString &uri)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(uri).hasMatch();
}

// The path component of a URI reference (RFC 3986, appendix B, with the scheme's own syntax).
QString uriPath(const QString &uri)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(^(([A-Za-z][A-Za-z0-9+.-]*):)?(//([^/?#]*))?([^?#]*))re"));
    return pattern.match(uri).captured(5);
}

// A word counts only as a whole path segment, in any case: "/Movies/1.mkv" is a movie,
// "/movies2/1" is live. Movie is tested before series, so "/series/movie/1" is a movie.
M3UChannelKind classify(const QString &path)
{
    static const QRegularExpression movie(QStringLiteral("(^|/)(movie|movies)(/|$)"));
    static const QRegularExpression series(QStringLiteral("(^|/)series(/|$)"));
    const QString lower = path.toLower();
    return movie.match(lower).hasMatch() ? M3UChannelKind::movie
        : series.match(lower).hasMatch() ? M3UChannelKind::series
                                         : M3UChannelKind::live;
}

// What one entry should read as. The channel's own tvgShiftMinutes is not filled in; checkList
// works the shift out from ownTvgShift.
struct Expected {
    M3UChannel channel;
    std::optional<int> ownTvgShift; // without one the header's applies
    std::optional<M3UChannelKind> otherKind; // a URL line that does not parse may be classified either way
};

Expected expectedEntry(
    const QString &extinf, const QStringList &options, const QString &line, const std::optional<QUrl> &playlistUri)
{
    Expected e;
    M3UChannel &c = e.channel;
    const EntryRequest request = entryRequest(options, line);
    const QString &urlLine = request.urlLine;
    c.headers = request.headers;
    c.channelNumber = channelNumber(extinf);
    bool inQuotes = false;
    qsizetype comma = -1;
    for (qsizetype i = 0; i < extinf.size() && comma < 0; ++i) {
        if (extinf[i] == u'"')
            inQuotes = !inQuotes;
        else if (extinf[i] == u',' && !inQuotes)
            comma = i;
    }
    c.channelName = comma < 0 ? QString() : trimmed(QStringView(extinf).sliced(comma + 1));
    if (c.channelName.isEmpty())
        c.channelName = trimmed(attribute(extinf, TvgName).value_or(QString()));
    c.channelName = cutToBytes(c.channelName, zentavo::kMaxM3UTextFieldBytes);
    if (c.channelName.isEmpty())
        c.channelName = QStringLiteral("Unknown channel");
    const std::optional<QStringList> groups = entryGroups(extinf, options, zentavo::kMaxM3UTextFieldBytes);
    c.group = groups ? groups->first() : QStringLiteral("Other");
    if (groups && groups->size() > 1)
        c.groups = *groups;
    c.logo = attribute(extinf, TvgLogo).value_or(QString());
    if (c.logo.toUtf8().size() > zentavo::kMaxM3UUrlBytes)
        c.logo.clear();
    c.tvgId = cutToBytes(attribute(extinf, TvgId).value_or(QString()), zentavo::kMaxM3UTextFieldBytes);
    c.tvgName = cutToBytes(attribute(extinf, TvgName).value_or(QString()), zentavo::kMaxM3UTextFieldBytes);
    e.ownTvgShift = tvgShiftMinutes(attribute(extinf, TvgShift).value_or(QString()));
    c.searchName = c.channelName.toLower();

    const QUrl url(urlLine);
    c.channelUrl = urlLine;
    if (playlistUri && !hasScheme(urlLine) && url.isValid()) {
        const QByteArray resolved = playlistUri->resolved(url).toEncoded();
        if (!resolved.isEmpty())
            c.channelUrl = QString::fromUtf8(resolved);
    }
    c.kind = classify(c.channelUrl != urlLine || url.isValid() ? uriPath(c.channelUrl) : urlLine);
    if (!url.isValid())
        e.otherKind = classify(uriPath(urlLine));
    return e;
}

std::vector<Expected> expectedEntries(const QString &text, const std::optional<QUrl> &playlistUri)
{
    std::vector<Expected> entries;
    std::optional<QString> pending;
    QStringList options; // the pending entry's player options
    for (const QStringView rawLine : QStringView(text).split(u'\n')) {
        const QString line = trimmed(rawLine);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("#EXTINF:"))) {
            pending = line;
            options.clear();
        } else if (line.startsWith(u'#')) {
            if (pending
                && (line.startsWith(QLatin1String("#EXTVLCOPT:")) || line.startsWith(QLatin1String("#KODIPROP:"))
                    || line.startsWith(QLatin1String("#EXTGRP:"))))
                options << line;
        } else if (pending) {
            // A stream URL too long to keep (or empty once its suffix is gone) leaves its entry out.
            const QString url = entryRequest(options, line).urlLine;
            Expected e = expectedEntry(*pending, options, line, playlistUri);
            if (!url.isEmpty() && url.toUtf8().size() <= zentavo::kMaxM3UUrlBytes
                && e.channel.channelUrl.toUtf8().size() <= zentavo::kMaxM3UUrlBytes)
                entries.push_back(std::move(e));
            pending.reset();
            options.clear();
        }
    }
    return entries;
}

// Compares bytes, not decoded text: a slice that cuts a character in half would otherwise pass by
// decoding to the same replacement character.
bool sameUtf8(QUtf8StringView utf8, const QString &text)
{
    return QByteArrayView(utf8.data(), utf8.size()) == text.toUtf8();
}

QByteArray joined(const std::pair<QUtf8StringView, QUtf8StringView> &parts)
{
    return QByteArray(parts.first.data(), parts.first.size()) + QByteArray(parts.second.data(), parts.second.size());
}

void checkList(const M3UChannelList &list, const std::vector<Expected> &expected)
{
    check(list.size() == qsizetype(expected.size()), "entry count", QString::number(list.size()),
        QString::number(expected.size()));
    const QStringList groups = list.groups();
    std::optional<int> headerShift;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const M3UChannel got = list.at(i);
        const M3UChannel &want = expected[size_t(i)].channel;
        check(got.channelName == want.channelName, "channelName", got.channelName, want.channelName);
        check(got.channelUrl == want.channelUrl, "channelUrl", got.channelUrl, want.channelUrl);
        check(got.group == want.group, "group", got.group, want.group);
        check(got.logo == want.logo, "logo", got.logo, want.logo);
        check(got.tvgId == want.tvgId, "tvgId", got.tvgId, want.tvgId);
        check(got.searchName == want.searchName, "searchName", got.searchName, want.searchName);
        check(got.tvgName == want.tvgName, "tvgName", got.tvgName, want.tvgName);
        // Entries without a shift of their own all share the header's.
        const int shift = expected[size_t(i)].ownTvgShift.value_or(headerShift.value_or(got.tvgShiftMinutes));
        check(got.tvgShiftMinutes == shift, "tvgShiftMinutes", QString::number(got.tvgShiftMinutes),
            QString::number(shift));
        if (!expected[size_t(i)].ownTvgShift)
            headerShift = got.tvgShiftMinutes;
        check(got.kind == want.kind || got.kind == expected[size_t(i)].otherKind, "kind", got.channelUrl);
        check(got.channelNumber == want.channelNumber, "channelNumber", got.channelNumber, want.channelNumber);
        check(got.groups == want.groups, "groups", got.groups.join(u';'), want.groups.join(u';'));
        const auto describeHeaders = [](const M3URequestHeaders &headers) {
            QStringList out;
            for (const auto &[name, value] : headers)
                out << name + QStringLiteral(": ") + value;
            return out.join(u'|');
        };
        check(got.headers == want.headers, "headers", describeHeaders(got.headers), describeHeaders(want.headers));
        check(list.catchup(i) == got.catchup
                && (got.catchup.isEmpty() || (got.catchup.days >= 1 && got.catchup.days <= 30)),
            "catchup", got.catchup.mode);

        // The other accessors agree with the entry.
        check(list.channelName(i) == got.channelName && list.channelUrl(i) == got.channelUrl
                && list.group(i) == got.group && list.logo(i) == got.logo && list.tvgId(i) == got.tvgId
                && list.kind(i) == got.kind && groups.at(list.groupIndex(i)) == got.group
                && list.tvgName(i) == got.tvgName && list.tvgShiftMinutes(i) == got.tvgShiftMinutes,
            "accessors", got.channelName);
        // A URL's two parts are compared joined, as bytes: decoded apart, a byte-order mark at
        // the start of the second part would be dropped by the decoder.
        check(sameUtf8(list.channelNameUtf8(i), got.channelName) && joined(list.logoUtf8(i)) == got.logo.toUtf8()
                && sameUtf8(list.tvgIdUtf8(i), got.tvgId) && sameUtf8(list.tvgNameUtf8(i), got.tvgName)
                && sameUtf8(list.searchName(i), got.searchName)
                && joined(list.channelUrlUtf8(i)) == got.channelUrl.toUtf8(),
            "UTF-8 accessors", got.channelName);
    }
    check(groups.size() == QSet<QString>(groups.begin(), groups.end()).size(), "groups are unique");
    const QStringList guideUrls = list.guideUrls();
    check(guideUrls.size() == QSet<QString>(guideUrls.begin(), guideUrls.end()).size(), "guide URLs are unique");
    check(list.memoryUsage() >= 0, "memory usage");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl playlistUrl(QStringLiteral("http://user:pw@host.example:8080/lists/sub/main.m3u?token=abc#top"));
    // Stateless turns a sequence cut off at the end into a replacement character instead of
    // holding it back for a next call; ConvertInitialBom keeps a leading byte order mark in the
    // text as U+FEFF.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    (void)zentavo::looksLikeM3U(bytes);
    for (const std::optional<QUrl> &url : {std::optional<QUrl>(), std::optional<QUrl>(playlistUrl)}) {
        try {
            // Worked out anew for each round, because the playlist URL changes both the channel
            // URLs and the kinds derived from them.
            const auto expected = expectedEntries(text, url);
            checkList(M3UParser::parseUtf8(bytes, url), expected);
            // A small input parses in one pass on the fastest scan: every scan, and the text
            // split at an entry and parsed on two threads, must read it the same.
            for (const zentavo::M3UScan scan : zentavo::_availableM3UScans()) {
                checkList(zentavo::_parseM3U(bytes, url, {scan, false}), expected);
                checkList(zentavo::_parseM3U(bytes, url, {scan, true}), expected);
            }
        } catch (const AppError &error) {
            // Arbitrary bytes are no reason to throw: text without entries must give an empty
            // list.
            check(false, "no error on a small input", error.message());
        }
    }
    return 0;
}
