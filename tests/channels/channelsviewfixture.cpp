/*
 * Puts a complete channels screen on display for tests: two clips made with ffmpeg, generated
 * posters and playlists served from a local HTTP server, and the QML layout in a real window.
 * setUp() comes first, since the media, the server's handler and the shortened timings come from
 * it. A test then publishes a list with servePlaylist(), for example from liveEntries() or
 * movieEntries(), whose addresses lead back to that handler, and calls open() or show() with the
 * same path. View, layout and screen belong together and are replaced by the next show().
 */
#include "channelsviewfixture.h"

#include "testmedia.h"
#include "channels/playbackcontroller.h"
#include "core/navigator.h"
#include "tvtestview.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::TestHttpServer;

namespace {

// A poster with some colour and a title, so that a screenshot shows real tiles.
QByteArray posterPng(int seed, const QString &title)
{
    QImage image(200, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 200, 300);
    // The seed turns the hue, so neighbouring posters differ clearly: seed 1 runs from hue 47 to
    // 107, seed 8 from 376 % 360 = 16 to 76, and the same seed gives the same picture again.
    gradient.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 160, 200));
    gradient.setColorAt(1, QColor::fromHsv((seed * 47 + 60) % 360, 200, 70));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(12, 0, -12, -24), Qt::AlignBottom | Qt::AlignLeft | Qt::TextWordWrap, title);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

bool ChannelsViewFixture::setUp()
{
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    const QString clip = m_media.filePath(u"live.ts"_s);
    const QString movie = m_media.filePath(u"movie.mkv"_s);
    if (!testmedia::make(clip, {.seconds = 30, .width = 320, .height = 180}))
        return false;
    if (!testmedia::make(
            movie, {.seconds = 60, .width = 320, .height = 180, .twoAudioTracks = true, .subtitles = true}))
        return false;
    if (!server.listen())
        return false;
    // The handler outlives this method, so it holds copies of both file paths. For streams it
    // looks at the prefix alone: /s/1.ts and /s/2.ts are different addresses with the same
    // content.
    server.setHandler([clip, movie](const TestHttpServer::Request &request) -> TestHttpServer::Response {
        const QByteArray path = request.path();
        if (path.startsWith("/s/"))
            return {.bodyFile = clip};
        if (path.startsWith("/movie/"))
            return {.bodyFile = movie};
        if (path.startsWith("/poster/")) {
            // The prefix /poster/ is 8 characters long, so /poster/12.png leaves 12.png and then
            // 12 as the seed; text that is no number gives 0.
            const int seed = path.mid(8).split('.').first().toInt();
            return {.headers = {{"Content-Type", "image/png"}}, .body = posterPng(seed, u"Movie %1"_s.arg(seed))};
        }
        return {.status = 404, .body = "not here"};
    });
    // show() passes these to the screen it creates, and this method overwrites them, so a test
    // that needs another value sets it after setUp() and before show() or open().
    timings.channelSearch = 40ms;
    timings.categorySelect = 100ms;
    timings.channelZap = 150ms;
    timings.openTimeout = 5s;
    timings.startTimeout = 5s;
    timings.idlePoll = 200ms;
    timings.errorGrace = 1s;
    timings.confirmation = 500ms;
    timings.resumeSave = 500ms;
    timings.retryUnit = 200ms;
    timings.controlsHide = 1500ms;
    timings.channelStep = 150ms;
    timings.numberEntry = 400ms;
    return true;
}

void ChannelsViewFixture::servePlaylist(const QByteArray &path, const QByteArray &entries, const QByteArray &header)
{
    server.setResponse(path, {.body = "#EXTM3U" + (header.isEmpty() ? QByteArray() : ' ' + header) + '\n' + entries});
}

