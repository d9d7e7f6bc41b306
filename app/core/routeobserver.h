#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

class Navigator;

// zentaRouteObserver: tells route-aware screens when a page route is pushed above theirs
// (didPushNext) and when theirs is on top again (didPopNext). Only page routes take part:
// dialogs, sheets and popups never reach the navigator, so they never notify.
//
// A subscriber is any QObject with the invokable methods didPushNext() and didPopNext().
class RouteObserver : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZentaRouteObserver)
    QML_SINGLETON

public:
    // Use instance(); the constructor is for appSingleton.
    explicit RouteObserver(QObject *parent);

    static RouteObserver *instance();
    static RouteObserver *create(QQmlEngine *, QJSEngine *);

    // Subscribes to the page route that holds item, and answers true. An item whose route is
    // still being built (a screen subscribing while it is created) joins once that route is
    // pushed; an item inside no page route (for example inside a dialog) never does. Both answer
    // false.
    Q_INVOKABLE bool subscribe(QObject *subscriber, QQuickItem *item);
    Q_INVOKABLE void unsubscribe(QObject *subscriber);

    // Called by the navigator.
    void didBuild(QQuickItem *route);
    void didPush(QQuickItem *route, QQuickItem *previousRoute);
    void didPop(QQuickItem *route, QQuickItem *previousRoute);

private:
    void notify(QQuickItem *route, const char *method);
    void watch(QObject *subscriber);

    QHash<QObject *, QPointer<QQuickItem>> m_routeOf;
    // Subscribers whose item was in no known route yet, with that item.
    QHash<QObject *, QPointer<QQuickItem>> m_pending;
};
