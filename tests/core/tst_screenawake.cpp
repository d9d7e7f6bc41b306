#include "core/screenawake.h"
#include "recordingscreensaver.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The display stays on while video is watched: requests to the desktop's screen saver over a
// real session bus (the test run's), answered by a recording stand-in for the desktop.
class TestScreenAwake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void holdAndRelease();
    void releasedBeforeTheAnswer();
    void destroyedWhileHeld();
    void withoutAScreenSaver();

private:
    // Waits until the stand-in has been asked count times in all.
    bool waitForCalls(int count) const
    {
        return QTest::qWaitFor([&] { return m_saver.calls.size() >= count; }, 3000)
            && (QTest::qWait(50), m_saver.calls.size() == count);
    }

    RecordingScreenSaver m_saver;
};

void TestScreenAwake::initTestCase()
{
    QVERIFY2(m_saver.install(), "needs a session bus: run under dbus-run-session");
    QCoreApplication::setApplicationName(u"Zentavo"_s);
}

void TestScreenAwake::cleanup()
{
    m_saver.calls.clear();
}

void TestScreenAwake::holdAndRelease()
{
    ScreenAwake awake;
    awake.setHeld(true);
    awake.setHeld(true); // once is enough
    QVERIFY(waitForCalls(1));
    QCOMPARE(m_saver.calls, QStringList {u"Inhibit Zentavo (Playing video)"_s});
    awake.setHeld(false);
    QVERIFY(waitForCalls(2));
    QCOMPARE(m_saver.calls.last(), u"UnInhibit %1"_s.arg(m_saver.nextCookie));
    // Held again: a new inhibition with a new receipt.
    awake.setHeld(true);
    QVERIFY(waitForCalls(3));
    awake.setHeld(false);
    QVERIFY(waitForCalls(4));
    QCOMPARE(m_saver.calls.last(), u"UnInhibit %1"_s.arg(m_saver.nextCookie));
}

void TestScreenAwake::releasedBeforeTheAnswer()
{
    ScreenAwake awake;
    awake.setHeld(true);
    awake.setHeld(false); // before the screen saver has answered
    QVERIFY(waitForCalls(2));
    QCOMPARE(m_saver.calls.last(), u"UnInhibit %1"_s.arg(m_saver.nextCookie));
}

void TestScreenAwake::destroyedWhileHeld()
{
    {
        ScreenAwake awake;
        awake.setHeld(true);
        QVERIFY(waitForCalls(1));
    }
    QVERIFY(waitForCalls(2));
    QCOMPARE(m_saver.calls.last(), u"UnInhibit %1"_s.arg(m_saver.nextCookie));
}

void TestScreenAwake::withoutAScreenSaver()
{
    m_saver.uninstall();
    {
        ScreenAwake awake;
        awake.setHeld(true);
        QTest::qWait(200); // the bus answers with an error; nothing else happens
        QVERIFY(awake.isHeld());
        awake.setHeld(false);
    }
    QVERIFY(m_saver.calls.isEmpty());
    QVERIFY(m_saver.install());
}

QTEST_GUILESS_MAIN(TestScreenAwake)
#include "tst_screenawake.moc"
