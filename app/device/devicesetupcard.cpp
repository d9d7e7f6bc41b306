#include "devicesetupcard.h"

#include "core/apperror.h"
#include "core/debuglog.h"
#include "core/fireandforget.h"
#include "core/notice.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

bool present(const std::optional<QString> &text)
{
    // A stored but empty text counts as absent.
    return text && !text->isEmpty();
}

// A stored expiry as a time; nothing when there is none or it does not read as ISO-8601.
std::optional<QDateTime> parsedExpiry(const std::optional<QString> &expiresAt)
{
    if (!expiresAt)
        return std::nullopt;
    const QDateTime expiry = QDateTime::fromString(*expiresAt, Qt::ISODateWithMs);
    return expiry.isValid() ? std::optional(expiry) : std::nullopt;
}

} // namespace

DeviceSetupCard::DeviceSetupCard(QObject *parent)
    : QObject(parent), m_checkInterval(DeviceSetupTimings::current().playlistCheckInterval),
      m_waitLimit(DeviceSetupTimings::current().playlistWaitLimit)
{
    m_waitTimer.setInterval(m_checkInterval);
    connect(&m_waitTimer, &QTimer::timeout, this,
        [this] { zentavo::_fireAndForget(_checkForPlaylist(), u"Playlist check"_s); });
    connect(this, &DeviceSetupCard::changed, this, [this] { m_shownExpiryText = expiryText(); });
    m_expiryClock.setInterval(std::chrono::seconds(15));
    connect(&m_expiryClock, &QTimer::timeout, this, [this] {
        if (expiryText() != m_shownExpiryText)
            emit changed();
    });
    m_expiryClock.start();
}

DeviceSetupCard::~DeviceSetupCard()
{
    dispose();
}

void DeviceSetupCard::componentComplete()
{
    // Started here and not in the constructor, because QML assigns firstRun after construction and
    // _start() depends on it.
    zentavo::_fireAndForget(_start(), u"Device setup"_s);
}

void DeviceSetupCard::dispose()
{
    m_disposed = true;
    m_waitTimer.stop();
    m_expiryClock.stop();
}

QString DeviceSetupCard::_message(const std::exception &error)
{
    return zentavo::errorText(error);
}

void DeviceSetupCard::setError(const std::exception &error)
{
    m_error = _message(error);
}

QCoro::Task<> DeviceSetupCard::_start()
{
    QPointer self(this);
    co_await _loadOrRegister();
    if (!stillShown(self) || !m_firstRun || !present(m_deviceId))
        co_return;
    if (!m_connected) {
        co_await _connect();
        if (!stillShown(self))
            co_return;
    }
    if (m_connected)
        _startPlaylistWait();
}

QCoro::Task<> DeviceSetupCard::_loadOrRegister()
{
    QPointer self(this);
    try {
        const SavedDevice saved = co_await m_service.loadSavedDevice();
        if (!stillShown(self))
            co_return;
        const bool unexpired = parsedExpiry(saved.expiresAt).value_or(QDateTime()) > QDateTime::currentDateTime();
        const bool linked = present(saved.token) && present(saved.deviceId);
        if (linked || (present(saved.deviceId) && present(saved.pairingCode) && unexpired)) {
            m_deviceId = saved.deviceId;
            m_pairingCode = saved.pairingCode;
            m_expiresAt = saved.expiresAt;
            m_connected = linked;
        } else {
            const DeviceRegistration registration = co_await m_service.registerDevice();
            if (!stillShown(self))
                co_return;
            m_deviceId = registration.deviceId;
            m_pairingCode = registration.pairingCode;
            m_expiresAt = registration.expiresAt;
        }
    } catch (const std::exception &error) {
        if (!stillShown(self))
            co_return;
        setError(error);
    }
    m_loading = false;
    emit changed();
}

QCoro::Task<> DeviceSetupCard::_connect()
{
    return _connectOnce(false);
}

