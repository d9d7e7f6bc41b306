/*
 * Prepares a local server that stands in for the Zentavo service and drives the application's QML
 * by key presses, so that tests can compare the resulting stack of screens. setUp() has to succeed
 * first, because it makes the clip, starts the server and aims the service address at it.
 * showApp() then builds the window that stack(), waitForStack() and chooseOnRail() work on.
 * Playlist answers are set for fixed paths, while stream links under /s/ fall to the handler,
 * which sends the same clip for each.
 */
#include "navigationfixture.h"

#include "testmedia.h"
#include "testsupport.h"
#include "tvtestview.h"

#include "channels/mediaplayer.h"
#include "device/deviceservice.h"
#include "core/navigator.h"
#include "library/securestore.h"
#include "library/storekeys.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using testsupport::TestHttpServer;

bool NavigationFixture::setUp()
{
    QCoreApplication::setApplicationName(u"Zentavo"_s);
    MediaPlayer::initialize();
    m_clip = m_media.filePath(u"live.ts"_s);
    if (!testmedia::make(m_clip, {.seconds = 30, .width = 320, .height = 180}))
        return false;
    if (!server.listen())
        return false;
    // The clip's path is captured by value, so the handler keeps its own copy. Both /s/1.ts and
    // /s/7.ts stream this one clip.
    server.setHandler([clip = m_clip](const TestHttpServer::Request &request) -> TestHttpServer::Response {
        if (request.path().startsWith("/s/"))
            return {.bodyFile = clip};
        return {.status = 404, .body = "not here"};
    });
    // The port is known only after listen(). Trailing slashes are cut so that a path beginning
    // with a slash can be appended without doubling it.
    QString base = url(QString());
    while (base.endsWith(u'/'))
        base.chop(1);
    DeviceService::processSettings().serviceBaseUrl = base;
    servePlaylists({});
    // runTask() keeps the event loop going while the write is under way, and the temporary store
    // lives until the whole expression ends. A write that runs out of time counts as failed.
    return testsupport::runTask(SecureStore().write(storekeys::deviceToken, u"navigation-test-token"_s)).succeeded();
}

void NavigationFixture::servePlaylists(const QJsonArray &playlists)
{
    // With no playlists the body is {"playlists":[],"success":true}, a valid empty answer rather
    // than the handler's 404.
    const QJsonObject body {{u"success"_s, true}, {u"playlists"_s, playlists}};
    servePlaylistsResponse({.body = QJsonDocument(body).toJson(QJsonDocument::Compact)});
}

void NavigationFixture::servePlaylistsResponse(TestHttpServer::Response response)
{
    server.setResponse("/wp-json/zentavo/v1/playlists", std::move(response));
}

void NavigationFixture::serveLivePlaylist(const QByteArray &path, int count)
{
    QByteArray text = "#EXTM3U\n";
    // The first arg() fills both %1 marks, since it replaces every occurrence of the lowest
    // number, and the second fills %2. For i = 3 the entry has the id ch3, the name Channel 3 and
    // a link ending in /s/3.ts. A count of 0 leaves just the header line.
    for (int i = 1; i <= count; ++i)
        text += u"#EXTINF:-1 tvg-id=\"ch%1\" group-title=\"News\",Channel %1\n%2\n"_s.arg(i)
                    .arg(url(u"/s/%1.ts"_s.arg(i)))
                    .toUtf8();
    server.setResponse(path, {.body = text});
}

int NavigationFixture::requestsFor(const QByteArray &path) const
{
    return int(std::ranges::count_if(server.requests(), [&path](const auto &r) { return r.path() == path; }));
}

bool NavigationFixture::showApp(const QByteArray &firstRoute, int width, int height)
{
    close();
    m_view = tvtest::makeView(width, height);
    // Both components are children of the view, so close() destroys them along with it.
    auto *first = new QQmlComponent(m_view->engine(), m_view.get());
    first->setData(firstRoute, QUrl(u"qrc:/firstroute.qml"_s));
    auto *shell = new QQmlComponent(m_view->engine(), m_view.get());
    shell->setData("import Zentavo.Core\nZentavoApp {}", QUrl(u"qrc:/shelltest.qml"_s));
    // homeRoute is set before creation completes, so the shell already has its first route when
    // its completion handlers run.
    QObject *root = shell->createWithInitialProperties({{u"homeRoute"_s, QVariant::fromValue(first)}});
    if (!root) {
        qWarning().noquote() << first->errorString() << shell->errorString();
        return false;
    }
    m_view->setContent(QUrl(), shell, root);
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get()))
        return false;
    m_view->requestActivate();
    return Navigator::instance()->depth() == 1;
}

