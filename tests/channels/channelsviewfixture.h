#pragma once

#include "channels/channelsscreen.h"
#include "fullscreen/fullscreenchannelplayer.h"
#include "testhttpserver.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A channels screen on real QML for tests: its playlist and streams served from 127.0.0.1,
// its player on libmpv, its delays injected, its layout in a window of the given size.
class ChannelsViewFixture {
public:
    // Makes the media once per test program (ffmpeg) and starts the server.
    bool setUp();

    // A playlist of the given entries, served at path; each line pair is "#EXTINF..." + URL.
    // header: attributes of its #EXTM3U line (such as its guide's URL).
    void servePlaylist(const QByteArray &path, const QByteArray &entries, const QByteArray &header = {});

    // One programme of a guide, in UTC.
    struct Programme {
        QString channelId;
        QDateTime start;
        QDateTime stop;
        QString title;
        QString description = {};
    };
    // An XMLTV guide of these programmes.
    [[nodiscard]] static QByteArray xmltvGuide(const QList<Programme> &programmes);
    // For pictures: on each of these channels, a programme on air that started a few minutes
    // before now, and the next one.
    [[nodiscard]] static QList<Programme> programmesAround(const QDateTime &now, const QStringList &channelIds);
    // Entries of a live list: `count` channels per group, named "<group> <n>", each its own
    // stream URL (all the same 30 s clip).
    [[nodiscard]] QByteArray liveEntries(const QStringList &groups, int count) const;
    // Movie entries: "<group> Movie <n>", each with a poster.
    [[nodiscard]] QByteArray movieEntries(const QStringList &groups, int count) const;

    // Creates the screen for the playlist at path, shows its layout and starts it.
    ChannelsScreen *open(PlaylistContentType type, const QByteArray &path, int width = 1280, int height = 720,
        const MediaPlayer::Configuration &player = {QStringLiteral("null"), QStringLiteral("null")});
    // The same without starting it: the test calls start() when it is ready.
    ChannelsScreen *show(PlaylistContentType type, const QByteArray &path, int width = 1280, int height = 720,
        const MediaPlayer::Configuration &player = {QStringLiteral("null"), QStringLiteral("null")});
    // Closes the window and disposes the screen.
    void close();

    // The fullscreen player the screen has pushed, once it has the focus (waits a while), or null.
    [[nodiscard]] FullscreenChannelPlayer *waitForFullscreen() const;
    // Leaves the fullscreen player with Back (hiding its overlay first) and waits until the
    // channels screen has it back.
    bool leaveFullscreen();

    // Saves the window as <name>.png in the test folder's "screenshots", for people to look at;
    // answers whether the file was written.
    bool saveScreenshot(const QString &name) const;

    [[nodiscard]] QQuickView *view() const { return m_view.get(); }
    [[nodiscard]] QQuickItem *layout() const { return m_layout; }
    [[nodiscard]] ChannelsScreen *screen() const { return m_screen.get(); }
    [[nodiscard]] int requestsFor(const QByteArray &path) const;
    // The poster tile the grid remembers (the last one with the focus, or the first), or null.
    [[nodiscard]] QQuickItem *rememberedPoster() const;
    // Waits (a while) until that tile has the focus, as the first one takes it when the grid
    // opens.
    [[nodiscard]] bool waitForPosterFocus() const;
    [[nodiscard]] QUrl url(const QString &path) const { return server.url(path); }

    ChannelTimings timings;
    testsupport::TestHttpServer server;

private:
    // One M3U entry per (group, its i-th entry, the running number).
    using EntryLine = std::function<QString(const QString &group, int i, int number)>;
    [[nodiscard]] QByteArray entries(const QStringList &groups, int count, const EntryLine &line) const;

    QTemporaryDir m_media;
    std::unique_ptr<QQuickView> m_view;
    QQuickItem *m_layout = nullptr;
    std::unique_ptr<ChannelsScreen> m_screen;
};
