#pragma once

#include "completion.h"

#include <QCoroTask>

#include <memory>

// A line of operations that run one at a time, in the order they joined it: an operation takes
// its place with join() (so the line is in call order), waits for its turn, and leaves the line
// when its place goes. The next one goes on from the event loop, never inside the unwinding of
// the one before. UI thread only.
class OperationLine {
public:
    class Place {
    public:
        Place(Place &&) = default;
        Place &operator=(Place &&) = delete;
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        ~Place();

        // Until every operation that joined before has left.
        QCoro::Task<bool> turn() const { return m_previous->wait(); }

    private:
        friend class OperationLine;
        Place(std::shared_ptr<Completion> done, std::shared_ptr<Completion> previous)
            : m_done(std::move(done)), m_previous(std::move(previous))
        { }

        std::shared_ptr<Completion> m_done;
        std::shared_ptr<Completion> m_previous;
    };

    OperationLine();

    [[nodiscard]] Place join();

private:
    std::shared_ptr<Completion> m_last;
};
