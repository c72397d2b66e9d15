#pragma once
// Delivers sign-in callback links one list at a time, in order, once the session has been read:
// a link seen before (at start-up and again by a second launch) is exchanged only once.
#include "core/account/auth_rules.hpp"

#include <QCoroTask>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lumetra::account {

class CallbackDispatcher {
public:
    using OnCode = std::function<QCoro::Task<void>(std::string url)>;
    using OnError = std::function<void(AuthErrorKind kind)>;

    CallbackDispatcher(std::function<std::string()> webSite, OnCode onCode, OnError onError);

    // Lists delivered before this wait for it.
    void setReady();
    void deliver(std::vector<std::string> urls);
    // True while a list is being handled or waits (for tests and the start-up sequence).
    bool busy() const { return running_ || !queue_.empty(); }

private:
    QCoro::Task<void> drain();

    std::function<std::string()> webSite_;
    OnCode onCode_;
    OnError onError_;
    bool ready_ = false;
    bool running_ = false;
    std::deque<std::vector<std::string>> queue_;
    std::set<std::string> seen_;
};

} // namespace lumetra::account
