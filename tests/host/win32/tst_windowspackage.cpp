// The Windows package end to end, under wine on the X display of the run: the reference
// service (this machine's build) in demo mode behind a relay that records what the player asks
// of it, and the real Zentavo.exe of build-windows/package, seen and driven as a person would:
// screenshots of its window, keys through the X server, a window-manager close. Run by
// scripts/windows/test, which provides the display, the wine prefix and a network namespace
// where the player's built-in service address, 127.0.0.1:8787, is free.

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <zbar.h>

#include <signal.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 kServicePort = 8787; // the player's built-in service address
constexpr int kWelcomeLimitMs = 10'000;

// Forwards every connection to the service and keeps what the player sent, so that the test
// sees its requests (the hardware ID it registers with) without the service storing them.
class RecordingRelay : public QTcpServer {
public:
    quint16 target = 0;
    QByteArray requests;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto *upstream = new QTcpSocket(this);
        upstream->connectToHost(QHostAddress::LocalHost, target);
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
            const QByteArray data = client->readAll();
            // Requests are small; the cap only guards against a runaway upload.
            if (requests.size() < 8 * 1024 * 1024)
                requests += data;
            upstream->write(data);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(upstream, &QTcpSocket::disconnected, upstream, &QObject::deleteLater);
    }
};

// What a phone's camera reads from the picture.
QStringList qrCodesIn(const QImage &picture)
{
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int row = 0; row < gray.height(); ++row)
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(row)), gray.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(unsigned(gray.width()), unsigned(gray.height()), "Y800", pixels.constData(),
        unsigned(pixels.size()));
    scanner.scan(image);
    QStringList texts;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol)
        texts << QString::fromStdString(symbol->get_data());
    return texts;
}

// How many colours a picture has (quantised to 4 bits a channel) and how much of it differs from
// its most common colour: a window that shows only its background has one colour and nothing else.
struct Variety {
    int colours = 0;
    double shareBesideBackground = 0;
};

Variety varietyOf(const QImage &picture)
{
    QHash<QRgb, int> counts;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            ++counts[line[x] & 0xF0F0F0];
    }
    int total = 0;
    int most = 0;
    for (const int count : std::as_const(counts)) {
        total += count;
        most = std::max(most, count);
    }
    return {int(counts.size()), total ? 1.0 - double(most) / total : 0.0};
}

bool waitUntil(const std::function<bool()> &condition, int limitMs, int stepMs = 250)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition())
            return true;
        if (clock.elapsed() > limitMs)
            return false;
        QTest::qWait(stepMs);
    }
}

QString run(const QString &program, const QStringList &arguments, int limitMs = 20'000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(5'000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class TestWindowsPackage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void welcomeScreenAppears();
    void registersWithTheMachineHardwareId();
    void pairsAndReachesHome();
    void liveChannelOpens();
    void selectOpensFullscreen();
    void closingTheWindowEndsWithZero();
    void restartWithoutServiceShowsHome();
    void restartWithoutMediaPlayerLibrary();

private:
    // Starts Zentavo.exe of the package folder (the real package unless told otherwise).
    void startPlayer(const QString &package);
    // Closes the window as a window manager's close button does.
    void closeWindow() const;
    // Closes the window and waits for the program: what went wrong, or nothing.
    QString closeAndWait();
    bool waitForWindow(int limitMs);
    // Opens the first live channel from the spotlight of the home screen.
    void openLiveChannel();
    [[nodiscard]] QImage grab() const;
    void save(const QImage &picture, const QString &name) const;
    void press(const QString &key) const;
    [[nodiscard]] QRect windowGeometry() const;
    void findWindow();
    [[nodiscard]] QString describe() const;

    QString m_package;
    QString m_screenshots;
    QTemporaryDir m_serviceData;
    QProcess m_service;
    RecordingRelay m_relay;
    QProcess m_player;
    QByteArray m_playerOutput;
    xcb_window_t m_window = 0;
    QRect m_normalGeometry;
    QElapsedTimer m_sincePlayerStart;
};

