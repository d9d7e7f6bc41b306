#include "channels/mediaplayer.h"
#include "channels/videooutput.h"
#include "testmedia.h"
#include "testsupport.h"

#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::runTask;

// The video output drawing real libmpv frames into a Qt Quick window under X (Xvfb in the test
// run): the picture stands the right way up and keeps changing, with each fit, and stays while
// nothing plays.
class TestVideoOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsThePictureUpright_data();
    void drawsThePictureUpright();
    void keepsTheLastPictureWhileNothingPlays();

private:
    QTemporaryDir m_dir;
    QString m_clip; // 10 s: its top half red, its bottom half blue and green by turns, a second each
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

} // namespace

void TestVideoOutput::initTestCase()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    MediaPlayer::initialize();
    m_clip = m_dir.filePath(u"halves.ts"_s);
    QVERIFY(testmedia::make(m_clip,
        {.seconds = 10,
            .videoFilter = u"drawbox=x=0:y=0:w=iw:h=ih/2:color=red:t=fill,"
                           "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=blue:t=fill:enable='lt(mod(t,2),1)',"
                           "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=lime:t=fill:enable='gte(mod(t,2),1)'"_s}));
    m_green = m_dir.filePath(u"green.ts"_s);
    QVERIFY(testmedia::make(m_green, {.seconds = 10, .videoFilter = u"drawbox=x=0:y=0:w=iw:h=ih:color=lime:t=fill"_s}));
}

void TestVideoOutput::drawsThePictureUpright_data()
{
    QTest::addColumn<VideoFit>("fit");
    QTest::addRow("contain") << VideoFit::Contain;
    QTest::addRow("cover") << VideoFit::Cover;
    QTest::addRow("fill") << VideoFit::Fill;
}

void TestVideoOutput::drawsThePictureUpright()
{
    QFETCH(VideoFit, fit);
    MediaPlayer player(MediaPlayer::Configuration {u"libmpv"_s, u"null"_s});
    QQuickWindow window;
    window.resize(320, 180);
    auto *output = new VideoOutput(window.contentItem());
    output->setSize(window.size());
    output->setFit(fit);
    output->setPlayer(&player);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(runTask(player.open({QUrl::fromLocalFile(m_clip).toString(), {}, std::nullopt})).succeeded());

    const QPoint top(window.width() / 2, window.height() / 8);
    const QPoint bottom(window.width() / 2, window.height() * 7 / 8);
    QTRY_VERIFY_WITH_TIMEOUT(colourOf(window.grabWindow().pixel(top)) != Colour::other, 15000);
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
