#pragma once

#include "core/atomicfile.h"

#include <QString>

#include <optional>

// The secure store's values kept in one JSON file, for sessions without a usable system
// keyring: an object per service, holding the texts under their keys. The file is readable and
// writable by its owner only (mode 0600) and replaced whole on every write, so it holds either
// the previous or the new state, never a mix.
//
// Blocking file work: run these on the background worker, one at a time.
namespace securestorefile {

struct Read {
    std::optional<QString> value;
    QString error; // empty when the file could be read
};

// The value of service's key in the file at path; nothing when the file or the key is absent.
Read read(const QString &path, const QString &service, const QString &key);

struct Write {
    QString path;
    QString service;
    QString key;
    QString value;
};

// Sets the value and rewrites the file in one step (an AtomicFile); nothing on success. A file
// that cannot be read is left as it is, so that its other values are not lost.
std::optional<zentavo::SaveError> write(const Write &change);

} // namespace securestorefile
