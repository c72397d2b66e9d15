/*
 * Opens the database on first use, remembers a failed open, and checks write tokens against the
 * current account. db() returns the cached handle or rethrows the remembered error without
 * touching the file again. moveDamagedAside() is the way out of that state: it clears the error,
 * so the next db() call opens path_ afresh.
 */
#include "core/store/store.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

namespace lumetra::store {

std::string ownerMarker(const WriteToken& token) {
    return token.accountId ? *token.accountId : "guest";
}

std::string ownerCondition(int markerParam) {
    // IS NOT also compares NULL, so an owner row with a NULL value blocks the write instead of
    // slipping past the test.
    return "NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT $" +
           std::to_string(markerParam) + ")";
}

Store::Store(std::string path) : path_(std::move(path)), health_(path_) {}
Store::~Store() = default;

Database& Store::db() {
    if (db_)
        return *db_;
    if (openError_)
        throw DbError(*openError_);
    try {
        const auto parent = std::filesystem::path(path_).parent_path();
        std::error_code ignored; // a failure shows up as the open's own error
        if (!parent.empty())
            std::filesystem::create_directories(parent, ignored);
        db_ = Database::open(path_);
    } catch (const DbError& e) {
        openError_ = e.what();
        log(LogLevel::Error, "db", std::string("database open failed: ") + e.what());
        health_.openFailed(e.what());
        throw;
    }
    return *db_;
}

std::string Store::moveDamagedAside() {
    namespace fs = std::filesystem;
    // The handle is closed before its file is renamed.
    db_.reset();
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::gmtime(&now));
    std::string aside = path_ + ".damaged-" + stamp;
    // A second move within the same second gets "-2" appended, so an earlier copy is not
    // overwritten.
    for (int n = 2; fs::exists(aside); ++n)
        aside = path_ + ".damaged-" + stamp + "-" + std::to_string(n);
    std::error_code error;
    if (fs::exists(path_, error)) {
        fs::rename(path_, aside, error);
        if (error)
            throw StoreError("cannot move " + path_ + " aside: " + error.message());
    }
    // The journal files belong to the damaged file: they go with it, never into the new database.
    for (const char* suffix : {"-wal", "-shm"}) {
        if (fs::exists(path_ + suffix, error))
            fs::rename(path_ + suffix, aside + suffix, error);
    }
    // Reached only once the main file is out of the way; after a StoreError, db() keeps reporting
    // the old failure.
    openError_.reset();
    health_.reset();
    log(LogLevel::Warn, "db", "damaged database moved to " + aside);
    return aside;
}

void Store::requireCurrent(const WriteToken& token) const {
    // Compares the epoch too, so a token from an earlier epoch of the same account is rejected.
    if (!(token == token_))
        throw LocalWriteRejectedError();
}

void Store::log(LogLevel level, const std::string& channel, const std::string& message) const {
    if (log_)
        log_(level, channel, message);
}

} // namespace lumetra::store
