#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

// The root navigator: a stack of page routes shown by a StackView. Every route's content is
// built inside a required-update gate (RoutePage.qml). Each route's PageRoute learns from here
// whether it is on the stack and whether another page route covers it; dialogs and sheets are
// popups and never pass through here.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    // Use instance(); the constructor is for appSingleton.
    explicit Navigator(QObject *parent);

    static Navigator *instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // Set once by the application root.
    Q_INVOKABLE void attach(QQuickItem *stackView, QQmlComponent *routePage);

    // Each answers the new route's content item (null on failure). A route pushed without
    // animation also leaves without one.
    Q_INVOKABLE QQuickItem *push(QQmlComponent *content, const QVariantMap &properties = {}, bool animated = true);
    Q_INVOKABLE QQuickItem *replace(QQmlComponent *content, const QVariantMap &properties = {});
    Q_INVOKABLE void pop();
    // Closes every route above the first at once; only the first is told it is on top again.
    Q_INVOKABLE void popToFirst();

    [[nodiscard]] int depth() const { return int(m_routes.size()); }
    // The page route that holds item, or null when item is not inside a page route.
    [[nodiscard]] QQuickItem *routeOf(QQuickItem *item) const;
    [[nodiscard]] QQuickItem *currentRoute() const { return m_routes.isEmpty() ? nullptr : m_routes.last().item.data(); }

signals:
    void depthChanged();

private:
    struct Route {
        QPointer<QQuickItem> item;
        bool animated = true;
    };

    QQuickItem *callStack(const char *function, QJSValueList arguments);
    QQuickItem *callStack(const char *function, QQmlComponent *content, const QVariantMap &properties, bool animated);
    // StackView's operation for a change with or without its transition.
    [[nodiscard]] QJSValue operation(bool animated) const;
    static QQuickItem *contentOf(QQuickItem *route);
    static void setOnStack(QQuickItem *page, bool onStack);

    QPointer<QQuickItem> m_stackView;
    QPointer<QQmlComponent> m_routePage;
    QList<Route> m_routes;
};
