#pragma once

#include "playlist/m3uchannel.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// The channel to play once the keys that step through a list have rested: each queue() puts
// its channel in the place of the one waiting and starts the delay again; when the delay runs
// out, settled() carries the last one. UI thread only.
class ZapDebounce : public QObject {
    Q_OBJECT

public:
    explicit ZapDebounce(QObject *parent = nullptr);

    void setDelay(std::chrono::milliseconds delay) { m_timer.setInterval(delay); }
    void queue(const M3UChannel &channel);
    // The channel waiting is dropped.
    void cancel();
    [[nodiscard]] const std::optional<M3UChannel> &pending() const { return m_pending; }

signals:
    void settled(const M3UChannel &channel);

private:
    QTimer m_timer;
    std::optional<M3UChannel> m_pending;
};
