#include "core/apperror.h"
#include "core/background.h"
#include "core/completion.h"
#include "core/fireandforget.h"
#include "core/stillcurrent.h"
#include "testsupport.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;

// _fireAndForget runs an operation to its end without anyone waiting, and logs its failure; a
// continuation goes on after its wait only while it is still current.
class TestFireAndForget : public QObject {
    Q_OBJECT

private slots:
    void runsToCompletionUnawaited();
    void failureIsSwallowed();
    void backgroundWorkerHandsBackResultsAndErrors();
    void errorTextDropsTheExceptionPrefix_data();
    void errorTextDropsTheExceptionPrefix();
    void continuationGoesOnOnlyWhileCurrent_data();
    void continuationGoesOnOnlyWhileCurrent();
    void signalWaitWakesOncePerWait_data();
    void signalWaitWakesOncePerWait();
};

// Emits a signal as often as asked.
class Pinger : public QObject {
    Q_OBJECT

signals:
    void ping();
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

void TestFireAndForget::continuationGoesOnOnlyWhileCurrent_data()
{
    QTest::addColumn<QString>("guard"); // what the continuation was made for: "owner", "life", "request"
    QTest::addColumn<QString>("meanwhile"); // what happens during the wait
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("request, nothing happens") << u"request"_s << u""_s << true;
    QTest::newRow("request, a newer one starts") << u"request"_s << u"newer"_s << false;
    QTest::newRow("request, the owner ends") << u"request"_s << u"end"_s << false;
    QTest::newRow("request, the owner is destroyed") << u"request"_s << u"destroy"_s << false;
    QTest::newRow("life, a request starts") << u"life"_s << u"newer"_s << true;
    QTest::newRow("life, the owner ends") << u"life"_s << u"end"_s << false;
    QTest::newRow("life, the owner is destroyed") << u"life"_s << u"destroy"_s << false;
    QTest::newRow("owner, it ends") << u"owner"_s << u"end"_s << true;
    QTest::newRow("owner, it is destroyed") << u"owner"_s << u"destroy"_s << false;
}

void TestFireAndForget::continuationGoesOnOnlyWhileCurrent()
{
    QFETCH(QString, guard);
    QFETCH(QString, meanwhile);
    QFETCH(bool, goesOn);
    struct Owner : QObject {
        zentavo::Generation generation;
    };
    auto *owner = new Owner;
    const int request = owner->generation.next();
    const auto wait = [](zentavo::StillCurrent current) -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return bool(current);
    };
    QCoro::Task<bool> waiting = wait(guard == u"owner"_s ? zentavo::StillCurrent(owner)
            : guard == u"life"_s                         ? zentavo::StillCurrent(owner, owner->generation)
                                                         : zentavo::StillCurrent(owner, owner->generation, request));
    if (meanwhile == u"newer"_s)
        owner->generation.next();
    else if (meanwhile == u"end"_s)
        owner->generation.end();
    else if (meanwhile == u"destroy"_s)
        delete std::exchange(owner, nullptr);
    QCOMPARE(testsupport::runTask(std::move(waiting)).value, std::optional(goesOn));
    delete owner;
}

void TestFireAndForget::signalWaitWakesOncePerWait_data()
{
    QTest::addColumn<int>("emissions"); // in one go, before the waiter runs again
    QTest::addColumn<bool>("senderGoes"); // the second wait ends by the sender's end, not an emission
    QTest::newRow("one emission") << 1 << false;
    QTest::newRow("two emissions in one go") << 2 << false;
    QTest::newRow("five emissions in one go") << 5 << false;
    QTest::newRow("two emissions, then the sender goes") << 2 << true;
}

// A waiter that waits twice in a row for a signal emitted several times in one turn of the
// event loop is woken once by them: its second wait began after they were emitted. Had it been
// woken twice, its second wake-up would run it past its end.
void TestFireAndForget::signalWaitWakesOncePerWait()
{
    QFETCH(int, emissions);
    QFETCH(bool, senderGoes);
    auto *pinger = new Pinger;
    int woken = 0;
    const auto waiter = [](QPointer<Pinger> pinger, int *woken) -> QCoro::Task<> {
        for (int wait = 0; wait < 2 && pinger; ++wait) {
            co_await zentavo::nextEmission(pinger.get(), &Pinger::ping);
            ++*woken;
        }
    };
    QCoro::Task<> waiting = waiter(pinger, &woken);
    for (int emission = 0; emission < emissions; ++emission)
        emit pinger->ping();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::sendPostedEvents();
    QCOMPARE(woken, 1);
    if (senderGoes)
        delete std::exchange(pinger, nullptr);
    else
        emit pinger->ping();
    QVERIFY(testsupport::runTask(std::move(waiting)).value);
    QCOMPARE(woken, 2);
    delete pinger;
}

QTEST_GUILESS_MAIN(TestFireAndForget)
#include "tst_fireandforget.moc"
