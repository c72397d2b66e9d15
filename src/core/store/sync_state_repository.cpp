/*
 * Keeps the sync bookkeeping in the caller's Database, with one SQL statement per call and no
 * state held here. Plain settings and the local write owner share the sync_meta table, so clearing
 * and claiming treat the 'local_write_owner' row specially.
 */
#include "core/store/sync_state_repository.hpp"

namespace lumetra::store {

std::optional<std::string> syncMeta(Database& db, const std::string& key) {
    const auto row = db.selectOne("SELECT value FROM sync_meta WHERE key = $1", {key});
    // A missing row and a value that is not text both come back as nullopt.
    if (row.is_null() || !row["value"].is_string())
        return std::nullopt;
    return row["value"].get<std::string>();
}

void setSyncMeta(Database& db, const std::string& key, const std::string& value) {
    db.execute("INSERT INTO sync_meta (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE "
               "SET value = excluded.value",
               {key, value});
}

void clearSyncMeta(Database& db) {
    db.execute("DELETE FROM sync_meta WHERE key <> 'local_write_owner'");
}

void claimLocalWriteOwner(Database& db, const std::string& userId) {
    // The WHERE matters only when the row already exists: with 'blocked:u1' stored, a claim by u1
    // replaces it with 'u1', while one by u2 changes nothing and raises no error.
    db.execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', $1) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value "
               "WHERE substr(sync_meta.value, 1, 8) <> 'blocked:' OR sync_meta.value = 'blocked:' || $1",
               {userId});
}

std::vector<Row> syncTombstones(Database& db) {
    return db.select("SELECT table_name, remote_id, deleted_at FROM sync_tombstones ORDER BY rowid");
}

void deleteSyncTombstone(Database& db, const std::string& tableName, const std::string& remoteId) {
    db.execute("DELETE FROM sync_tombstones WHERE table_name = $1 AND remote_id = $2", {tableName, remoteId});
}

void deleteAllSyncTombstones(Database& db) {
    db.execute("DELETE FROM sync_tombstones");
}

} // namespace lumetra::store
