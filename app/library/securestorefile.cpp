/*
 * Keeps texts in a JSON file as nested objects, service then key. Both calls parse and check the
 * whole file through load(); read() picks out one value, while write() changes one in the parsed
 * copy and replaces the file with it. Nothing is cached or locked between calls, so of two
 * overlapping writes the later rename could drop the other's change.
 */
#include "securestorefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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

QString write(const Write &change)
{
    Contents contents = load(change.path);
    if (!contents.error.isEmpty())
        return contents.error;
    QJsonObject values = contents.services.value(change.service).toObject();
    values.insert(change.key, change.value);
    // values is a copy, so the change is lost unless it is put back.
    contents.services.insert(change.service, values);
    const QByteArray bytes = QJsonDocument(contents.services).toJson(QJsonDocument::Compact);

    if (!QDir().mkpath(QFileInfo(change.path).path()))
        return u"the folder of %1 cannot be created."_s.arg(QDir::toNativeSeparators(change.path));
    // QSaveFile writes a temporary file beside the target and renames it over the target. The
    // temporary file is narrowed to its owner before a single byte goes into it.
    QSaveFile file(change.path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return u"%1 cannot be made private: %2"_s.arg(QDir::toNativeSeparators(change.path), file.errorString());
    }
    // A short write skips commit(), and an uncommitted QSaveFile leaves the target untouched.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

} // namespace securestorefile
