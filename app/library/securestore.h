#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The secure store: text values under text keys in the operating system's per-user secret
// store (the Windows credential store, the Secret Service on Linux), encrypted at rest with the
// user's login. There is no fallback: when no such store is reachable, every operation throws
// AppError and nothing is written anywhere else.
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

private:
    QString m_service;
};
