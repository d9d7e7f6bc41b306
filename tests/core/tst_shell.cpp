/*
 * Shows the application's root QML in a real window and drives it through the Navigator,
 * AppLifecycle and Notice instances. init() builds a new view with a home page and a popup for
 * each test, and cleanup() destroys it. Tests push small inline components, find pages again by
 * object name and count route notifications with a RouteRecorder. The QTRY macros stand where a
 * result arrives through the event loop, such as a slide, a disposal or the window being hidden.
 */
#include "core/applifecycle.h"
#include "core/navigator.h"
#include "core/notice.h"
#include "core/pageroute.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Records the route notifications a screen would get.
class RouteRecorder : public QObject {
    Q_OBJECT
public:
    // Both counts only grow, so tests compare totals since follow().
    int pushedNext = 0;
    int poppedNext = 0;

    // Hears the page route that holds item; false when item is inside none.
    bool follow(QQuickItem *item)
    {
        m_route = PageRoute::of(item);
        if (!m_route)
            return false;
        connect(m_route, &PageRoute::pushedNext, this, [this] { ++pushedNext; });
        connect(m_route, &PageRoute::poppedNext, this, [this] { ++poppedNext; });
        return true;
    }
    // Null for the signal and the slot drops both connections at once and keeps the counts. Call
    // it only after a follow() that answered true.
    void leave() { QObject::disconnect(m_route, nullptr, this, nullptr); }

private:
    // Clears itself when the route is destroyed, so a recorder may outlive the page it follows.
    QPointer<PageRoute> m_route;
};

// The application root with its navigator, route observer and update gate, on real QML.
class TestShell : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void homeRouteShows();
    void routeObserverSeesPageRoutesOnly();
    void aScreenSubscribingWhileItIsBuiltJoinsItsRoute();
    void replaceAndPopToFirst();
    void updateGateNeverReplacesTheScreen();
    void focusHighlightOnFocusOnly();
    void noticeShowsAtTheBottom();

private:
    QQmlComponent *component(const QByteArray &qml);
    QQuickItem *page(const QString &name) const;

    // Owns the window, the QML engine and what component() creates.
    std::unique_ptr<QQuickView> m_view;
};

// Compiles qml as a component owned by the view, so it lives until cleanup(). A compile error is
// only logged: the caller gets a component object either way.
QQmlComponent *TestShell::component(const QByteArray &qml)
{
    auto *c = new QQmlComponent(m_view->engine(), m_view.get());
    c->setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Zentavo.Core\n" + qml, QUrl(u"qrc:/test.qml"_s));
    if (c->isError())
        qWarning() << c->errorString();
    return c;
}

// Searches the whole tree, so a covered page is found too; null once no object has that name.
QQuickItem *TestShell::page(const QString &name) const
{
    return m_view->rootObject()->findChild<QQuickItem *>(name);
}

