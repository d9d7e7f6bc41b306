#pragma once

#include <QString>

// Short media files made with ffmpeg at test time.
namespace testmedia {

struct Options {
    int seconds = 3;
    int width = 160;
    int height = 120;
    bool twoAudioTracks = false; // second track titled "Commentary", language "deu"
    bool subtitles = false; // one subtitle track, language "eng"
    QString videoFilter {}; // an ffmpeg filter chain drawn over the test picture, when given
};

// Writes the file (container from the suffix: .ts, .mkv, or .m3u8 for HLS with one-second
// segments beside the playlist) and answers whether ffmpeg succeeded.
bool make(const QString &path, const Options &options);

} // namespace testmedia
