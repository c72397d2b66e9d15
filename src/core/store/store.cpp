#include "core/store/store.hpp"

#include <filesystem>

namespace lumetra::store {

std::string ownerMarker(const WriteToken& token) {
    return token.accountId ? *token.accountId : "guest";
}

std::string ownerCondition(int markerParam) {
    return "NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner' AND value IS NOT $" +
           std::to_string(markerParam) + ")";
}

Store::Store(std::string path) : path_(std::move(path)) {}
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
        throw;
    }
    return *db_;
}

void Store::requireCurrent(const WriteToken& token) const {
    if (!(token == token_))
        throw LocalWriteRejectedError();
}

void Store::log(LogLevel level, const std::string& channel, const std::string& message) const {
    if (log_)
        log_(level, channel, message);
}

} // namespace lumetra::store
