// Load client of bench/serviceload.sh: keeps N keep-alive connections busy with one kind of
// device request for a while and prints throughput and latency; prepares paired devices with
// open sessions; runs the same SQL straight on a SQLite file for comparison.
//
//   serviceload --target HOST:PORT --op OP --connections N --seconds S [--devices FILE] [--idle N]
//       OP: register (register, then pair with the code: one operation), playlists, heartbeat,
//           fixed (GET /fixed, a fixed answer). Prints "RESULT op conns ops/s p50_ms p99_ms errors".
//       --idle N: also holds N idle connections open to the target meanwhile.
//   serviceload --target HOST:PORT --prepare COUNT --devices FILE
//       Registers, pairs and starts a session for COUNT devices; writes token, token hash and
//       session id per line to FILE.
//   serviceload --raw-sqlite DB --op OP --connections N --seconds S --devices FILE
//       The service's statements for OP, each request in its own transactions, from N threads
//       on their own connections; prints a RESULT line the same way.
//
// Each request is timed from its write to its last byte. Every registration names a client
// address of its own in X-Forwarded-For (the service runs with --trusted-proxy 127.0.0.1), as
// devices behind a proxy would. Every loop is bounded by --seconds; nothing here asserts.

#include "secrets.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct DeviceLine {
    std::string token;
    std::string tokenHash;
    long long session = 0;
};

std::vector<DeviceLine> readDevices(const std::string &path)
{
    std::vector<DeviceLine> devices;
    std::ifstream in(path);
    DeviceLine line;
    while (in >> line.token >> line.tokenHash >> line.session)
        devices.push_back(line);
    return devices;
}

std::string jsonText(const std::string &body, const std::string &member)
{
    const std::string key = "\"" + member + "\":";
    size_t at = body.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    if (at < body.size() && body[at] == '"') {
        const size_t end = body.find('"', at + 1);
        return end == std::string::npos ? std::string() : body.substr(at + 1, end - at - 1);
    }
    size_t end = at;
    while (end < body.size() && (std::isdigit(static_cast<unsigned char>(body[end])) || body[end] == '-'))
        ++end;
    return body.substr(at, end - at);
}

