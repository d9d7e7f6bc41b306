#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <type_traits>

namespace zentavo {

// The background worker: runs function(argument) on a pool thread and resumes the awaiting
// coroutine on its own thread with the result (or the exception) of the call.
//
// g++ 12 miscompiles a co_await whose full expression also holds a temporary future or a
// braced initializer list ("array used as initializer"): name such values before awaiting.
template<typename Function, typename Argument>
auto inBackground(Function function, Argument argument) -> QCoro::Task<std::invoke_result_t<Function, Argument>>
{
    auto future = QtConcurrent::run(std::move(function), std::move(argument));
    std::exception_ptr error;
    try {
        co_return co_await future;
    } catch (const QUnhandledException &wrapped) {
        // QtConcurrent wraps whatever is not a QException; callers want the error itself.
        error = wrapped.exception();
        if (!error)
            throw;
    }
    std::rethrow_exception(error);
}

} // namespace zentavo
