#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

QString binDir()
{
    return QStringLiteral(ZENTAVO_BIN_DIR);
}

QString useDataFolder(const QString &folder)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    QCoreApplication::setApplicationName(QStringLiteral("Zentavo"));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

StdoutCapture::StdoutCapture()
{
    QTemporaryFile file;
    file.setAutoRemove(false);
    if (!file.open())
        qFatal("cannot create a file for the captured output");
    m_path = file.fileName();
    std::fflush(stdout);
    m_savedStdout = ::dup(STDOUT_FILENO);
    const int target = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND);
    if (m_savedStdout < 0 || target < 0 || ::dup2(target, STDOUT_FILENO) < 0)
        qFatal("cannot redirect the standard output");
    ::close(target);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
    QFile::remove(m_path);
}

QString StdoutCapture::text() const
{
    std::fflush(stdout);
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

ScopedEnvironment::ScopedEnvironment(QByteArray name, const QByteArray &value)
    : m_name(std::move(name)), m_had(qEnvironmentVariableIsSet(m_name.constData())),
      m_previous(qgetenv(m_name.constData()))
{
    qputenv(m_name.constData(), value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_had)
        qputenv(m_name.constData(), m_previous);
    else
        qunsetenv(m_name.constData());
}

} // namespace testsupport