std::string request(
    const std::string &method, const std::string &path, const std::string &body, const std::string &extraHeaders)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: bench\r\n" + extraHeaders;
    if (method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

const std::string kApi = "/wp-json/zentavo/v1";

// What one connection does next, and what it makes of each answer.
struct Script {
    std::string op;
    const std::vector<DeviceLine> *devices = nullptr;
    std::atomic<unsigned> *nextAddress = nullptr;
};

struct Connection {
    int fd = -1;
    size_t device = 0;
    int step = 0; // register: 0 register, 1 pair
    std::string out {};
    size_t written = 0;
    std::string in {};
    Clock::time_point started {};
    std::string pairBody {};
};

struct Tally {
    std::vector<uint32_t> latenciesUs;
    long long operations = 0;
    long long errors = 0;
};

std::string nextRequest(const Script &script, Connection &connection)
{
    if (script.op == "fixed")
        return request("GET", "/fixed", {}, {});
    if (script.op == "register") {
        if (connection.step == 1)
            return request("POST", kApi + "/devices/pair", connection.pairBody, {});
        const unsigned n = (*script.nextAddress)++;
        // 198.18.0.0/15: addresses set aside for benchmarks; only a header here.
        const std::string address = "198." + std::to_string(18 + (n >> 16 & 1)) + "." + std::to_string(n >> 8 & 255)
            + "." + std::to_string(n & 255);
        return request("POST", kApi + "/devices/register", "{}", "X-Forwarded-For: " + address + "\r\n");
    }
    const DeviceLine &device = (*script.devices)[connection.device % script.devices->size()];
    connection.device += 7919; // a prime: the connections walk all devices
    const std::string auth = "X-Zentavo-Token: " + device.token + "\r\n";
    if (script.op == "playlists")
        return request("GET", kApi + "/playlists", {}, auth);
    return request("POST", kApi + "/analytics/playback/heartbeat",
        "{\"session_id\":" + std::to_string(device.session) + ",\"is_playing\":true}", auth);
}

// One complete answer at the front of buffer: its length and status, or 0.
size_t takeAnswer(std::string &buffer, int *status, std::string *body)
{
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    size_t length = 0;
    for (size_t at = buffer.find('\n'); at < end; at = buffer.find('\n', at + 1)) {
        if (strncasecmp(buffer.data() + at + 1, "content-length:", 15) == 0)
            length = std::strtoul(buffer.data() + at + 16, nullptr, 10);
    }
    if (buffer.size() < end + 4 + length)
        return 0;
    *status = std::atoi(buffer.data() + 9);
    *body = buffer.substr(end + 4, length);
    return end + 4 + length;
}

int connectTo(const sockaddr_in &address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void drive(const sockaddr_in &address, const Script &script, int connections, size_t firstDevice,
    Clock::time_point measureFrom, Clock::time_point until, Tally &tally)
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Connection> all(static_cast<size_t>(connections));
    for (size_t i = 0; i < all.size(); ++i) {
        Connection &c = all[i];
        c.fd = connectTo(address);
        c.device = firstDevice + i;
        epoll_event event {EPOLLIN | EPOLLOUT, {.ptr = &c}};
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        c.out = nextRequest(script, c);
        c.started = Clock::now();
    }
    epoll_event events[256];
    char chunk[65536];
    while (Clock::now() < until) {
        const int ready = ::epoll_wait(epoll, events, 256, 100);
        for (int e = 0; e < ready; ++e) {
            Connection &c = *static_cast<Connection *>(events[e].data.ptr);
            if (c.written < c.out.size() && (events[e].events & EPOLLOUT)) {
                const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
                if (n > 0)
                    c.written += size_t(n);
                if (c.written == c.out.size()) {
                    epoll_event event {EPOLLIN, {.ptr = &c}};
                    ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
                }
            }
            if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN)
                    continue;
                ++tally.errors; // the service closed the connection: open another
                ::close(c.fd);
                c = Connection {connectTo(address), c.device};
                epoll_event event {EPOLLIN | EPOLLOUT, {.ptr = &c}};
                ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
                c.out = nextRequest(script, c);
                c.started = Clock::now();
                continue;
            }
            c.in.append(chunk, size_t(n));
            int status = 0;
            std::string body;
            while (const size_t taken = takeAnswer(c.in, &status, &body)) {
                c.in.erase(0, taken);
                const auto now = Clock::now();
                bool operationDone = true;
                if (script.op == "register" && c.step == 0 && status == 200) {
                    c.pairBody = "{\"device_id\":\"" + jsonText(body, "device_id") + "\",\"pairing_code\":\""
                        + jsonText(body, "pairing_code") + "\"}";
                    c.step = 1;
                    operationDone = false;
                } else {
                    c.step = 0;
                }
                if (operationDone && now >= measureFrom) {
                    if (status >= 200 && status < 300) {
                        ++tally.operations;
                        tally.latenciesUs.push_back(
                            uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(now - c.started).count()));
                    } else {
                        ++tally.errors;
                    }
                }
                if (operationDone)
                    c.started = now;
                c.out = nextRequest(script, c);
                c.written = 0;
                epoll_event event {EPOLLIN | EPOLLOUT, {.ptr = &c}};
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
            }
        }
    }
    for (const Connection &c : all)
        ::close(c.fd);
    ::close(epoll);
}

void report(const std::string &op, int connections, double seconds, std::vector<Tally> &tallies)
{
    std::vector<uint32_t> all;
    long long operations = 0;
    long long errors = 0;
    for (Tally &tally : tallies) {
        all.insert(all.end(), tally.latenciesUs.begin(), tally.latenciesUs.end());
        operations += tally.operations;
        errors += tally.errors;
    }
    std::sort(all.begin(), all.end());
    const auto percentile = [&](double p) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))] / 1000.0;
    };
    std::printf("RESULT %s %d %.0f %.2f %.2f %lld\n", op.c_str(), connections, double(operations) / seconds,
        percentile(0.50), percentile(0.99), errors);
    std::fflush(stdout);
}

sockaddr_in parseTarget(const std::string &target)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    const size_t colon = target.rfind(':');
    address.sin_port = htons(uint16_t(std::stoi(target.substr(colon + 1))));
    ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr);
    return address;
}

