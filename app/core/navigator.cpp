/*
 * Drives a QML StackView from C++ and keeps m_routes as its own record of the pages on it, bottom
 * first, each with the flag that says whether it was animated. Pushes, replacements and pops run
 * through the view's script engine, and then the record, the depth signal and the PageRoute states
 * (on the stack, covered) follow. attach() has to supply the view and the page component first:
 * without an engine for the view, push() returns null and records nothing.
 */
#include "navigator.h"

#include "appsingleton.h"
#include "pageroute.h"

#include <QJSEngine>
#include <QMetaEnum>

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
    // The old pages are only marked as off the stack and forgotten; nothing is popped from a view.
    for (const Route &route : std::as_const(m_routes))
        setOnStack(route.item, false);
    m_routes.clear();
    emit depthChanged();
}

QQuickItem *Navigator::callStack(const char *function, QJSValueList arguments)
{
    QJSEngine *engine = qjsEngine(m_stackView);
    if (!engine)
        return nullptr;
    // StackView's push/replace/pop are JavaScript functions; only the script engine can call them.
    QJSEngine::setObjectOwnership(m_stackView, QJSEngine::CppOwnership);
    // Wrapping a parentless object could hand it to the script garbage collector, hence the
    // explicit C++ ownership set before.
    const QJSValue stack = engine->newQObject(m_stackView);
    const QJSValue result = stack.property(QLatin1String(function)).callWithInstance(stack, arguments);
    // A call that throws or returns no object ends up as null here, which push() and replace()
    // take as failure.
    return qobject_cast<QQuickItem *>(result.toQObject());
}

QQuickItem *Navigator::callStack(
    const char *function, QQmlComponent *content, const QVariantMap &properties, bool animated)
{
    QJSEngine *engine = qjsEngine(m_stackView);
    if (!engine || !m_routePage)
        return nullptr;
    QJSEngine::setObjectOwnership(m_routePage, QJSEngine::CppOwnership);
    QVariantMap routeProperties {
        {QStringLiteral("content"), QVariant::fromValue(content)}, {QStringLiteral("contentProperties"), properties}};
    return callStack(function,
        {engine->newQObject(m_routePage), engine->toScriptValue(routeProperties), operation(animated)});
}

QJSValue Navigator::operation(bool animated) const
{
    const QMetaObject *stack = m_stackView->metaObject();
    // The enum value is looked up by name at run time, so no StackView C++ type is needed. The
    // view must not be null here.
    const QMetaEnum operations = stack->enumerator(stack->indexOfEnumerator("Operation"));
    return QJSValue(operations.keyToValue(animated ? "Transition" : "Immediate"));
}

QQuickItem *Navigator::push(QQmlComponent *content, const QVariantMap &properties, bool animated)
{
    QQuickItem *previous = currentRoute();
    QQuickItem *route = callStack("push", content, properties, animated);
    if (!route)
        return nullptr;
    // The flag is kept so that the later pop leaves the same way the page came.
    m_routes.append({route, animated});
    emit depthChanged();
    setOnStack(route, true);
    if (PageRoute *below = PageRoute::ofPage(previous))
        below->setCovered(true);
    return contentOf(route);
}

QQuickItem *Navigator::replace(QQmlComponent *content, const QVariantMap &properties)
{
    if (m_routes.isEmpty())
        return push(content, properties);
    QQuickItem *route = callStack("replace", content, properties, true);
    if (!route)
        return nullptr;
    // The exchange stores the new route and yields the old one in one step. The depth stays the
    // same, so depthChanged is not emitted.
    setOnStack(std::exchange(m_routes.last(), {route, true}).item, false);
    setOnStack(route, true);
    return contentOf(route);
}

void Navigator::pop()
{
    // The first route is never popped.
    if (m_routes.size() < 2 || !m_stackView)
        return;
    const Route popped = m_routes.takeLast();
    // An undefined item pops one route; null would pop all but the first.
    callStack("pop", {QJSValue(QJSValue::UndefinedValue), operation(popped.animated)});
    emit depthChanged();
    setOnStack(popped.item, false);
    if (PageRoute *top = PageRoute::ofPage(currentRoute()))
        top->setCovered(false);
}

void Navigator::popToFirst()
{
    if (m_routes.size() < 2 || !m_stackView)
        return;
    QJSEngine *engine = qjsEngine(m_stackView);
    if (!engine)
        return;
    const Route top = m_routes.last();
    QQuickItem *first = m_routes.first().item;
    // With A, B, C on the stack, B and C are marked off, the list shrinks to A, and the view pops
    // to A using C's flag.
    for (qsizetype i = 1; i < m_routes.size(); ++i)
        setOnStack(m_routes[i].item, false);
    m_routes.resize(1);
    // One step: the screens in between close with the top one and are never on top on the way
    // (a covered player is not resumed only to be closed).
    QJSEngine::setObjectOwnership(first, QJSEngine::CppOwnership);
    callStack("pop", {engine->newQObject(first), operation(top.animated)});
    emit depthChanged();
    if (PageRoute *route = PageRoute::ofPage(first))
        route->setCovered(false);
}

QQuickItem *Navigator::routeOf(QQuickItem *item) const
{
    const PageRoute *route = PageRoute::of(item);
    // A popped page can outlive its pop while the exit transition runs; it yields null.
    return route && route->onStack() ? route->page() : nullptr;
}

void Navigator::setOnStack(QQuickItem *page, bool onStack)
{
    if (PageRoute *route = PageRoute::ofPage(page))
        route->setOnStack(onStack);
}

QQuickItem *Navigator::contentOf(QQuickItem *route)
{
    return qvariant_cast<QQuickItem *>(route->property("contentItem"));
}
