#pragma once

#include <chrono>

// Every delay of the channels screen, its players and its fullscreen player, in one place so
// that tests can run the screen in milliseconds.
struct ChannelTimings {
    using ms = std::chrono::milliseconds;
    ms channelSearch {140}; // debounce of the channel search
    ms categorySelect {150}; // category chosen after the arrows rest
    ms channelZap {250}; // channel played after the arrows rest
    ms openTimeout {25'000}; // libmpv must take the stream
    ms startTimeout {20'000}; // the stream must show picture, sound or time
    ms idlePoll {1'000}; // how often a starting stream is checked for idleness
    ms errorGrace {6'000}; // a player error counts only if playback stands still this long
    ms confirmation {10'000}; // a start counts as watched after this
    ms resumeSave {10'000}; // a movie's position is saved this often
    // A live channel that stopped is reopened after 1, 2, 4, 8 units, then every 10; another entry
    // of a live section that ended is restarted after 1, 2, 3.
    ms retryUnit {1'000};
    ms stallTimeout {6'000}; // a live stream that delivers nothing new for this long has stopped
    ms controlsHide {3'000}; // the fullscreen overlay hides after this while the stream plays
    ms channelStep {250}; // a stepped-to channel plays after the steps rest (fullscreen)
    ms numberEntry {2'000}; // a typed channel number tunes after its digits rest; "No channel" shows as long
    ms analyticsHeartbeat {30'000}; // a viewing session says it is still watched
};
