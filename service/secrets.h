#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zentavo::service {

// Random values, one-way hashes and password hashing, all from libsodium.
namespace secrets {

// Must succeed once before anything else here is used; false when libsodium cannot start.
bool initialize();

// A long random value as URL-safe Base64 without padding (32 random bytes by default).
QByteArray randomToken(int bytes = 32);

// A random code of the given length drawn uniformly from alphabet.
QString randomCode(int length, QStringView alphabet);

// One-way hash (BLAKE2b-256, hex) under which tokens and codes are stored.
QByteArray hashToken(QByteArrayView token);

// Keyed hash (hex) of message; used to derive per-session values from a session token.
QByteArray keyedHash(QByteArrayView key, QByteArrayView message);

// Argon2id password hash in libsodium's self-describing text form; empty on failure.
QByteArray hashPassword(const QString &password);
bool verifyPassword(const QByteArray &storedHash, const QString &password);

// Comparison whose duration does not depend on where the inputs differ.
bool equalInConstantTime(QByteArrayView a, QByteArrayView b);

} // namespace secrets
} // namespace zentavo::service
