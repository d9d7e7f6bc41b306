// The M3U parser on arbitrary bytes, without and with a playlist URL. Every field of every
// entry is read through every accessor, so that a slice pointing where it should not is caught
// by the sanitizers.

#include "core/apperror.h"
#include "playlist/m3uparser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void readAll(const M3UChannelList &list)
{
    const QStringList groups = list.groups();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const M3UChannel channel = list.at(i);
        if (channel.channelName != list.channelName(i) || channel.channelUrl != list.channelUrl(i)
            || channel.group != list.group(i) || channel.logo != list.logo(i) || channel.tvgId != list.tvgId(i)
            || channel.searchName != list.searchName(i).toString() || channel.kind != list.kind(i)
            || groups.at(list.groupIndex(i)) != channel.group)
            std::abort();
    }
    (void)list.memoryUsage();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl playlistUrl(QStringLiteral("http://user:pw@host.example:8080/lists/sub/main.m3u?token=abc#top"));
    (void)zentavo::looksLikeM3U(bytes);
    for (const std::optional<QUrl> &url : {std::optional<QUrl>(), std::optional<QUrl>(playlistUrl)}) {
        try {
            readAll(M3UParser::parseUtf8(bytes, url));
        } catch (const AppError &) {
            std::abort(); // only playlists of gigabytes are too large
        }
    }
    return 0;
}
