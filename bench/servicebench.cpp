// Device answers of the service under hostile load: how long a paired device waits for its
// playlists while the service is idle, while sign-ins are being checked, beside thousands of
// trickling connections, beside as many connections from one address, and during a pipelined
// burst on one connection; prints a line per phase and a last line with the median and
// 99th percentile of each.
//
//   servicebench --service PATH [--probes N] [--tricklers N] [--burst N] [--sign-ins N]
//
// The service runs as a child process on 127.0.0.1 with a fresh data folder. The load is
// driven by this process's event loop; the device is a keep-alive connection on a thread of
// its own that sends GET /playlists with its token, one request every 5 ms, and times each
// answer from the write to its last byte. Every wait is bounded; the service is stopped by
// its process id at the end.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 120'000; // the bound of every wait
const QByteArray kApi = "/wp-json/zentavo/v1";

// The headers include the status line but not the blank line that ends them.
struct Reply
{
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Takes one complete answer off the front of buffer, when there is one.
std::optional<Reply> takeReply(QByteArray &buffer)
{
    // Without the blank line the headers are still incomplete; the buffer is left alone so that
    // the caller can append to it and try again.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    // The line break in front ties the match to the start of a header line, so a longer name that
    // merely ends in "content-length" does not count.
    static const QRegularExpression lengthPattern(QStringLiteral("(?i)\\r\\ncontent-length: *(\\d+)"));
    // With no such header the captured text is empty and converts to 0, so the answer is taken to
    // have no body.
    const qsizetype length = lengthPattern.match(QString::fromLatin1(buffer.left(end))).captured(1).toLongLong();
    // The 4 is the blank line's own length: headers of 100 bytes and a body of 50 need 154 bytes
    // in the buffer. Until then nothing is removed.
    if (buffer.size() < end + 4 + length)
        return std::nullopt;
    Reply reply;
    // The code follows "HTTP/1.1 ", which is nine characters long.
    reply.status = buffer.mid(9, 3).toInt();
    reply.headers = buffer.left(end);
    reply.body = buffer.mid(end + 4, length);
    // What follows stays at the front of the buffer, so calling again yields the next pipelined
    // answer.
    buffer.remove(0, end + 4 + length);
    return reply;
}

// One request and its answer on a socket, without an event loop.
std::optional<Reply> exchange(QTcpSocket &socket, const QByteArray &request)
{
    // The socket must have no earlier request unanswered: the first complete answer to arrive is
    // taken as the answer to this one, and the buffer ends with the call.
    socket.write(request);
    QByteArray buffer;
    // One deadline covers the whole answer, so an answer that drips in cannot extend the wait with
    // each byte.
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        // Checked before waiting, so an answer completed by the last read is returned without
        // waiting for more data.
        if (auto reply = takeReply(buffer))
            return reply;
        // Fails on a timeout and on a lost connection alike; both end in an empty result.
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        buffer += socket.readAll();
    }
    return std::nullopt;
}

