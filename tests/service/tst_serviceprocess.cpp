// The zentavo-service program as an operator starts it: flags, the one-time setup link
// printed at start, clean stop on SIGTERM, and no secret in its error output.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class ServiceProcessTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_data;

    // Starts the service and returns the setup link it prints with its start-up banner
    // (empty when it prints none).
    // Starts the service and returns what it printed up to its start-up banner.
    QString startAndReadBanner(QProcess &process, quint16 port)
    {
        process.start(ZENTAVO_SERVICE_BIN, {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--data", m_data.path()});
        QString output;
        for (int i = 0; i < 150 && !output.contains("listening on") && process.state() != QProcess::NotRunning; ++i) {
            process.waitForReadyRead(200);
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return output;
    }

    QString startAndReadLink(QProcess &process, quint16 port)
    {
        const QString output = startAndReadBanner(process, port);
        static const QRegularExpression linkPattern(R"((http://\S+/dashboard/setup\?token=\S+))");
        if (!linkPattern.match(output).hasMatch())
            qWarning().noquote() << "service printed:" << output << process.readAllStandardError();
        return linkPattern.match(output).captured(1);
    }

    void stop(QProcess &process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(10'000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    int statusOf(const QString &url)
    {
        QNetworkAccessManager network;
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

private Q_SLOTS:
    void refusesBadFlags_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::addRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << 2 << "HOST:PORT";
        QTest::addRow("listen on a name") << QStringList{"--listen", "example.test:80"} << 2 << "HOST:PORT";
        QTest::addRow("port too large") << QStringList{"--listen", "127.0.0.1:70000"} << 2 << "HOST:PORT";
        QTest::addRow("public url without scheme") << QStringList{"--public-url", "tv.example.test"} << 2 << "--public-url";
        QTest::addRow("trusted proxy by name") << QStringList{"--trusted-proxy", "proxy.example.test"} << 2
                                               << "--trusted-proxy";
        QTest::addRow("database url of another kind")
            << QStringList{"--listen", "127.0.0.1:0", "--database", "mysql://user:hunter2secret@127.0.0.1/db"} << 1
            << "postgresql://";
        QTest::addRow("unreachable database")
            << QStringList{"--listen", "127.0.0.1:0", "--database", "postgresql://user:hunter2secret@127.0.0.1:1/db"} << 1
            << "Could not open the database";
    }
    void refusesBadFlags()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir data;
        QProcess process;
        process.start(ZENTAVO_SERVICE_BIN, arguments + QStringList{"--data", data.path()});
        QVERIFY(process.waitForFinished(30'000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(!errors.contains("hunter2secret"), qPrintable(errors));
        QVERIFY(!QString::fromUtf8(process.readAllStandardOutput()).contains("hunter2secret"));
    }

    void setupLinkIsPrintedUntilTheFirstAccountExists()
    {
        const quint16 port = freePort();
        QProcess first;
        const QString link = startAndReadLink(first, port);
        QVERIFY2(link.startsWith(QStringLiteral("http://127.0.0.1:%1/dashboard/setup?token=").arg(port)), qPrintable(link));
        QCOMPARE(statusOf(link), 200);
        stop(first);

        // A restart before the link was used retires it and prints a new one.
        QProcess second;
        const QString newLink = startAndReadLink(second, port);
        QVERIFY(!newLink.isEmpty());
        QVERIFY(newLink != link);
        QCOMPARE(statusOf(link), 410);
        QCOMPARE(statusOf(newLink), 200);
        QCOMPARE(statusOf(QStringLiteral("http://127.0.0.1:%1/privacy-policy/").arg(port)), 200);
        stop(second);
    }

    void openFileLimitIsRaisedToTheHardLimit()
    {
        // Started with a soft limit of half its hard one (at most 1,024 descriptors), the
        // service raises the soft limit and reports the connections the hard one leaves
        // room for, after keeping 256 descriptors for itself.
        rlimit current{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &current), 0);
        const rlimit lowered{std::min<rlim_t>(1'024, current.rlim_max) / 2, std::min<rlim_t>(1'024, current.rlim_max)};
        QVERIFY(lowered.rlim_max > 256);
        QProcess process;
        process.setChildProcessModifier([lowered] { ::setrlimit(RLIMIT_NOFILE, &lowered); });
        const QString banner = startAndReadBanner(process, freePort());
        const QString expected = QStringLiteral("The open-file limit allows %1 connections at once").arg(lowered.rlim_max - 256);
        QVERIFY2(banner.contains(expected), qPrintable(banner));
        stop(process);
    }
};

QTEST_GUILESS_MAIN(ServiceProcessTest)
#include "tst_serviceprocess.moc"
