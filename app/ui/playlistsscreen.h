#pragma once

#include "core/routescreen.h"
#include "core/stillcurrent.h"
#include "device/deviceservice.h"
#include "playlist/m3uchannel.h"
#include "routing/sectionrouting.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

// The state of the playlists screen of one section: the device's playlists as the service
// lists them (fetched afresh by every load, never kept beyond the screen), the load's progress
// and failure, and opening a playlist in the channels screen of the section. A device with
// exactly one playlist has it opened at once, once per screen. Created by the QML view, which
// sets the section, hands it its page route and binds to it; the first load starts when the view
// is complete.
class PlaylistsScreen : public RouteScreen, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A PlaylistContentType value, fixed for the screen's life.
    Q_PROPERTY(int contentType READ contentTypeValue WRITE setContentTypeValue NOTIFY contentTypeChanged)
    // The rail entry of the section, which the rail highlights.
    Q_PROPERTY(RailEntryEnum::Value currentEntry READ currentEntry NOTIFY contentTypeChanged)
    Q_PROPERTY(QString title READ title NOTIFY contentTypeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // The last load's failure, shown as it is; empty when it did not fail.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // The playlists as tiles show them, in the service's order: {name, pinProtected}.
    Q_PROPERTY(QVariantList playlists READ playlistTiles NOTIFY stateChanged)
    // The device ID the empty view shows as a QR code; empty while it is being read and when the
    // device has none.
    Q_PROPERTY(QString emptyViewDeviceId READ emptyViewDeviceId NOTIFY emptyViewDeviceIdChanged)

public:
    explicit PlaylistsScreen(QObject *parent = nullptr);
    ~PlaylistsScreen() override;

    [[nodiscard]] PlaylistContentType contentType() const { return m_contentType; }
    // The rail label of the section: "Playlists", "Live TV", "Movies" or "Series".
    [[nodiscard]] QString currentSection() const { return _currentSection(); }
    [[nodiscard]] RailEntry currentEntry() const { return sectionrouting::sectionEntry(m_contentType); }
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] QString error() const { return m_error.value_or(QString()); }
    [[nodiscard]] const QList<QJsonObject> &records() const { return m_playlists; }
    [[nodiscard]] QVariantList playlistTiles() const;
    [[nodiscard]] QString emptyViewDeviceId() const { return m_emptyViewDeviceId; }

    // Loads the list again; nothing while a load runs.
    Q_INVOKABLE void loadPlaylists();
    // A tile was chosen: the playlist at index opens in the channels screen of the section.
    Q_INVOKABLE void openPlaylist(int index);
    // The rail's choice.
    Q_INVOKABLE void select(RailEntry entry) { _select(entry); }

    // What a playlist record's members read as: "name" (any value's text, "Playlist" when
    // missing or null), "playlist_url" (empty when missing or null) and whether
    // "is_pin_protected" is the JSON value true.
    [[nodiscard]] static QString playlistName(const QJsonObject &entry);
    [[nodiscard]] static QString playlistUrl(const QJsonObject &entry);
    [[nodiscard]] static bool isPinProtected(const QJsonObject &entry);

    void classBegin() override { }
    void componentComplete() override;

signals:
    void contentTypeChanged();
    void stateChanged();
    void emptyViewDeviceIdChanged();

private:
    [[nodiscard]] QString _currentSection() const;
    [[nodiscard]] int contentTypeValue() const { return int(m_contentType); }
    void setContentTypeValue(int value);
    QCoro::Task<> _loadPlaylists();
    void _openPlaylist(const QJsonObject &entry);
    void _select(RailEntry entry);
    // Opens the only playlist in this screen's place once the frame being drawn is on screen.
    void takeShortcut(const QJsonObject &entry);
    QCoro::Task<> readEmptyViewDeviceId();
    void openChannels(const QJsonObject &entry, bool replacing);

    DeviceService m_service; // with the process's settings
    PlaylistContentType m_contentType = PlaylistContentType::all;
    QList<QJsonObject> m_playlists;
    bool m_loading = true;
    bool m_loadRunning = false;
    std::optional<QString> m_error;
    bool m_autoOpened = false;
    QString m_emptyViewDeviceId;
    bool m_started = false;
    zentavo::Generation m_life; // ends when the screen closes
};
