/*
 * Keeps the process's single settings object, built on the first call and handed out by reference.
 */
#include "screenservice.h"

namespace screenservice {

DeviceService::Settings &settings()
{
    static DeviceService::Settings settings;
    return settings;
}

} // namespace screenservice
