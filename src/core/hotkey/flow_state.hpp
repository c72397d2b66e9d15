#pragma once
// State shared by the correction and look-up hotkey flows: one current request, and the applying flag that
// keeps a new run from starting while text is being pasted.
#include "core/base/abort.hpp"

#include <memory>

namespace lumetra::hotkey {

// How long one run of a hotkey flow may take in all, unless the provider asks for longer.
inline constexpr int kRunTimeoutMs = 30000;

class FlowState {
public:
    using Request = std::shared_ptr<AbortController>;

    // Cancels the running request with "new request" and makes a new one current; its signal also fires
    // with "timeout" after timeoutMs.
    Request beginRequest(int timeoutMs) {
        if (current_)
            current_->abort(AbortReason::NewRequest);
        current_ = std::make_shared<AbortController>();
        current_->abortAfter(timeoutMs);
        return current_;
    }
    // A flow that ends clears the request only while it is still the current one.
    void endRequest(const Request& request) {
        if (current_ == request)
            current_.reset();
    }
    bool isCurrent(const Request& request) const { return current_ && current_ == request; }
    bool hasRequest() const { return current_ != nullptr; }
    // The user stopped the running request (Escape while a slow model works).
    void stop() {
        if (current_)
            current_->abort(AbortReason::User);
    }

    bool applying() const { return applying_; }
    void setApplying(bool value) { applying_ = value; }

private:
    Request current_;
    bool applying_ = false;
};

// Holds the applying flag for a scope, so it is cleared whatever happens inside.
class ApplyingScope {
public:
    explicit ApplyingScope(FlowState& state) : state_(state) { state_.setApplying(true); }
    ~ApplyingScope() { state_.setApplying(false); }
    ApplyingScope(const ApplyingScope&) = delete;
    ApplyingScope& operator=(const ApplyingScope&) = delete;

private:
    FlowState& state_;
};

} // namespace lumetra::hotkey
