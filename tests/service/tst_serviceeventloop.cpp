// The epoll event dispatcher the service's connection loop runs on: timers in order, repeating,
// stopped and restarted from their own handlers; posted events and wake-ups from other
// threads; sockets served and let go, many idle ones beside a busy one; a timer of interval 0
// that does not starve the sockets. The test's own main thread runs on it.

#include "epolleventdispatcher.h"
#include "servicetestsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

using namespace zentavo::service;

namespace {

// The longest a wait may last before its test fails. The waits return as soon as their condition
// holds, so a generous bound costs a passing run nothing.
constexpr int kWaitMs = 20'000;

// Looks up the dispatcher of the calling thread and yields null when it is of another kind. The
// tests call it from their own thread, so that is the loop they inspect.
EpollEventDispatcher *dispatcher()
{
    return qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance());
}

} // namespace

class ServiceEventLoopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Slots run in declaration order, so a wrong dispatcher is reported here before later tests
    // use the pointer without checking it.
    void runsOnTheEpollDispatcher() { QVERIFY(dispatcher()); }

    void timersFireInTheOrderTheyFallDue()
    {
        // The clock starts before any timer does, so a timer that keeps its full 30 ms cannot read
        // less than 30 on it.
        QElapsedTimer clock;
        clock.start();
        // The timers are started in the order 60, 20, 40, 30, so firing in order of starting would
        // give a different list from firing by due time.
        QStringList fired;
        QTimer::singleShot(60, this, [&] { fired << "60"; });
        QTimer::singleShot(20, this, [&] { fired << "20"; });
        QTimer::singleShot(40, this, [&] { fired << "40"; });
        QTimer precise;
        precise.setTimerType(Qt::PreciseTimer);
        precise.setSingleShot(true);
        qint64 preciseFiredAt = 0;
        connect(&precise, &QTimer::timeout, this, [&] {
            fired << "30";
            preciseFiredAt = clock.elapsed();
        });
        precise.start(30);
        // Waits for the number of entries, not their order, so a wrong order shows up in the
        // comparison below with the actual list instead of as a timeout.
        QVERIFY(QTest::qWaitFor([&] { return fired.size() == 4; }, kWaitMs));
        QCOMPARE(fired, QStringList({"20", "30", "40", "60"}));
        QVERIFY2(preciseFiredAt >= 30, qPrintable(QString::number(preciseFiredAt))); // a precise timer is never early
    }

    void repeatingTimersKeepGoingUntilStoppedFromTheirHandler()
    {
        QTimer timer;
        int ticks = 0;
        connect(&timer, &QTimer::timeout, this, [&] {
            if (++ticks == 5)
                timer.stop();
        });
        timer.start(5);
        QVERIFY(QTest::qWaitFor([&] { return ticks == 5 && !timer.isActive(); }, kWaitMs));
        // Ten more intervals of 5 ms pass here. A timer that was stopped but still queued in the
        // dispatcher would push the count beyond 5.
        QTest::qWait(50);
        QCOMPARE(ticks, 5);

        // Restarted from its own handler with another interval.
        QTimer restarted;
        restarted.setSingleShot(true);
        int shots = 0;
        // The delays run 1 ms, then 10 * 1 = 10 ms, then 10 * 2 = 20 ms. The third shot starts
        // nothing, so the count has to settle at 3.
        connect(&restarted, &QTimer::timeout, this, [&] {
            if (++shots < 3)
                restarted.start(10 * shots);
        });
        restarted.start(1);
        QVERIFY(QTest::qWaitFor([&] { return shots == 3; }, kWaitMs));
        QTest::qWait(50);
        QCOMPARE(shots, 3);
    }

    void remainingTimeAndRegisteredTimersAnswer()
    {
        QObject owner;
        // Ten seconds is far beyond the length of this test, so the timer is still pending for
        // every query below until it is killed.
        const int id = owner.startTimer(10'000);
        QVERIFY(id > 0);
        const int remaining = dispatcher()->remainingTime(id);
        // The remaining time can only shrink from 10,000, and the lower bound leaves a slow
        // machine a full second between starting the timer and asking.
        QVERIFY2(remaining > 9'000 && remaining <= 10'000, qPrintable(QString::number(remaining)));
        QCOMPARE(dispatcher()->registeredTimers(&owner).size(), 1);
        QCOMPARE(dispatcher()->registeredTimers(&owner).first().interval, 10'000);
        owner.killTimer(id);
        // A killed id must be unknown to the dispatcher at once: -1 is the answer for a timer that
        // is not registered.
        QCOMPARE(dispatcher()->remainingTime(id), -1);
        QVERIFY(dispatcher()->registeredTimers(&owner).isEmpty());
    }

    void anIdGivenUpAndTakenAgainIsANewTimer()
    {
        // The first timer's place in the heap must not make its successor fire early.
        QObject owner;
        // Killed before the loop runs again, this timer leaves its id free for the next one. An
        // entry due after 5 ms that was matched by id alone would then fire the 300 ms timer far
        // too soon.
        const int first = owner.startTimer(5);
        owner.killTimer(first);
        QTimer later;
        later.setSingleShot(true);
        bool fired = false;
        connect(&later, &QTimer::timeout, this, [&] { fired = true; });
        later.start(300);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QTest::qWaitFor([&] { return fired; }, kWaitMs));
        // The bound is 250 rather than 300 because the clock starts after the timer and a default,
        // coarse timer may fire about 5% early, here 15 ms.
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    }

    void otherThreadsWakeTheLoop()
    {
        // The loop waits with no timer due; a call queued from another thread wakes it.
        bool called = false;
        QElapsedTimer clock;
        clock.start();
        // The pause lets the main thread settle into its wait first. The queued lambda runs in the
        // thread of this object, so the flag is written and read by one thread and needs no
        // atomic.
        std::thread poster([this, &called] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QMetaObject::invokeMethod(
                this, [&called] { called = true; }, Qt::QueuedConnection);
        });
        QVERIFY(QTest::qWaitFor([&] { return called; }, kWaitMs));
        poster.join();
        QVERIFY(clock.elapsed() < kWaitMs);
    }

    void aThreadOfItsOwnRunsOnItToo()
    {
        QThread thread;
        // The dispatcher has to be installed before the thread starts, and the thread takes
        // ownership of it.
        thread.setEventDispatcher(new EpollEventDispatcher);
        thread.start();
        QObject context;
        context.moveToThread(&thread);
        std::atomic_int ticks = 0;
        // The context lives in the other thread, so this call is queued there and the timer is
        // created and started in the thread that will serve it. The counter is atomic because that
        // thread increments it while this one reads it.
        QMetaObject::invokeMethod(&context, [&] {
            auto *timer = new QTimer(&context);
            connect(timer, &QTimer::timeout, &context, [&ticks] { ++ticks; });
            timer->start(5);
        });
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 3; }, kWaitMs));
        // A timer must be stopped in its own thread. The blocking call deletes it there and
        // returns only afterwards, so the context has no children left when it is destroyed here.
        QMetaObject::invokeMethod(
            &context, [&context] { qDeleteAll(context.children()); }, Qt::BlockingQueuedConnection);
        thread.quit();
        QVERIFY(thread.wait(kWaitMs));
    }

    void socketsAreServedBesideManyIdleOnes()
    {
        // 400 idle connections and one that echoes 30 times; then everyone hangs up, and
        // no watch is left behind.
        const int watchedBefore = dispatcher()->watchedDescriptors();
        QTcpServer server;
        server.setListenBacklogSize(1'024); // every idle client is let in at once
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> accepted;
        int disconnected = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            // One signal may stand for several waiting connections, so the queue is drained each
            // time. This also keeps it from filling up, which would make the server pause
            // accepting.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // no Nagle wait per echo
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, this, [&disconnected] { ++disconnected; });
                // The socket starts out as a child of the server. This vector is declared after
                // the server and so is destroyed first, which keeps the server from deleting the
                // same sockets again.
                accepted.emplace_back(socket);
            }
        });
        constexpr int kIdle = 400;
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < kIdle; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        QTcpSocket busy;
        int echoes = 0;
        // One dot is under way at a time: the first is sent on connecting, and each one that
        // returns releases the next until 30 are back. Counting dots rather than signals keeps the
        // total right if reads are merged.
        connect(&busy, &QTcpSocket::readyRead, this, [&] {
            const QByteArray got = busy.readAll();
            echoes += int(got.count('.'));
            if (echoes < 30)
                busy.write(".");
        });
        connect(&busy, &QTcpSocket::connected, this, [&] {
            busy.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            busy.write(".");
        });
        busy.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return echoes >= 30; }, kWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return accepted.size() == size_t(kIdle + 1); }, kWaitMs));
        // Both ends of an idle connection live in this process, so 400 connections add at least
        // 800 watches. The listener and the busy pair come on top, hence the lower bound.
        QVERIFY(dispatcher()->watchedDescriptors() >= watchedBefore + 2 * kIdle);

        for (auto &socket : idle)
            socket->disconnectFromHost();
        busy.disconnectFromHost();
        QVERIFY(QTest::qWaitFor([&] { return disconnected == kIdle + 1; }, kWaitMs));
        idle.clear();
        accepted.clear();
        server.close();
        QTest::qWait(10);
        // The busy client still exists as an object here, so an exact match also requires that
        // closing a socket, not just deleting it, removes its watch.
        QCOMPARE(dispatcher()->watchedDescriptors(), watchedBefore);
    }

    void aTimerOfIntervalZeroDoesNotStarveSockets()
    {
        // An interval of 0 makes this timer due again on every turn of the loop. Accepting the
        // connection and delivering the data must both happen in between.
        QTimer spinner;
        int spins = 0;
        connect(&spinner, &QTimer::timeout, this, [&] { ++spins; });
        spinner.start(0);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs));
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        client.write("ping");
        QVERIFY(QTest::qWaitFor([&] { return peer->bytesAvailable() == 4; }, kWaitMs));
        // Shows that the timer really was running; without it the socket checks above would prove
        // nothing.
        QVERIFY(spins > 0);
    }
};

ZENTAVO_EPOLL_TEST_MAIN(ServiceEventLoopTest)

#include "tst_serviceeventloop.moc"
