#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QUrl>

// The application's first screen, as state: it loads the saved device and sends a device that
// holds a token straight to the home screen; without one, StartupGateView.qml shows the first-run
// device screen, whose end calls paired(). Resume keys of earlier versions start moving at the
// same time, without being waited for. UI thread only.
class StartupGate : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY loadedChanged)

public:
    using QObject::QObject;

    // The screen a linked device lands on.
    static const QUrl homeScreenUrl;

    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool hasToken() const { return m_hasToken; }

    // The device is paired: the gate's route is replaced with a new home screen.
    Q_INVOKABLE void paired() { _paired(); }

    void classBegin() override { }
    void componentComplete() override;

signals:
    void loadedChanged();

private:
    void _paired();
    QCoro::Task<> _start();

    bool m_loaded = false;
    bool m_hasToken = false;
};
