/*
 * Turns sign-in callback links into session exchanges, strictly one after another. A delivered
 * list is only queued; the drain coroutine starts once the dispatcher is ready and no other drain
 * runs. Each link is parsed, checked against the keys already seen, then either reported as an
 * error or awaited through the code callback.
 */
#include "core/account/callback_dispatcher.hpp"

#include "core/base/detach.hpp"
#include "core/base/log.hpp"

namespace lumetra::account {

namespace {
const Logger kLog("auth");
} // namespace

CallbackDispatcher::CallbackDispatcher(std::function<std::string()> webSite, OnCode onCode, OnError onError)
    : webSite_(std::move(webSite)), onCode_(std::move(onCode)), onError_(std::move(onError)) {}

void CallbackDispatcher::setReady() {
    ready_ = true;
    if (!running_ && !queue_.empty()) {
        // The dispatcher lives as long as the core and drains its own queue.
        detach(drain(), "callback drain");
    }
}

void CallbackDispatcher::deliver(std::vector<std::string> urls) {
    queue_.push_back(std::move(urls));
    if (ready_ && !running_) {
        detach(drain(), "callback drain");
    }
}

// A QCoro task runs at once up to its first suspension, so running_ is set before the caller
// continues and a second drain cannot start.
QCoro::Task<void> CallbackDispatcher::drain() {
    running_ = true;
    while (!queue_.empty()) {
        const std::vector<std::string> urls = std::move(queue_.front());
        queue_.pop_front();
        for (const std::string& url : urls) {
            const auto link = parseCallbackUrl(url, webSite_());
            if (!link)
                continue;
            if (seen_.count(link->key)) {
                kLog.info("auth callback already handled: ignored");
                continue;
            }
            // Recorded before the exchange, so a link whose exchange fails is not tried again
            // either.
            seen_.insert(link->key);
            if (link->error) {
                onError_(*link->error);
                continue;
            }
            bool failed = false;
            try {
                co_await onCode_(url);
            } catch (...) {
                failed = true;
            }
            if (failed)
                onError_(AuthErrorKind::ExchangeFailed);
        }
    }
    running_ = false;
}

} // namespace lumetra::account