int runLoad(const std::string &target, const std::string &op, int connections, double seconds,
    const std::vector<DeviceLine> &devices, int idle)
{
    const sockaddr_in address = parseTarget(target);
    std::vector<int> idlers;
    for (int i = 0; i < idle; ++i) {
        const int fd = connectTo(address);
        if (fd >= 0)
            idlers.push_back(fd);
    }
    std::atomic<unsigned> nextAddress = unsigned(std::random_device {}() & 0xffff) << 1;
    const Script script {op, &devices, &nextAddress};
    const int threads = std::clamp(connections / 16, 1, 6);
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    const auto measureFrom = start + std::chrono::seconds(1); // the first second warms up
    const auto until = measureFrom + std::chrono::milliseconds(long(seconds * 1000));
    for (int t = 0; t < threads; ++t) {
        const int share = connections / threads + (t < connections % threads ? 1 : 0);
        workers.emplace_back(drive, address, std::cref(script), share, size_t(t * 1000), measureFrom, until,
            std::ref(tallies[size_t(t)]));
    }
    for (std::thread &worker : workers)
        worker.join();
    for (const int fd : idlers)
        ::close(fd);
    report(op, connections, seconds, tallies);
    return 0;
}

// Registers, pairs and starts a session for count devices, 32 at a time, on blocking sockets.
int prepare(const std::string &target, int count, const std::string &path)
{
    const sockaddr_in address = parseTarget(target);
    std::vector<DeviceLine> devices(static_cast<size_t>(count));
    std::atomic<int> next = 0;
    std::atomic<int> failures = 0;
    const auto work = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ++failures;
            return;
        }
        std::string buffer;
        const auto exchange = [&](const std::string &text) {
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            char chunk[8192];
            int status = 0;
            std::string body;
            while (!takeAnswer(buffer, &status, &body)) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return std::string();
                buffer.append(chunk, size_t(n));
            }
            buffer.erase(0, buffer.find("\r\n\r\n") + 4 + body.size());
            return status == 200 ? body : std::string();
        };
        for (int i = next++; i < count; i = next++) {
            const std::string address = "198.19." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
            const std::string registered
                = exchange(request("POST", kApi + "/devices/register", "{}", "X-Forwarded-For: " + address + "\r\n"));
            const std::string paired = exchange(request("POST", kApi + "/devices/pair",
                "{\"device_id\":\"" + jsonText(registered, "device_id") + "\",\"pairing_code\":\""
                    + jsonText(registered, "pairing_code") + "\"}",
                {}));
            DeviceLine &device = devices[size_t(i)];
            device.token = jsonText(paired, "token");
            const std::string started = exchange(request("POST", kApi + "/analytics/playback/start",
                "{\"channel_name\":\"Bench\",\"channel_key\":\"QmVuY2g\"}",
                "X-Zentavo-Token: " + device.token + "\r\n"));
            device.session = std::atoll(jsonText(started, "session_id").c_str());
            device.tokenHash
                = zentavo::service::secrets::hashToken(QByteArray::fromStdString(device.token)).toStdString();
            if (device.token.empty() || device.session <= 0)
                ++failures;
        }
        ::close(fd);
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 32; ++t)
        workers.emplace_back(work);
    for (std::thread &worker : workers)
        worker.join();
    std::ofstream out(path);
    for (const DeviceLine &device : devices)
        out << device.token << ' ' << device.tokenHash << ' ' << device.session << '\n';
    std::fprintf(stderr, "prepared %d devices, %d failures\n", count, failures.load());
    return failures == 0 ? 0 : 1;
}