// The text in extra has to be whole header lines, each with its own line ending, because the blank
// line follows it directly.
QByteArray post(const QByteArray &path, const QByteArray &type, const QByteArray &body, const QByteArray &extra = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: bench\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Times are in milliseconds and cover the successful requests only. They stay 0 when there are
// none, so failed has to be read along with them.
struct Stats
{
    qsizetype count = 0;
    // Requests with no answer in time or with a status other than 200.
    qsizetype failed = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes the vector by value because it sorts it; measure() moves its own in.
Stats statsOf(std::vector<double> milliseconds, qsizetype failed)
{
    Stats stats;
    stats.count = qsizetype(milliseconds.size());
    stats.failed = failed;
    if (milliseconds.empty())
        return stats;
    std::sort(milliseconds.begin(), milliseconds.end());
    // For an even number of values this is the upper of the two middle ones: index 2 of 4.
    stats.median = milliseconds[milliseconds.size() / 2];
    // With 400 values this is index 396, the fourth largest. With 100 or fewer it is the maximum.
    stats.p99 = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
    stats.max = milliseconds.back();
    return stats;
}

QString describe(const Stats &stats)
{
    return QStringLiteral("median %1 ms, p99 %2 ms, max %3 ms over %4 answers%5")
        .arg(stats.median, 0, 'f', 2)
        .arg(stats.p99, 0, 'f', 2)
        .arg(stats.max, 0, 'f', 2)
        .arg(stats.count)
        .arg(stats.failed ? QStringLiteral(", %1 not answered").arg(stats.failed) : QString());
}

// Owns the service process, its data folder and the credentials that requests need. startService()
// has to succeed before prepare(), and prepare() before measure() or signInRequest(), which use
// the token, cookie and form token it stores.
class Bench
{
public:
    Bench(QString serviceBinary, int probes)
        : m_binary(std::move(serviceBinary))
        , m_probes(probes)
    {
    }

    // Runs before the members are destroyed, so the service has been told to stop before its data
    // folder is removed.
    ~Bench() { stopService(); }

    bool startService()
    {
        // Listening on port 0 makes the system choose a free port. The probe has to be closed
        // again before the service can listen there.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        m_port = probe.serverPort();
        probe.close();
        m_service.setProcessChannelMode(QProcess::SeparateChannels);
        // Runs in the child before it becomes the service and asks the kernel to send SIGTERM when
        // the parent dies, so a crashed benchmark leaves no service running.
        m_service.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_service.start(m_binary, {"--listen", QStringLiteral("127.0.0.1:%1").arg(m_port), "--data", m_data.path()});
        QString banner;
        const QDeadlineTimer deadline(kWaitMs);
        // Also ends when the process exits, so a service that fails at once does not cost the full
        // two minutes.
        while (!banner.contains("listening on") && m_service.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            // Short waits let the loop look at the process state and the deadline again even when
            // nothing is printed.
            m_service.waitForReadyRead(200);
            banner += QString::fromUtf8(m_service.readAllStandardOutput());
        }
        // Captures only the path and query, since the request goes over a socket that is already
        // connected: a link ending in "/dashboard/setup?token=abc" gives just that part.
        static const QRegularExpression linkPattern(QStringLiteral("http://[^/\\s]+(/dashboard/setup\\?token=\\S+)"));
        m_setupPath = linkPattern.match(banner).captured(1).toLatin1();
        return banner.contains("listening on") && !m_setupPath.isEmpty();
    }

    void stopService()
    {
        // Makes a second call harmless; main() stops the service and the destructor calls this
        // again. It also keeps a process id of 0 from reaching kill(), which would signal this
        // program's own process group.
        if (m_service.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_service.processId()), SIGTERM);
        // SIGTERM gets ten seconds to work before the process is killed outright; the second wait
        // collects it.
        if (!m_service.waitForFinished(10'000)) {
            m_service.kill();
            m_service.waitForFinished(10'000);
        }
    }

    // Registers and pairs the device, and takes a dashboard cookie and its form token.
    bool prepare()
    {
        // The requests share one connection and block in turn, which is fine here because no load
        // is running yet.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(kWaitMs))
            return false;
        const auto registered = exchange(socket, post(kApi + "/devices/register", "application/json", "{}"));
        if (!registered || registered->status != 200)
            return false;
        // A body that is not JSON yields an empty object rather than an error. A missing token
        // then comes out as an empty string, which the check at the end rejects.
        const QJsonObject device = QJsonDocument::fromJson(registered->body).object();
        const auto paired = exchange(socket, post(kApi + "/devices/pair", "application/json",
                                                  QJsonDocument(QJsonObject{{"device_id", device.value("device_id")},
                                                                            {"pairing_code", device.value("pairing_code")}})
                                                      .toJson(QJsonDocument::Compact)));
        if (!paired || paired->status != 200)
            return false;
        m_token = QJsonDocument::fromJson(paired->body).object().value("token").toString().toLatin1();
        const auto page = exchange(socket, "GET " + m_setupPath + " HTTP/1.1\r\nHost: bench\r\n\r\n");
        if (!page)
            return false;
        // Keeps the name and value up to the semicolon, the form a Cookie header takes, and drops
        // attributes such as the path.
        static const QRegularExpression cookiePattern(QStringLiteral("(?i)set-cookie: *(zentavo_session=[^;\\r]+)"));
        static const QRegularExpression csrfPattern(QStringLiteral("name=\"csrf_token\" value=\"([0-9a-f]+)\""));
        m_cookie = cookiePattern.match(QString::fromLatin1(page->headers)).captured(1).toLatin1();
        m_csrf = csrfPattern.match(QString::fromUtf8(page->body)).captured(1).toLatin1();
        return !m_token.isEmpty() && !m_cookie.isEmpty() && !m_csrf.isEmpty();
    }

    quint16 port() const { return m_port; }

    // Times the device's playlist requests (probes of them, or the default number) while this
    // thread's event loop drives whatever load was started.
    Stats measure(int probes = 0)
    {
        // The device thread alone writes latencies and failed, and they are read only after
        // join(), so they need no lock. done is atomic because both threads use it while running.
        std::vector<double> latencies;
        std::atomic_bool done = false;
        qsizetype failed = 0;
        const int count = probes > 0 ? probes : m_probes;
        // Blocking calls on a separate thread keep this process's own work on the load sockets out
        // of the measured times. The socket is created inside the thread because a Qt socket
        // belongs to the thread that makes it.
        std::thread device([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            socket.waitForConnected(kWaitMs);
            const QByteArray request = "GET " + kApi + "/playlists HTTP/1.1\r\nHost: bench\r\nX-Zentavo-Token: " + m_token
                + "\r\n\r\n";
            for (int i = 0; i < count; ++i) {
                // Starts before the write, and exchange() returns once the body is complete, so
                // the time spans the whole answer.
                QElapsedTimer timer;
                timer.start();
                const auto reply = exchange(socket, request);
                // A failed request is counted, not timed. The connection is replaced because a
                // late answer on the old one would be taken for the answer to the next request.
                if (!reply || reply->status != 200) {
                    ++failed;
                    socket.abort();
                    socket.connectToHost(QHostAddress::LocalHost, m_port);
                    socket.waitForConnected(kWaitMs);
                } else {
                    latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
                }
                QThread::msleep(5);
            }
            done = true;
        });
        spin([&] { return done.load(); });
        // Waits for the thread even if spin() gave up at its bound, as the thread still uses this
        // function's local variables.
        device.join();
        return statsOf(std::move(latencies), failed);
    }

    // Runs the event loop until done() holds or the bound passes.
    static bool spin(const std::function<bool()> &done, int boundMs = kWaitMs)
    {
        QEventLoop loop;
        QTimer poll;
        // The condition is looked at every 2 ms on the loop's own thread, between socket events,
        // so it may read what the load's handlers write without a lock.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        // The loop is the timer's context, so when done() ends the wait early the pending shot
        // disappears with the loop.
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        poll.start(2);
        // A condition that already holds returns without running the loop at all.
        if (!done())
            loop.exec();
        // Asked once more, so that the result tells a fulfilled condition from an expired bound.
        return done();
    }

    // A failing sign-in; each address is new, so the throttle per address never cuts the
    // password check short.
    QByteArray signInRequest(int serial) const
    {
        // The form token and the cookie come from the same page and are sent together. Serial 7
        // signs in as bench7, with %40 standing for the @ in the form encoding.
        return post("/dashboard/login", "application/x-www-form-urlencoded",
                    "csrf_token=" + m_csrf + "&email=bench" + QByteArray::number(serial)
                        + "%40example.test&password=not+the+password",
                    "Cookie: " + m_cookie + "\r\n");
    }

private:
    QString m_binary;
    int m_probes;
    // Declared before the process, so it is destroyed after it.
    QTemporaryDir m_data;
    QProcess m_service;
    quint16 m_port = 0;
    QByteArray m_setupPath;
    QByteArray m_token;
    QByteArray m_cookie;
    QByteArray m_csrf;
};

// Clients that each send a sign-in, and the next as soon as the answer is in.
class SignInLoad
{
public:
    // Keeps one request in flight per client, so the number of clients is the number of sign-ins
    // waiting at a time. The handlers hold this object and bench by reference, so bench has to
    // outlive it.
    SignInLoad(const Bench &bench, int clients)
    {
        for (int i = 0; i < clients; ++i) {
            // Allocated separately so that its address stays the same while the vector grows; the
            // handler keeps a plain pointer to it.
            auto client = std::make_unique<Client>();
            Client *raw = client.get();
            QObject::connect(&raw->socket, &QTcpSocket::readyRead, &raw->socket, [this, raw, &bench] {
                raw->buffer += raw->socket.readAll();
                // A read may bring part of an answer or more than one, so complete ones are taken
                // off until none is left.
                while (takeReply(raw->buffer)) {
                    // Counts an answer whatever its status.
                    ++m_answered;
                    if (!m_stopped)
                        raw->socket.write(bench.signInRequest(m_sent++));
                }
            });
            raw->socket.connectToHost(QHostAddress::LocalHost, bench.port());
            // The connection is not up yet; the socket queues the request and sends it once
            // connected.
            raw->socket.write(bench.signInRequest(m_sent++));
            m_clients.push_back(std::move(client));
        }
        m_timer.start();
    }

    // Stops sending and counts what was answered until now.
    void stop()
    {
        m_stopped = true;
        m_seconds = double(m_timer.elapsed()) / 1000;
        // A copy, because answers to requests already sent may still raise m_answered after this
        // point.
        m_counted = m_answered;
    }
    // Meaningful only after stop(), which fills both numbers: 120 answers in 60 seconds read as
    // 2.0 per second.
    QString describe() const
    {
        return QStringLiteral("%1 sign-ins checked in %2 s (%3 per second)")
            .arg(m_counted)
            .arg(m_seconds, 0, 'f', 1)
            .arg(m_seconds > 0 ? m_counted / m_seconds : 0, 0, 'f', 1);
    }

private:
    struct Client
    {
        QTcpSocket socket;
        QByteArray buffer;
    };
    std::vector<std::unique_ptr<Client>> m_clients;
    QElapsedTimer m_timer;
    // Shared by the clients, so no two requests carry the same address.
    int m_sent = 0;
    int m_answered = 0;
    int m_counted = 0;
    double m_seconds = 0;
    bool m_stopped = false;
};

// Connections that send a request line and then one byte a second, never finishing it.
class Tricklers
{
public:
    Tricklers(quint16 port, int count, const std::function<QHostAddress(int)> &addressOf)
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket *raw = socket.get();
            raw->bind(addressOf(i));
            QObject::connect(raw, &QTcpSocket::connected, raw,
                             [raw] { raw->write("GET /wp-json/zentavo/v1/playlists HTTP/1.1\r\nHost: bench\r\n"); });
            QObject::connect(raw, &QTcpSocket::readyRead, raw, [this, raw] {
                const QByteArray answer = raw->readAll();
                if (answer.startsWith("HTTP/1.1 ")) {
                    ++m_answers[answer.mid(9, 3).toInt()];
                    m_answered.insert(raw);
                }
            });
            raw->connectToHost(QHostAddress::LocalHost, port);
            m_sockets.push_back(std::move(socket));
        }
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            for (const auto &socket : m_sockets) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write("X");
            }
        });
        m_timer.start(1'000);
    }
    ~Tricklers()
    {
        for (const auto &socket : m_sockets)
            socket->abort();
    }

    // No connection is still being set up.
    bool settled() const
    {
        // A connection that failed counts as settled too, so one refusal does not hold up the
        // wait.
        return std::none_of(m_sockets.begin(), m_sockets.end(), [](const auto &socket) {
            return socket->state() == QAbstractSocket::ConnectingState;
        });
    }
    int open() const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(),
                                 [](const auto &socket) { return socket->state() == QAbstractSocket::ConnectedState; }));
    }
    // Gives 0 for a status that was never received.
    int refused(int status) const { return m_answers.value(status); }
    // Closed by the service without an answer (beyond what it answers when refusing).
    int closedUnanswered() const
    {
        int closed = 0;
        for (const auto &socket : m_sockets) {
            // A socket that was answered and then closed appears under its status only, so the two
            // figures do not overlap.
            if (socket->state() == QAbstractSocket::UnconnectedState && !m_answered.contains(socket.get()))
                ++closed;
        }
        return closed;
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QTimer m_timer;
    QHash<int, int> m_answers; // by status
    // The pointers are only compared, never followed.
    QSet<const QTcpSocket *> m_answered;
};

