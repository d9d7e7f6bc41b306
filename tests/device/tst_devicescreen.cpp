#include "testsupport.h"
#include "tvtestview.h"

#include "device/dashboardqrcode.h"
#include "device/serviceaddress.h"
#include "library/preferencesstore.h"
#include "library/storekeys.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <zbar.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;
using tvtest::find;

namespace {

// Every QR symbol that zbar finds in image, as text: what a phone's camera would read.
QStringList decodeQr(const QImage &image)
{
    using namespace zbar; // its C interface, as C++ sees it
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray packed;
    packed.reserve(gray.width() * gray.height());
    for (int y = 0; y < gray.height(); ++y)
        packed.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());

    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t *frame = zbar_image_create();
    zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(frame, unsigned(gray.width()), unsigned(gray.height()));
    zbar_image_set_data(frame, packed.constData(), unsigned(packed.size()), nullptr);
    zbar_scan_image(scanner, frame);
    QStringList found;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(frame); symbol; symbol = zbar_symbol_next(symbol))
        found << QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
    zbar_image_destroy(frame);
    zbar_image_scanner_destroy(scanner);
    return found;
}

} // namespace

// The parts of the device screens on real QML, driven with a remote's keys: the dashboard's QR
// code (decoded from the drawn window, as a phone would read it) and the startup switch.
class TestDeviceScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void dashboardAddress_data();
    void dashboardAddress();
    void qrSymbolIsTheSmallestAtLevelL_data();
    void qrSymbolIsTheSmallestAtLevelL();
    void qrCodeReadsAsTheAddress_data();
    void qrCodeReadsAsTheAddress();

    void startupTileShowsTheStoredValue_data();
    void startupTileShowsTheStoredValue();
    void startupTileSwitchesWithTheRemote();

private:
    // Shows qml (with the device and ui modules imported) and answers its root item.
    QQuickItem *show(const QByteArray &qml, int width = 800, int height = 600);
    static PreferencesStore *preferences();

    std::unique_ptr<QQuickView> m_view;
};

void TestDeviceScreen::initTestCase()
{
    // Never the real home folder: with-keyring.sh gives the program a temporary one.
    QVERIFY(qgetenv("HOME").startsWith(QDir::tempPath().toUtf8()));
    QCoreApplication::setApplicationName(u"Zentavo"_s);
}

void TestDeviceScreen::cleanup()
{
    m_view.reset();
}

QQuickItem *TestDeviceScreen::show(const QByteArray &qml, int width, int height)
{
    m_view = tvtest::makeView(width, height);
    return tvtest::show(m_view.get(), "import QtQuick\nimport Zentavo.Device\nimport Zentavo.Ui\n" + qml);
}

PreferencesStore *TestDeviceScreen::preferences()
{
    return *runTask(PreferencesStore::instance(), 10s).value;
}

void TestDeviceScreen::dashboardAddress_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("query");
    QTest::addRow("plain") << u"ZX7Q-41D2"_s << u"ZX7Q-41D2"_s;
    QTest::addRow("space and ampersand") << u"living room&tv"_s << u"living+room%26tv"_s;
    QTest::addRow("a would-be second parameter") << u"a=1&device_id=b"_s << u"a%3D1%26device_id%3Db"_s;
    QTest::addRow("plus, percent, hash, slash") << u"1+1%#/"_s << u"1%2B1%25%23%2F"_s;
    QTest::addRow("unreserved kept") << u"a-b.c_d~e"_s << u"a-b.c_d~e"_s;
    QTest::addRow("beyond ASCII") << u"Wohnzimmer-Ä"_s << u"Wohnzimmer-%C3%84"_s;
}

void TestDeviceScreen::dashboardAddress()
{
    QFETCH(QString, deviceId);
    QFETCH(QString, query);
    const QString address = serviceaddress::dashboardAddress(deviceId);
    QCOMPARE(address, serviceaddress::baseUrl() + u"/dashboard/?device_id="_s + query);
    // What the dashboard reads back is the device ID, whole.
    const QUrl url(address);
    QCOMPARE(url.path(), u"/dashboard/"_s);
    QCOMPARE(url.query(QUrl::FullyEncoded).count(u'&'), 0);
    QCOMPARE(QUrl::fromPercentEncoding(url.query(QUrl::FullyEncoded).mid(10).replace(u'+', u' ').toUtf8()), deviceId);
}

void TestDeviceScreen::qrSymbolIsTheSmallestAtLevelL_data()
{
    // Byte-mode capacities at level L: version 1 holds 17 bytes, 2 holds 32, 3 holds 53, 4 holds 78.
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("modules");
    QTest::addRow("10 bytes, version 1 (M would fit too)") << 10 << 21;
    QTest::addRow("17 bytes, version 1") << 17 << 21;
    QTest::addRow("18 bytes, version 2") << 18 << 25;
    QTest::addRow("32 bytes, version 2") << 32 << 25;
    QTest::addRow("33 bytes, version 3") << 33 << 29;
    QTest::addRow("78 bytes, version 4") << 78 << 33;
    QTest::addRow("79 bytes, version 5") << 79 << 37;
}

