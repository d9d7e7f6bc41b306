#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

// Keeps the focused control in sight inside a scrolled area: each time the focus of the area's
// window moves to an item inside `flickable`, the area scrolls just far enough to show it with
// `margin` around it. Declared by the view that holds the area; UI thread only.
class TvFocusReveal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *flickable READ flickable WRITE setFlickable NOTIFY flickableChanged)
    Q_PROPERTY(qreal margin MEMBER m_margin NOTIFY marginChanged)
    Q_PROPERTY(bool enabled MEMBER m_enabled NOTIFY enabledChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem *flickable() const { return m_flickable; }
    void setFlickable(QQuickItem *flickable);

    // Shows the focused item again (after the area's content has changed size).
    Q_INVOKABLE void reveal();

signals:
    void flickableChanged();
    void marginChanged();
    void enabledChanged();

private:
    void watchWindow();

    QPointer<QQuickItem> m_flickable;
    qreal m_margin = 0;
    bool m_enabled = true;
    QMetaObject::Connection m_windowWatch;
    QMetaObject::Connection m_focusWatch;
};