// The statements the service runs for one request of op, straight on the SQLite file, each
// request on its own as the service ran them before it batched heartbeats.
int rawSqlite(
    const std::string &file, const std::string &op, int threads, double seconds, const std::vector<DeviceLine> &devices)
{
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    const auto start = Clock::now();
    const auto measureFrom = start + std::chrono::seconds(1);
    const auto until = measureFrom + std::chrono::milliseconds(long(seconds * 1000));
    std::atomic<long long> serial = 0;
    const auto work = [&](int t) {
        const QString name = QStringLiteral("raw-%1").arg(t);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(QString::fromStdString(file));
            db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
            if (!db.open())
                return;
            QSqlQuery(db).exec("PRAGMA journal_mode=WAL");
            QSqlQuery(db).exec("PRAGMA synchronous=FULL");
            QSqlQuery token(db), update(db), list(db), insert(db), pair(db), grant(db);
            token.prepare("SELECT device_id FROM device_tokens WHERE token_hash = ?");
            update.prepare(
                "UPDATE playback_sessions SET last_heartbeat_at = ?, is_playing = ?,"
                " heartbeat_count = heartbeat_count + 1 WHERE id = ? AND device_id = ? AND stopped_at IS NULL");
            list.prepare("SELECT id, name, playlist_url, is_pin_protected, position FROM playlists"
                         " WHERE device_id = ? AND removed_at IS NULL ORDER BY position, id");
            insert.prepare("INSERT INTO devices (device_id, pairing_code_hash, pairing_expires_at, pairing_failures,"
                           " created_at) VALUES (?, ?, ?, 0, ?) RETURNING id");
            pair.prepare("UPDATE devices SET pairing_code_hash = NULL, pairing_failures = 0,"
                         " paired_at = COALESCE(paired_at, ?) WHERE id = ? AND pairing_code_hash = ?");
            grant.prepare("INSERT INTO device_tokens (token_hash, device_id, created_at) VALUES (?, ?, ?)");
            size_t at = size_t(t) * 7919;
            while (Clock::now() < until) {
                const auto began = Clock::now();
                const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                bool ok = true;
                if (op == "register") {
                    const long long n = serial++;
                    const QString code = QStringLiteral("rawcode%1-%2").arg(t).arg(n);
                    insert.addBindValue(QStringLiteral("RAW%1-%2-%3").arg(t).arg(n).arg(now));
                    insert.addBindValue(code);
                    insert.addBindValue(now + 600'000);
                    insert.addBindValue(now);
                    ok = insert.exec() && insert.next();
                    const qint64 id = ok ? insert.value(0).toLongLong() : 0;
                    insert.finish();
                    ok = ok && db.transaction();
                    pair.addBindValue(now);
                    pair.addBindValue(id);
                    pair.addBindValue(code);
                    grant.addBindValue(QStringLiteral("rawtoken%1-%2-%3").arg(t).arg(n).arg(now));
                    grant.addBindValue(id);
                    grant.addBindValue(now);
                    ok = ok && pair.exec() && grant.exec() && db.commit();
                } else {
                    const DeviceLine &device = devices[at++ % devices.size()];
                    token.addBindValue(QString::fromStdString(device.tokenHash));
                    ok = token.exec() && token.next();
                    const qint64 devicePk = ok ? token.value(0).toLongLong() : 0;
                    token.finish();
                    if (op == "playlists") {
                        list.addBindValue(devicePk);
                        ok = ok && list.exec();
                        while (ok && list.next()) { }
                        list.finish();
                    } else {
                        update.addBindValue(now);
                        update.addBindValue(1);
                        update.addBindValue(qint64(device.session));
                        update.addBindValue(devicePk);
                        ok = ok && update.exec();
                    }
                }
                const auto done = Clock::now();
                Tally &tally = tallies[size_t(t)];
                if (done >= measureFrom) {
                    if (ok) {
                        ++tally.operations;
                        tally.latenciesUs.push_back(
                            uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(done - began).count()));
                    } else {
                        ++tally.errors;
                    }
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work, t);
    for (std::thread &worker : workers)
        worker.join();
    report(op + "-raw", threads, seconds, tallies);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const QString &name, const QString &fallback = {}) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (!zentavo::service::secrets::initialize())
        return 1;
    const std::string devicesFile = value("--devices").toStdString();
    if (args.contains("--prepare"))
        return prepare(value("--target").toStdString(), value("--prepare").toInt(), devicesFile);
    const std::vector<DeviceLine> devices = devicesFile.empty() ? std::vector<DeviceLine>() : readDevices(devicesFile);
    const std::string op = value("--op").toStdString();
    if (op != "register" && op != "fixed" && devices.empty()) {
        std::fprintf(stderr, "--op %s needs --devices from --prepare\n", op.c_str());
        return 2;
    }
    const int connections = value("--connections", "1").toInt();
    const double seconds = value("--seconds", "3").toDouble();
    if (args.contains("--raw-sqlite"))
        return rawSqlite(value("--raw-sqlite").toStdString(), op, connections, seconds, devices);
    return runLoad(value("--target").toStdString(), op, connections, seconds, devices, value("--idle", "0").toInt());
}
