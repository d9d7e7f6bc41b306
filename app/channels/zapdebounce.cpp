/*
 * Keeps one channel behind a single-shot timer and empties that slot before emitting, so a handler
 * of settled() may queue() the next channel.
 */
#include "zapdebounce.h"

ZapDebounce::ZapDebounce(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (std::optional<M3UChannel> channel = std::exchange(m_pending, std::nullopt))
            emit settled(*channel);
    });
}

void ZapDebounce::queue(const M3UChannel &channel)
{
    m_pending = channel;
    m_timer.start();
}

void ZapDebounce::cancel()
{
    m_timer.stop();
    m_pending.reset();
}