// Lifts the soft limit to the hard one, which needs no privilege. Each trickling connection takes
// a descriptor here and another in the service, which inherits the limit because main() calls this
// before starting it.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The load client drives thousands of sockets; Qt's own poll loop registers and drops
    // them in constant time, where the GLib one walks a list each time.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QString service;
    int probes = 400;
    int trickling = 2'000;
    int burst = 40'000;
    int signIns = 4;
    const QStringList args = app.arguments();
    // Options are read as name and value pairs; an unknown name is passed over together with its
    // value.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--service")
            service = args[i + 1];
        else if (args[i] == "--probes")
            probes = args[i + 1].toInt();
        else if (args[i] == "--tricklers")
            trickling = args[i + 1].toInt();
        else if (args[i] == "--burst")
            burst = args[i + 1].toInt();
        else if (args[i] == "--sign-ins")
            signIns = args[i + 1].toInt();
    }
    // toInt() gives 0 for text that is not a number, so a malformed value is rejected here as
    // well.
    if (service.isEmpty() || probes <= 0 || trickling <= 0 || burst <= 0 || signIns <= 0) {
        std::fprintf(stderr, "usage: servicebench --service PATH [--probes N] [--tricklers N] [--burst N] [--sign-ins N]\n");
        return 2;
    }
    raiseOpenFileLimit();
    Bench bench(service, probes);
    // prepare() runs only if the service started. On failure the destructor of bench stops
    // whatever is running.
    if (!bench.startService() || !bench.prepare()) {
        std::fprintf(stderr, "The service did not start or did not pair a device.\n");
        return 1;
    }
    QElapsedTimer phase;
    phase.start();
    // restart() returns the time since the previous line and begins anew, so each line shows the
    // length of its own phase. The flush makes lines appear at once even when the output goes to a
    // pipe.
    const auto report = [&phase](const QString &line) {
        std::printf("[%5.1f s] %s\n", double(phase.restart()) / 1000, qPrintable(line));
        std::fflush(stdout);
    };

    // The baseline, taken before any load exists.
    const Stats idle = bench.measure();
    report("idle: " + describe(idle));

    Stats duringSignIns;
    {
        // The block ends the load: its connections close before the next phase begins.
        SignInLoad load(bench, signIns);
        duringSignIns = bench.measure();
        // Called right after the measurement, so the sign-in rate covers the same stretch of time.
        load.stop();
        report(QStringLiteral("while %1 clients sign in: ").arg(signIns) + describe(duringSignIns) + "; "
               + load.describe());
    }

    const auto fates = [](const Tricklers &tricklers) {
        return QStringLiteral("%1 still open, %2 refused (429), %3 refused (503), %4 cut off (408), %5 closed unanswered")
            .arg(tricklers.open())
            .arg(tricklers.refused(429))
            .arg(tricklers.refused(503))
            .arg(tricklers.refused(408))
            .arg(tricklers.closedUnanswered());
    };
    Stats besideTricklers;
    {
        QElapsedTimer timer;
        timer.start();
        Tricklers tricklers(bench.port(), trickling,
                            [](int i) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / 50)); });
        // The result is not used: after 20 seconds the phase goes on with whatever has connected.
        Bench::spin([&] { return tricklers.settled(); }, 20'000);
        const qint64 connectedMs = timer.elapsed();
        // Within the service's 20 s request deadline, so that all of them are still there.
        besideTricklers = bench.measure(probes / 2);
        // Adding 49 rounds the address count up: 2,000 connections give 40 and 2,001 give 41.
        report(QStringLiteral("beside %1 trickling connections from %2 addresses (connected in %3 s): ")
                   .arg(trickling)
                   .arg((trickling + 49) / 50)
                   .arg(double(connectedMs) / 1000, 0, 'f', 1)
               + describe(besideTricklers) + "; after " + QString::number(double(timer.elapsed()) / 1000, 'f', 1)
               + " s, " + fates(tricklers));
    }

    Stats besideOneAddress;
    {
        // An address that neither the device nor the phase before has used, so anything the
        // service counts per address starts from nothing.
        Tricklers tricklers(bench.port(), trickling, [](int) { return QHostAddress(QStringLiteral("127.0.1.2")); });
        Bench::spin([&] { return tricklers.settled(); }, 20'000);
        // The condition never holds, so this runs the event loop for the full two seconds.
        Bench::spin([] { return false; }, 2'000); // the refusals arrive
        besideOneAddress = bench.measure(probes / 2);
        report(QStringLiteral("beside %1 connections from one address: ").arg(trickling) + describe(besideOneAddress)
               + "; " + fates(tricklers));
    }

    Stats duringBurst;
    {
        QTcpSocket burster;
        QByteArray received;
        qsizetype answered = 0;
        QObject::connect(&burster, &QTcpSocket::readyRead, &burster, [&] {
            received += burster.readAll();
            // One read can complete many answers, so the loop takes all that are ready and leaves
            // a partial one for the next read.
            while (takeReply(received))
                ++answered;
        });
        burster.connectToHost(QHostAddress::LocalHost, bench.port());
        // Done before the timer starts, so connecting is not part of the burst's time.
        burster.waitForConnected(kWaitMs);
        QElapsedTimer timer;
        timer.start();
        // Carries no token, unlike the device's own request.
        const QByteArray one = "GET " + kApi + "/playlists HTTP/1.1\r\nHost: bench\r\n\r\n";
        // Queues all the copies at once without waiting for an answer; the event loop inside
        // measure() and spin() sends them.
        burster.write(one.repeated(burst));
        duringBurst = bench.measure(probes / 4);
        // Waits for the rest of the answers. If the bound passes first, the report shows fewer
        // answered than sent.
        Bench::spin([&] { return answered == burst; });
        report(QStringLiteral("during a burst of %1 pipelined requests (%2 MB): ")
                   .arg(burst)
                   .arg(double(burst) * double(one.size()) / 1e6, 0, 'f', 1)
               + describe(duringBurst)
               + QStringLiteral("; the burst was answered in %1 s (%2 of %3)")
                     .arg(double(timer.elapsed()) / 1000, 0, 'f', 2)
                     .arg(answered)
                     .arg(burst));
    }

    const auto figures = [](const Stats &stats) {
        return QStringLiteral("%1/%2 ms").arg(stats.median, 0, 'f', 2).arg(stats.p99, 0, 'f', 2);
    };
    // The number of connections appears twice as %3, and a single arg() fills both places.
    report(QStringLiteral("device playlist answers, median/p99: idle %1, during sign-ins %2, beside %3 trickling "
                          "connections %4, beside %3 from one address %5, during a %6-request burst %7")
               .arg(figures(idle), figures(duringSignIns))
               .arg(trickling)
               .arg(figures(besideTricklers), figures(besideOneAddress))
               .arg(burst)
               .arg(figures(duringBurst)));
    // Stops the service before the benchmark reports success; the destructor then finds nothing
    // left to do.
    bench.stopService();
    return 0;
}
