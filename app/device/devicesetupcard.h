#pragma once

#include "device/deviceservice.h"
#include "device/devicesetuptimings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>

#include <exception>
#include <optional>

// The state of the card that links this device to the user's account: it loads or registers the
// device, pairs it with the code the service issued and, in the first run, waits until the user
// has added a playlist on the dashboard. DeviceSetupCardView.qml shows it. In the first run the
// card starts all of this by itself and ends with finished(); in the Settings screen it shows the
// link state and connects when the user asks. UI thread only; the view owns the card, and every
// step that waited stops when the card has gone.
class DeviceSetupCard : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // First-run mode: the startup gate opened the screen and waits for finished(). Set before
    // the card starts.
    Q_PROPERTY(bool firstRun MEMBER m_firstRun NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceIdText NOTIFY changed)
    Q_PROPERTY(QString pairingCode READ pairingCodeText NOTIFY changed)
    Q_PROPERTY(QString expiryText READ expiryText NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool waitTimedOut READ waitTimedOut NOTIFY changed)

public:
    explicit DeviceSetupCard(QObject *parent = nullptr);
    ~DeviceSetupCard() override;

    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool connecting() const { return m_connecting; }
    [[nodiscard]] bool connected() const { return m_connected; }
    [[nodiscard]] bool waitTimedOut() const { return m_waitTimedOut; }
    [[nodiscard]] QString deviceIdText() const { return m_deviceId.value_or(QString()); }
    [[nodiscard]] QString pairingCodeText() const { return m_pairingCode.value_or(QString()); }
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] QString expiryText() const { return _expiryText(m_expiresAt, QDateTime::currentDateTime()); }

    // The buttons of the card.
    // "Try again" without a device ID: the whole start once more.
    Q_INVOKABLE void tryAgain();
    // "Try again" after a failed pairing in the first run, "Connect device" in Settings.
    Q_INVOKABLE void connectDevice();
    // "Check again" once the wait has run out.
    Q_INVOKABLE void checkAgain() { _startPlaylistWait(); }
    // "Continue without a playlist".
    Q_INVOKABLE void continueWithoutPlaylist() { _finish(false); }
    // The view is going: nothing more happens, the wait stops.
    Q_INVOKABLE void dispose();

    // What the card says about the pairing code's lifetime at `now`.
    [[nodiscard]] static QString expiryText(const std::optional<QString> &expiresAt, const QDateTime &now)
    {
        return _expiryText(expiresAt, now);
    }

    void classBegin() override { }
    void componentComplete() override;

signals:
    void changed();
    // The first run is over (a playlist was added, or the user goes on without one).
    void finished();

private:
    // The steps, as the card runs them.
    QCoro::Task<> _start();
    QCoro::Task<> _loadOrRegister();
    QCoro::Task<> _connect();
    void _startPlaylistWait();
    QCoro::Task<> _checkForPlaylist();
    void _finish(bool playlistAdded);
    [[nodiscard]] static QString _expiryText(const std::optional<QString> &expiresAt, const QDateTime &now);
    // The text a failure shows in the card.
    [[nodiscard]] static QString _message(const std::exception &error);
    [[nodiscard]] bool isShown() const { return !m_disposed; }
    // Whether the card a step started on is still there to take the step's result.
    [[nodiscard]] static bool stillShown(const QPointer<DeviceSetupCard> &card) { return card && card->isShown(); }
    QCoro::Task<> _connectOnce(bool freshCode);
    QCoro::Task<> _connectThenWait();
    void setError(const std::exception &error);

    DeviceService m_service;
    std::chrono::milliseconds m_checkInterval;
    std::chrono::milliseconds m_waitLimit;
    bool m_firstRun = false;
    bool m_disposed = false;

    bool m_loading = true;
    bool m_connecting = false;
    bool m_connected = false;
    std::optional<QString> m_deviceId;
    std::optional<QString> m_pairingCode;
    std::optional<QString> m_expiresAt;
    std::optional<QString> m_error;
    QTimer m_waitTimer;
    // Keeps the expiry text current while it counts down.
    QTimer m_expiryClock;
    QString m_shownExpiryText;
    std::optional<QElapsedTimer> m_waitStart;
    bool m_checking = false;
    bool m_waitTimedOut = false;
    bool m_finished = false;
};
