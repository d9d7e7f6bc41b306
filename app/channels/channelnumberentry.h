#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class ChannelListModel;

// Channel numbers typed with the remote's digits over one list of channels (the channels
// screen's visible list, the fullscreen player's). The digits build a number, shown large
// while it is typed; it is chosen at once when only one row of the list can still match it,
// else when the digits rest; an unknown number shows "No channel <number>" as long. 0 typed
// alone asks for the channel played before. A row's number is the one it shows: its channel
// number (a sub-number's point left out), or its position in the list. UI thread only.
class ChannelNumberEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by its screen")
    Q_PROPERTY(QString typed READ typed NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    // wait: how long the digits rest before a number is chosen, and how long "No channel"
    // shows.
    explicit ChannelNumberEntry(std::chrono::milliseconds wait, QObject *parent = nullptr);

    void setChannels(const ChannelListModel *channels) { m_channels = channels; }

    // A key: a digit is used (answers true) whenever there is a list to type into.
    bool handleKey(int key, bool isAutoRepeat);
    // Forgets the digits typed so far.
    void cancel();

    [[nodiscard]] QString typed() const { return m_typed; }
    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] static bool isDigitKey(int key) { return key >= Qt::Key_0 && key <= Qt::Key_9; }

signals:
    void rowChosen(int row);
    void lastChannelRequested();
    void changed();

private:
    void choose(bool digitsRested);
    void setMessage(const QString &message);

    const ChannelListModel *m_channels = nullptr;
    QString m_typed;
    QString m_message;
    QTimer m_restTimer;
    QTimer m_messageTimer;
};
