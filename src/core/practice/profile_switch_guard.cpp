/*
 * Holds back a profile switch while a practice session is active. A request during a session only
 * stores the wanted profile; confirm then ends the session early and switches once the summary is
 * reached, while cancel forgets the request. Without a session the switch happens at once.
 */
#include "core/practice/profile_switch_guard.hpp"

namespace lumetra::practice {

using nlohmann::json;

bool ProfileSwitchGuard::disabled() const {
    return finishing_ || session_.isFinalizing() || session_.judgePending() || session_.cardSaving() ||
           session_.gradeWriteSaving() || session_.confirmedGradeWaiting();
}

void ProfileSwitchGuard::request(std::int64_t profileId) {
    const auto& d = session_.deps();
    if (d.activeProfileId() == profileId || session_.judgePending() || disabled())
        return;
    if (session_.hasActiveSession()) {
        pendingProfileId_ = profileId;
        failed_ = false;
    } else {
        d.switchProfile(profileId);
    }
    if (d.changed)
        d.changed();
}

void ProfileSwitchGuard::cancel() {
    if (finishing_)
        return;
    pendingProfileId_.reset();
    failed_ = false;
    if (session_.deps().changed)
        session_.deps().changed();
}

QCoro::Task<void> ProfileSwitchGuard::confirm() {
    const auto& d = session_.deps();
    if (!pendingProfileId_ || disabled())
        co_return;
    if (!d.profileExists(*pendingProfileId_)) {
        pendingProfileId_.reset();
        if (d.changed)
            d.changed();
        co_return;
    }
    // Set before the first suspension, so a second confirm, a cancel or a new request returns
    // early while the session is ending.
    finishing_ = true;
    failed_ = false;
    if (d.changed)
        d.changed();
    try {
        const bool ended = co_await session_.endEarly();
        if (!ended || session_.phase() != Phase::Summary) {
            // The pending profile is kept, so confirm can be called again after a failure.
            failed_ = true;
        } else {
            const auto target = *pendingProfileId_;
            pendingProfileId_.reset();
            d.switchProfile(target);
        }
    } catch (const std::exception&) {
        failed_ = true;
    }
    finishing_ = false;
    if (d.changed)
        d.changed();
}

json ProfileSwitchGuard::snapshot() const {
    return {{"pendingProfileId", pendingProfileId_ ? json(*pendingProfileId_) : json()},
            {"finishing", finishing_},
            {"failed", failed_},
            {"hasActivePractice", hasActivePractice()},
            {"isFinalizing", isFinalizing()},
            {"disabled", disabled()}};
}

} // namespace lumetra::practice
