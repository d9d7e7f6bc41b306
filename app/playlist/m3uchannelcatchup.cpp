/*
 * Turns a channel's catch-up settings and stream URL into the URL of one past programme, in two
 * steps: choose a template, then fill its placeholders with times. effectiveCatchup runs the first
 * step ahead of time on a declared setting and gives back an empty one when no template results or
 * a placeholder is unknown. catchupUrl repeats the choice for a channel and fills the template
 * with real times. Both steps report failure as an empty result, and fill, which does all
 * substitution, also serves as the validity check.
 */
#include "m3uchannelcatchup.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <span>

using namespace Qt::StringLiterals;

namespace zentavo {

namespace {

// The order must match M3UChannelList::catchupModes(): catchupTemplate switches on an index into
// that list using these names, and effectiveCatchup relies on None being 0.
enum Mode { None, Default, Append, Shift, Flussonic, FlussonicHls, FlussonicTs, Xc };

// One placeholder's value: times in Unix seconds (UTC), spans in seconds, then divided by the
// placeholder's divisor. Nothing for a name no player defines.
struct Times {
    qint64 start, end, now;
};

// Names are case-sensitive, so {m} is the month and {M} the minute. The dollar form knows whole
// names only; date parts and divisors work in braces alone.
std::optional<QString> placeholderValue(QStringView name, bool dollar, const Times &t, const QDateTime &startUtc)
{
    // An end before the start, or a start after now, gives a span of 0 rather than a negative
    // number in the URL.
    const qint64 duration = std::max<qint64>(0, t.end - t.start);
    const qint64 offset = std::max<qint64>(0, t.now - t.start);
    const std::pair<QStringView, qint64> dollarNames[]
        = {{u"start", t.start}, {u"end", t.end}, {u"timestamp", t.now}, {u"offset", offset}, {u"duration", duration}};
    const std::pair<QStringView, qint64> braceNames[] = {{u"utc", t.start}, {u"start", t.start}, {u"utcend", t.end},
        {u"end", t.end}, {u"lutc", t.now}, {u"duration", duration}, {u"offset", offset}};
    // The two tables differ in length, so spans give both branches of the choice one type.
    for (const auto &[known, seconds] : dollar ? std::span<const std::pair<QStringView, qint64>>(dollarNames)
                                               : std::span<const std::pair<QStringView, qint64>>(braceNames))
        if (name == known)
            return QString::number(seconds);
    if (dollar)
        return std::nullopt;
    static const QString dateParts = u"YmdHMS"_s;
    if (name.size() == 1 && dateParts.contains(name[0])) {
        const QDate date = startUtc.date();
        const QTime time = startUtc.time();
        switch (name[0].unicode()) {
        case 'Y':
            return u"%1"_s.arg(date.year(), 4, 10, QChar(u'0'));
        case 'm':
            return u"%1"_s.arg(date.month(), 2, 10, QChar(u'0'));
        case 'd':
            return u"%1"_s.arg(date.day(), 2, 10, QChar(u'0'));
        case 'H':
            return u"%1"_s.arg(time.hour(), 2, 10, QChar(u'0'));
        case 'M':
            return u"%1"_s.arg(time.minute(), 2, 10, QChar(u'0'));
        default:
            return u"%1"_s.arg(time.second(), 2, 10, QChar(u'0'));
        }
    }
    // {duration:N} and {offset:N}: the span divided by N (a whole number from 1), rounded down.
    for (const auto &[prefix, span] : {std::pair {u"duration:"_s, duration}, std::pair {u"offset:"_s, offset}}) {
        if (!name.startsWith(prefix))
            continue;
        const QStringView digits = name.sliced(prefix.size());
        bool ok = false;
        const qint64 divisor = digits.toLongLong(&ok);
        // toLongLong also accepts a sign, so "+60" would pass without this check. For a
        // 5400-second programme, {duration:60} gives 5400 / 60 = 90.
        const bool plain = std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
        if (!ok || !plain || divisor < 1)
            return std::nullopt;
        return QString::number(span / divisor);
    }
    return std::nullopt;
}

// The template with its placeholders filled, or nothing when one of them is unknown or a "{"
// is never closed.
std::optional<QString> fill(QStringView source, const Times &t)
{
    const QDateTime startUtc = QDateTime::fromSecsSinceEpoch(t.start, QTimeZone::utc());
    QString out;
    out.reserve(source.size() + 32);
    qsizetype i = 0;
    while (i < source.size()) {
        const qsizetype open = source.indexOf(u'{', i);
        if (open < 0) {
            out += source.sliced(i);
            break;
        }
        const qsizetype close = source.indexOf(u'}', open);
        if (close < 0)
            return std::nullopt;
        // The test open > i also keeps a template that starts with "{" from reading the character
        // before its beginning.
        const bool dollar = open > i && source[open - 1] == u'$';
        // The "$" belongs to the placeholder, so it is left out of the copied literal text.
        out += source.sliced(i, open - i - (dollar ? 1 : 0));
        const std::optional<QString> value
            = placeholderValue(source.sliced(open + 1, close - open - 1), dollar, t, startUtc);
        if (!value)
            return std::nullopt;
        out += *value;
        i = close + 1;
    }
    return out;
}

// host/channel/last?query of a Flussonic stream URL.
QString flussonicTemplate(const QString &url, Mode mode)
{
    static const QRegularExpression pattern(uR"(^(https?://[^/?#]+)/(.+)/([^/?#]+)(\?[^#]*)?$)"_s);
    const QRegularExpressionMatch m = pattern.match(url);
    if (!m.hasMatch())
        return {};
    const QString base = m.captured(1) + u'/' + m.captured(2) + u'/';
    const QString last = m.captured(3);
    // The plain mode infers the format from the URL; the HLS and TS modes fix it whatever the last
    // segment is.
    const bool ts = mode == FlussonicTs || (mode == Flussonic && last == u"mpegts");
    if (ts)
        return base + u"timeshift_abs-{utc}.ts"_s + m.captured(4);
    const QString name = last.endsWith(u".m3u8"_s) ? last.chopped(5) : u"index"_s;
    return base + name + u"-{utc}-{duration}.m3u8"_s + m.captured(4);
}

// host/[live/]user/password/id[.ext] of an Xtream Codes stream URL.
QString xcTemplate(const QString &url)
{
    static const QRegularExpression pattern(
        uR"(^(https?://[^/?#]+)/(?:live/)?([^/?#]+)/([^/?#]+)/(\d+)(\.ts|\.m3u8)?$)"_s);
    const QRegularExpressionMatch m = pattern.match(url);
    if (!m.hasMatch())
        return {};
    const QString extension = m.captured(5).isEmpty() ? u".ts"_s : m.captured(5);
    return m.captured(1) + u"/timeshift/"_s + m.captured(2) + u'/' + m.captured(3)
        + u"/{duration:60}/{Y}-{m}-{d}:{H}-{M}/"_s + m.captured(4) + extension;
}

Times timesOf(const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    return {start.toSecsSinceEpoch(), end.toSecsSinceEpoch(), now.toSecsSinceEpoch()};
}

} // namespace

int catchupModeIndex(QStringView mode)
{
    const QStringList &modes = M3UChannelList::catchupModes();
    for (qsizetype i = 0; i < modes.size(); ++i)
        if (mode.compare(modes.at(i), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool isCatchupTemplate(QStringView source)
{
    // The times don't matter here: whether fill succeeds depends only on the braces and names.
    return fill(source, {0, 0, 0}).has_value();
}

QString catchupTemplate(const QString &streamUrl, const M3UCatchup &catchup)
{
    const int mode = catchupModeIndex(catchup.mode);
    switch (mode) {
    case Default:
        return catchup.source;
    case Append:
        // Without a source the result would be the plain live URL, so it counts as no catch-up.
        return catchup.source.isEmpty() ? QString() : streamUrl + catchup.source;
    case Shift:
        return streamUrl + (streamUrl.contains(u'?') ? u'&' : u'?') + u"utc={utc}&lutc={lutc}"_s;
    case Flussonic:
    case FlussonicHls:
    case FlussonicTs:
        return catchup.source.isEmpty() ? flussonicTemplate(streamUrl, Mode(mode)) : catchup.source;
    case Xc:
        return catchup.source.isEmpty() ? xcTemplate(streamUrl) : catchup.source;
    // Takes in both None and the -1 of an unknown mode.
    default:
        return {};
    }
}

M3UCatchup effectiveCatchup(const QString &streamUrl, M3UCatchup declared)
{
    // Index 0 is None and -1 is unknown, so both mean no catch-up.
    if (declared.mode.isEmpty() || catchupModeIndex(declared.mode) <= 0)
        return {};
    const QString source = catchupTemplate(streamUrl, declared);
    if (source.isEmpty() || !isCatchupTemplate(source))
        return {};
    // Days out of range fall back to the default instead of being clamped: 45 becomes 7, not 30.
    if (declared.days < 1 || declared.days > kMaxCatchupDays)
        declared.days = kDefaultCatchupDays;
    return declared;
}

bool isInCatchupWindow(const M3UChannel &channel, const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    // The end is not compared with now, which lets a programme still on air through.
    if (channel.catchup.isEmpty() || !start.isValid() || !end.isValid() || end <= start || start >= now)
        return false;
    return start >= now.addDays(-channel.catchup.days);
}

QString catchupUrl(const M3UChannel &channel, const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    if (channel.catchup.isEmpty())
        return {};
    return fillCatchupTemplate(catchupTemplate(channel.channelUrl, channel.catchup), start, end, now);
}

QString fillCatchupTemplate(QStringView source, const QDateTime &start, const QDateTime &end, const QDateTime &now)
{
    if (source.isEmpty())
        return {};
    // One unknown placeholder empties the whole result, so no half-filled URL gets out.
    return fill(source, timesOf(start, end, now)).value_or(QString());
}

} // namespace zentavo
