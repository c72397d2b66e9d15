#pragma once
// Helpers every test binary shares: an event loop for coroutines and scratch directories.
#include <QCoroTask>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace lumetra::test {

namespace detail {
// QCoro::waitFor never returns when the awaited task throws, so exceptions are carried across by hand.
template <class T> QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
        co_return std::nullopt;
    }
}
inline QCoro::Task<bool> captureVoid(QCoro::Task<void> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

// Runs a coroutine to completion on a nested event loop; its exception, if any, is rethrown here.
template <class T> T run(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    auto value = QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}
inline void run(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::captureVoid(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// A fresh directory removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

private:
    QTemporaryDir dir_;
};

// Runs the event loop until pred holds or ms have passed; answers whether it holds.
bool waitUntil(const std::function<bool()>& pred, int ms = 5000);

std::string sourceDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

} // namespace lumetra::test
