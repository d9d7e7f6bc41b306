#pragma once

#include "device/deviceservice.h"

// The service client that the home and playlists screens create for themselves, each its own.
// The application keeps the default settings; tests aim the client at a server of their own
// before the screens are created. UI thread only.
namespace screenservice {

DeviceService::Settings &settings();

[[nodiscard]] inline DeviceService create()
{
    return DeviceService(settings());
}

} // namespace screenservice