QCoro::Task<> DeviceSetupCard::_connectOnce(bool freshCode)
{
    if (!present(m_deviceId) || !present(m_pairingCode))
        co_return;
    QPointer self(this);
    const std::optional<QDateTime> expiry = parsedExpiry(m_expiresAt);
    // A code that expired is replaced first. A fresh one is used as it comes, even if the
    // service dated it in the past, so that a skewed clock cannot make this go round forever.
    if (!freshCode && expiry && QDateTime::currentDateTime() > *expiry) {
        m_loading = true;
        m_error.reset();
        emit changed();
        co_await _loadOrRegister();
        if (!stillShown(self))
            co_return;
        if (m_firstRun && !m_connected && present(m_deviceId) && !m_error)
            co_await _connectOnce(true);
        co_return;
    }
    m_connecting = true;
    m_error.reset();
    emit changed();
    try {
        co_await m_service.pairDevice(*m_deviceId, *m_pairingCode);
    } catch (const std::exception &error) {
        if (!stillShown(self))
            co_return;
        setError(error);
        m_connecting = false;
        emit changed();
        co_return;
    }
    if (!stillShown(self))
        co_return;
    m_connected = true;
    m_connecting = false;
    emit changed();
    if (!m_firstRun)
        Notice::instance()->show(u"Zentavo device connected successfully."_s);
}

QCoro::Task<> DeviceSetupCard::_connectThenWait()
{
    QPointer self(this);
    co_await _connect();
    if (stillShown(self) && m_firstRun && m_connected)
        _startPlaylistWait();
}

void DeviceSetupCard::tryAgain()
{
    if (m_loading || m_connecting || !isShown())
        return;
    m_loading = true;
    m_error.reset();
    emit changed();
    zentavo::_fireAndForget(_start(), u"Device setup"_s);
}

void DeviceSetupCard::connectDevice()
{
    if (m_loading || m_connecting || m_connected || !isShown())
        return;
    zentavo::_fireAndForget(_connectThenWait(), u"Connecting the device"_s);
}

void DeviceSetupCard::_startPlaylistWait()
{
    if (!isShown() || m_finished)
        return;
    m_waitTimer.stop();
    m_waitTimedOut = false;
    m_waitStart.emplace();
    m_waitStart->start();
    emit changed();
    zentavo::_fireAndForget(_checkForPlaylist(), u"Playlist check"_s);
    m_waitTimer.start();
}

QCoro::Task<> DeviceSetupCard::_checkForPlaylist()
{
    if (m_checking || m_finished || !isShown())
        co_return;
    if (!m_waitStart || m_waitStart->elapsed() > m_waitLimit.count()) {
        m_waitTimer.stop();
        m_waitTimedOut = true;
        emit changed();
        co_return;
    }
    QPointer self(this);
    m_checking = true;
    try {
        const QList<QJsonObject> playlists = co_await m_service.fetchPlaylists();
        if (!stillShown(self))
            co_return;
        if (!m_finished && !playlists.isEmpty())
            _finish(true);
    } catch (const std::exception &error) {
        // The next tick asks again.
        zentavo::debugLog(u"Playlist check failed: "_s + zentavo::errorText(error));
    }
    if (self)
        m_checking = false;
}

void DeviceSetupCard::_finish(bool playlistAdded)
{
    if (m_finished || !isShown())
        return;
    m_finished = true;
    zentavo::debugLog(u"First-run setup finished (playlist added: %1)."_s.arg(playlistAdded ? "true"_L1 : "false"_L1));
    m_waitTimer.stop();
    if (playlistAdded)
        Notice::instance()->show(u"Playlist added. Opening Zentavo..."_s);
    emit changed();
    emit finished();
}

QString DeviceSetupCard::_expiryText(const std::optional<QString> &expiresAt, const QDateTime &now)
{
    const std::optional<QDateTime> expiry = parsedExpiry(expiresAt);
    if (!expiry)
        return u"Pairing code validity: 10 minutes"_s;
    // At the exact moment of expiry the code still counts as valid and the text reads 1 min.
    if (now > *expiry)
        return u"Pairing code may have expired"_s;
    // Whole minutes left, cut short, plus one: 59 s reads 1 min, 10 min reads 11 min.
    const qint64 minutes = now.msecsTo(*expiry) / 60'000;
    return u"Pairing code expires in about %1 min"_s.arg(minutes + 1);
}
