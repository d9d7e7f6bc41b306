#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace zentavo {

// A JSON value in its text form, for records whose members may hold another type than the one
// expected (a number where a name belongs): a text as it is; a number, true, false, an array or
// an object as its compact JSON. Null and a missing member have none.
std::optional<QString> jsonTextForm(const QJsonValue &value);

} // namespace zentavo
