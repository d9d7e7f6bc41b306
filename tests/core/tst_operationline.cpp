#include "core/operationline.h"
#include "testsupport.h"

#include <QCoroTimer>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;
using testsupport::runTask;

// The line that the library, the stream opens and the guide builds each keep: one operation at
// a time, in the order they joined, whatever each one waits for.
class TestOperationLine : public QObject {
    Q_OBJECT

private slots:
    void operationsRunOneAtATimeInJoinOrder_data();
    void operationsRunOneAtATimeInJoinOrder();
    void theNextGoesOnFromTheEventLoop();
};

namespace {

struct Log {
    QStringList events;
    int running = 0;
    int mostAtOnce = 0;
};

// Joins at once (so the line is in call order), then works for `work` once it is its turn.
QCoro::Task<> operation(OperationLine &line, Log &log, QString name, std::chrono::milliseconds work)
{
    const OperationLine::Place place = line.join();
    co_await place.turn();
    log.mostAtOnce = std::max(log.mostAtOnce, ++log.running);
    log.events << name + QStringLiteral(" starts");
    co_await QCoro::sleepFor(work);
    log.events << name + QStringLiteral(" ends");
    --log.running;
}

} // namespace

void TestOperationLine::operationsRunOneAtATimeInJoinOrder_data()
{
    QTest::addColumn<QList<int>>("workMs"); // of the operations a, b, c, which join in that order
    QTest::addRow("the first works longest") << QList<int> {60, 0, 20};
    QTest::addRow("the last works longest") << QList<int> {0, 10, 60};
    QTest::addRow("none waits") << QList<int> {0, 0, 0};
}

void TestOperationLine::operationsRunOneAtATimeInJoinOrder()
{
    QFETCH(QList<int>, workMs);
    OperationLine line;
    Log log;
    QCoro::Task<> a = operation(line, log, QStringLiteral("a"), std::chrono::milliseconds(workMs[0]));
    QCoro::Task<> b = operation(line, log, QStringLiteral("b"), std::chrono::milliseconds(workMs[1]));
    QCoro::Task<> c = operation(line, log, QStringLiteral("c"), std::chrono::milliseconds(workMs[2]));
    QVERIFY(runTask(std::move(c), 5s).succeeded());
    QCOMPARE(log.events, (QStringList {"a starts", "a ends", "b starts", "b ends", "c starts", "c ends"}));
    QCOMPARE(log.mostAtOnce, 1);
    QVERIFY(runTask(std::move(a), 1s).succeeded());
    QVERIFY(runTask(std::move(b), 1s).succeeded());
}

void TestOperationLine::theNextGoesOnFromTheEventLoop()
{
    OperationLine line;
    std::optional<OperationLine::Place> first(line.join());
    const OperationLine::Place second = line.join();
    bool secondsTurn = false;
    QCoro::connect(second.turn(), this, [&secondsTurn](bool) { secondsTurn = true; });
    QCoreApplication::processEvents();
    QVERIFY(!secondsTurn); // the first is still in the line
    first.reset();
    QVERIFY(!secondsTurn); // not inside the first one's leaving
    QTRY_VERIFY(secondsTurn);
}

QTEST_GUILESS_MAIN(TestOperationLine)
#include "tst_operationline.moc"
