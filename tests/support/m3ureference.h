#pragma once

// The playlist rules in their plainest form, on QString: what the parser's hand-written
// scanners are checked against, by its randomized test and by its fuzz harness.

#include <QRegularExpression>
#include <QString>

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

enum Attribute { TvgName, GroupTitle, TvgLogo, TvgId, TvgShift };

// The value of an attribute pattern (searched anywhere, the first match wins), if it matches.
inline std::optional<QString> attribute(const QString &line, Attribute a)
{
    static const QRegularExpression patterns[] = {QRegularExpression(QStringLiteral(R"re(tvg-name="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(group-title="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(tvg-logo="([^"]*)")re")),
        QRegularExpression(QStringLiteral(R"re(tvg-id="([^"]*)")re")),
        QRegularExpression(QStringLiteral("tvg-shift=\"([^\"]*)\""))};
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

} // namespace m3ureference
