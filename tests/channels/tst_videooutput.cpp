#include "channels/mediaplayer.h"
#include "channels/videooutput.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;

// The video output drawing real libmpv frames into a Qt Quick window under X (Xvfb in the test
// run): the picture stands the right way up, keeps changing, lands where each fit puts it, and
// stays while nothing plays.
class TestVideoOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsThePictureUpright_data();
    void drawsThePictureUpright();
    void keepsTheLastPictureWhileNothingPlays();

private:
    QTemporaryDir m_dir;
    // 10 s of 160x120 (4:3): its top half red, its bottom half blue and green by turns, a second
    // each, and a white box of half its width and height in its middle.
    QString m_clip;
    QString m_green; // 10 s, green all over
};

namespace {

enum class Colour { red, green, blue, other };

Colour colourOf(QRgb pixel)
{
    const auto pure = [](int main, int a, int b) { return main > 200 && a < 60 && b < 60; };
    if (pure(qRed(pixel), qGreen(pixel), qBlue(pixel)))
        return Colour::red;
    if (pure(qGreen(pixel), qRed(pixel), qBlue(pixel)))
        return Colour::green;
    if (pure(qBlue(pixel), qRed(pixel), qGreen(pixel)))
        return Colour::blue;
    return Colour::other;
}

constexpr QSize kClipSize(160, 120);

// Where a fit puts the whole picture in a window of this size (it may reach past the window's
// edges): contain scales it to fit inside, cover to cover the window, both centred; fill
// stretches it to the window.
QRectF pictureRect(VideoFit fit, QSizeF window)
{
    if (fit == VideoFit::Fill)
        return QRectF(QPointF(0, 0), window);
    const qreal sx = window.width() / kClipSize.width();
    const qreal sy = window.height() / kClipSize.height();
    const qreal scale = fit == VideoFit::Cover ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size = QSizeF(kClipSize) * scale;
    return QRectF(QPointF((window.width() - size.width()) / 2, (window.height() - size.height()) / 2), size);
}

// The length of the run of pixels through the image's centre that satisfy `inside`, across
// (Qt::Horizontal) or down (Qt::Vertical).
template<typename Inside>
int runThroughCentre(const QImage &image, Qt::Orientation orientation, Inside inside)
{
    const QPoint centre(image.width() / 2, image.height() / 2);
    const QPoint step = orientation == Qt::Horizontal ? QPoint(1, 0) : QPoint(0, 1);
    int length = 0;
    for (const QPoint direction : {step, -step}) {
        for (QPoint p = centre; image.rect().contains(p) && inside(image.pixel(p)); p += direction)
            ++length;
    }
    return inside(image.pixel(centre)) ? length - 1 : 0;
}

// What a fit drew, measured along the window's middle row and column: how much of the window
// the picture covers (the rest is black bars) and how large its middle box came out.
struct Drawn {
    QSize picture;
    QSize box;
};

Drawn measure(const QImage &image)
{
    const auto lit = [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) > 60; };
    const auto white = [](QRgb p) { return std::min({qRed(p), qGreen(p), qBlue(p)}) > 160; };
    return {QSize(runThroughCentre(image, Qt::Horizontal, lit), runThroughCentre(image, Qt::Vertical, lit)),
        QSize(runThroughCentre(image, Qt::Horizontal, white), runThroughCentre(image, Qt::Vertical, white))};
}

// What a fit should draw: the picture inside the window, and the box at half the picture's size.
Drawn expected(VideoFit fit, QSize window)
{
    const QRectF picture = pictureRect(fit, QSizeF(window));
    const QRectF shown = picture.intersected(QRectF(QPointF(0, 0), QSizeF(window)));
    return {shown.size().toSize(), (picture.size() / 2).toSize()};
}

// Scaling blurs the picture's edges over a few pixels; the fits differ by tens.
bool near(const Drawn &a, const Drawn &b)
{
    constexpr int kSlack = 6;
    const auto close = [](QSize x, QSize y) {
        return std::abs(x.width() - y.width()) <= kSlack && std::abs(x.height() - y.height()) <= kSlack;
    };
    return close(a.picture, b.picture) && close(a.box, b.box);
}

QString describe(const Drawn &drawn)
{
    return QStringLiteral("picture %1x%2, box %3x%4")
        .arg(drawn.picture.width())
        .arg(drawn.picture.height())
        .arg(drawn.box.width())
        .arg(drawn.box.height());
}

} // namespace

void TestVideoOutput::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    MediaPlayer::initialize();
    m_clip = m_dir.filePath(u"halves.ts"_s);
    QVERIFY(testmedia::make(m_clip,
        {.seconds = 10,
            .width = kClipSize.width(),
            .height = kClipSize.height(),
            .videoFilter = u"drawbox=x=0:y=0:w=iw:h=ih/2:color=red:t=fill,"
                           "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=blue:t=fill:enable='lt(mod(t,2),1)',"
                           "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=lime:t=fill:enable='gte(mod(t,2),1)',"
                           "drawbox=x=iw/4:y=ih/4:w=iw/2:h=ih/2:color=white:t=fill"_s}));
    m_green = m_dir.filePath(u"green.ts"_s);
    QVERIFY(testmedia::make(m_green, {.seconds = 10, .videoFilter = u"drawbox=x=0:y=0:w=iw:h=ih:color=lime:t=fill"_s}));
}

