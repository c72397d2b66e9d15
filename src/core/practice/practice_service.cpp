/*
 * Joins the practice session, its profile-switch guard and the bulk-add dialog behind one
 * notification. The session and the dialog each get a changed callback that rebuilds the combined
 * snapshot and hands it to the publish function; the guard notifies through the session's
 * dependencies. Profile and language events are passed on to the session.
 */
#include "core/practice/practice_service.hpp"

#include "core/base/detach.hpp"
#include "core/practice/materials.hpp"
#include "core/store/corrections_repository.hpp"

namespace lumetra::practice {

SessionDeps PracticeService::withNotify(SessionDeps deps) {
    // Replaces a callback the caller may have set. It captures this, so the service must keep its
    // address.
    deps.changed = [this] { publish(); };
    return deps;
}

PracticeService::PracticeService(SessionDeps session, BulkAddDeps bulkAdd,
                                 std::function<void(const nlohmann::json&)> publish, SessionOptions options)
    : publish_(std::move(publish)), session_(withNotify(std::move(session)), options), guard_(session_),
      bulkAdd_([this](BulkAddDeps d) {
          d.changed = [this] { this->publish(); };
          return d;
      }(std::move(bulkAdd))) {}

nlohmann::json PracticeService::snapshot() const {
    nlohmann::json s = session_.snapshot();
    s["guard"] = guard_.snapshot();
    s["bulkAdd"] = bulkAdd_.snapshot();
    return s;
}

void PracticeService::publish() const {
    if (publish_)
        publish_(snapshot());
}

void PracticeService::profileChanged() {
    // A session that is finalizing, in its summary or empty is left alone.
    if (session_.phase() == Phase::Loading || session_.hasActiveSession())
        session_.reset();
}

void PracticeService::explanationLanguageChanged() {
    detach(session_.requestTeaching(), "teaching feedback"); // the page follows it through the snapshot
}

void PracticeService::startupRepairs() {
    auto& d = session_.deps();
    try {
        purgeDegenerateMaterials(d.store, d.log);
    } catch (const std::exception& e) {
        ai::logLine(d.log, ai::LogLevel::Warn, "practice",
                    std::string("start-up repairs failed: ") + e.what());
    }
}

} // namespace lumetra::practice
