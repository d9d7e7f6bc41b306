#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The home route until device pairing exists: opens a playlist by its file path, or downloads
// it by its http(s) URL with the player's progress texts, and reports how many entries it has.
class StartScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString status() const { return m_status; }

    Q_INVOKABLE void open(const QString &playlist);

signals:
    void changed();

private:
    QCoro::Task<> load(QString playlist);
    void setState(bool busy, QString status);

    bool m_busy = false;
    QString m_status;
    int m_generation = 0;
};
