#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zentavo {

std::optional<QString> jsonTextForm(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    // QJsonDocument writes arrays and objects only: the value goes through a one-element array.
    const QByteArray array = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace zentavo
