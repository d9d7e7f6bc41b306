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

    // Subscribes to the page route that holds item. Answers false, and subscribes nothing,
    // when item is not inside a page route (for example inside a dialog).
    Q_INVOKABLE bool subscribe(QObject *subscriber, QQuickItem *item);
    Q_INVOKABLE void unsubscribe(QObject *subscriber);

    // Called by the navigator.
    void didPush(QQuickItem *route, QQuickItem *previousRoute);
    void didPop(QQuickItem *route, QQuickItem *previousRoute);

private:
    void notify(QQuickItem *route, const char *method);

    QHash<QObject *, QPointer<QQuickItem>> m_routeOf;
};
