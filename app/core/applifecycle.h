#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

// Application lifecycle as the screens see it: the window minimised or hidden is "sent to the
// background", visible again is "resumed". Losing keyboard focus is neither.
class AppLifecycle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool inBackground READ inBackground NOTIFY inBackgroundChanged)

public:
    // Use instance(); the constructor is for appSingleton.
    explicit AppLifecycle(QObject *parent);

    static AppLifecycle *instance();
    static AppLifecycle *create(QQmlEngine *, QJSEngine *);

    void attach(QWindow *window);
    [[nodiscard]] bool inBackground() const { return m_inBackground; }

signals:
    void inBackgroundChanged();
    void backgrounded();
    void resumed();

private:
    void update();

    QPointer<QWindow> m_window;
    bool m_inBackground = false;
};
