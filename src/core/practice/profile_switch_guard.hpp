#pragma once
// The guard that keeps a language switch from cutting a practice session short.
#include "core/hotkey/practice_guard.hpp"
#include "core/practice/session.hpp"

#include <QCoroTask>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace lumetra::practice {

// The language switch while a session runs: asks first, finishes the session, then switches.
class ProfileSwitchGuard : public hotkey::PracticeGuard {
public:
    explicit ProfileSwitchGuard(PracticeSession& session) : session_(session) {}

    bool hasActivePractice() const override { return session_.hasActiveSession(); }
    bool isFinalizing() const override { return session_.isFinalizing(); }
    bool disabled() const;
    std::optional<std::int64_t> pendingProfileId() const { return pendingProfileId_; }
    bool finishing() const { return finishing_; }
    bool failed() const { return failed_; }

    void request(std::int64_t profileId);
    void cancel();
    QCoro::Task<void> confirm();
    nlohmann::json snapshot() const;

private:
    PracticeSession& session_;
    std::optional<std::int64_t> pendingProfileId_;
    bool finishing_ = false, failed_ = false;
};

} // namespace lumetra::practice
