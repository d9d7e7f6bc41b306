#pragma once

#include <chrono>

// How the first run waits for the user's first playlist. The application keeps the defaults;
// tests shorten them before they open the device screens.
struct DeviceSetupTimings {
    std::chrono::milliseconds playlistCheckInterval {5'000}; // how often the first run asks for a playlist
    std::chrono::milliseconds playlistWaitLimit {600'000}; // after this the user decides

    // The timings the setup cards created from now on use. UI thread only.
    static DeviceSetupTimings &current();
};
