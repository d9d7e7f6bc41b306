/*
 * Derives an installation identifier on request: machineGuid reads and normalises a registry
 * value, hardwareId puts the fixed prefix before it, and sha256Hex hashes the two and spells the
 * digest in hex. A failure in either helper travels up as an empty optional. Changing the prefix,
 * the lower-casing or the digit alphabet would change the identifiers already handed out.
 */
#include "devicechannel.h"

#include <windows.h>

#include <bcrypt.h>

#include <cwctype>

namespace {

// 16 bytes, the same in every installation: it keeps these identifiers apart from any other
// hash of the machine GUID.
constexpr char kPrefix[] = ZENTAVO_HARDWARE_ID_PREFIX;
// sizeof also counts the terminating zero, which is not hashed, hence the minus one.
static_assert(sizeof(kPrefix) - 1 == 16, "the hardware id prefix is 16 bytes");

constexpr size_t kMinimumGuidLength = 32;
constexpr DWORD kGuidBufferBytes = 256;
constexpr ULONG kDigestBytes = 32;

std::optional<std::string> machineGuid()
{
    wchar_t guid[kGuidBufferBytes / sizeof(wchar_t)] {};
    // In bytes, not characters: 256 bytes give room for 128 UTF-16 units, terminator included.
    DWORD size = kGuidBufferBytes;
    // The 64-bit view also from 32-bit code: that is where the system keeps the GUID.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
            RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    std::string text;
    for (const wchar_t *unit = guid; *unit; ++unit) {
        // Lower-cased so that the spelling of the GUID cannot alter the hash. Units above 127 are
        // refused, because the cast to char below would lose part of their value.
        const std::wint_t lower = std::towlower(*unit);
        if (lower > 127)
            return std::nullopt;
        text.push_back(static_cast<char>(lower));
    }
    if (text.size() < kMinimumGuidLength)
        return std::nullopt;
    return text;
}

// Releases the provider and the hash object on every path.
struct Sha256 {
    // The hash object is made from the provider, so the destructor releases it first. A handle
    // still null was never opened and is skipped.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Sha256()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

std::optional<std::string> sha256Hex(const std::string &input)
{
    Sha256 sha;
    unsigned char digest[kDigestBytes];
    // The chain stops at the first failing call, and sha then releases only what was opened.
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        || !BCRYPT_SUCCESS(BCryptCreateHash(sha.algorithm, &sha.hash, nullptr, 0, nullptr, 0, 0))
        || !BCRYPT_SUCCESS(BCryptHashData(sha.hash,
            reinterpret_cast<PUCHAR>(const_cast<char *>(input.data())), static_cast<ULONG>(input.size()), 0))
        || !BCRYPT_SUCCESS(BCryptFinishHash(sha.hash, digest, kDigestBytes, 0)))
        return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first: 0xAF becomes "af", so 32 bytes give 64 digits.
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

} // namespace

MethodReply DeviceChannel::handle(const std::string &method, const ZentavoValue &)
{
    if (method != "hardwareId")
        return MethodReply::notImplemented();
    // A missing identifier is still a success reply, with null as its value; the caller gets no
    // error.
    return MethodReply::success(hardwareId());
}

std::optional<std::string> DeviceChannel::hardwareId()
{
    const std::optional<std::string> guid = machineGuid();
    if (!guid)
        return std::nullopt;
    return sha256Hex(kPrefix + *guid);
}
