#pragma once

#include "methodchannel.h"

// "com.zentavo.app/device": a stable, anonymous identifier of this Windows installation, so that
// a device that registers again is recognised. It is the SHA-256 of a fixed application prefix
// and the machine GUID, so the GUID itself never leaves the host. Keeps no state: every call
// reads the registry and hashes again.
class DeviceChannel {
public:
    static constexpr const char *kName = "com.zentavo.app/device";

    // Installs the channel on the engine's messenger until destroyed.
    DeviceChannel(const ZentavoEmbeddingApi &api, ZentavoEngine *engine)
        : m_channel(api, engine, kName, &DeviceChannel::handle)
    { }

    // 64 lower-case hex digits, or nothing when the machine GUID is missing or unusable or the
    // system's cryptographic provider fails.
    [[nodiscard]] static std::optional<std::string> hardwareId();

private:
    static MethodReply handle(const std::string &method, const ZentavoValue &argument);

    MethodChannel m_channel;
};
