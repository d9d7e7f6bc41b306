#pragma once

#include "playlist/m3uchannel.h"

#include <optional>

// What a channels screen is opened with, fixed once it has started: the playlist, the section
// it shows and, when it is to open one at once, the requested channel. The routing that opens the
// screen hands them over; the screen carries them and its parts read them.
struct ChannelsScreenParameters {
    QString playlistName;
    QString playlistUrl;
    PlaylistContentType contentType = PlaylistContentType::all;
    std::optional<QString> channelUrl {};
    std::optional<QString> channelName {};
    std::optional<QString> tvgId {};
    // On: find the requested channel and open it in the fullscreen player. Off: start with a
    // preview.
    bool openRequestedChannel = false;

    // Movies or series: titles are watched in the fullscreen player and resume where they were
    // left. Everything else, the section that shows everything included, is live.
    [[nodiscard]] bool isVodSection() const
    {
        return contentType == PlaylistContentType::movies || contentType == PlaylistContentType::series;
    }
};
