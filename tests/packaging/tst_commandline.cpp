// The command lines of the three programs as a user meets them: --help and --version answer
// and exit 0 (the player's without a display), wrong usage is refused with the documented exit
// status, and each manual page tells the options its program's --help tells.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs program with arguments, with no display and no Qt platform named, so that nothing that
// answers here can depend on one.
Run run(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(name);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return {};
    }
    Run result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString binary(const QString &name)
{
    return QStringLiteral(ZENTAVO_BIN_DIR "/") + name;
}

void addPrograms()
{
    QTest::addColumn<QString>("program");
    for (const QString &program : {u"zentavo"_s, u"zentavo-m3u"_s, u"zentavo-service"_s})
        QTest::newRow(qPrintable(program)) << program;
}

// The long options a --help text names, such as "--listen".
QStringList longOptions(const QString &help)
{
    QStringList options;
    static const QRegularExpression option(u"(?:^|[\\s,])(--[a-z][a-z-]*)"_s);
    for (auto match = option.globalMatch(help); match.hasNext();) {
        const QString name = match.next().captured(1);
        if (!options.contains(name))
            options.append(name);
    }
    return options;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpAnswersWithoutADisplay_data() { addPrograms(); }
    void helpAnswersWithoutADisplay();
    void versionIsTheProjects_data() { addPrograms(); }
    void versionIsTheProjects();
    void wrongUsageIsRefused_data();
    void wrongUsageIsRefused();
    void playerHandsQtsOptionsToQt();
    void manualPageTellsWhatHelpTells_data() { addPrograms(); }
    void manualPageTellsWhatHelpTells();
};

void TestCommandLine::helpAnswersWithoutADisplay()
{
    QFETCH(QString, program);
    for (const QString &option : {u"--help"_s, u"-h"_s}) {
        const Run result = run(binary(program), {option});
        QCOMPARE(result.exitCode, 0);
        // The service's parser names the program as it was started, its folder included.
        const QRegularExpression usage(u"^Usage: (\\S*/)?"_s + QRegularExpression::escape(program) + u"\\s"_s);
        QVERIFY2(usage.match(result.out).hasMatch(), qPrintable(result.out.left(200)));
        QVERIFY(result.out.contains(u"--version"_s));
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    }
}

void TestCommandLine::versionIsTheProjects()
{
    QFETCH(QString, program);
    for (const QString &option : {u"--version"_s, u"-v"_s}) {
        const Run result = run(binary(program), {option});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, program + u' ' + QStringLiteral(ZENTAVO_VERSION) + u'\n');
    }
}

void TestCommandLine::wrongUsageIsRefused_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The player: 2, with what was wrong and where to look, before any window is tried.
    QTest::newRow("player, unknown option") << u"zentavo"_s << QStringList {u"--fullscreen"_s} << 2
                                            << u"zentavo: unknown option '--fullscreen'\n"
                                               u"Try 'zentavo --help' for more information.\n"_s;
    QTest::newRow("player, unknown short option") << u"zentavo"_s << QStringList {u"-x"_s} << 2
                                                  << u"zentavo: unknown option '-x'\n"
                                                     u"Try 'zentavo --help' for more information.\n"_s;
    QTest::newRow("player, Qt option without its value")
        << u"zentavo"_s << QStringList {u"-platform"_s} << 2
        << u"zentavo: option '-platform' needs a value\nTry 'zentavo --help' for more information.\n"_s;
    QTest::newRow("player, unknown option after a Qt one")
        << u"zentavo"_s << QStringList {u"-platform"_s, u"offscreen"_s, u"--kiosk"_s} << 2
        << u"zentavo: unknown option '--kiosk'\nTry 'zentavo --help' for more information.\n"_s;
    // The inspector keeps its exit status 1 for wrong usage.
    QTest::newRow("inspector, no playlist") << u"zentavo-m3u"_s << QStringList {} << 1 << u"Usage: zentavo-m3u"_s;
    QTest::newRow("inspector, unknown option")
        << u"zentavo-m3u"_s << QStringList {u"--bogus"_s, u"list.m3u"_s} << 1 << u"Usage: zentavo-m3u"_s;
    QTest::newRow("inspector, option without its value")
        << u"zentavo-m3u"_s << QStringList {u"list.m3u"_s, u"--url"_s} << 1 << u"--url needs a value."_s;
    // The service, as its help says: 1 for an unknown option, 2 for a wrong value.
    QTest::newRow("service, unknown option")
        << u"zentavo-service"_s << QStringList {u"--bogus"_s} << 1 << u"Unknown option 'bogus'."_s;
    QTest::newRow("service, wrong value")
        << u"zentavo-service"_s << QStringList {u"--listen"_s, u"nowhere"_s} << 2 << u"--listen wants HOST:PORT"_s;
}

void TestCommandLine::wrongUsageIsRefused()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run result = run(binary(program), arguments);
    QCOMPARE(result.exitCode, exitCode);
    if (program == u"zentavo"_s)
        QCOMPARE(result.err, message);
    else
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestCommandLine::playerHandsQtsOptionsToQt()
{
    // Qt's options pass the player's check and reach Qt, which takes them: a copy of the
    // program without its library gets as far as looking for it, and fails for that (1).
    QTemporaryDir folder;
    const QString copy = folder.filePath(u"zentavo"_s);
    QVERIFY(QFile::copy(binary(u"zentavo"_s), copy));
    const Run result
        = run(copy, {u"-platform"_s, u"offscreen"_s, u"-reverse"_s, u"--qwindowtitle"_s, u"TV"_s, u"channel-7"_s});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(u"app.so"_s), qPrintable(result.err));
    QVERIFY(!result.err.contains(u"unknown option"_s));
}

void TestCommandLine::manualPageTellsWhatHelpTells()
{
    QFETCH(QString, program);
    const Run help = run(binary(program), {u"--help"_s});
    QCOMPARE(help.exitCode, 0);
    QProcess unzip;
    unzip.start(u"gzip"_s, {u"-dc"_s, QStringLiteral(ZENTAVO_MAN_DIR "/") + program + u".1.gz"_s});
    QVERIFY(unzip.waitForFinished(10'000));
    QCOMPARE(unzip.exitCode(), 0);
    // roff escapes every dash of an option: "\-\-listen".
    const QString page = QString::fromUtf8(unzip.readAllStandardOutput()).replace(u"\\-"_s, u"-"_s);
    QVERIFY(page.contains(u".TH "_s + program.toUpper() + u" \"1\""_s));
    QVERIFY(page.contains(program + u' ' + QStringLiteral(ZENTAVO_VERSION)));
    QVERIFY(page.contains(u".SH \"EXIT STATUS\""_s));
    const QStringList options = longOptions(help.out);
    QVERIFY(options.size() >= 2);
    for (const QString &option : options)
        QVERIFY2(page.contains(option), qPrintable(option + u" is missing from the manual page"_s));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
