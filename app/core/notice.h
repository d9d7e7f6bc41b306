#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// The app-wide transient notice: one line at the bottom of the screen for 4 s.
class Notice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)

public:
    // Use instance(); the constructor is for appSingleton.
    explicit Notice(QObject *parent);

    static constexpr std::chrono::milliseconds kDuration {4000};

    static Notice *instance();
    static Notice *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] bool shown() const { return m_timer.isActive(); }

    Q_INVOKABLE void show(const QString &text);

signals:
    void changed();

private:
    QString m_text;
    QTimer m_timer;
};