void TestVideoOutput::drawsThePictureUpright_data()
{
    // Windows wider and narrower than the picture: contain leaves bars at the sides or above
    // and below, cover crops the other way, fill stretches; every fit draws something the others
    // do not.
    QTest::addColumn<VideoFit>("fit");
    QTest::addColumn<QSize>("windowSize");
    for (const QSize size : {QSize(320, 180), QSize(180, 240)}) {
        const char *shape = size.width() > size.height() ? "wide" : "narrow";
        QTest::addRow("contain, %s", shape) << VideoFit::Contain << size;
        QTest::addRow("cover, %s", shape) << VideoFit::Cover << size;
        QTest::addRow("fill, %s", shape) << VideoFit::Fill << size;
    }
}

void TestVideoOutput::drawsThePictureUpright()
{
    QFETCH(VideoFit, fit);
    QFETCH(QSize, windowSize);
    MediaPlayer player(MediaPlayer::Configuration {u"libmpv"_s, u"null"_s});
    QQuickWindow window;
    window.resize(windowSize);
    auto *output = new VideoOutput(window.contentItem());
    output->setSize(window.size());
    output->setFit(fit);
    output->setPlayer(&player);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), windowSize);
    QVERIFY(runTask(player.open({QUrl::fromLocalFile(m_clip).toString(), {}, std::nullopt})).succeeded());

    // Points in the middle of the picture, between its box and its top and bottom edges, where
    // even cover's cropped picture shows them.
    const QRectF picture = pictureRect(fit, QSizeF(windowSize));
    const QPoint top = QPointF(picture.center().x(), picture.top() + picture.height() * 0.15).toPoint();
    const QPoint bottom = QPointF(picture.center().x(), picture.top() + picture.height() * 0.85).toPoint();
    QTRY_VERIFY_WITH_TIMEOUT(colourOf(window.grabWindow().pixel(top)) != Colour::other, 15000);

    // The picture covers what the fit says, no more and no less.
    const Drawn want = expected(fit, windowSize);
    QTRY_VERIFY2_WITH_TIMEOUT(near(measure(window.grabWindow()), want),
        qPrintable(u"drew %1, expected %2"_s.arg(describe(measure(window.grabWindow())), describe(want))), 5000);

    const QImage first = window.grabWindow();
    QCOMPARE(colourOf(first.pixel(top)), Colour::red);
    const Colour below = colourOf(first.pixel(bottom));
    QVERIFY(below == Colour::blue || below == Colour::green);

    // Frames reach the window on their own as the picture changes.
    QTRY_COMPARE_WITH_TIMEOUT(
        colourOf(window.grabWindow().pixel(bottom)), below == Colour::blue ? Colour::green : Colour::blue, 10000);
    QCOMPARE(colourOf(window.grabWindow().pixel(top)), Colour::red);
    output->setPlayer(nullptr);
}

void TestVideoOutput::keepsTheLastPictureWhileNothingPlays()
{
    MediaPlayer player(MediaPlayer::Configuration {u"libmpv"_s, u"null"_s});
    QQuickWindow window;
    window.resize(320, 180);
    auto *output = new VideoOutput(window.contentItem());
    output->setSize(window.size());
    output->setPlayer(&player);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint top(window.width() / 2, window.height() / 8);
    const auto colourAtTop = [&] { return colourOf(window.grabWindow().pixel(top)); };
    QVERIFY(runTask(player.open({QUrl::fromLocalFile(m_clip).toString(), {}, std::nullopt})).succeeded());
    QTRY_COMPARE_WITH_TIMEOUT(colourAtTop(), Colour::red, 15000);

    // A live channel being reconnected: its stream stops, an attempt fails, and the last picture
    // stays on screen meanwhile instead of black.
    QVERIFY(runTask(player.stop()).succeeded());
    QTest::qWait(300);
    QCOMPARE(colourAtTop(), Colour::red);
    QVERIFY(runTask(player.open({m_dir.filePath(u"missing.ts"_s), {}, std::nullopt})).succeeded());
    QTRY_VERIFY_WITH_TIMEOUT(!player.loaded(), 5000);
    QTest::qWait(300);
    QCOMPARE(colourAtTop(), Colour::red);
    // The stream back: its picture replaces the old one.
    QVERIFY(runTask(player.open({QUrl::fromLocalFile(m_green).toString(), {}, std::nullopt})).succeeded());
    QTRY_COMPARE_WITH_TIMEOUT(colourAtTop(), Colour::green, 15000);
    output->setPlayer(nullptr);
}

QTEST_MAIN(TestVideoOutput)
#include "tst_videooutput.moc"
