#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL server for one test run: initdb into a temporary folder, then
// the postmaster as a child process on a free loopback port, with password sign-in.
// When the test runs as root, the server runs as the "postgres" system user.
class TestPostgres
{
public:
    TestPostgres() = default;
    ~TestPostgres();
    TestPostgres(const TestPostgres &) = delete;
    TestPostgres &operator=(const TestPostgres &) = delete;

    // A started server when the test run asks for PostgreSQL (ZENTAVO_TEST_DATABASE=postgres),
    // otherwise none; error tells why a wanted one did not start.
    static std::unique_ptr<TestPostgres> startIfWanted(QString *error);

    bool start(QString *error);
    void stop();
    // postgresql://user:password@127.0.0.1:port/postgres
    [[nodiscard]] QString url() const { return m_url; }
    // Creates an empty database on this server and returns its URL.
    QString createDatabase(QString *error);

private:
    bool runTool(const QStringList &arguments, QString *error);
    QStringList asServerUser(const QStringList &command) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_server;
    QString m_url;
    bool m_asRoot = false;
    int m_databases = 0;
};
