#pragma once

#include "testhttpserver.h"

#include "routing/sectionrouting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <memory>

// The screens of the navigation (home, playlists, channels) on real QML, as the application
// shows them: the application's root with its navigator, and the home screen as the first route.
// One server on 127.0.0.1 is the Zentavo service and serves the playlists and their streams.
class NavigationFixture {
public:
    // Makes a short stream with ffmpeg, starts the server and aims the screens' service client at
    // it; the device holds a token.
    bool setUp();

    // The service's answer to a playlists request.
    void servePlaylists(const QJsonArray &playlists);
    void servePlaylistsResponse(testsupport::TestHttpServer::Response response);
    // A live playlist of `count` channels ("Channel 1", ...) at path, each a playing stream.
    void serveLivePlaylist(const QByteArray &path, int count);
    [[nodiscard]] QString url(const QString &path) const { return server.url(path).toString(); }
    [[nodiscard]] int requestsFor(const QByteArray &path) const;

    // Shows the application with firstRoute (a QML document) as its first route.
    bool showApp(const QByteArray &firstRoute = "import Zentavo.Ui\nHomeView {}\n", int width = 1280, int height = 720);
    void close();

    [[nodiscard]] QQuickView *view() const { return m_view.get(); }
    // The content item of the route on top.
    [[nodiscard]] static QQuickItem *top();
    // The navigation stack from the first route up, one text per route: its view's type, and
    // for the playlists and channels screens their section ("PlaylistsView live").
    [[nodiscard]] QStringList stack() const;
    // Waits until the stack reads `expected` and the route on top has stopped moving.
    [[nodiscard]] bool waitForStack(const QStringList &expected) const;
    // The item named objectName on the screen on top, or null.
    [[nodiscard]] static QQuickItem *onTop(const QString &objectName);

    // With the remote: Left until the focus is on the rail of the screen on top, Up or Down to
    // the entry of label, then Enter. Answers whether Enter reached that entry.
    bool chooseOnRail(const QString &label);
    // The rail entry that shows label.
    [[nodiscard]] static RailEntry railEntry(const QString &label);

    testsupport::TestHttpServer server;

private:
    QTemporaryDir m_media;
    QString m_clip;
    std::unique_ptr<QQuickView> m_view;
};
