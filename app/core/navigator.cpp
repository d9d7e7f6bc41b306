#include "navigator.h"

#include "appsingleton.h"

#include "routeobserver.h"

#include <QJSEngine>

Navigator::Navigator(QObject *parent) : QObject(parent)
{ }

Navigator *Navigator::instance()
{
    return zentavo::appSingleton<Navigator>();
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    return zentavo::qmlSingleton<Navigator>();
}

void Navigator::attach(QQuickItem *stackView, QQmlComponent *routePage)
{
    m_stackView = stackView;
    m_routePage = routePage;
    m_routes.clear();
    emit depthChanged();
}

QQuickItem *Navigator::callStack(const char *function, QQmlComponent *content, const QVariantMap &properties)
{
    QJSEngine *engine = qjsEngine(m_stackView);
    if (!engine || !m_routePage)
        return nullptr;
    QJSEngine::setObjectOwnership(m_stackView, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(m_routePage, QJSEngine::CppOwnership);
    const QJSValue stack = engine->newQObject(m_stackView);
    QVariantMap routeProperties {
        {QStringLiteral("content"), QVariant::fromValue(content)}, {QStringLiteral("contentProperties"), properties}};
    // StackView's push/replace/pop are JavaScript functions; only the script engine can call them.
    const QJSValueList args {engine->newQObject(m_routePage), engine->toScriptValue(routeProperties)};
    const QJSValue result = stack.property(QLatin1String(function)).callWithInstance(stack, args);
    return qobject_cast<QQuickItem *>(result.toQObject());
}

QQuickItem *Navigator::push(QQmlComponent *content, const QVariantMap &properties)
{
    QQuickItem *previous = currentRoute();
    QQuickItem *route = callStack("push", content, properties);
    if (!route)
        return nullptr;
    m_routes.append(route);
    emit depthChanged();
    RouteObserver::instance()->didPush(route, previous);
    return contentOf(route);
}

QQuickItem *Navigator::replace(QQmlComponent *content, const QVariantMap &properties)
{
    if (m_routes.isEmpty())
        return push(content, properties);
    QQuickItem *route = callStack("replace", content, properties);
    if (!route)
        return nullptr;
    m_routes.last() = route;
    return contentOf(route);
}

void Navigator::pop()
{
    if (m_routes.size() < 2 || !m_stackView)
        return;
    QQuickItem *popped = m_routes.takeLast();
    if (QJSEngine *engine = qjsEngine(m_stackView)) {
        const QJSValue stack = engine->newQObject(m_stackView);
        stack.property(QStringLiteral("pop")).callWithInstance(stack);
    }
    emit depthChanged();
    RouteObserver::instance()->didPop(popped, currentRoute());
}

void Navigator::popToFirst()
{
    while (m_routes.size() > 1)
        pop();
}

QQuickItem *Navigator::routeOf(QQuickItem *item) const
{
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        for (const QPointer<QQuickItem> &route : m_routes)
            if (route == it)
                return it;
    }
    return nullptr;
}

QQuickItem *Navigator::contentOf(QQuickItem *route)
{
    return qvariant_cast<QQuickItem *>(route->property("contentItem"));
}
