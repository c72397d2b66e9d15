#pragma once
// Starting a task that nobody awaits. The caller says who owns it; whatever escapes it is logged instead of
// being lost with the coroutine frame.
#include <QCoroTask>
#include <exception>
#include <string>
#include <string_view>

namespace lumetra {

// Logs on the "task" channel that the detached task `what` ended with an exception.
void logEscapedFailure(std::string_view what, std::exception_ptr failure);

namespace detail {
template <typename T> QCoro::Task<void> watchDetached(QCoro::Task<T> task, std::string what) {
    try {
        co_await std::move(task);
    } catch (...) {
        logEscapedFailure(what, std::current_exception());
    }
}
} // namespace detail

// Lets the started task run on: the coroutine frame frees itself when it ends. `what` names it in the log.
template <typename T> void detach(QCoro::Task<T> task, std::string what) {
    auto watching = detail::watchDetached(std::move(task), std::move(what));
}

} // namespace lumetra
