#pragma once
// What the sync engine keeps between runs: the sync_meta values (watermark, synced account, the local
// write owner the account-boundary guard reads) and the tombstones of rows deleted here, not yet sent.
#include "core/store/database.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

std::optional<std::string> syncMeta(Database& db, const std::string& key);
void setSyncMeta(Database& db, const std::string& key, const std::string& value);
// Forgets every value but the local write owner, so the next run starts from scratch.
void clearSyncMeta(Database& db);
// Makes the account the local write owner, unless a wipe blocked the marker for another account.
void claimLocalWriteOwner(Database& db, const std::string& userId);

// Rows { table_name, remote_id, deleted_at } in the order the deletions happened.
std::vector<Row> syncTombstones(Database& db);
void deleteSyncTombstone(Database& db, const std::string& tableName, const std::string& remoteId);
void deleteAllSyncTombstones(Database& db);

} // namespace lumetra::store
