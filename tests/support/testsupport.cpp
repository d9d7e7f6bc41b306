/*
 * Process-wide helpers for tests: they point the data folder and application name at a test's
 * choice, restore environment variables on scope exit, and turn caught exceptions into text.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <exception>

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

// The old value is read in the initializers, before the body overwrites it; m_had tells an unset
// variable from one that was set but empty.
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
