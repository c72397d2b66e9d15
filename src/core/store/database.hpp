#pragma once
// The SQLite handle every repository goes through: one statement per call, numbered parameters.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::store {

// A failed open, migration or statement; the text is SQLite's (a trigger's RAISE message included).
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Values bound to $1, $2, …: null, integer, real or text (booleans bind as 0/1; JSON binds as its text).
using Params = std::vector<nlohmann::json>;
// A row maps each column name or alias to null, a number or a string.
using Row = nlohmann::json;

struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastInsertId = 0;
};

class Database {
public:
    // Opens (creating) the file and applies every migration up to targetVersion that it has not seen,
    // each in its own transaction. A failing migration rolls back and the open throws DbError; so does a
    // file from a newer version, which is left untouched.
    static std::unique_ptr<Database> open(const std::string& path, int targetVersion = -1);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // One statement. $N binds params[N-1]; the same number used twice binds the same value.
    ExecResult execute(std::string_view sql, const Params& params = {});
    std::vector<Row> select(std::string_view sql, const Params& params = {});
    // First row, or null json when there is none.
    Row selectOne(std::string_view sql, const Params& params = {});

    // Highest applied migration version (0 for a file never migrated).
    int schemaVersion();
    sqlite3* raw() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    void migrate(int targetVersion);
    // The highest version the file records, without creating the record.
    int recordedVersion();
    void exec(const std::string& script);

    sqlite3* db_ = nullptr;
};

} // namespace lumetra::store