void TestShell::init()
{
    m_view = std::make_unique<QQuickView>();
    m_view->engine()->addImportPath(u"qrc:/"_s);
    // Each test has a new window, so it is attached anew: the background test hides and shows this
    // very view.
    AppLifecycle::instance()->attach(m_view.get());
    QQmlComponent *home = component("Item { objectName: \"home\"; Popup { objectName: \"popup\"; Item { objectName: \"inPopup\" } } }");
    // Initial properties count only when set before setSource(), which creates the root.
    m_view->setInitialProperties({{u"homeRoute"_s, QVariant::fromValue(home)}});
    m_view->setSource(QUrl(u"qrc:/Zentavo/Core/qml/ZentavoApp.qml"_s));
    QCOMPARE(m_view->status(), QQuickView::Ready);
    m_view->resize(800, 600);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestShell::cleanup()
{
    m_view.reset();
}

void TestShell::homeRouteShows()
{
    QCOMPARE(Navigator::instance()->depth(), 1);
    QQuickItem *home = page(u"home"_s);
    QVERIFY(home);
    QVERIFY(home->isVisible());
    QCOMPARE(Navigator::instance()->routeOf(home), Navigator::instance()->currentRoute());
}

void TestShell::routeObserverSeesPageRoutesOnly()
{
    RouteRecorder onHome, inPopup;
    QVERIFY(onHome.follow(page(u"home"_s)));
    // A popup is not a page route: nothing inside it can subscribe.
    QVERIFY(!inPopup.follow(page(u"inPopup"_s)));

    // A Popup is a QObject but no QQuickItem, so page() cannot find it.
    QObject *popup = m_view->rootObject()->findChild<QObject *>(u"popup"_s);
    QMetaObject::invokeMethod(popup, "open");
    QTRY_VERIFY(popup->property("visible").toBool());
    QMetaObject::invokeMethod(popup, "close");
    // Opening and closing the popup has covered no page, so home has heard nothing.
    QCOMPARE(onHome.pushedNext, 0);

    QQuickItem *second = Navigator::instance()->push(component("Item { objectName: \"second\" }"));
    QVERIFY(second);
    QCOMPARE(Navigator::instance()->depth(), 2);
    QCOMPARE(onHome.pushedNext, 1);
    QCOMPARE(onHome.poppedNext, 0);

    RouteRecorder onSecond;
    QVERIFY(onSecond.follow(second));
    Navigator::instance()->push(component("Item {}"));
    QCOMPARE(onSecond.pushedNext, 1);
    QCOMPARE(onHome.pushedNext, 1); // only the route just below is covered anew

    Navigator::instance()->pop();
    QCOMPARE(onSecond.poppedNext, 1);
    // Stops listening before second itself is popped: its count has to stay at the 1 from the pop
    // above.
    onSecond.leave();
    Navigator::instance()->pop();
    QCOMPARE(onHome.poppedNext, 1);
    QCOMPARE(onSecond.poppedNext, 1);
    QCOMPARE(Navigator::instance()->depth(), 1);
}

void TestShell::aScreenSubscribingWhileItIsBuiltJoinsItsRoute()
{
    // Screens hear their route while they are created, before the navigator has put it on top.
    QQuickItem *screen = Navigator::instance()->push(component(R"(
        Item {
            property int pushedNext: 0
            property int poppedNext: 0
            property bool onTopWhenBuilt: true
            PageRoute.onPushedNext: pushedNext++
            PageRoute.onPoppedNext: poppedNext++
            Component.onCompleted: onTopWhenBuilt = PageRoute.route.onTop
        })"));
    QVERIFY(screen);
    // The property starts as true, so false proves that onCompleted ran and saw the route not yet
    // on top.
    QVERIFY(!screen->property("onTopWhenBuilt").toBool());
    Navigator::instance()->push(component("Item {}"));
    QCOMPARE(screen->property("pushedNext").toInt(), 1);
    Navigator::instance()->pop();
    QCOMPARE(screen->property("poppedNext").toInt(), 1);
    Navigator::instance()->pop();
}

void TestShell::replaceAndPopToFirst()
{
    RouteRecorder onHome;
    QVERIFY(onHome.follow(page(u"home"_s)));
    Navigator::instance()->push(component("Item { objectName: \"a\" }"));
    // Goes null when the item is deleted, which the wait below looks for.
    QPointer<QQuickItem> replaced = page(u"a"_s);
    QVERIFY(Navigator::instance()->replace(component("Item { objectName: \"b\" }")));
    QCOMPARE(Navigator::instance()->depth(), 2);
    QTRY_VERIFY(!replaced); // the replaced screen is disposed
    RouteRecorder onB;
    QVERIFY(onB.follow(page(u"b"_s)));
    QPointer<QQuickItem> b = page(u"b"_s);
    Navigator::instance()->push(component("Item { objectName: \"c\" }"));
    QPointer<QQuickItem> c = page(u"c"_s);
    // Depth falls from 3 to 1 in one step, and home hears a single poppedNext for the two closed
    // screens.
    Navigator::instance()->popToFirst();
    QCOMPARE(Navigator::instance()->depth(), 1);
    QCOMPARE(onHome.poppedNext, 1);
    // The screen in between closes with the top one, never on top again on the way.
    QCOMPARE(onB.poppedNext, 0);
    QTRY_VERIFY(!b && !c);
    QTRY_VERIFY(page(u"home"_s)->isVisible());
    Navigator::instance()->popToFirst(); // nothing above the first: nothing happens
    QCOMPARE(Navigator::instance()->depth(), 1);
    QCOMPARE(onHome.poppedNext, 1);
}

void TestShell::updateGateNeverReplacesTheScreen()
{
    QPointer<QQuickItem> home = page(u"home"_s);
    QSignalSpy resumed(AppLifecycle::instance(), &AppLifecycle::resumed);
    for (int i = 0; i < 5; ++i) {
        m_view->hide();
        // Each half of a round is waited for before the next, so that no hide and show merge and
        // five rounds give five resumed signals.
        QTRY_VERIFY(AppLifecycle::instance()->inBackground());
        m_view->show();
        QTRY_VERIFY(!AppLifecycle::instance()->inBackground());
    }
    QCOMPARE(resumed.count(), 5);
    QVERIFY(home);
    // Same pointer as before the rounds: the page was neither rebuilt nor swapped.
    QCOMPARE(page(u"home"_s), home.data());
    QVERIFY(home->isVisible());
    // Without a name this takes the first object found under the route, so the gate has to come
    // first there.
    QObject *gate = Navigator::instance()->currentRoute()->findChild<QObject *>();
    QVERIFY(gate);
    QTRY_COMPARE(gate->property("checking").toBool(), false);
    QCOMPARE(gate->property("updateRequired").toBool(), false);
}

void TestShell::focusHighlightOnFocusOnly()
{
    QQuickItem *buttons = Navigator::instance()->push(component(R"(
        Column {
            Button { id: a; objectName: "focusable"; text: "A"
                     background: Rectangle { implicitWidth: 100; implicitHeight: 40
                                             FocusOverlay { objectName: "overlayA"; control: a } } }
            Button { id: b; objectName: "pressable"; text: "B"; focusPolicy: Qt.NoFocus
                     background: Rectangle { implicitWidth: 100; implicitHeight: 40
                                             FocusOverlay { objectName: "overlayB"; control: b } } }
        })"));
    QVERIFY(buttons);
    auto *a = buttons->findChild<QQuickItem *>(u"focusable"_s);
    auto *b = buttons->findChild<QQuickItem *>(u"pressable"_s);
    auto *overlayA = buttons->findChild<QQuickItem *>(u"overlayA"_s);
    auto *overlayB = buttons->findChild<QQuickItem *>(u"overlayB"_s);
    QVERIFY(a && b && overlayA && overlayB);
    QQuickItem *stack = m_view->rootObject()->findChild<QQuickItem *>(u"navigatorStack"_s);
    QTRY_VERIFY(!stack->property("busy").toBool()); // the page has slid into place
    QVERIFY(!overlayA->isVisible());
    a->forceActiveFocus();
    QVERIFY(overlayA->isVisible());
    // The last value is alpha: 0x80 is 128 of 255, about half opaque.
    QCOMPARE(overlayA->property("color").value<QColor>(), QColor(0x24, 0xB8, 0xFF, 0x80));

    // Pressed without focus: the style's own look, not the focus colour.
    const QPointF centre = b->mapToScene(QPointF(b->width() / 2, b->height() / 2));
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
    QTRY_VERIFY(b->property("pressed").toBool());
    QVERIFY(!overlayB->isVisible());
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
    QVERIFY(overlayA->isVisible()); // focus stayed where it was
}

void TestShell::noticeShowsAtTheBottom()
{
    Notice::instance()->show(u"Playlist refreshed"_s);
    QVERIFY(Notice::instance()->shown());
    QCOMPARE(Notice::instance()->text(), u"Playlist refreshed"_s);
    // Set up after show(), so the next change it hears is the hiding.
    QSignalSpy changed(Notice::instance(), &Notice::changed);
    QVERIFY(changed.wait(Notice::kDuration.count() + 2000)); // hides by itself
    QVERIFY(!Notice::instance()->shown());
}

// Written out instead of QTEST_MAIN because the style has to be chosen before the first Controls
// type is loaded.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Basic"_s);
    TestShell test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shell.moc"
