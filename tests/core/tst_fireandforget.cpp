#include "core/apperror.h"
#include "core/background.h"
#include "core/fireandforget.h"
#include "testsupport.h"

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
    void backgroundWorkerHandsBackResultsAndErrors();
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

void TestFireAndForget::backgroundWorkerHandsBackResultsAndErrors()
{
    const auto square = [](int n) { return n * n; };
    const auto refuse = [](int) -> int { throw AppError(u"This playlist has an invalid URL."_s); };
    const auto outcome = testsupport::runTask(zentavo::inBackground(square, 7));
    QCOMPARE(outcome.value, std::optional(49));
    // The error arrives as the worker threw it, message and type intact.
    const auto failed = [&]() -> QCoro::Task<QString> {
        try {
            co_await zentavo::inBackground(refuse, 1);
        } catch (const AppError &error) {
            co_return error.message();
        }
        co_return QString();
    };
    QCOMPARE(testsupport::runTask(failed()).value, std::optional(u"This playlist has an invalid URL."_s));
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
