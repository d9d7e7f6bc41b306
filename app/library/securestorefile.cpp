#include "securestorefile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace securestorefile {

namespace {

// Test error first: load() fills services before checking its values, so a rejected file can leave
// both set.
struct Contents {
    QJsonObject services;
    QString error;
};

// The whole file; an absent file is an empty store.
Contents load(const QString &path)
{
    Contents contents;
    QFile file(path);
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = file.errorString();
        return contents;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.error = file.errorString();
        return contents;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const auto notOurs = [&] { return u"%1 is not a secure store file."_s.arg(QDir::toNativeSeparators(path)); };
    // An empty file fails here too, being no JSON object, whereas an absent one counts as an empty
    // store.
    if (!document.isObject()) {
        contents.error = notOurs();
        return contents;
    }
    contents.services = document.object();
    for (const QJsonValue &service : std::as_const(contents.services)) {
        if (!service.isObject()) {
            contents.error = notOurs();
            return contents;
        }
        const QJsonObject values = service.toObject();
        for (const QJsonValue &value : values) {
            if (!value.isString()) {
                contents.error = notOurs();
                return contents;
            }
        }
    }
    return contents;
}

} // namespace

Read read(const QString &path, const QString &service, const QString &key)
{
    const Contents contents = load(path);
    if (!contents.error.isEmpty())
        return {std::nullopt, contents.error};
    // A missing service gives an undefined value whose toObject() is empty, so it ends as nullopt
    // like a missing key; a stored empty text still comes back as a value.
    const QJsonValue value = contents.services.value(service).toObject().value(key);
    return {value.isString() ? std::optional(value.toString()) : std::nullopt, {}};
}

std::optional<zentavo::SaveError> write(const Write &change)
{
    Contents contents = load(change.path);
    if (!contents.error.isEmpty())
        return zentavo::SaveError {contents.error};
    QJsonObject values = contents.services.value(change.service).toObject();
    values.insert(change.key, change.value);
    contents.services.insert(change.service, values);
    const QByteArray bytes = QJsonDocument(contents.services).toJson(QJsonDocument::Compact);

    // Private from the first moment, before a single byte is in it.
    return zentavo::writeFileAtomically(change.path, bytes, zentavo::AtomicFile::Access::ownerOnly);
}

} // namespace securestorefile
