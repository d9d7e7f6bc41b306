#pragma once

#include <QByteArrayView>

#include <optional>

namespace zentavo {

// An XMLTV time as seconds since the epoch (UTC): "YYYYMMDDhhmmss +hhmm", where the seconds,
// the minutes and the hours may be left off from the right (they count as 0) and the offset may
// be missing (UTC), written "+hh:mm", or "Z". Absent for anything else, or out of range.
std::optional<qint64> parseXmltvTime(QByteArrayView text);

} // namespace zentavo
