#pragma once

#include <QString>

#include <exception>

// The one error type of the application: carries a user-facing English message that a
// screen can show as it is.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) { }

    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

namespace zentavo {

// The text of any error as a screen shows it: its message, without a leading "Exception: ".
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

} // namespace zentavo
