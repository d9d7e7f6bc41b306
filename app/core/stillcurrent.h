#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

namespace zentavo {

// The requests of one owner that may overtake one another (play requests, playlist loads), and
// the owner's end. Starting a request makes every earlier one stale; ending makes them all
// stale, now and later. Kept inside its owner, on the owner's thread.
class Generation {
public:
    // Starts a request and answers its number.
    int next() { return ++m_value; }
    // The owner is closing: nothing that waits goes on.
    void end() { m_ended = true; }

    [[nodiscard]] int value() const { return m_value; }
    [[nodiscard]] bool hasEnded() const { return m_ended; }
    [[nodiscard]] bool isCurrent(int request) const { return !m_ended && request == m_value; }

private:
    int m_value = 0;
    bool m_ended = false;
};

// The question every continuation asks after a co_await: may it go on? Made before the wait,
// tested after it:
//
//     const StillCurrent current(this, m_playGeneration, generation);
//     co_await ...;
//     if (!current)
//         co_return;
//
// It holds while the owner lives and, when made with the owner's generation, while the owner
// has not ended and, for a request, while no newer request has started.
class StillCurrent {
public:
    explicit StillCurrent(const QObject *owner) : m_owner(owner) { }
    StillCurrent(const QObject *owner, const Generation &generation) : m_owner(owner), m_generation(&generation) { }
    StillCurrent(const QObject *owner, const Generation &generation, int request)
        : m_owner(owner), m_generation(&generation), m_request(request)
    { }

    explicit operator bool() const
    {
        // The generation lives inside the owner: it is read only while the owner does.
        if (!m_owner)
            return false;
        if (!m_generation)
            return true;
        return m_request ? m_generation->isCurrent(*m_request) : !m_generation->hasEnded();
    }

private:
    QPointer<const QObject> m_owner;
    const Generation *m_generation = nullptr;
    std::optional<int> m_request;
};

} // namespace zentavo
