#pragma once
// What the user is told about the database file: it could not be opened (damaged, not a database) or it
// refuses to keep what is written (a read-only file or folder, a full disk). A problem stays known for the
// run of the application; a fresh start clears it.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::store {

// What a database failure means for the user, from SQLite's (or our own) text: "readOnly", "diskFull",
// "newerVersion", "damaged" or "other". The text itself belongs in the log; the user reads the cause
// (the dictionary texts database.cause.*). Only a damaged file, or one that fails for a reason not known,
// is worth replacing by a new database.
std::string databaseFailureCause(const std::string& reason);

class DatabaseHealth {
public:
    enum class Problem { None, Unavailable, NotSaving };

    explicit DatabaseHealth(std::string path) : path_(std::move(path)) {}

    // The open (or its migrations) failed: nothing can be read or written.
    void openFailed(const std::string& reason);
    // A write failed for another reason than the account boundary; true the first time in this run, so
    // the user is told once.
    bool writeFailed(const std::string& reason);
    // A new, empty database replaced the file.
    void reset();

    Problem problem() const { return problem_; }
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    // {"problem": "none" | "unavailable" | "notSaving", "reason", "cause" (databaseFailureCause), "path"}
    nlohmann::json status() const;
    // Called with status() whenever it changes.
    std::function<void(const nlohmann::json&)> onChanged;

private:
    void set(Problem problem, const std::string& reason);

    std::string path_;
    Problem problem_ = Problem::None;
    std::string reason_;
    bool writeFailureSeen_ = false;
};

std::string problemName(DatabaseHealth::Problem problem);

} // namespace lumetra::store
