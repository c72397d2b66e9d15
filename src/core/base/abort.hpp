#pragma once
// Cancellation for asynchronous flows: a controller aborts, its signal is handed to whatever awaits.
#include <QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class QTimer;

namespace lumetra {

enum class AbortReason { None, Timeout, NewRequest, User };

std::string abortReasonName(AbortReason reason);

// Thrown out of an await when its signal fires; flows catch it to tell cancellation from failure.
class AbortError : public std::runtime_error {
public:
    explicit AbortError(AbortReason reason);
    AbortReason reason() const { return reason_; }
    bool isTimeout() const { return reason_ == AbortReason::Timeout; }

private:
    AbortReason reason_;
};

class AbortSignal : public std::enable_shared_from_this<AbortSignal> {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    bool aborted() const { return reason_ != AbortReason::None; }
    AbortReason reason() const { return reason_; }
    // Throws AbortError when already aborted.
    void throwIfAborted() const;
    // The callback runs once, on abort; a listener added after the abort runs at once.
    int addListener(std::function<void()> callback);
    void removeListener(int id);

private:
    friend class AbortController;
    void fire(AbortReason reason);
    void fireAfter(int ms);

    AbortReason reason_ = AbortReason::None;
    int nextId_ = 1;
    std::map<int, std::function<void()>> listeners_;
    // Owned here, so a signal nobody holds any more leaves no timer pending until its deadline.
    std::unique_ptr<QTimer> deadline_;
};

using AbortSignalPtr = std::shared_ptr<AbortSignal>;

class AbortController {
public:
    AbortController();
    const AbortSignalPtr& signal() const { return signal_; }
    // The first abort wins; later calls change nothing.
    void abort(AbortReason reason = AbortReason::User);
    // Aborts with reason Timeout after ms unless aborted before; the timer dies with the signal.
    void abortAfter(int ms);

private:
    AbortSignalPtr signal_;
};

// Removes a listener when the scope ends, so a finished await leaves nothing behind on the signal.
class AbortListener {
public:
    AbortListener(AbortSignalPtr signal, std::function<void()> callback);
    ~AbortListener();
    AbortListener(const AbortListener&) = delete;
    AbortListener& operator=(const AbortListener&) = delete;

private:
    AbortSignalPtr signal_;
    int id_ = 0;
};

// Sleeps for ms on the event loop; throws AbortError as soon as the signal fires.
QCoro::Task<void> sleepFor(int ms, AbortSignalPtr signal = nullptr);

} // namespace lumetra
