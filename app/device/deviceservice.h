#pragma once

#include "playlist/m3uchannel.h"
#include "playlist/playlistdownload.h"

#include <QCoroTask>
#include <QString>

// The client of everything a device reaches over the network: the Zentavo service and the
// playlist servers. Screens create their own instances; an instance keeps nothing but its
// time-outs, and what is shared (the last parsed playlist) is process-wide. Used on the
// user-interface thread.
class DeviceService {
public:
    struct Timings {
        zentavo::PlaylistDownloadTimings playlistDownload;
    };

    DeviceService() = default;
    explicit DeviceService(Timings timings) : m_timings(timings) { }

    // Downloads, parses and caches the playlist at url; onProgress gets the progress texts.
    // The caller shows "Downloading playlist..." itself before calling.
    QCoro::Task<M3UChannelList> fetchM3UChannels(QString url, zentavo::PlaylistProgress onProgress) const;
    // Whether the cache file of url was written less than 6 hours ago. Never fails.
    QCoro::Task<bool> isPlaylistCacheFresh(QString url) const;
    // The cached list of url, empty when there is none. Never fails.
    QCoro::Task<M3UChannelList> loadCachedM3UChannels(QString url) const;

private:
    Timings m_timings;
};