void NavigationFixture::close()
{
    m_view.reset();
}

QQuickItem *NavigationFixture::top()
{
    QQuickItem *route = Navigator::instance()->currentRoute();
    return route ? route->property("contentItem").value<QQuickItem *>() : nullptr;
}

QStringList NavigationFixture::stack() const
{
    QStringList screens;
    QQuickItem *stackView = m_view ? tvtest::find(m_view->rootObject(), u"navigatorStack"_s) : nullptr;
    if (!stackView)
        return screens;
    // The order must match the numbers of contentType: a ChannelsView with contentType 1 reads
    // "ChannelsView live".
    static const QStringList kSections {u"all"_s, u"live"_s, u"movies"_s, u"series"_s};
    for (int i = 0; i < stackView->property("depth").toInt(); ++i) {
        QQuickItem *route = nullptr;
        QMetaObject::invokeMethod(stackView, "get", Q_RETURN_ARG(QQuickItem *, route), Q_ARG(int, i));
        auto *content = route ? route->property("contentItem").value<QQuickItem *>() : nullptr;
        if (!content) {
            // A placeholder keeps one text per route, so the later positions still match the
            // stack.
            screens << u"?"_s;
            continue;
        }
        // A QML type's class is named "<type>_QMLTYPE_<n>".
        QString screen = QString::fromLatin1(content->metaObject()->className()).section("_QML"_L1, 0, 0);
        if (screen == "PlaylistsView"_L1 || screen == "ChannelsView"_L1)
            screen += u' ' + kSections.value(content->property("contentType").toInt());
        screens << screen;
    }
    return screens;
}

bool NavigationFixture::waitForStack(const QStringList &expected) const
{
    QQuickItem *stackView = m_view ? tvtest::find(m_view->rootObject(), u"navigatorStack"_s) : nullptr;
    // The texts can match while the transition still runs, hence the check of busy. The stack item
    // is looked up once, before the wait; without it the wait lasts its full 10 seconds and fails.
    const bool settled = QTest::qWaitFor(
        [&] { return stack() == expected && stackView && !stackView->property("busy").toBool(); }, 10000);
    if (!settled)
        qWarning().noquote() << "The stack reads" << stack().join(u", "_s) << "instead of" << expected.join(u", "_s);
    return settled;
}

QQuickItem *NavigationFixture::onTop(const QString &objectName)
{
    return tvtest::find(top(), objectName);
}

RailEntry NavigationFixture::railEntry(const QString &label)
{
    for (int entry = RailEntry::Home; entry <= RailEntry::Settings; ++entry)
        if (sectionrouting::railLabel(RailEntry(entry)) == label)
            return RailEntry(entry);
    // qFatal() ends the process, so no value has to be returned here.
    qFatal("No rail entry shows %s", qPrintable(label));
}

bool NavigationFixture::chooseOnRail(const QString &label)
{
    QQuickItem *rail = onTop(u"navRail"_s);
    QQuickItem *entry = rail ? tvtest::find(rail, u"rail "_s + label) : nullptr;
    if (!entry)
        return false;
    for (int i = 0; i < 6 && !tvtest::holdsFocus(rail); ++i)
        tvtest::tap(m_view.get(), Qt::Key_Left);
    static const QStringList kEntries {
        u"Home"_s, u"Live TV"_s, u"Movies"_s, u"Series"_s, u"Playlists"_s, u"Settings"_s};
    // Each pass compares positions in kEntries, which must follow the order on screen. From Movies
    // (2) to Settings (5) it presses Down three times; the bound stops it if the focus never
    // arrives.
    for (int i = 0; i < kEntries.size() && tvtest::holdsFocus(rail) && !entry->hasActiveFocus(); ++i) {
        const QString focused = m_view->activeFocusItem()->objectName().mid(5); // after "rail "
        tvtest::tap(m_view.get(), kEntries.indexOf(focused) < kEntries.indexOf(label) ? Qt::Key_Down : Qt::Key_Up);
    }
    if (!entry->hasActiveFocus())
        return false;
    tvtest::tap(m_view.get(), Qt::Key_Return);
    return true;
}
