/*
 * Wraps libsodium for tokens, codes, hashes and passwords, returning Qt strings and byte arrays.
 * The functions share no state of their own but rely on initialize() having succeeded.
 */
#include "secrets.h"

#include <sodium.h>

namespace zentavo::service::secrets {

bool initialize()
{
    // sodium_init returns 1 when it was already initialised, so repeated calls succeed too.
    return sodium_init() >= 0;
}

QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    const QByteArray token = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    sodium_memzero(raw.data(), size_t(raw.size()));
    return token;
}

QString randomCode(int length, QStringView alphabet)
{
    QString code;
    code.reserve(length);
    // randombytes_uniform avoids the bias a plain modulo would give. The alphabet must not be
    // empty, since index 0 is read even then.
    for (int i = 0; i < length; ++i)
        code += alphabet[qsizetype(randombytes_uniform(uint32_t(alphabet.size())))];
    return code;
}

QByteArray hashToken(QByteArrayView token)
{
    return keyedHash({}, token);
}

// An empty key selects the unkeyed hash, which hashToken uses. Key bytes beyond
// crypto_generichash_KEYBYTES_MAX are ignored, so longer keys that differ only there give the same
// digest.
QByteArray keyedHash(QByteArrayView key, QByteArrayView message)
{
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size()),
                       key.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(key.data()),
                       size_t(qMin<qsizetype>(key.size(), crypto_generichash_KEYBYTES_MAX)));
    return digest.toHex();
}

QByteArray hashPassword(const QString &password)
{
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str(out, utf8.constData(), size_t(utf8.size()),
                                     crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // Wipes only the UTF-8 copy made here; the caller's QString is untouched.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return rc == 0 ? QByteArray(out) : QByteArray();
}

bool verifyPassword(const QByteArray &storedHash, const QString &password)
{
    // A stored hash needs room for its terminating zero within crypto_pwhash_STRBYTES, so longer
    // values are refused before libsodium sees them.
    if (storedHash.isEmpty() || storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    QByteArray utf8 = password.toUtf8();
    const bool ok = crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(), size_t(utf8.size())) == 0;
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return ok;
}

bool equalInConstantTime(QByteArrayView a, QByteArrayView b)
{
    // Unequal lengths return at once, so the length itself is not hidden, only the content.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

} // namespace zentavo::service::secrets
