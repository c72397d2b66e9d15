#include "core/store/database.hpp"

#include "core/store/migrations.hpp"

#include <charconv>

namespace lumetra::store {

namespace {

// The record of applied versions lives in the file itself, so a copied file carries its version.
constexpr const char* kBookkeeping = "CREATE TABLE IF NOT EXISTS _lumetra_migrations ("
                                     "version INTEGER PRIMARY KEY, "
                                     "description TEXT NOT NULL, "
                                     "applied_at TEXT NOT NULL DEFAULT (datetime('now')))";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void fail(sqlite3* db, std::string_view context = {}) {
    std::string message = sqlite3_errmsg(db);
    if (!context.empty())
        message = std::string(context) + ": " + message;
    throw DbError(message);
}

void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const nlohmann::json& value) {
    int rc = SQLITE_OK;
    if (value.is_null()) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (value.is_boolean()) {
        rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
    } else if (value.is_number_integer()) {
        rc = value.is_number_unsigned()
                 ? sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value.get<std::uint64_t>()))
                 : sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        rc = sqlite3_bind_double(stmt, index, value.get<double>());
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
        // Arrays and objects are stored as their JSON text. SQLITE_TRANSIENT makes SQLite copy the
        // bytes during the bind, which is essential here because this local string dies before the
        // statement runs.
        const std::string text = value.dump();
        rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(db, "bind");
}

Statement prepare(sqlite3* db, std::string_view sql, const Params& params) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
        fail(db);
    // Ownership is taken before the checks below, so a throw still finalizes the statement. A
    // successful prepare that yields no statement means the text was blank or held only comments.
    Statement stmt(raw);
    if (!stmt)
        throw DbError("empty statement");
    // SQLite compiles only the first statement and points tail at the rest. "SELECT 1; " passes,
    // while "SELECT 1; SELECT 2" throws at the second S instead of silently dropping it.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';')
            throw DbError("only one statement may be run per call");
    }
    // SQLite numbers $ names by first appearance, not by their digits, so the digits choose the
    // value. In "VALUES ($2, $1)" index 1 is named "$2" and takes params[1]. A repeated name
    // shares one index, and values whose number the SQL never uses are ignored.
    const int count = sqlite3_bind_parameter_count(raw);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(raw, i);
        std::string_view n = name ? name : "";
        int number = 0;
        // A bare "?" has no name and fails the length test, "$1a" leaves an unread character, and
        // "$0" fails the lower bound. A number too large for int leaves number at 0 and is refused
        // as well.
        if (n.size() < 2 || n[0] != '$' ||
            std::from_chars(n.data() + 1, n.data() + n.size(), number).ptr != n.data() + n.size() ||
            number < 1)
            throw DbError("parameters must be numbered as $1, $2, ...");
        if (static_cast<std::size_t>(number) > params.size())
            throw DbError("no value for parameter $" + std::to_string(number));
        bindValue(db, raw, i, params[static_cast<std::size_t>(number - 1)]);
    }
    return stmt;
}

nlohmann::json columnValue(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, col);
    case SQLITE_NULL:
        return nullptr;
    default: {
        // Blobs come back through this branch as strings too. The text call must precede the byte
        // count, since it may convert the value; using the count keeps embedded NUL characters.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
    }
    }
}

} // namespace

