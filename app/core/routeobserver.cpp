/*
 * Keeps two maps of subscribers: those tied to a page route and those waiting for their route to
 * be built. Building a route moves the waiting subscribers inside it to the first map, and a push
 * or pop then calls a method by name on the subscribers of the route below.
 */
#include "routeobserver.h"

#include "appsingleton.h"

#include "navigator.h"

RouteObserver::RouteObserver(QObject *parent) : QObject(parent)
{ }

RouteObserver *RouteObserver::instance()
{
    return zentavo::appSingleton<RouteObserver>();
}

RouteObserver *RouteObserver::create(QQmlEngine *, QJSEngine *)
{
    return zentavo::qmlSingleton<RouteObserver>();
}

bool RouteObserver::subscribe(QObject *subscriber, QQuickItem *item)
{
    if (!subscriber || !item)
        return false;
    // Must come before the maps change: watch() takes an entry in either map as proof that the
    // destroyed signal is already connected.
    watch(subscriber);
    QQuickItem *route = Navigator::instance()->routeOf(item);
    if (!route) {
        m_pending.insert(subscriber, item);
        return false;
    }
    m_pending.remove(subscriber);
    m_routeOf.insert(subscriber, route);
    return true;
}

void RouteObserver::unsubscribe(QObject *subscriber)
{
    const bool subscribed = m_routeOf.remove(subscriber);
    const bool pending = m_pending.remove(subscriber);
    if (subscribed || pending)
        disconnect(subscriber, &QObject::destroyed, this, nullptr);
}

void RouteObserver::watch(QObject *subscriber)
{
    if (m_routeOf.contains(subscriber) || m_pending.contains(subscriber))
        return;
    // The pointer serves only as a map key here, as the subscriber is already being destroyed.
    connect(subscriber, &QObject::destroyed, this, [this, subscriber] {
        m_routeOf.remove(subscriber);
        m_pending.remove(subscriber);
    });
}

void RouteObserver::didBuild(QQuickItem *route)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // An item that died while waiting reads as null and is passed over.
        if (it.value() && route->isAncestorOf(it.value())) {
            m_routeOf.insert(it.key(), route);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void RouteObserver::didPush(QQuickItem *, QQuickItem *previousRoute)
{
    notify(previousRoute, "didPushNext");
}

void RouteObserver::didPop(QQuickItem *, QQuickItem *previousRoute)
{
    notify(previousRoute, "didPopNext");
}

void RouteObserver::notify(QQuickItem *route, const char *method)
{
    if (!route)
        return;
    // Subscribers may unsubscribe while being told; notify from a snapshot.
    QList<QPointer<QObject>> subscribers;
    for (auto it = m_routeOf.cbegin(); it != m_routeOf.cend(); ++it)
        if (it.value() == route)
            subscribers.append(it.key());
    // One subscriber's handler may delete another, so the snapshot holds guarded pointers and each
    // is tested just before its call.
    for (const QPointer<QObject> &subscriber : subscribers)
        if (subscriber)
            QMetaObject::invokeMethod(subscriber, method);
}
