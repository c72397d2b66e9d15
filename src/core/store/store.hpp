#pragma once
// The local store: the lazily opened database, the current write token and the account-boundary guard.
#include "core/base/log.hpp"
#include "core/store/database.hpp"
#include "core/store/database_health.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumetra::store {

// Who may write: taken when a flow starts and carried by every guarded write it makes.
struct WriteToken {
    std::optional<std::string> accountId;
    std::int64_t accountEpoch = 0;
    bool operator==(const WriteToken&) const = default;
};

// The account id of the token, or "guest" when signed out.
std::string ownerMarker(const WriteToken& token);

inline constexpr const char* kLocalWriteRejected = "Local vocabulary write rejected by account boundary";

class LocalWriteRejectedError : public std::runtime_error {
public:
    LocalWriteRejectedError() : std::runtime_error(kLocalWriteRejected) {}
};

// A refused operation whose text is shown or logged as is ("Cannot delete the last profile", …).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SQL guard condition: no local_write_owner, or one equal to the marker bound at $n. Only the
// fixed text and the placeholder number are spliced.
std::string ownerCondition(int markerParam);

using LogLevel = lumetra::LogLevel;
using LogSink = std::function<void(LogLevel, const std::string& channel, const std::string& message)>;

class Store {
public:
    // path: the database file (lumetra.db in the configuration directory).
    explicit Store(std::string path);
    ~Store();

    // The handle, opened and migrated by the first call. A failed open is kept and rethrown to every
    // later caller: the migrations are offered to the file once per process.
    Database& db();
    // The database file, for a reader that opens a handle of its own on another thread.
    const std::string& path() const { return path_; }

    const WriteToken& currentWriteToken() const { return token_; }
    // Called by the account layer whenever the signed-in account changes.
    void setCurrentWriteToken(WriteToken token) { token_ = std::move(token); }
    // Throws LocalWriteRejectedError unless the token is still the current one.
    void requireCurrent(const WriteToken& token) const;
    WriteToken tokenOr(const std::optional<WriteToken>& token) const { return token ? *token : token_; }

    // Whether the file opens and keeps what is written, for the user to see.
    DatabaseHealth& health() { return health_; }
    // Moves the file that failed to open (with its -wal and -shm) aside as <file>.damaged-<time> (never
    // deleting it), so the next use starts a new database. Returns the new name; throws StoreError when the
    // file cannot be moved.
    std::string moveDamagedAside();

    void setLogSink(LogSink sink) { log_ = std::move(sink); }
    void log(LogLevel level, const std::string& channel, const std::string& message) const;

private:
    std::string path_;
    std::unique_ptr<Database> db_;
    std::optional<std::string> openError_;
    DatabaseHealth health_;
    WriteToken token_;
    LogSink log_;
};

} // namespace lumetra::store
