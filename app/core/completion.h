#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>

// A one-shot result that coroutines wait for: a pending yes/no that the first complete()
// settles. Later calls change nothing. Whoever owns it completes it before letting it go, or
// its waiters never resume.
class Completion : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] bool isDone() const { return m_done; }
    [[nodiscard]] bool value() const { return m_value; }

    void complete(bool value = true)
    {
        if (m_done)
            return;
        m_done = true;
        m_value = value;
        emit completed(value);
    }

    // The value, at once when already settled.
    QCoro::Task<bool> wait()
    {
        if (!m_done)
            co_await qCoro(this, &Completion::completed);
        co_return m_value;
    }

signals:
    void completed(bool value);

private:
    bool m_done = false;
    bool m_value = false;
};

namespace zentavo {

// Waits for the next emission of signal by sender, or for the sender's end. For a signal that
// may be emitted again before the waiter runs: qCoro(sender, signal) of QCoro 0.8 queues one
// resumption per emission until the first arrives, so two emissions in one turn of the event
// loop resume the waiter twice, the second time wherever it has got to since, or after its
// end. Here the first emission settles a one-shot Completion and later ones change nothing.
template<typename Sender, typename Signal>
QCoro::Task<> nextEmission(Sender *sender, Signal signal)
{
    Completion emitted;
    QObject::connect(sender, signal, &emitted, [&emitted] { emitted.complete(); }, Qt::SingleShotConnection);
    QObject::connect(sender, &QObject::destroyed, &emitted, [&emitted] { emitted.complete(false); });
    co_await emitted.wait();
}

// Waits for task at most limit. On time-out it answers nothing and lets the task run on; its
// outcome is then dropped. Failures of the task propagate.
template<typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct Outcome {
        Completion done;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
        try {
            outcome->value = co_await std::move(task);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done.complete(true);
    }(std::move(task), outcome);
    if (!outcome->done.isDone() && !co_await qCoro(&outcome->done, &Completion::completed, limit))
        co_return std::nullopt;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(outcome->value);
}

} // namespace zentavo

namespace zentavo {

// The same for an operation without a result: answers whether it ended in time.
inline QCoro::Task<bool> withTimeout(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    QCoro::Task<int> counted = [](QCoro::Task<> task) -> QCoro::Task<int> {
        co_await std::move(task);
        co_return 1;
    }(std::move(task));
    const std::optional<int> ended = co_await withTimeout(std::move(counted), limit);
    co_return ended.has_value();
}

} // namespace zentavo
