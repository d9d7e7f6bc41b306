#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The secure store: text values under text keys in the operating system's per-user secret
// store (the Windows credential store, the Secret Service on Linux), encrypted at rest with the
// user's login.
//
// A Linux session without a usable Secret Service (no session bus, no provider on it, or no
// default keyring, so that storing would open a keyring-creation prompt nobody answers on a TV
// box or in a kiosk) keeps the values instead in fallbackFilePath(), a file only its owner can
// read, written atomically; one log line says so. The choice is made once per process, at the
// first operation. A keyring that exists but fails an operation makes that operation throw
// AppError; nothing then goes to the file.
//
// Operations of all instances run one at a time, in the order they were called, so writes
// issued back to back without waiting all persist. Use on the user-interface thread.
class SecureStore {
public:
    static constexpr const char *kDefaultService = "Zentavo";

    // service groups the keys in the system store; tests use a service of their own.
    explicit SecureStore(QString service = QString::fromLatin1(kDefaultService)) : m_service(std::move(service)) { }

    // The value under key, or nothing when the key was never written.
    QCoro::Task<std::optional<QString>> read(QString key) const;
    // Stores value under key, replacing what was there.
    QCoro::Task<> write(QString key, QString value) const;

    // The file that holds the values of every service when the session has no usable keyring.
    static QString fallbackFilePath();

private:
    QString m_service;
};