QByteArray ChannelsViewFixture::xmltvGuide(const QList<Programme> &programmes)
{
    // The offset is written as a constant, so the time has to be converted first: 14:30 in a zone
    // two hours ahead of UTC becomes 123000 +0000.
    const auto time = [](const QDateTime &at) { return at.toUTC().toString(u"yyyyMMddHHmmss"_s).toUtf8() + " +0000"; };
    QByteArray channels;
    QByteArray listings;
    QSet<QString> ids; // a guide of thousands of channels stays quick to write
    for (const Programme &programme : programmes) {
        if (!ids.contains(programme.channelId)) {
            ids.insert(programme.channelId);
            channels += "  <channel id=\"" + programme.channelId.toUtf8() + "\"><display-name>"
                + programme.channelId.toUtf8() + "</display-name></channel>\n";
        }
        listings += "  <programme start=\"" + time(programme.start) + "\" stop=\"" + time(programme.stop)
            + "\" channel=\"" + programme.channelId.toUtf8() + "\"><title>" + programme.title.toHtmlEscaped().toUtf8()
            + "</title>"
            + (programme.description.isEmpty() ? QByteArray()
                                               : "<desc>" + programme.description.toHtmlEscaped().toUtf8() + "</desc>")
            + "</programme>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" + channels + listings + "</tv>\n";
}

QByteArray ChannelsViewFixture::entries(const QStringList &groups, int count, const EntryLine &line) const
{
    QByteArray text;
    int number = 0;
    // i starts again in each group while number runs on, which keeps addresses and ids unique:
    // groups A and B with count 2 give (A, 1, 1), (A, 2, 2), (B, 1, 3), (B, 2, 4).
    for (const QString &group : groups)
        for (int i = 1; i <= count; ++i)
            text += line(group, i, ++number).toUtf8();
    return text;
}

QByteArray ChannelsViewFixture::liveEntries(const QStringList &groups, int count) const
{
    return entries(groups, count, [this](const QString &group, int i, int number) {
        // Every other channel has a logo; the rest show the fallback icon.
        const QString logo = number % 2 ? server.url(u"/poster/%1.png"_s.arg(number)).toString() : QString();
        // The chained arg() calls fill the lowest marks first, and the last call takes %4 and %5
        // together. With groups News and Sport and count 2, the third entry is ch3, named Sport 1,
        // with stream /s/3.ts and logo /poster/3.png.
        return u"#EXTINF:-1 tvg-id=\"ch%1\" tvg-logo=\"%5\" group-title=\"%2\",%2 %3\n%4\n"_s.arg(number)
            .arg(group)
            .arg(i)
            .arg(server.url(u"/s/%1.ts"_s.arg(number)).toString(), logo);
    });
}

QByteArray ChannelsViewFixture::movieEntries(const QStringList &groups, int count) const
{
    return entries(groups, count, [this](const QString &group, int i, int number) {
        // Stream and poster share the running number, not i. The picture is titled with that
        // number too, so in a second group after two films, the entry ending in Movie 1 shows a
        // poster reading Movie 3.
        return u"#EXTINF:-1 tvg-logo=\"%4\" group-title=\"%1\",%1 Movie %2\n%3\n"_s.arg(group).arg(i).arg(
            server.url(u"/movie/%1.mkv"_s.arg(number)).toString(),
            server.url(u"/poster/%1.png"_s.arg(number)).toString());
    });
}

QList<ChannelsViewFixture::Programme> ChannelsViewFixture::programmesAround(
    const QDateTime &now, const QStringList &channelIds)
{
    static const QStringList titles {u"Morning Headlines"_s, u"Champions League Live"_s, u"The Great Outdoors"_s,
        u"Cartoon Hour"_s, u"World Business Report"_s, u"Top 40 Countdown"_s, u"Wildlife of the Andes"_s};
    QList<Programme> programmes;
    for (qsizetype i = 0; i < channelIds.size(); ++i) {
        // The programme began 5 to 54 minutes ago, since i * 13 % 50 lies between 0 and 49:
        // channel 0 gives 5 minutes, channel 1 gives 18, channel 4 gives 7. It lasts an hour, so
        // at least 6 minutes of it remain at now.
        const QDateTime start = now.addSecs(-60 * (5 + i * 13 % 50));
        const QDateTime stop = start.addSecs(3600);
        programmes.append({channelIds[i], start, stop, titles[i % titles.size()]});
        programmes.append({channelIds[i], stop, stop.addSecs(1800), titles[(i + 3) % titles.size()]});
    }
    return programmes;
}

ChannelsScreen *ChannelsViewFixture::open(
    PlaylistContentType type, const QByteArray &path, int width, int height, const MediaPlayer::Configuration &player)
{
    ChannelsScreen *screen = show(type, path, width, height, player);
    if (screen)
        screen->start();
    return screen;
}

ChannelsScreen *ChannelsViewFixture::show(
    PlaylistContentType type, const QByteArray &path, int width, int height, const MediaPlayer::Configuration &player)
{
    close();
    m_screen = std::make_unique<ChannelsScreen>(timings, player);
    m_screen->setPlaylistName(u"Test playlist"_s);
    m_screen->setPlaylistUrl(server.url(QString::fromUtf8(path)).toString());
    m_screen->setContentType(type);

    // The application's shell: the channels screen is a route above an empty first one, as
    // the playlists screen opens it, so that it can push the fullscreen player and be left with Back.
    m_view = tvtest::makeView(width, height);
    auto *home = new QQmlComponent(m_view->engine(), m_view.get());
    home->setData("import QtQuick\nItem {}", QUrl(u"qrc:/hometest.qml"_s));
    auto *shell = new QQmlComponent(m_view->engine(), m_view.get());
    shell->setData("import Zentavo.Core\nZentavoApp {}", QUrl(u"qrc:/shelltest.qml"_s));
    QObject *root = shell->createWithInitialProperties({{u"homeRoute"_s, QVariant::fromValue(home)}});
    if (!root) {
        qWarning().noquote() << shell->errorString();
        return nullptr;
    }
    m_view->setContent(QUrl(), shell, root);
    auto *layout = new QQmlComponent(m_view->engine(), m_view.get());
    layout->setData("import Zentavo.Channels\nChannelsLayout {}", QUrl(u"qrc:/channelstest.qml"_s));
    // The unique_ptr stays the sole owner. If the QML engine took the screen over, its garbage
    // collector could delete it and close() would then delete it again.
    QJSEngine::setObjectOwnership(m_screen.get(), QJSEngine::CppOwnership);
    // Without the slide, so that the screen is in place at once.
    m_layout = Navigator::instance()->push(layout, {{u"screen"_s, QVariant::fromValue(m_screen.get())}}, false);
    if (!m_layout) {
        qWarning().noquote() << layout->errorString();
        return nullptr;
    }
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get()))
        return nullptr;
    m_view->requestActivate();
    return m_screen.get();
}