void TestWindowsPackage::initTestCase()
{
    m_package = qEnvironmentVariable("ZENTAVO_WINDOWS_PACKAGE");
    m_screenshots = qEnvironmentVariable("ZENTAVO_SCREENSHOTS");
    QVERIFY2(QFile::exists(m_package + u"/Zentavo.exe"_s), "ZENTAVO_WINDOWS_PACKAGE names the package folder");
    QVERIFY2(qEnvironmentVariableIsSet("WINEPREFIX"), "WINEPREFIX names a prepared wine prefix");
    QVERIFY(QDir().mkpath(m_screenshots));
    QVERIFY(m_serviceData.isValid());

    // The service on a port of its own; the relay where the player looks for it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_relay.target = probe.serverPort();
    probe.close();
    QVERIFY2(m_relay.listen(QHostAddress::LocalHost, kServicePort),
        "127.0.0.1:8787 is taken: run through scripts/windows/test, which gives the test a network of its own");
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start(QStringLiteral(ZENTAVO_SERVICE_BIN),
        {u"--listen"_s, u"127.0.0.1:%1"_s.arg(m_relay.target), u"--data"_s, m_serviceData.path(), u"--demo"_s,
            u"--public-url"_s, u"http://127.0.0.1:%1"_s.arg(kServicePort)});
    QByteArray output;
    QVERIFY2(waitUntil(
                 [&] {
                     output += m_service.readAll();
                     return output.contains("listening on") || m_service.state() == QProcess::NotRunning;
                 },
                 30'000),
        output.constData());
    QVERIFY2(m_service.state() == QProcess::Running, output.constData());
    // The demo streams are made once at start; the player should find them ready.
    QVERIFY2(waitUntil(
                 [&] {
                     const QString status = run(u"curl"_s,
                         {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s,
                             u"http://127.0.0.1:%1/demo/playlist.m3u"_s.arg(m_relay.target)});
                     return status == u"200"_s;
                 },
                 180'000, 1'000),
        "the demo streams were not ready in time");
    m_relay.requests.clear();
}

void TestWindowsPackage::cleanupTestCase()
{
    if (m_player.state() != QProcess::NotRunning) {
        m_player.kill();
        m_player.waitForFinished(10'000);
    }
    if (m_service.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_service.processId()), SIGTERM);
        if (!m_service.waitForFinished(10'000)) {
            m_service.kill();
            m_service.waitForFinished(10'000);
        }
    }
    QFile log(m_screenshots + u"/windows-player.log"_s);
    if (log.open(QIODevice::WriteOnly))
        log.write(m_playerOutput);
}

QImage TestWindowsPackage::grab() const
{
    return QGuiApplication::primaryScreen()->grabWindow(WId(m_window)).toImage();
}

void TestWindowsPackage::save(const QImage &picture, const QString &name) const
{
    picture.save(m_screenshots + u"/"_s + name + u".png"_s);
}

void TestWindowsPackage::press(const QString &key) const
{
    run(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"80"_s, key});
}

QRect TestWindowsPackage::windowGeometry() const
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, m_window), nullptr);
    if (!geometry)
        return {};
    const xcb_window_t root = geometry->root;
    const QSize size(geometry->width, geometry->height);
    free(geometry);
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, m_window, root, 0, 0), nullptr);
    if (!origin)
        return {};
    const QRect rect(QPoint(origin->dst_x, origin->dst_y), size);
    free(origin);
    return rect;
}

void TestWindowsPackage::findWindow()
{
    // wine's X window for the program's top-level window, once it is shown.
    const QString found = run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zentavo$"_s}, 5'000);
    m_window = found.isEmpty() ? 0 : xcb_window_t(found.split(u'\n').constLast().toULong());
}

QString TestWindowsPackage::describe() const
{
    return u"player output:\n"_s + QString::fromUtf8(m_playerOutput.right(4000));
}

