/*
 * Masks credentials in each log line, hands the masked line to the observer if one is set, and
 * writes it to standard output where the build calls for it.
 */
#include "debuglog.h"

#include <QRegularExpression>

#include <cstdio>

namespace zentavo {

namespace {
std::function<void(const QString &)> &logObserver()
{
    static std::function<void(const QString &)> instance;
    return instance;
}
} // namespace

QString withoutUrlCredentials(const QString &text)
{
    // The user information runs from "//" to the last "@" before the host's end: a password
    // may hold an "@" that its writer did not encode.
    static const QRegularExpression userInfo(QStringLiteral(R"((\b[A-Za-z][A-Za-z0-9+.-]*://)[^\s/?#]*@)"));
    static const QRegularExpression secretParameter(
        QStringLiteral(R"(([?&;](?:password|passwd|pass|pwd|token)=)[^&;#\s]*)"),
        QRegularExpression::CaseInsensitiveOption);
    // In an address, "ann:p@ss@host" becomes "***@host", because the greedy match runs to the last
    // "@"; "?token=abc&x=1" becomes "?token=***&x=1".
    QString masked = text;
    masked.replace(userInfo, QStringLiteral("\\1***@"));
    masked.replace(secretParameter, QStringLiteral("\\1***"));
    return masked;
}

void setLogObserver(std::function<void(const QString &line)> observer)
{
    logObserver() = std::move(observer);
}

void alwaysLog(const QString &text)
{
    const QString line = withoutUrlCredentials(text);
    if (logObserver())
        logObserver()(line);
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so that a crash right after the call does not lose the line.
    std::fflush(stdout);
}

void debugLog(const QString &line)
{
#ifdef ZENTAVO_DEVELOPMENT
    alwaysLog(line);
#else
    if (logObserver())
        logObserver()(withoutUrlCredentials(line));
#endif
}

} // namespace zentavo
