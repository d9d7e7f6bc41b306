#include "deviceservice.h"

#include "playlist/playlistcache.h"

QCoro::Task<M3UChannelList> DeviceService::fetchM3UChannels(QString url, zentavo::PlaylistProgress onProgress) const
{
    return zentavo::fetchM3UChannels(std::move(url), std::move(onProgress), m_timings.playlistDownload);
}

QCoro::Task<bool> DeviceService::isPlaylistCacheFresh(QString url) const
{
    return zentavo::isPlaylistCacheFresh(std::move(url));
}

QCoro::Task<M3UChannelList> DeviceService::loadCachedM3UChannels(QString url) const
{
    return zentavo::loadCachedM3UChannels(std::move(url));
}
