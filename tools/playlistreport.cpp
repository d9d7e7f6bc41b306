#include "playlistreport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace playlistreport {

namespace {

constexpr int kLargestCategories = 10;

QString kindName(M3UChannelKind kind)
{
    switch (kind) {
    case M3UChannelKind::live:
        return QStringLiteral("live");
    case M3UChannelKind::movie:
        return QStringLiteral("movie");
    case M3UChannelKind::series:
        return QStringLiteral("series");
    }
    return {};
}

} // namespace

void writeSummary(QTextStream &out, const M3UChannelList &channels)
{
    qsizetype perKind[3] = {};
    const QStringList groups = channels.groups();
    std::vector<qsizetype> perGroup(size_t(groups.size()), 0);
    for (qsizetype i = 0; i < channels.size(); ++i) {
        ++perKind[int(channels.kind(i))];
        ++perGroup[size_t(channels.groupIndex(i))];
    }
    out << "Entries: " << channels.size() << '\n'
        << "  live: " << perKind[0] << '\n'
        << "  movie: " << perKind[1] << '\n'
        << "  series: " << perKind[2] << '\n'
        << "Categories: " << groups.size() << '\n';

    std::vector<int> order(perGroup.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const size_t shown = std::min(order.size(), size_t(kLargestCategories));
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
    for (qsizetype i = 0; i < channels.size(); ++i) {
        const QJsonObject entry {
            {QStringLiteral("channelName"), channels.channelName(i)},
            {QStringLiteral("channelUrl"), channels.channelUrl(i)},
            {QStringLiteral("group"), channels.group(i)},
            {QStringLiteral("logo"), channels.logo(i)},
            {QStringLiteral("tvgId"), channels.tvgId(i)},
            {QStringLiteral("searchName"), QString(channels.searchName(i).toString())},
            {QStringLiteral("kind"), kindName(channels.kind(i))},
        };
        out.write(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        out.write("\n", 1);
    }
}

} // namespace playlistreport
