/*
 * Drives a real host window on a live display and checks four things: starting the application
 * library, ending the event loop, the fullscreen channel and the hardware id channel. Qt Test
 * calls initTestCase first, then the test slots in the order they are declared, then
 * cleanupTestCase. The setup stores the device token, sets the library path and starts the window
 * manager, all of which later slots rely on. Each test that needs a window builds its own on the
 * stack, so no window state passes from one slot to the next.
 */
#include "hostwindow.h"
#include "testsupport.h"

#include "library/securestore.h"
#include "library/storekeys.h"

#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// The host window with the real application library, in a home folder and on a keyring of its
// own (tests/library/with-keyring.sh). The device holds a token there, so the player opens on its
// home screen without asking any service.
class TestHostWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startsTheInterfaceAndShowsAfterTheFirstFrame();
    void closingTheWindowEndsTheEventLoopWithZero();
    void missingLibraryFails();
    void processWithoutLibraryExitsWithOne();
    // Qt Test runs a slot ending in _data before its namesake, which is then called once per row;
    // the suffix has to match the test's name exactly.
    void windowChannelRefusesWhatIsNotABool_data();
    void windowChannelRefusesWhatIsNotABool();
    void windowChannelEntersAndRestores_data();
    void windowChannelEntersAndRestores();
    void deviceChannelHardwareId_data();
    void deviceChannelHardwareId();
    void deviceChannelReadsTheMachineId();

private:
    // Set once in initTestCase and read by the tests that start the interface.
    QString m_library;
    // Fullscreen and maximised are the window manager's business: run a real one.
    QProcess m_windowManager;
};

