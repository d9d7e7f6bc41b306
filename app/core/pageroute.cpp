#include "pageroute.h"

#include <QQuickItem>

PageRouteAttached::PageRouteAttached(QObject *owner) : QObject(owner)
{
    // A non-visual object (a screen's state) is shown where the item that holds it is.
    for (QObject *object = owner; object && !m_item; object = object->parent())
        m_item = qobject_cast<QQuickItem *>(object);
    find();
}

void PageRouteAttached::find()
{
    for (const QMetaObject::Connection &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();
    PageRoute *route = nullptr;
    for (QQuickItem *item = m_item; item && !route; item = item->parentItem()) {
        route = PageRoute::ofPage(item);
        if (!route)
            m_watches.append(connect(item, &QQuickItem::parentChanged, this, &PageRouteAttached::find));
    }
    setRoute(route);
}

void PageRouteAttached::setRoute(PageRoute *route)
{
    if (m_route == route)
        return;
    m_route = route;
    m_notices.follow(
        route, this, [this] { emit pushedNext(); }, [this] { emit poppedNext(); });
    emit routeChanged();
}

void RouteNotices::follow(
    PageRoute *route, QObject *receiver, std::function<void()> pushedNext, std::function<void()> poppedNext)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    if (route)
        m_connections = {
            QObject::connect(route, &PageRoute::pushedNext, receiver, std::move(pushedNext)),
            QObject::connect(route, &PageRoute::poppedNext, receiver, std::move(poppedNext)),
        };
}

PageRoute *PageRoute::ofPage(const QQuickItem *page)
{
    return page ? page->findChild<PageRoute *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

PageRoute *PageRoute::of(const QQuickItem *item)
{
    for (const QQuickItem *it = item; it; it = it->parentItem())
        if (PageRoute *route = ofPage(it))
            return route;
    return nullptr;
}

QQuickItem *PageRoute::page() const
{
    return qobject_cast<QQuickItem *>(parent());
}

void PageRoute::setOnStack(bool onStack)
{
    if (std::exchange(m_onStack, onStack) != onStack)
        emit stateChanged();
}

void PageRoute::setCovered(bool covered)
{
    if (std::exchange(m_covered, covered) == covered)
        return;
    emit stateChanged();
    if (covered)
        emit pushedNext();
    else
        emit poppedNext();
}
