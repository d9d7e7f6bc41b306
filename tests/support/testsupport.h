#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

namespace testsupport {

// The folder that holds the built programs (zentavo, zentavo-m3u, data/app.so).
QString binDir();

// Makes folder the per-user data folder of this process (XDG_DATA_HOME) and names the
// application as the player does, so that its files land in folder/Zentavo. Answers that path.
QString useDataFolder(const QString &folder);

// What became of an awaited task: whether it ended within the time allowed, its value, or
// the text of the error it failed with.
template<typename T>
struct TaskOutcome {
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::optional<QString> error;

    [[nodiscard]] bool succeeded() const { return finished && !error; }
};

QString exceptionText(std::exception_ptr error);

// Sets an environment variable while it lives, then puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment(QByteArray name, const QByteArray &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_previous;
};

// Runs the event loop until task ends, for at most limit. A task that outlives the limit keeps
// running harmlessly: its outcome lands in shared state nobody reads any more.
template<typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    struct State {
        TaskOutcome<T> outcome;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->outcome.value = true;
            } else {
                state->outcome.value = co_await std::move(task);
            }
        } catch (...) {
            state->outcome.error = exceptionText(std::current_exception());
        }
        state->outcome.finished = true;
        state->loop.quit();
    }(std::move(task), state);
    if (!state->outcome.finished) {
        QTimer::singleShot(limit, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    return state->outcome;
}

} // namespace testsupport
