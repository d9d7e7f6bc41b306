#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The home route until device pairing exists: opens a playlist by its file path, or downloads
// it by its http(s) URL with the player's progress texts, and reports how many entries it has.
// A downloaded playlist then opens in the channels screen for the chosen section.
class StartScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString status() const { return m_status; }

    // Opens the playlist's "all" section, or the section given as a PlaylistContentType value.
    Q_INVOKABLE void open(const QString &playlist);
    Q_INVOKABLE void openSection(const QString &playlist, int contentType);

    // The name a playlist goes by: its file name without the extension, else its host.
    [[nodiscard]] static QString playlistName(const QString &playlist);

signals:
    void changed();
    // A web playlist is in the cache now: show it in the channels screen.
    void channelsRequested(const QString &playlistName, const QString &playlistUrl, int contentType);

private:
    QCoro::Task<> load(QString playlist, int contentType);
    void setState(bool busy, QString status);

    bool m_busy = false;
    QString m_status;
    int m_generation = 0;
};