std::unique_ptr<Database> Database::open(const std::string& path, int targetVersion) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        // A failed open can still hand back a handle that needs closing. The message is copied
        // first because closing frees SQLite's own text.
        sqlite3_close(raw);
        throw DbError("cannot open database: " + message);
    }
    // From here a throw from any later step destroys the Database and closes the connection.
    std::unique_ptr<Database> db(new Database(raw));
    sqlite3_extended_result_codes(raw, 0);
    // Waits up to 5000 ms for another connection's lock before reporting busy; set early so that
    // the version check below benefits too.
    sqlite3_busy_timeout(raw, 5000);
    // A file a newer version has migrated holds a schema this one does not know: writing to it could
    // break it for that version, so it is left exactly as it is (not even the journal mode is set).
    if (const int recorded = db->recordedVersion(); recorded > latestSchemaVersion())
        throw DbError("the database was written by a newer version of Lumetra (schema " +
                      std::to_string(recorded) + ", this version knows " +
                      std::to_string(latestSchemaVersion()) + "); it is left untouched");
    // Cascades depend on enforcement; the updated_at triggers must not re-fire on their own update.
    db->exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = OFF;");
    // Every write is its own transaction; WAL with NORMAL sync keeps a commit well under a millisecond
    // and still never corrupts the file (a power cut may lose the last commits, a crash does not).
    db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    // A negative target means the latest version. A target of 0 applies no migration but still
    // creates the bookkeeping table.
    db->migrate(targetVersion < 0 ? latestSchemaVersion() : targetVersion);
    return db;
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::exec(const std::string& script) {
    char* error = nullptr;
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw DbError(message);
    }
}

// Looks the table up in sqlite_master first, because preparing a query on a missing table would
// fail, and creating it would alter a file that may have to stay untouched.
int Database::recordedVersion() {
    const Row table =
        selectOne("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_lumetra_migrations'");
    if (table.is_null())
        return 0;
    // An aggregate without GROUP BY returns one row even for an empty table, so indexing the
    // result works; COALESCE turns its NULL into 0.
    return selectOne("SELECT COALESCE(MAX(version), 0) AS v FROM _lumetra_migrations")["v"].get<int>();
}

int Database::schemaVersion() {
    exec(kBookkeeping);
    const Row row = selectOne("SELECT COALESCE(MAX(version), 0) AS v FROM _lumetra_migrations");
    return row["v"].get<int>();
}

// Applies versions above the recorded one up to the target: with 3 recorded and a target of 5, it
// runs 4 and then 5. If 5 fails, 4 stays committed and the next open resumes at 5.
void Database::migrate(int targetVersion) {
    const int current = schemaVersion();
    for (const Migration& m : migrations()) {
        if (m.version <= current || m.version > targetVersion)
            continue;
        // Takes the write lock at once rather than at the first write. The schema change and its
        // version row share this transaction, so neither can be kept without the other.
        exec("BEGIN IMMEDIATE");
        try {
            exec(std::string(m.sql));
            execute("INSERT INTO _lumetra_migrations (version, description) VALUES ($1, $2)",
                    {m.version, std::string(m.description)});
            exec("COMMIT");
        } catch (const DbError& e) {
            char* ignored = nullptr;
            // Calls SQLite directly because exec would throw if the rollback failed, and that
            // error would replace the one that explains the failed migration.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, &ignored);
            sqlite3_free(ignored);
            throw DbError("migration " + std::to_string(m.version) + " (" + std::string(m.description) +
                          ") failed: " + e.what());
        }
    }
}

ExecResult Database::execute(std::string_view sql, const Params& params) {
    Statement stmt = prepare(db_, sql, params);
    int rc;
    // Rows, such as those from a RETURNING clause, are discarded, but stepping must go on until
    // the statement has finished.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(db_);
    // Check rowsAffected before using lastInsertId: an INSERT that adds no row reports 0 changes,
    // while the row id is still that of an earlier insert on this connection.
    return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

std::vector<Row> Database::select(std::string_view sql, const Params& params) {
    Statement stmt = prepare(db_, sql, params);
    std::vector<Row> rows;
    const int columns = sqlite3_column_count(stmt.get());
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        Row row = nlohmann::json::object();
        // Columns are keyed by name, so two with the same name leave only the later value; joins
        // need aliases.
        for (int c = 0; c < columns; ++c)
            row[sqlite3_column_name(stmt.get(), c)] = columnValue(stmt.get(), c);
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        fail(db_);
    return rows;
}

Row Database::selectOne(std::string_view sql, const Params& params) {
    auto rows = select(sql, params);
    return rows.empty() ? Row() : std::move(rows.front());
}

} // namespace lumetra::store
