#include "core/apperror.h"
#include "core/fireandforget.h"

#include <QCoroTimer>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

// _fireAndForget runs an operation to its end without anyone waiting, and logs its failure.
class TestFireAndForget : public QObject {
    Q_OBJECT

private slots:
    void runsToCompletionUnawaited();
    void failureIsSwallowed();
    void errorTextDropsTheExceptionPrefix_data();
    void errorTextDropsTheExceptionPrefix();
};

static QCoro::Task<> setAfterWait(bool *flag)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    *flag = true;
}

static QCoro::Task<int> failAfterWait(bool *reached)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    *reached = true;
    throw AppError(u"Network down"_s);
}

void TestFireAndForget::runsToCompletionUnawaited()
{
    bool done = false;
    zentavo::_fireAndForget(setAfterWait(&done), u"Saving"_s);
    QVERIFY(!done);
    QTRY_VERIFY(done);
}

void TestFireAndForget::failureIsSwallowed()
{
    bool reached = false;
    zentavo::_fireAndForget(failAfterWait(&reached), u"Saving"_s);
    QTRY_VERIFY(reached);
    QTest::qWait(20); // the failure surfaces here, inside the event loop, and must not escape
}

void TestFireAndForget::errorTextDropsTheExceptionPrefix_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"Playlist download failed (HTTP 404)."_s << u"Playlist download failed (HTTP 404)."_s;
    QTest::newRow("prefixed") << u"Exception: Bad list"_s << u"Bad list"_s;
    QTest::newRow("only the first") << u"Exception: Exception: x"_s << u"Exception: x"_s;
}

void TestFireAndForget::errorTextDropsTheExceptionPrefix()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(zentavo::errorText(AppError(message)), shown);
}

QTEST_GUILESS_MAIN(TestFireAndForget)
#include "tst_fireandforget.moc"
