/*
 * Carries a cancellation from a controller to its listeners and turns it into an exception inside
 * a coroutine. The reason stored in the signal is the shared state: once it is other than None,
 * later aborts and deadlines return early and new listeners run on the spot. Manual aborts and the
 * deadline timer both end in fire, which records the reason before it calls anyone.
 */
#include "core/base/abort.hpp"

#include <QCoroTimer>
#include <QTimer>

namespace lumetra {

std::string abortReasonName(AbortReason reason) {
    switch (reason) {
    case AbortReason::Timeout:
        return "timeout";
    case AbortReason::NewRequest:
        return "new request";
    case AbortReason::User:
        return "user";
    case AbortReason::None:
        break;
    }
    return "none";
}

AbortError::AbortError(AbortReason reason)
    : std::runtime_error("aborted: " + abortReasonName(reason)), reason_(reason) {}

void AbortSignal::throwIfAborted() const {
    if (aborted())
        throw AbortError(reason_);
}

AbortSignal::AbortSignal() = default;
AbortSignal::~AbortSignal() = default;

int AbortSignal::addListener(std::function<void()> callback) {
    if (aborted()) {
        // Ids start at 1, so the 0 returned here means nothing was registered, and the
        // AbortListener destructor skips removal for it.
        callback();
        return 0;
    }
    const int id = nextId_++;
    listeners_.emplace(id, std::move(callback));
    return id;
}

void AbortSignal::removeListener(int id) {
    listeners_.erase(id);
}

void AbortSignal::fire(AbortReason reason) {
    if (aborted())
        return;
    // Set before the callbacks run, so a callback that aborts again returns early.
    reason_ = reason;
    if (deadline_)
        deadline_->stop();
    // Moved to a local because a callback may call removeListener, which then edits the emptied
    // member and not the map being iterated.
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& [id, callback] : listeners)
        callback();
}

AbortController::AbortController() : signal_(std::make_shared<AbortSignal>()) {}

void AbortController::abort(AbortReason reason) {
    signal_->fire(reason);
}

void AbortSignal::fireAfter(int ms) {
    if (aborted())
        return;
    if (!deadline_) {
        deadline_ = std::make_unique<QTimer>();
        deadline_->setSingleShot(true);
        deadline_->setTimerType(Qt::PreciseTimer);
        // Held while the listeners run: one of them may drop the last other reference, and the timer with it.
        QObject::connect(deadline_.get(), &QTimer::timeout, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->fire(AbortReason::Timeout);
        });
    } else if (deadline_->isActive() && deadline_->remainingTime() <= ms) {
        return; // the earlier deadline stands
    }
    // Starting an active timer restarts it: with 5000 ms left, fireAfter(1000) leaves 1000.
    deadline_->start(std::max(0, ms));
}

void AbortController::abortAfter(int ms) {
    signal_->fireAfter(ms);
}

AbortListener::AbortListener(AbortSignalPtr signal, std::function<void()> callback)
    : signal_(std::move(signal)) {
    if (signal_)
        id_ = signal_->addListener(std::move(callback));
}

AbortListener::~AbortListener() {
    if (signal_ && id_)
        signal_->removeListener(id_);
}

QCoro::Task<void> sleepFor(int ms, AbortSignalPtr signal) {
    if (signal)
        signal->throwIfAborted();
    // Declared before the listener and so destroyed after it, because the listener's callback
    // holds a reference to this timer.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // An abort fires the timer at once; the check after the await turns it into AbortError.
    AbortListener stop(signal, [&timer] { timer.start(0); });
    timer.start(std::max(0, ms));
    co_await qCoro(timer).waitForTimeout();
    if (signal)
        signal->throwIfAborted();
}

} // namespace lumetra