void TestDeviceScreen::qrSymbolIsTheSmallestAtLevelL()
{
    QFETCH(int, length);
    QFETCH(int, modules);
    const QString text = u"http://x/dashboard/?device_id="_s.left(length).leftJustified(length, u'z');
    const QImage symbol = DashboardQrCode::symbol(text);
    QCOMPARE(symbol.width(), modules);
    QCOMPARE(symbol.height(), modules);
    // The two format modules beside the top-left finder that carry the level read dark, dark
    // for L only (M: dark, light; Q: light, dark; H: light, light).
    const auto dark = [&symbol](int x, int y) { return qGray(symbol.pixel(x, y)) < 128; };
    QVERIFY(dark(0, 8));
    QVERIFY(dark(1, 8));
    // And it reads back: four pixels a module, in a white quiet zone of four modules.
    QImage printed((modules + 8) * 4, (modules + 8) * 4, QImage::Format_Grayscale8);
    printed.fill(Qt::white);
    QPainter(&printed).drawImage(16, 16, symbol.scaled(symbol.size() * 4));
    QCOMPARE(decodeQr(printed), QStringList {text});
}

void TestDeviceScreen::qrCodeReadsAsTheAddress_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<int>("size");
    QTest::addRow("in the card") << u"ZX7Q-41D2"_s << 112;
    QTest::addRow("on the playlists screen") << u"ZX7Q-41D2"_s << 132;
    QTest::addRow("space and ampersand") << u"living room&tv"_s << 112;
    QTest::addRow("a long ID") << QString(u'7').repeated(64) << 112;
}

void TestDeviceScreen::qrCodeReadsAsTheAddress()
{
    QFETCH(QString, deviceId);
    QFETCH(int, size);
    QQuickItem *root = show(R"(
        Rectangle {
            color: "#11151F"
            DashboardQrCode { objectName: "qr"; x: 40; y: 30 }
        })");
    QVERIFY(root);
    QQuickItem *qr = find(root, u"qr"_s);
    qr->setProperty("deviceId", deviceId);
    qr->setProperty("size", size);
    QCOMPARE(qr->width(), qreal(size));
    QCOMPARE(qr->height(), qreal(size));
    const QString address = serviceaddress::dashboardAddress(deviceId);
    QCOMPARE(qr->property("address").toString(), address);

    const QImage window = m_view->grabWindow();
    QCOMPARE(decodeQr(window), QStringList {address});
    // The white square with its margin: a dark screen outside, white along the inner edge of
    // the margin, rounded corners.
    const QImage code = window.copy(40, 30, size, size);
    for (int along = 14; along < size - 14; ++along) {
        for (const QPoint &p : {QPoint(along, 3), QPoint(3, along), QPoint(along, size - 4), QPoint(size - 4, along)})
            QCOMPARE(code.pixelColor(p), QColor(Qt::white));
    }
    QVERIFY(qGray(code.pixel(0, 0)) < 64);
    QVERIFY(qGray(window.pixel(38, 30 + size / 2)) < 64);
}

void TestDeviceScreen::startupTileShowsTheStoredValue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("shown");
    QTest::addRow("never set") << QVariant() << false;
    QTest::addRow("on") << QVariant(true) << true;
    QTest::addRow("off") << QVariant(false) << false;
}

void TestDeviceScreen::startupTileShowsTheStoredValue()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, shown);
    PreferencesStore *store = preferences();
    if (stored.isValid())
        QVERIFY(runTask(store->setBool(storekeys::openLastActivity, stored.toBool()), 10s).succeeded());
    else
        QVERIFY(runTask(store->remove(storekeys::openLastActivity), 10s).succeeded());
    QQuickItem *root = show("StartupPreferenceTile { objectName: \"tile\" }");
    QVERIFY(root);
    QTRY_COMPARE(find(root, u"startupSwitch"_s)->property("checked").toBool(), shown);
}

void TestDeviceScreen::startupTileSwitchesWithTheRemote()
{
    PreferencesStore *store = preferences();
    QVERIFY(runTask(store->remove(storekeys::openLastActivity), 10s).succeeded());
    QQuickItem *root = show(R"(
        Column {
            TvButton { objectName: "above"; label: "Above"; autofocus: true }
            StartupPreferenceTile { objectName: "tile" }
        })");
    QVERIFY(root);
    QQuickItem *tile = find(root, u"tile"_s);
    QQuickItem *toggle = find(root, u"startupSwitch"_s);
    tile->forceActiveFocus();
    QVERIFY(find(tile, u"focusBorder"_s)->isVisible());

    // What the next start of the player reads.
    const auto onDisk = [store]() -> std::optional<bool> {
        PreferencesStore file(store->filePath());
        return runTask(file.load(), 10s).succeeded() ? file.getBool(storekeys::openLastActivity) : std::nullopt;
    };

    // Each activation key flips it, on screen at once, in the file right after.
    const std::pair<int, bool> steps[] {{Qt::Key_Return, true}, {Qt::Key_Select, false}, {Qt::Key_Space, true}};
    for (const auto &[key, on] : steps) {
        tvtest::tap(m_view.get(), key);
        QCOMPARE(toggle->property("checked").toBool(), on);
        QTRY_COMPARE(onDisk(), std::optional(on));
    }
    // A held key does not flip it again and again.
    tvtest::press(m_view.get(), Qt::Key_Return, /*autoRepeat*/ true);
    QCOMPARE(toggle->property("checked").toBool(), true);
    // A click does.
    QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, tile->mapToScene(QPointF(20, 20)).toPoint());
    QCOMPARE(toggle->property("checked").toBool(), false);
    QTRY_COMPARE(onDisk(), std::optional(false));
}

QTEST_MAIN(TestDeviceScreen)
#include "tst_devicescreen.moc"
