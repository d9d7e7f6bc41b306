#pragma once

// The playlist rules in their plainest form, on QString: what the parser's hand-written
// scanners are checked against, by its randomized test and by its fuzz harness.

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>
#include <optional>

namespace m3ureference {

// Trimmed as playlist lines and names are: Unicode white space and the byte-order mark.
inline QString trimmed(QStringView s)
{
    const auto isTrimmed = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isTrimmed(s[begin]))
        ++begin;
    while (end > begin && isTrimmed(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin).toString();
}

// UTF-8 as text, a byte-order mark at its start kept (QString::fromUtf8 drops it).
inline QString utf8Text(const QByteArray &utf8)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

// A text field as the list keeps it: at most maxBytes of UTF-8, cut at a character boundary.
inline QString cutToBytes(const QString &s, qsizetype maxBytes)
{
    QByteArray utf8 = s.toUtf8();
    if (utf8.size() <= maxBytes)
        return s;
    qsizetype n = maxBytes;
    while (n > 0 && (quint8(utf8[n]) & 0xC0) == 0x80)
        --n;
    utf8.truncate(n);
    return QString::fromUtf8(utf8);
}

enum Attribute { TvgName, GroupTitle, TvgLogo, TvgId, TvgShift, TvgChno, ChannelNumber };

// The value of an attribute pattern (searched anywhere, the first match wins), if it matches.
inline std::optional<QString> attribute(const QString &line, Attribute a)
{
    static const QRegularExpression patterns[] = {QRegularExpression(QStringLiteral(R"re(tvg-name="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(group-title="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(tvg-logo="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(tvg-id="([^"]*)")re")),
        QRegularExpression(QStringLiteral("tvg-shift=\"([^\"]*)\"")),
        QRegularExpression(QStringLiteral("tvg-chno=\"([^\"]*)\"")),
        QRegularExpression(QStringLiteral("channel-number=\"([^\"]*)\""))};
    const QRegularExpressionMatch match = patterns[a].match(line);
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}

// A tvg-shift value in minutes: signed decimal hours, rounded, at most a day either way.
inline std::optional<int> tvgShiftMinutes(const QString &value)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    const QString text = trimmed(value);
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const double minutes = std::round(std::abs(text.toDouble()) * 60);
    if (minutes > 24 * 60)
        return std::nullopt;
    return int(text.startsWith(u'-') ? -minutes : minutes);
}

// A channel number: up to 5 digits, optionally a point and up to 5 more; tvg-chno first.
inline QString channelNumber(const QString &extinf)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,5})?$"));
    for (const Attribute a : {TvgChno, ChannelNumber}) {
        const QString value = trimmed(attribute(extinf, a).value_or(QString()));
        if (number.match(value).hasMatch())
            return value;
    }
    return {};
}

// The categories of group-title, or of the last #EXTGRP: line without one: split at ';',
// each trimmed and cut, empty ones and repeats left out, at most 10; a text without ';' is one
// category as it is. Nothing without either.
inline std::optional<QStringList> entryGroups(const QString &extinf, const QStringList &options, qsizetype maxBytes)
{
    std::optional<QString> text = attribute(extinf, GroupTitle);
    for (qsizetype i = options.size() - 1; !text && i >= 0; --i)
        if (options[i].startsWith(QLatin1String("#EXTGRP:")))
            text = trimmed(QStringView(options[i]).sliced(8));
    if (!text)
        return std::nullopt;
    if (!text->contains(u';'))
        return QStringList {cutToBytes(trimmed(*text), maxBytes)};
    QStringList groups;
    for (const QString &part : text->split(u';')) {
        if (groups.size() == 10)
            break;
        const QString name = cutToBytes(trimmed(part), maxBytes);
        if (!name.isEmpty() && !groups.contains(name))
            groups << name;
    }
    return groups.isEmpty() ? QStringList {QString()} : groups;
}

// The request headers of an entry in the order they are sent, and its URL line without a
// "|Name=Value&..." suffix that parses.
struct EntryRequest {
    QString urlLine;
    QList<std::pair<QString, QString>> headers;
};

inline EntryRequest entryRequest(const QStringList &options, const QString &urlLine)
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    const auto set = [&headers](const QByteArray &name, const QByteArray &value) {
        headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
        headers.append({name, value});
    };
    const auto breaks = [](const QByteArray &s) { return s.contains('\r') || s.contains('\n') || s.contains('\0'); };
    // %XX with two hexadecimal digits; any other '%' stays (Qt's decoder takes any two bytes).
    const auto decoded = [](const QByteArray &s) {
        static const QRegularExpression escape(QStringLiteral("%([0-9A-Fa-f]{2})"));
        QByteArray out;
        const QString latin = QString::fromLatin1(s);
        qsizetype at = 0;
        for (QRegularExpressionMatchIterator it = escape.globalMatch(latin); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += s.mid(at, m.capturedStart() - at);
            out += char(m.captured(1).toInt(nullptr, 16));
            at = m.capturedEnd();
        }
        return out + s.mid(at);
    };
    const auto blankTrimmed = [](QByteArray s) {
        while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove(0, 1);
        while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t'))
            s.chop(1);
        return s;
    };
    // Name=Value&...: false (and nothing set) when a part is of another form.
    const auto pairs = [&](const QByteArray &text) {
        static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
        QList<std::pair<QByteArray, QByteArray>> read;
        for (const QByteArray &part : text.split('&')) {
            if (blankTrimmed(part).isEmpty())
                continue;
            const qsizetype equals = part.indexOf('=');
            if (equals < 0)
                return false;
            const QByteArray name = decoded(blankTrimmed(part.first(equals)));
            const QByteArray value = decoded(blankTrimmed(part.sliced(equals + 1)));
            if (breaks(name) || breaks(value))
                continue;
            if (!token.match(QString::fromLatin1(name)).hasMatch())
                return false;
            read.append({name, value});
        }
        for (const auto &[name, value] : read)
            set(name, value);
        return true;
    };
    for (const QString &line : options) {
        const QByteArray utf8 = line.toUtf8();
        const bool vlc = utf8.startsWith("#EXTVLCOPT:");
        if (!vlc && !utf8.startsWith("#KODIPROP:"))
            continue;
        const QByteArray option = utf8.sliced(vlc ? 11 : 10);
        const qsizetype equals = option.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = blankTrimmed(option.first(equals));
        const QByteArray value = blankTrimmed(option.sliced(equals + 1));
        if (!vlc) {
            if (key == "inputstream.adaptive.stream_headers" || key == "inputstream.adaptive.common_headers")
                pairs(value);
            continue;
        }
        const QByteArray name = key == "http-user-agent"      ? "User-Agent"
            : key == "http-referrer" || key == "http-referer" ? "Referer"
            : key == "http-origin"                            ? "Origin"
                                                              : QByteArray();
        if (!name.isEmpty() && !breaks(value))
            set(name, value);
    }
    EntryRequest request {urlLine, {}};
    const QByteArray line = urlLine.toUtf8();
    if (const qsizetype bar = line.indexOf('|'); bar >= 0 && pairs(line.sliced(bar + 1)))
        request.urlLine = trimmed(QString::fromUtf8(line.first(bar)));
    qsizetype bytes = 0;
    for (const auto &[name, value] : std::as_const(headers)) {
        if (request.headers.size() == 32 || bytes + name.size() + value.size() > 8192)
            break;
        bytes += name.size() + value.size();
        request.headers.append({utf8Text(name), utf8Text(value)});
    }
    return request;
}

} // namespace m3ureference
