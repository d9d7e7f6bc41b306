/*
 * Answers "hardwareId" in two steps: handle reads and trims the start of the machine id file, and
 * hardwareIdFor checks its length and characters and hashes it in lower case. A file that cannot
 * be opened or an unusable id gives an empty success, not an error.
 */
#include "devicechannel.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// 16 bytes, the same in every installation: it keeps these identifiers apart from any other
// hash of the machine id.
constexpr char kPrefix[] = ZENTAVO_HARDWARE_ID_PREFIX;
static_assert(sizeof(kPrefix) - 1 == 16, "the hardware id prefix is 16 bytes");

constexpr qsizetype kMinimumIdLength = 32;
constexpr qsizetype kMaximumIdLength = 127;

} // namespace

MethodResult DeviceChannel::handle(const QString &method, const QVariant &) const
{
    if (method != QLatin1String("hardwareId"))
        return MethodResult::notImplemented();
    QFile file(m_machineIdFile);
    if (!file.open(QIODevice::ReadOnly))
        return MethodResult::success();
    // Reading two bytes past the limit exposes an overlong id: 128 characters and a newline trim
    // to 128 and are refused, not cut to 127.
    return MethodResult::success(hardwareIdFor(file.read(kMaximumIdLength + 2).trimmed()));
}

QVariant DeviceChannel::hardwareIdFor(const QByteArray &machineId)
{
    const QByteArray id = machineId.toLower();
    if (id.size() < kMinimumIdLength || id.size() > kMaximumIdLength)
        return {};
    for (char c : id)
        if (quint8(c) > 127)
            return {};
    const QByteArray digest = QCryptographicHash::hash(QByteArray(kPrefix) + id, QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}