void TestHostWindow::initTestCase()
{
    m_library = testsupport::binDir() + u"/data/app.so"_s;
    QVERIFY(QFile::exists(m_library));
    // This must come before the token is written: a failed QVERIFY leaves initTestCase, so nothing
    // is stored when HOME is not under the temporary folder.
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
    QVERIFY(testsupport::runTask(SecureStore().write(storekeys::deviceToken, u"tok-host"_s), std::chrono::seconds(10))
                .succeeded());
    m_windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
    QVERIFY2(m_windowManager.waitForStarted(10'000), "openbox is needed to test fullscreen and maximised windows");
    // waitForStarted only tells that the process is running, not that it has taken over window
    // management.
    QTest::qWait(500); // until it manages new windows
}

void TestHostWindow::cleanupTestCase()
{
    // terminate() asks the process to quit; it is killed only if it is still running after five
    // seconds.
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(5'000))
        m_windowManager.kill();
}

void TestHostWindow::startsTheInterfaceAndShowsAfterTheFirstFrame()
{
    HostWindow window;
    // The checks between start() and wait() run before this test spins the event loop again, which
    // is how the opacity of 0.0 can still be seen.
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    QVERIFY(window.start(m_library, {u"--flag"_s, u"ünïcode"_s}));
    QCOMPARE(window.title(), u"Zentavo"_s);
    QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
    QCOMPARE(window.opacity(), 0.0); // mapped but not shown before a frame exists
    QVERIFY(swapped.wait(10'000));
    QTRY_COMPARE(window.opacity(), 1.0);
    QVERIFY(window.isVisible());

    // The first route is the startup gate; it finds the token and gives way to the home screen.
    QQuickItem *root = window.rootObject();
    QVERIFY(root);
    // Matched by prefix because QML adds a generated suffix to the class names of its types. The
    // tree is searched anew on each poll, since the items appear while the test waits.
    const auto homeShown = [root] {
        const QList<QQuickItem *> items = root->findChildren<QQuickItem *>();
        return std::ranges::any_of(
            items, [](QQuickItem *item) { return QByteArrayView(item->metaObject()->className()).startsWith("HomeView"); });
    };
    QTRY_VERIFY(homeShown());
    QTRY_VERIFY(!root->findChild<QQuickItem *>(u"startupGate"_s));
}

void TestHostWindow::closingTheWindowEndsTheEventLoopWithZero()
{
    HostWindow window;
    QVERIFY(window.start(m_library, {}));
    QTRY_COMPARE(window.opacity(), 1.0);
    // The zero timer fires once exec() is processing events. Closing the window before exec()
    // would leave the loop with nothing to end it.
    QTimer::singleShot(0, &window, &QWindow::close);
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestHostWindow::missingLibraryFails()
{
    HostWindow window;
    QVERIFY(!window.start(testsupport::binDir() + u"/data/missing.so"_s, {}));
    QVERIFY(!window.isVisible());
}

void TestHostWindow::processWithoutLibraryExitsWithOne()
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"zentavo"_s);
    // Only the executable is copied, so the new folder has no data/app.so beside it.
    QVERIFY(QFile::copy(testsupport::binDir() + u"/zentavo"_s, copy));
    QProcess process;
    process.start(copy, {});
    QVERIFY(process.waitForFinished(20'000));
    // Checked first because an exit code means something only after a normal exit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("app.so"));
}

void TestHostWindow::windowChannelRefusesWhatIsNotABool_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("kind");
    const int error = int(MethodResult::Kind::error), notImplemented = int(MethodResult::Kind::notImplemented);
    // QVariant would convert both 1 and "true" to true, so these rows pass only if the channel
    // checks the argument's type and not whether it converts.
    QTest::newRow("number 1") << u"setFullScreen"_s << QVariant(1) << error;
    QTest::newRow("no argument") << u"setFullScreen"_s << QVariant() << error;
    QTest::newRow("text") << u"setFullScreen"_s << QVariant(u"true"_s) << error;
    // Differs from the real name only in the small "s" and carries a valid bool, so the name alone
    // decides the reply.
    QTest::newRow("other method") << u"setFullscreen"_s << QVariant(true) << notImplemented;
}

void TestHostWindow::windowChannelRefusesWhatIsNotABool()
{
    QFETCH(QString, method);
    QFETCH(QVariant, argument);
    QFETCH(int, kind);
    HostWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect before = window.geometry();
    const std::optional<MethodResult> reply = window.messenger().invoke(u"com.zentavo.app/window"_s, method, argument);
    // The reply is an optional and must hold a value before it is dereferenced below.
    QVERIFY(reply);
    QCOMPARE(int(reply->kind), kind);
    if (reply->kind == MethodResult::Kind::error) {
        QCOMPARE(reply->code, u"bad-args"_s);
        QCOMPARE(reply->message, u"Expected a bool."_s);
        QVERIFY(!reply->details.isValid());
    }
    QCOMPARE(window.geometry(), before);
    QVERIFY(!window.windowStates().testFlag(Qt::WindowFullScreen));
}

void TestHostWindow::windowChannelEntersAndRestores_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal window") << false;
    QTest::newRow("maximised window") << true;
}

void TestHostWindow::windowChannelEntersAndRestores()
{
    QFETCH(bool, maximised);
    HostWindow window;
    // Differs from the geometry start() gives, and this window never calls start(): the channel
    // answers without the library loaded.
    const QRect normal(40, 50, 900, 500);
    window.setGeometry(normal);
    maximised ? window.showMaximized() : window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window manager applies states asynchronously, so the state is polled before the geometry
    // to restore is recorded.
    QTRY_COMPARE(window.windowStates().testFlag(Qt::WindowMaximized), maximised);
    const QRect before = window.geometry();
    const auto request = [&window](QVariant on) {
        return window.messenger().invoke(u"com.zentavo.app/window"_s, u"setFullScreen"_s, on);
    };

    // Leaving while not in fullscreen changes nothing.
    QCOMPARE(int(request(false)->kind), int(MethodResult::Kind::success));
    QCOMPARE(window.geometry(), before);

    const std::optional<MethodResult> reply = request(true);
    QCOMPARE(int(reply->kind), int(MethodResult::Kind::success));
    QVERIFY(reply->value.isNull());
    // Fullscreen has to cover the whole screen, not just the area left for maximised windows.
    QTRY_COMPARE(window.geometry(), window.screen()->geometry());
    QVERIFY(window.windowStates().testFlag(Qt::WindowFullScreen));
    // The same request again changes nothing.
    QCOMPARE(int(request(true)->kind), int(MethodResult::Kind::success));
    QCOMPARE(window.geometry(), window.screen()->geometry());

    QCOMPARE(int(request(false)->kind), int(MethodResult::Kind::success));
    // Leaving fullscreen must bring back the earlier state: the maximised row has to be maximised
    // again, while the normal row has to return to the recorded geometry.
    QTRY_VERIFY(!window.windowStates().testFlag(Qt::WindowFullScreen));
    QTRY_COMPARE(window.windowStates().testFlag(Qt::WindowMaximized), maximised);
    if (!maximised)
        QTRY_COMPARE(window.geometry(), before);
}

void TestHostWindow::deviceChannelHardwareId_data()
{
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<bool>("hasId");
    QTest::newRow("machine id") << QByteArray("0123456789abcdef0123456789abcdef") << true;
    QTest::newRow("upper case is the same machine") << QByteArray("0123456789ABCDEF0123456789ABCDEF") << true;
    // 31 characters, one fewer than the 32 of an accepted id.
    QTest::newRow("too short") << QByteArray("0123456789abcdef0123456789abcde") << false;
    // 30 ASCII characters plus "é", which takes two bytes in UTF-8, make 32 bytes; the length is
    // right and only the content can rule it out.
    QTest::newRow("not ascii") << QByteArray("0123456789abcdef0123456789abcdé") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestHostWindow::deviceChannelHardwareId()
{
    QFETCH(QByteArray, machineId);
    QFETCH(bool, hasId);
    const QVariant id = DeviceChannel::hardwareIdFor(machineId);
    QCOMPARE(id.isValid(), hasId);
    if (!hasId)
        return;
    // The reference is the lower case id, so the upper case row passes only if case is ignored.
    QCOMPARE(id, DeviceChannel::hardwareIdFor("0123456789abcdef0123456789abcdef"));
    QVERIFY(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(id.toString()).hasMatch());
    QVERIFY(!id.toString().contains(QString::fromLatin1(machineId.toLower()))); // the id itself never leaves
}

void TestHostWindow::deviceChannelReadsTheMachineId()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"machine-id"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file ends in a newline, yet the result must equal that of the bare 32 digits, so the
    // line end must not count.
    file.write("0123456789abcdef0123456789abcdef\n");
    // Closing flushes the buffered text to disk before the channel reads the file.
    file.close();
    const DeviceChannel channel(file.fileName());
    const MethodResult first = channel.handle(u"hardwareId"_s, QVariant(u"ignored"_s));
    QCOMPARE(int(first.kind), int(MethodResult::Kind::success));
    QCOMPARE(first.value, DeviceChannel::hardwareIdFor("0123456789abcdef0123456789abcdef"));
    QCOMPARE(channel.handle(u"hardwareId"_s, {}).value, first.value); // stable

    // An unreadable id is not an error to the caller: the reply is a success with a null value.
    const MethodResult missing = DeviceChannel(dir.filePath(u"none"_s)).handle(u"hardwareId"_s, {});
    QCOMPARE(int(missing.kind), int(MethodResult::Kind::success));
    QVERIFY(missing.value.isNull());
    QCOMPARE(int(channel.handle(u"HardwareId"_s, {}).kind), int(MethodResult::Kind::notImplemented));
}

int main(int argc, char *argv[])
{
    // As the real host: OpenGL is chosen before any window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TestHostWindow test;
    // qExec returns the number of failed tests, so the process exits with zero only when none
    // failed. The application object is declared before the test object and therefore outlives it.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostwindow.moc"
