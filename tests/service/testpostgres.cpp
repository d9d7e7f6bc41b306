#include "testpostgres.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kBinDir = QStringLiteral("/usr/lib/postgresql/15/bin");

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

std::unique_ptr<TestPostgres> TestPostgres::startIfWanted(QString *error)
{
    if (qEnvironmentVariable("ZENTAVO_TEST_DATABASE") != QLatin1String("postgres"))
        return nullptr;
    auto server = std::make_unique<TestPostgres>();
    if (!server->start(error))
        return nullptr;
    return server;
}

TestPostgres::~TestPostgres()
{
    stop();
}

QStringList TestPostgres::asServerUser(const QStringList &command) const
{
    if (!m_asRoot)
        return command;
    // setpriv replaces itself with the command, so the child's PID is the server's.
    return QStringList{"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres", "--clear-groups", "--"} + command;
}

bool TestPostgres::runTool(const QStringList &arguments, QString *error)
{
    QProcess tool;
    const QStringList command = asServerUser(arguments);
    tool.start(command.first(), command.mid(1));
    if (!tool.waitForFinished(120'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(arguments.first(), QString::fromLocal8Bit(tool.readAllStandardError()));
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished(5'000);
        }
        return false;
    }
    return true;
}

bool TestPostgres::start(QString *error)
{
    m_asRoot = ::geteuid() == 0;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        *error = QStringLiteral("No temporary folder.");
        return false;
    }
    if (m_asRoot) {
        const passwd *user = ::getpwnam("postgres");
        if (!user || ::chown(QFile::encodeName(m_dir->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            *error = QStringLiteral("The postgres system user is missing.");
            return false;
        }
    }
    const QString password = QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString passwordFile = m_dir->filePath("password");
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(password.toUtf8() + "\n") < 0) {
        *error = QStringLiteral("Could not write the password file.");
        return false;
    }
    file.close();
    if (m_asRoot) {
        const passwd *user = ::getpwnam("postgres");
        [[maybe_unused]] const int rc = ::chown(QFile::encodeName(passwordFile).constData(), user->pw_uid, user->pw_gid);
    }
    const QString dataDir = m_dir->filePath("data");
    if (!runTool({kBinDir + "/initdb", "-D", dataDir, "-U", "zentavo", "--auth=scram-sha-256",
                  "--pwfile=" + passwordFile, "-E", "UTF8", "--no-sync"},
                 error))
        return false;

    const quint16 port = freeLoopbackPort();
    const QStringList command = asServerUser({kBinDir + "/postgres", "-D", dataDir, "-p", QString::number(port),
                                              "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + m_dir->path(),
                                              "-c", "fsync=off", "-c", "full_page_writes=off",
                                              "-c", "log_min_messages=warning"});
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(command.first(), command.mid(1));
    if (!m_server.waitForStarted(10'000)) {
        *error = QStringLiteral("postgres did not start.");
        return false;
    }
    // Ready once it accepts sign-ins, not merely TCP connections; bounded to 60 s.
    QElapsedTimer waited;
    waited.start();
    bool ready = false;
    while (!ready && waited.elapsed() < 60'000 && m_server.state() == QProcess::Running) {
        QProcess probe;
        probe.start(kBinDir + "/pg_isready", {"-q", "-h", "127.0.0.1", "-p", QString::number(port)});
        ready = probe.waitForFinished(10'000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        if (!ready)
            QThread::msleep(200);
    }
    if (!ready) {
        *error = QStringLiteral("postgres did not accept connections.");
        stop();
        return false;
    }
    m_url = QStringLiteral("postgresql://zentavo:%1@127.0.0.1:%2/postgres").arg(password).arg(port);
    return true;
}

void TestPostgres::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // SIGINT is PostgreSQL's fast shutdown: it ends open sessions and exits cleanly.
    ::kill(pid_t(m_server.processId()), SIGINT);
    if (!m_server.waitForFinished(30'000)) {
        m_server.kill();
        m_server.waitForFinished(5'000);
    }
}

QString TestPostgres::createDatabase(QString *error)
{
    const QString name = QStringLiteral("zentavo_test_%1").arg(++m_databases);
    const QString connection = QStringLiteral("test-postgres-admin");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        const QUrl url(m_url);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setPassword(url.password());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(QStringLiteral("CREATE DATABASE ") + name);
            if (!ok)
                *error = query.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return {};
    QString result = m_url;
    result.chop(QStringLiteral("postgres").size());
    return result + name;
}
