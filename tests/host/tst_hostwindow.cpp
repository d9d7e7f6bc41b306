#include "hostwindow.h"
#include "testsupport.h"

#include <QProcess>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The host window with the real application library.
class TestHostWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsTheInterfaceAndShowsAfterTheFirstFrame();
    void closingTheWindowEndsTheEventLoopWithZero();
    void missingLibraryFails();
    void processWithoutLibraryExitsWithOne();

private:
    QString m_library;
};

void TestHostWindow::initTestCase()
{
    m_library = testsupport::binDir() + u"/data/app.so"_s;
    QVERIFY(QFile::exists(m_library));
}

void TestHostWindow::startsTheInterfaceAndShowsAfterTheFirstFrame()
{
    HostWindow window;
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    QVERIFY(window.start(m_library, {u"--flag"_s, u"ünïcode"_s}));
    QCOMPARE(window.title(), u"Zentavo"_s);
    QCOMPARE(window.geometry(), QRect(10, 10, 1280, 720));
    QCOMPARE(window.opacity(), 0.0); // mapped but not shown before a frame exists
    QVERIFY(swapped.wait(10'000));
    QTRY_COMPARE(window.opacity(), 1.0);
    QVERIFY(window.isVisible());

    // The home route is on screen.
    QQuickItem *root = window.rootObject();
    QVERIFY(root);
    QTRY_VERIFY(root->findChild<QQuickItem *>(u"playlistUrlField"_s));
}

void TestHostWindow::closingTheWindowEndsTheEventLoopWithZero()
{
    HostWindow window;
    QVERIFY(window.start(m_library, {}));
    QTRY_COMPARE(window.opacity(), 1.0);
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
    QVERIFY(QFile::copy(testsupport::binDir() + u"/zentavo"_s, copy));
    QProcess process;
    process.start(copy, {});
    QVERIFY(process.waitForFinished(20'000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("app.so"));
}

int main(int argc, char *argv[])
{
    // As the real host: OpenGL is chosen before any window exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TestHostWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostwindow.moc"