void ChannelsViewFixture::close()
{
    // The view goes first, because its QML still refers to the screen. The layout belonged to that
    // view, so its pointer is cleared as well; with nothing open the method has no effect.
    m_view.reset();
    m_layout = nullptr;
    m_screen.reset();
}

FullscreenChannelPlayer *ChannelsViewFixture::waitForFullscreen() const
{
    const auto current = [] {
        QQuickItem *route = Navigator::instance()->currentRoute();
        return route ? route->findChild<FullscreenChannelPlayer *>() : nullptr;
    };
    // Open once its screen has taken the focus, after its first frame.
    const auto focused = [&current] {
        FullscreenChannelPlayer *player = current();
        auto *node = player ? qobject_cast<QQuickItem *>(player->parent()) : nullptr; // the player's view
        return node && node->hasActiveFocus();
    };
    return QTest::qWaitFor(focused, 5000) ? current() : nullptr;
}

bool ChannelsViewFixture::leaveFullscreen()
{
    // The keys go to whatever has the focus, so the player must hold it first; pressed too early,
    // Escape would reach the channels screen.
    FullscreenChannelPlayer *player = waitForFullscreen();
    if (!player)
        return false;
    // With the controls showing, the first Escape hides them and the second leaves; without them a
    // single Escape leaves. The state has to be read before any key is sent.
    if (player->controlsVisible())
        tvtest::tap(m_view.get(), Qt::Key_Escape);
    tvtest::tap(m_view.get(), Qt::Key_Escape);
    return QTest::qWaitFor([this] { return !m_screen->playback()->fullscreenOpen(); }, 5000);
}

bool ChannelsViewFixture::saveScreenshot(const QString &name) const
{
    return tvtest::saveScreenshot(m_view.get(), name);
}

QQuickItem *ChannelsViewFixture::rememberedPoster() const
{
    QQuickItem *grid = m_layout ? tvtest::find(m_layout, u"VOD grid"_s) : nullptr;
    // Read by property name, as the grid is known here only as an item. No layout, no grid or no
    // current item all end in null.
    return grid ? grid->property("currentItem").value<QQuickItem *>() : nullptr;
}

bool ChannelsViewFixture::waitForPosterFocus() const
{
    return QTest::qWaitFor(
        [this] {
            QQuickItem *poster = rememberedPoster();
            return poster && poster->hasActiveFocus();
        },
        10000);
}

int ChannelsViewFixture::requestsFor(const QByteArray &path) const
{
    return int(std::ranges::count_if(server.requests(), [&path](const auto &r) { return r.path() == path; }));
}