void TestWindowsPackage::startPlayer(const QString &package)
{
    // A case that failed half-way leaves its program running; the next one starts afresh.
    if (m_player.state() != QProcess::NotRunning) {
        m_player.kill();
        m_player.waitForFinished(10'000);
    }
    m_window = 0;
    m_player.setProcessChannelMode(QProcess::MergedChannels);
    m_player.setWorkingDirectory(package);
    m_playerOutput += "--- " + package.toUtf8() + "\n";
    m_sincePlayerStart.start();
    m_player.start(u"wine"_s, {package + u"/Zentavo.exe"_s});
}

bool TestWindowsPackage::waitForWindow(int limitMs)
{
    return waitUntil(
        [&] {
            if (!m_window)
                findWindow();
            return m_window && varietyOf(grab()).colours >= 16;
        },
        limitMs);
}

void TestWindowsPackage::closeWindow() const
{
    // What a window manager sends when the user clicks the close button.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t close {};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = m_window;
    close.type = atom("WM_PROTOCOLS");
    close.data.data32[0] = atom("WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&close));
    xcb_flush(connection);
}

void TestWindowsPackage::welcomeScreenAppears()
{
    connect(&m_player, &QProcess::readyRead, this, [this] { m_playerOutput += m_player.readAll(); });
    startPlayer(m_package);
    QVERIFY(m_player.waitForStarted(10'000));

    QImage picture;
    QStringList codes;
    const bool shown = waitUntil(
        [&] {
            if (m_player.state() == QProcess::NotRunning)
                return true;
            if (!m_window)
                findWindow();
            if (!m_window)
                return false;
            picture = grab();
            const Variety variety = varietyOf(picture);
            codes = qrCodesIn(picture);
            return variety.colours >= 16 && variety.shareBesideBackground > 0.02 && !codes.isEmpty();
        },
        kWelcomeLimitMs + 2'000);
    const qint64 elapsed = m_sincePlayerStart.elapsed();
    if (!picture.isNull())
        save(picture, u"windows-welcome"_s);
    QVERIFY2(m_player.state() == QProcess::Running, qPrintable(describe()));
    QVERIFY2(shown && !codes.isEmpty(), qPrintable(u"no welcome screen with its QR code; "_s + describe()));
    qInfo("welcome screen after %lld ms, QR code: %s", elapsed, qPrintable(codes.join(u' ')));
    QVERIFY2(elapsed <= kWelcomeLimitMs, qPrintable(u"welcome screen after %1 ms"_s.arg(elapsed)));
    QVERIFY(codes.constFirst().contains(u"/dashboard/?device_id="_s));
    m_normalGeometry = windowGeometry();
}

void TestWindowsPackage::registersWithTheMachineHardwareId()
{
    QVERIFY(m_window);
    // The identifier the host derives from this installation's machine GUID.
    const QString query = run(u"wine"_s,
        {u"reg"_s, u"query"_s, u"HKLM\\Software\\Microsoft\\Cryptography"_s, u"/v"_s, u"MachineGuid"_s});
    const QRegularExpressionMatch guid
        = QRegularExpression(u"MachineGuid\\s+REG_SZ\\s+(\\S+)"_s).match(query);
    QVERIFY2(guid.hasMatch(), qPrintable(query));
    const QByteArray expected = QCryptographicHash::hash(
        QByteArray(ZENTAVO_HARDWARE_ID_PREFIX) + guid.captured(1).toLower().toLatin1(), QCryptographicHash::Sha256)
                                    .toHex();
    const QByteArray member = "\"hardware_id\":\"" + expected + '"';
    QVERIFY2(waitUntil([&] { return m_relay.requests.contains("/devices/register") && m_relay.requests.contains(member); },
                 20'000),
        qPrintable(u"no registration with hardware ID "_s + QString::fromLatin1(expected) + u"; "_s + describe()));
}

void TestWindowsPackage::pairsAndReachesHome()
{
    QVERIFY(m_window);
    QVERIFY2(waitUntil([&] { return m_relay.requests.contains("/devices/pair"); }, 30'000), qPrintable(describe()));
    // The demo service hands the paired device its playlist; the player then leaves the
    // welcome screen for the home screen by itself.
    QImage picture;
    const bool home = waitUntil(
        [&] {
            picture = grab();
            return m_relay.requests.contains("/playlists") && qrCodesIn(picture).isEmpty()
                && varietyOf(picture).colours >= 16;
        },
        60'000, 500);
    save(picture, u"windows-home"_s);
    QVERIFY2(home, qPrintable(describe()));
}

void TestWindowsPackage::openLiveChannel()
{
    // From the spotlight: Live TV. With one playlist it opens at once; with more, the playlists
    // screen comes first and Select takes the first. The live section then starts its first
    // channel in the preview.
    press(u"Right"_s);
    press(u"Return"_s);
    if (!waitUntil([&] { return m_relay.requests.contains("/demo/playlist.m3u"); }, 6'000))
        press(u"Return"_s);
    QTest::qWait(2'000);
}

void TestWindowsPackage::liveChannelOpens()
{
    QVERIFY(m_window);
    openLiveChannel();
    QVERIFY2(m_relay.requests.contains("/demo/playlist.m3u"), qPrintable(u"the playlist was not opened; "_s + describe()));
    // libmpv-2.dll with its ffmpeg, loaded from data\, asks for the channel's HLS stream.
    const bool streamAskedFor = waitUntil([&] { return m_relay.requests.contains("GET /live/"); }, 20'000);
    save(grab(), u"windows-live-channel"_s);
    QVERIFY2(streamAskedFor, qPrintable(u"no live stream was asked for; "_s + describe()));
    QVERIFY2(m_player.state() == QProcess::Running, qPrintable(describe()));
}

void TestWindowsPackage::selectOpensFullscreen()
{
    QVERIFY(m_window);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    press(u"Return"_s);
    QVERIFY2(waitUntil([&] { return windowGeometry() == screen; }, 10'000),
        qPrintable(u"window at %1,%2 %3x%4 instead of the whole screen"_s.arg(windowGeometry().x())
                .arg(windowGeometry().y())
                .arg(windowGeometry().width())
                .arg(windowGeometry().height())));
    QTest::qWait(1'000);
    save(grab(), u"windows-fullscreen"_s);

    // Back leaves fullscreen (the first press may only hide the controls) and the window gets its
    // frame and place back.
    const bool restored = waitUntil(
        [&] {
            if (windowGeometry() == m_normalGeometry)
                return true;
            press(u"Escape"_s);
            return false;
        },
        10'000, 1'500);
    save(grab(), u"windows-after-fullscreen"_s);
    QVERIFY2(restored,
        qPrintable(u"window at %1x%2 after leaving fullscreen"_s.arg(windowGeometry().width()).arg(windowGeometry().height())));
}

QString TestWindowsPackage::closeAndWait()
{
    closeWindow();
    if (m_player.waitForFinished(20'000)) {
        if (m_player.exitStatus() != QProcess::NormalExit || m_player.exitCode() != 0)
            return u"exit code %1; "_s.arg(m_player.exitCode()) + describe();
        return {};
    }
    // Tell a close that never arrived from an exit that hangs, and leave no program behind for
    // the next case.
    const bool windowShown = !run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Zentavo$"_s}, 5'000).isEmpty();
    save(grab(), u"windows-not-closed"_s);
    m_player.kill();
    m_player.waitForFinished(10'000);
    return (windowShown ? u"the window did not close; "_s : u"the window closed but the program did not end; "_s)
        + describe();
}

void TestWindowsPackage::closingTheWindowEndsWithZero()
{
    QVERIFY(m_window);
    const QString failure = closeAndWait();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestWindowsPackage::restartWithoutServiceShowsHome()
{
    // Paired before: the device token is in wine's credential store, so a new start goes to the
    // home screen, which says that the service cannot be reached instead of failing.
    m_relay.close();
    startPlayer(m_package);
    const bool shown = waitForWindow(kWelcomeLimitMs);
    QTest::qWait(3'000);
    const QImage picture = m_window ? grab() : QImage();
    if (!picture.isNull())
        save(picture, u"windows-no-service"_s);
    QVERIFY2(shown, qPrintable(describe()));
    QVERIFY2(qrCodesIn(picture).isEmpty(), "a paired device started on the welcome screen");
    QVERIFY2(m_player.state() == QProcess::Running, qPrintable(describe()));
    const QString failure = closeAndWait();
    QVERIFY(m_relay.listen(QHostAddress::LocalHost, kServicePort));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestWindowsPackage::restartWithoutMediaPlayerLibrary()
{
    // A package whose libmpv-2.dll is missing: the channel opens, the player says it cannot
    // play, and the program goes on (and still closes cleanly).
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    QVERIFY(run(u"cp"_s, {u"-a"_s, m_package + u"/."_s, copy.path()}, 60'000).isEmpty());
    QVERIFY(QFile::remove(copy.path() + u"/data/libmpv-2.dll"_s));
    m_relay.requests.clear();
    startPlayer(copy.path());
    QVERIFY2(waitForWindow(kWelcomeLimitMs), qPrintable(describe()));
    QTest::qWait(2'000);
    // The playlist comes from the disk cache now.
    openLiveChannel();
    QTest::qWait(4'000);
    save(grab(), u"windows-no-libmpv"_s);
    QVERIFY2(!m_relay.requests.contains("GET /live/"), "a stream was opened without the media player library");
    QVERIFY2(m_player.state() == QProcess::Running, qPrintable(describe()));
    const QString failure = closeAndWait();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_MAIN(TestWindowsPackage)
#include "tst_windowspackage.moc"
