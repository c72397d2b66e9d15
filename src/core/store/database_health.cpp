/*
 * Keeps the current database problem with its reason and tells a listener when either changes.
 * Failures come in through openFailed and writeFailed, which go through set, and status() builds
 * the JSON that the listener receives, deriving the cause from the stored reason each time.
 */
#include "core/store/database_health.hpp"

namespace lumetra::store {

std::string databaseFailureCause(const std::string& reason) {
    const auto has = [&](const char* part) { return reason.find(part) != std::string::npos; };
    // The tests are case-sensitive and the first match wins. SQLite's "database or disk is full"
    // contains "disk is full" and gives diskFull.
    if (has("newer version"))
        return "newerVersion";
    if (has("readonly") || has("read-only") || has("Permission denied") ||
        has("unable to open database file"))
        return "readOnly";
    if (has("disk is full") || has("No space left"))
        return "diskFull";
    if (has("malformed") || has("not a database") || has("corrupt"))
        return "damaged";
    return "other";
}

std::string problemName(DatabaseHealth::Problem problem) {
    switch (problem) {
    case DatabaseHealth::Problem::Unavailable:
        return "unavailable";
    case DatabaseHealth::Problem::NotSaving:
        return "notSaving";
    case DatabaseHealth::Problem::None:
        break;
    }
    return "none";
}

void DatabaseHealth::set(Problem problem, const std::string& reason) {
    if (problem == problem_ && reason == reason_)
        return;
    // Both fields are stored before the callback, so the listener already sees the new state.
    problem_ = problem;
    reason_ = reason;
    if (onChanged)
        onChanged(status());
}

void DatabaseHealth::openFailed(const std::string& reason) {
    set(Problem::Unavailable, reason);
}

bool DatabaseHealth::writeFailed(const std::string& reason) {
    // A file that cannot be opened says more than the writes that fail because of it.
    if (problem_ != Problem::Unavailable)
        set(Problem::NotSaving, reason);
    // The answer depends on earlier write failures alone: the first one returns true even when the
    // problem stays Unavailable.
    const bool first = !writeFailureSeen_;
    writeFailureSeen_ = true;
    return first;
}

void DatabaseHealth::reset() {
    writeFailureSeen_ = false;
    set(Problem::None, {});
}

nlohmann::json DatabaseHealth::status() const {
    return {{"problem", problemName(problem_)},
            {"reason", reason_},
            {"cause", problem_ == Problem::None ? std::string() : databaseFailureCause(reason_)},
            {"path", path_}};
}

} // namespace lumetra::store
