#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>

class PageRoute;
class QQuickItem;

// Passes one page route's notices on to a receiver, until it follows another route or none.
class RouteNotices {
public:
    RouteNotices() = default;
    RouteNotices(const RouteNotices &) = delete;
    RouteNotices &operator=(const RouteNotices &) = delete;
    ~RouteNotices() { follow(nullptr, nullptr, {}, {}); }

    void follow(
        PageRoute *route, QObject *receiver, std::function<void()> pushedNext, std::function<void()> poppedNext);

private:
    QList<QMetaObject::Connection> m_connections;
};

// What an item learns of the page route that shows it, as the attached PageRoute.route: null
// until the item is inside a route page, and for items that never are (a dialog, a popup).
// PageRoute.onPushedNext and PageRoute.onPoppedNext relay that route's notices.
class PageRouteAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(PageRoute *route READ route NOTIFY routeChanged)

public:
    explicit PageRouteAttached(QObject *owner);

    [[nodiscard]] PageRoute *route() const { return m_route; }

signals:
    void routeChanged();
    void pushedNext();
    void poppedNext();

private:
    // Looks for the route again from the owner's item up, and watches the ancestors that hold
    // none yet (an item is placed in its route page only after it is built).
    void find();
    void setRoute(PageRoute *route);

    QPointer<QQuickItem> m_item;
    QPointer<PageRoute> m_route;
    QList<QMetaObject::Connection> m_watches;
    RouteNotices m_notices;
};

// The state of one page route of the root navigator (a RoutePage, which holds the route's
// content): whether it is on the navigation stack and whether another page route covers it.
// The navigator sets both; dialogs, sheets and popups are no page routes and never change them.
// A screen reaches its route through the attached PageRoute.route of its view.
class PageRoute : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(PageRouteAttached)
    // Another page route lies above this one.
    Q_PROPERTY(bool covered READ covered NOTIFY stateChanged)
    // On the navigation stack with nothing above it.
    Q_PROPERTY(bool onTop READ onTop NOTIFY stateChanged)

public:
    using QObject::QObject;

    static PageRouteAttached *qmlAttachedProperties(QObject *owner) { return new PageRouteAttached(owner); }
    // The route of the route page `page` itself, or null when page is none.
    [[nodiscard]] static PageRoute *ofPage(const QQuickItem *page);
    // The route whose page holds item, or null.
    [[nodiscard]] static PageRoute *of(const QQuickItem *item);

    [[nodiscard]] bool covered() const { return m_covered; }
    [[nodiscard]] bool onStack() const { return m_onStack; }
    [[nodiscard]] bool onTop() const { return m_onStack && !m_covered; }
    // The route page that shows the route.
    [[nodiscard]] QQuickItem *page() const;

    // The navigator's: the route has been pushed (or has left the stack), another page route
    // has been pushed above it (covered) or the one above has been popped (uncovered).
    void setOnStack(bool onStack);
    void setCovered(bool covered);

signals:
    void stateChanged();
    // A page route was pushed above this one: its screen is no longer visible.
    void pushedNext();
    // The page route above was popped: this one is on top again.
    void poppedNext();

private:
    bool m_onStack = false;
    bool m_covered = false;
};
