#pragma once
// Everything practice that lives as long as the application: the session, its profile-switch guard and
// the bulk-add dialog, published together as state:practice.
#include "core/practice/bulk_add.hpp"
#include "core/practice/profile_switch_guard.hpp"
#include "core/practice/session.hpp"

#include <functional>
#include <nlohmann/json.hpp>

namespace lumetra::practice {

class PracticeService {
public:
    // publish receives the whole state:practice snapshot after every change.
    PracticeService(SessionDeps session, BulkAddDeps bulkAdd,
                    std::function<void(const nlohmann::json&)> publish, SessionOptions options = {});

    PracticeSession& session() { return session_; }
    ProfileSwitchGuard& guard() { return guard_; }
    BulkAdd& bulkAdd() { return bulkAdd_; }
    nlohmann::json snapshot() const;

    // The active profile changed: a preparation is abandoned and an active session reset.
    void profileChanged();
    // The interface (explanation) language changed: feedback notes are asked for in the new one.
    void explanationLanguageChanged();
    // Start-up and after every sync: unusable material goes.
    void startupRepairs();

private:
    SessionDeps withNotify(SessionDeps deps);
    void publish() const;

    std::function<void(const nlohmann::json&)> publish_;
    PracticeSession session_;
    ProfileSwitchGuard guard_;
    BulkAdd bulkAdd_;
};

} // namespace lumetra::practice
