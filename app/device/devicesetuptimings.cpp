/*
 * Holds the single process-wide set of setup timings, created on first use.
 */
#include "devicesetuptimings.h"

DeviceSetupTimings &DeviceSetupTimings::current()
{
    static DeviceSetupTimings timings;
    return timings;
}
