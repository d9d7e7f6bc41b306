#pragma once

#include "pageroute.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>

// The state of a screen that a page route shows. Its view hands it that route
// (`route: root.PageRoute.route`); from then on the route tells the screen when another page
// route covers it (didPushNext) and when it is on top again (didPopNext), and it is where the
// screen opens the screens that follow it.
class RouteScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The base of the screens")
    Q_PROPERTY(PageRoute *route READ route WRITE setRoute NOTIFY routeChanged)

public:
    using QObject::QObject;

    [[nodiscard]] PageRoute *route() const { return m_route; }
    // Hands the screen its route; null leaves it (a closing screen hears nothing more).
    void setRoute(PageRoute *route);
    // Shown on top of the navigation stack.
    [[nodiscard]] bool onTop() const { return m_route && m_route->onTop(); }
    // Runs action once the route's window has drawn its next frame, so that what was built for
    // the current state exists (from the event loop when the screen has no route); dropped when
    // the screen goes first.
    void afterNextFrame(std::function<void()> action);

    // A page route has been pushed above this screen's: it is no longer visible.
    virtual void didPushNext() { }
    // The page route above has been popped: this screen is on top again.
    virtual void didPopNext() { }

signals:
    void routeChanged();

private:
    QPointer<PageRoute> m_route;
    RouteNotices m_notices;
};
