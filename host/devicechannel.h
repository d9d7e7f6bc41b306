#pragma once

#include "core/methodchannel.h"

#include <QByteArray>

// "com.zentavo.app/device": a stable, anonymous identifier of this installation of the
// operating system, so that a device that registers again is recognised. It is the SHA-256 of
// a fixed application prefix and the machine id, so the machine id itself never leaves it.
class DeviceChannel {
public:
    static constexpr const char *kName = "com.zentavo.app/device";

    // machineIdFile: the system's machine id (one line of hexadecimal digits).
    explicit DeviceChannel(QString machineIdFile = QStringLiteral("/etc/machine-id"))
        : m_machineIdFile(std::move(machineIdFile))
    { }

    MethodResult handle(const QString &method, const QVariant &argument) const;

    // 64 lower-case hex digits, or nothing when the machine id is missing or unusable.
    [[nodiscard]] static QVariant hardwareIdFor(const QByteArray &machineId);

private:
    QString m_machineIdFile;
};
