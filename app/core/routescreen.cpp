#include "routescreen.h"

#include "nextframe.h"

void RouteScreen::setRoute(PageRoute *route)
{
    if (m_route == route)
        return;
    m_route = route;
    m_notices.follow(
        route, this, [this] { didPushNext(); }, [this] { didPopNext(); });
    emit routeChanged();
}

void RouteScreen::afterNextFrame(std::function<void()> action)
{
    zentavo::afterNextFrame(m_route ? m_route->page() : nullptr, this, std::move(action));
}
