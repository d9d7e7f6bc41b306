#pragma once

// Native request channels between the application library and the host. Header-only on
// purpose: host and library share these types and nothing else, and calls carry values by copy.

#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

struct MethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value; // success
    QString code; // error
    QString message; // error
    QVariant details; // error

    static MethodResult success(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}, {}}; }
    static MethodResult error(QString code, QString message, QVariant details = {})
    {
        return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented() { return {}; }
};

using MethodHandler = std::function<MethodResult(const QString &method, const QVariant &argument)>;

// Maps a channel name to the handler the host installed for it.
class MethodMessenger {
public:
    void setHandler(const QString &channel, MethodHandler handler)
    {
        if (handler)
            m_handlers.insert(channel, std::move(handler));
        else
            m_handlers.remove(channel);
    }

    // The handler's reply, or nothing when no handler is installed for the channel.
    std::optional<MethodResult> invoke(
        const QString &channel, const QString &method, const QVariant &argument = {}) const
    {
        const auto it = m_handlers.constFind(channel);
        if (it == m_handlers.cend())
            return std::nullopt;
        return (*it)(method, argument);
    }

private:
    QHash<QString, MethodHandler> m_handlers;
};
