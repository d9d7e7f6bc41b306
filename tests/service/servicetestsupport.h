#pragma once

#include "epolleventdispatcher.h"
#include "service.h"

#include <QCoreApplication>
#include <QTest>

#include <QHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

// A reply as the tests look at it: status, headers with lower-case names, body, and the
// body as a JSON object when it is one.
struct TestReply
{
    int status = 0;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    QJsonObject json;
    bool isJsonObject = false;
    QString networkError;
};

// One service on 127.0.0.1 with a clock the test moves by hand, on a fresh SQLite file
// or on the PostgreSQL database given, plus an HTTP client aimed at it.
class ServiceHarness
{
public:
    explicit ServiceHarness(const QString &databaseUrl = {}, bool demo = false);
    ~ServiceHarness();

    // Makes this service a second instance on the other's database (its SQLite file, or
    // its PostgreSQL database); call before start().
    void shareDatabaseWith(const ServiceHarness &other);
    // Options the service starts with; change them before start().
    zentavo::service::ServiceOptions &options() { return m_options; }
    bool start(QString *error);
    zentavo::service::Service &service() { return *m_service; }
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] QString dataDir() const { return m_options.dataDir; }
    QNetworkAccessManager &network() { return m_network; }
    void advanceSeconds(qint64 seconds) { m_now += seconds * 1000; }
    [[nodiscard]] qint64 now() const { return m_now; }
    // The test's own connection to the service's database, for arranging and checking rows.
    zentavo::service::Storage &storage();
    // Opens another connection to the service's database (which brings its schema up to date).
    bool openDatabase(zentavo::service::Storage &storage, QString *error) const;

    TestReply get(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    TestReply post(const QString &path, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    TestReply send(const QByteArray &method, const QString &path, const QByteArray &body,
                   const QList<QPair<QByteArray, QByteArray>> &headers);
    // The same to any address (a proxy in front of the service, say), with this client's cookies.
    TestReply sendTo(const QUrl &url, const QByteArray &method, const QByteArray &body,
                     const QList<QPair<QByteArray, QByteArray>> &headers);
    // Writes bytes on a fresh connection and returns everything read until the server
    // closes it (or 10 s pass).
    QByteArray raw(const QByteArray &bytes);

private:
    QTemporaryDir m_dir;
    // Read by the service's lanes while the test moves it.
    std::atomic<qint64> m_now = 1'767'225'600'000; // 2026-01-01T00:00:00Z
    zentavo::service::ServiceOptions m_options;
    std::unique_ptr<zentavo::service::Storage> m_storage;
    std::unique_ptr<zentavo::service::Service> m_service;
    QNetworkAccessManager m_network;
};

// Parses "HTTP/1.1 413 ...\r\n...\r\n\r\nbody" into a reply.
TestReply parseRawReply(const QByteArray &bytes);

// The main function of a test whose main thread runs on the epoll dispatcher that the
// service program serves connections with.
#define ZENTAVO_EPOLL_TEST_MAIN(TestObject)                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        QCoreApplication::setEventDispatcher(new zentavo::service::EpollEventDispatcher);                              \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
