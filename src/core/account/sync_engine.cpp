#include "core/account/sync_engine.hpp"

#include "core/base/detach.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/store/profiles_repository.hpp"
#include "core/store/sync_state_repository.hpp"

#include <QCoroSignal>
#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace lumetra::account {

namespace {

// These tables are not in syncTables, so the loop over that list in wipeLocalData would leave
// their rows behind.
const std::vector<std::string> kWipeFirst{"practice_attempts", "llm_requests"};

// The name is wrapped without escaping, so pass column names from the fixed table list only.
std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Keeps the order of table.columns; the INSERT in applyIncoming relies on it to match its numbered
// placeholders.
std::string columnList(const SyncTable& table) {
    std::string out;
    for (const auto& c : table.columns)
        out += (out.empty() ? "" : ", ") + quoted(c.name);
    return out;
}

// The pointer leads into the table passed in and lives as long as it does. Null means a plain
// column whose value is converted, not looked up.
const ForeignKey* foreignKeyOf(const SyncTable& table, const std::string& column) {
    for (const auto& fk : table.foreignKeys)
        if (fk.column == column)
            return &fk;
    return nullptr;
}

// An empty parent name means the row's own source_type picks the table: "vocabulary_gap" gives
// vocabulary_gaps. An unknown type gives nullopt, which both directions treat as a missing parent.
std::optional<std::string> parentOf(const ForeignKey& fk, const nlohmann::json& row) {
    if (!fk.parent.empty())
        return fk.parent;
    return materialSourceTable(row.value("source_type", nlohmann::json()));
}

// Strings are taken as they are because dump() would add JSON quotes; a number such as 42 becomes
// "42".
std::string asText(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Filters are built outside the coroutines: g++ 12 rejects braced literals inside them.
std::vector<Filter> equalTo(const std::string& column, const std::string& value) {
    return {Filter{column, "eq", value}};
}
// A natural-key match among the rows that were not deleted.
std::vector<Filter> liveWith(const std::string& column, const std::string& value) {
    return {Filter{column, "eq", value}, Filter{"deleted_at", "is", "null"}};
}
// By the server's clock of the last write: updated_at is the writer's edit time, which can be older than
// the watermark when a device uploads an edit it made offline.
std::vector<Filter> changedSince(const std::string& since) {
    return {Filter{"synced_at", "gt", since}};
}

bool lowerContains(std::string_view text, const char* needle) {
    return asciiLower(text).find(needle) != std::string::npos;
}

} // namespace

// The order of the tests decides: schema, then network, then auth, then server. A 401 received
// while the device is offline is therefore a network error, and being offline does not hide a
// schema error.
SyncError classifySyncError(const std::string& message, const std::string& code, int status, bool offline) {
    // PostgREST uses this code for a column it cannot find in its schema, so the raw message gives
    // way to a fixed instruction.
    if (code == "PGRST204")
        return {"schema", "Server schema is incompatible; repair it before retrying.", code};
    if (lowerContains(message, "failed to fetch") || lowerContains(message, "network") ||
        lowerContains(message, "load failed") || offline)
        return {"network", message, code};
    if (status == 401 || status == 403 || code == "PGRST301" || code == "PGRST302" ||
        lowerContains(message, "jwt") || lowerContains(message, "not authenticated") ||
        lowerContains(message, "invalid token") || lowerContains(message, "token expired"))
        return {"auth", message, code};
    return {"server", message, code};
}

// Rethrows the stored exception to get its type back. CloudError is caught first so that its code
// and status take part in the classification.
SyncError classifySyncError(std::exception_ptr error, bool offline) {
    if (!error)
        return classifySyncError("Unknown error", "", 0, offline);
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& e) {
        // The backend's error object: its message and code joined, as it is shown.
        std::string message = e.what();
        if (!e.code.empty())
            message = message.empty() ? e.code : message + " — " + e.code;
        // With no message and no code, status 503 is shown as "503" and status 0 as "unknown sync
        // error".
        if (message.empty())
            message = e.status ? std::to_string(e.status) : "unknown sync error";
        return classifySyncError(message, e.code, e.status, offline);
    } catch (const std::exception& e) {
        return classifySyncError(e.what(), "", 0, offline);
    } catch (...) {
        return classifySyncError("unknown sync error", "", 0, offline);
    }
}

nlohmann::json SyncSnapshot::toJson() const {
    nlohmann::json out{{"isSyncing", isSyncing},
                       {"lastSyncAt", lastSyncAt ? nlohmann::json(*lastSyncAt) : nlohmann::json()},
                       {"pendingCount", pendingCount},
                       {"lastError", nullptr},
                       {"uploaded", uploaded},
                       {"heldForSwitch", heldForSwitch ? nlohmann::json(*heldForSwitch) : nlohmann::json()}};
    if (lastError)
        out["lastError"] = {
            {"kind", lastError->kind}, {"message", lastError->message}, {"code", lastError->code}};
    return out;
}

// An unset stored id never equals a string, so a database without an owner reaches the second test
// and is adopted; a different owner leads to a wipe.
LocalDataAction decideLocalData(const std::optional<std::string>& stored, const std::string& current) {
    if (stored == current)
        return LocalDataAction::None;
    if (!stored)
        return LocalDataAction::Adopt;
    return LocalDataAction::Wipe;
}

SyncEngine::SyncEngine(SyncDeps deps) : deps_(std::move(deps)) {}

// Milliseconds since the Unix epoch, from the injected clock when there is one.
std::int64_t SyncEngine::now() const {
    if (deps_.nowMs)
        return deps_.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SyncEngine::log(LogLevel level, const std::string& message) const {
    ai::logLine(deps_.log, level, "sync", message);
}

// The listener is called within this call and on every change, even when the new values equal the
// old ones.
void SyncEngine::update(const std::function<void(SyncSnapshot&)>& change) {
    change(snapshot_);
    if (changed_)
        changed_(snapshot_);
}

std::optional<std::string> SyncEngine::meta(const std::string& key) {
    return store::syncMeta(deps_.store.db(), key);
}

void SyncEngine::setMeta(const std::string& key, const std::string& value) {
    store::setSyncMeta(deps_.store.db(), key, value);
}

// Adds up the pending rows of all synchronised tables in one statement of the form SELECT 0 +
// (count) + (count). Both queries run before update, so a failing one leaves the snapshot as it
// was.
void SyncEngine::refresh() {
    std::string sql = "SELECT 0";
    for (const auto& t : syncTables())
        sql += " + (SELECT count(*) FROM " + t.name + " WHERE sync_status = 'pending')";
    const auto pending = deps_.store.db().selectOne(sql + " AS pending");
    const auto last = meta("last_sync_at");
    update([&](SyncSnapshot& s) {
        s.pendingCount = pending["pending"].get<std::int64_t>();
        s.lastSyncAt = last;
    });
}

void SyncEngine::reset() {
    switchConfirmedFor_.reset();
    update([](SyncSnapshot& s) {
        s.lastSyncAt.reset();
        s.pendingCount = 0;
        s.lastError.reset();
        s.uploaded = 0;
        s.heldForSwitch.reset();
    });
}

std::int64_t SyncEngine::unsyncedChanges() {
    std::string sql = "SELECT (SELECT count(*) FROM sync_tombstones)";
    for (const auto& t : syncTables())
        sql += " + (SELECT count(*) FROM " + t.name + " WHERE sync_status = 'pending')";
    return deps_.store.db().selectOne(sql + " AS n")["n"].get<std::int64_t>();
}

QCoro::Task<bool> SyncEngine::uploadBeforeSignOut() {
    refresh(); // the count the progress runs up to
    deadlineMs_ = now() + kSignOutUploadMs;
    co_await runSync();
    deadlineMs_.reset();
    co_return !snapshot_.lastError && !snapshot_.heldForSwitch && unsyncedChanges() == 0;
}

void SyncEngine::confirmAccountSwitch() {
    switchConfirmedFor_ = deps_.auth.userId();
    update([](SyncSnapshot& s) { s.heldForSwitch.reset(); });
}

void SyncEngine::resetSyncState() {
    auto& db = deps_.store.db();
    for (const auto& t : syncTables())
        db.execute("UPDATE " + t.name + " SET sync_status = 'pending'");
    store::clearSyncMeta(db);
}

void SyncEngine::wipeLocalData() {
    auto& db = deps_.store.db();
    for (const auto& name : kWipeFirst)
        db.execute("DELETE FROM " + name);
    const auto& tables = syncTables();
    for (auto t = tables.rbegin(); t != tables.rend(); ++t)
        db.execute("DELETE FROM " + t->name);
    // The old account's rows are gone from this device, not from its cloud.
    store::deleteAllSyncTombstones(db);
    store::clearSyncMeta(db);
}

void SyncEngine::refreshOwner(const std::string& userId) {
    if (deps_.chatAccount() != userId)
        return;
    // A wipe for another account holds the marker; only the account it was blocked for may take it over.
    store::claimLocalWriteOwner(deps_.store.db(), userId);
}

bool SyncEngine::prepareLocalDataAccess() {
    const std::optional<std::string> current = deps_.auth.userId();
    const std::optional<std::string> stored = meta("synced_user_id");
    if (!current)
        return !stored.has_value();
    const LocalDataAction action = decideLocalData(stored, *current);
    if (action != LocalDataAction::None) {
        log(LogLevel::Warn, "synced_user_id mismatch: stored=" + (stored ? stored->substr(0, 8) : "null") +
                                " current=" + current->substr(0, 8) +
                                " action=" + (action == LocalDataAction::Adopt ? "adopt" : "wipe"));
    }
    if (action == LocalDataAction::Wipe && switchConfirmedFor_ != current) {
        // The previous account's unsynced work is not thrown away unasked.
        const std::int64_t unsynced = unsyncedChanges();
        if (unsynced > 0) {
            if (snapshot_.heldForSwitch != unsynced) {
                log(LogLevel::Warn, "account switch waits: " + std::to_string(unsynced) +
                                        " changes of the previous account are not in its cloud");
                update([&](SyncSnapshot& s) { s.heldForSwitch = unsynced; });
            }
            return false;
        }
    }
    if (action == LocalDataAction::Adopt) {
        resetSyncState();
    } else if (action == LocalDataAction::Wipe) {
        setMeta("local_write_owner", "blocked:" + store::ownerMarker(deps_.store.currentWriteToken()));
        wipeLocalData();
    }
    refreshOwner(*current);
    setMeta("synced_user_id", *current);
    return true;
}

// Lets one run at a time through. Callers arriving during a run share a single further run,
// however many they are, and all resume when idle is emitted.
QCoro::Task<void> SyncEngine::runSync() {
    if (running_) {
        again_ = true;
        co_await qCoro(&signal_, &detail::SyncSignal::idle);
        co_return;
    }
    running_ = true;
    do {
        // Cleared before the run rather than after it, so a request made while runOnce is
        // suspended is still seen by the loop condition.
        again_ = false;
        co_await runOnce();
    } while (again_);
    // Must precede the signal: a waiter resumed by it may call runSync at once and has to find the
    // engine free.
    running_ = false;
    Q_EMIT signal_.idle();
}

QCoro::Task<void> SyncEngine::runOnce() {
    ++runs_;
    update([](SyncSnapshot& s) { s.isSyncing = true; });
    std::exception_ptr failure;
    try {
        const bool allowed = prepareLocalDataAccess();
        const std::optional<std::string> user = deps_.auth.userId();
        if (!allowed && snapshot_.heldForSwitch) {
            // Waits for the learner's answer; the screens show the question, not an error.
        } else if (!allowed || !user) {
            update([](SyncSnapshot& s) { s.lastError = SyncError{"auth", "Not authenticated", ""}; });
        } else if (deps_.offline && deps_.offline()) {
            update([](SyncSnapshot& s) { s.lastError = SyncError{"network", "offline", ""}; });
        } else {
            runFor_ = RunAccount{*user, deps_.store.currentWriteToken()};
            update([](SyncSnapshot& s) { s.uploaded = 0; });
            store::mergeDuplicateProfiles(deps_.store);
            const RunStats stats = co_await exchange();
            requireRunAccount();
            stats_ = stats;
            log(LogLevel::Info, "sync complete: pushed=" + std::to_string(stats.pushed) +
                                    " pulled=" + std::to_string(stats.pulled) +
                                    " skipped=" + std::to_string(stats.skipped) +
                                    " orphaned=" + std::to_string(stats.orphaned));
            refreshOwner(*user);
            setMeta("synced_user_id", *user);
            update([](SyncSnapshot& s) { s.lastError.reset(); });
            purgeDegenerate();
        }
    } catch (const AccountChanged&) {
        // The run for the new account follows (its sign-in asked for one); this one records nothing.
        log(LogLevel::Info, "sync stopped: the signed-in account changed");
    } catch (...) {
        failure = std::current_exception();
    }
    runFor_.reset();
    if (failure) {
        const SyncError error = classifySyncError(failure, deps_.offline && deps_.offline());
        log(LogLevel::Warn,
            "sync failed: kind=" + error.kind + " code=" + (error.code.empty() ? "none" : error.code));
        update([&](SyncSnapshot& s) { s.lastError = error; });
    }
    try {
        refresh();
    } catch (...) {
        // The display keeps its previous figures.
    }
    try {
        if (deps_.reloadProfiles)
            deps_.reloadProfiles();
    } catch (...) {
        // The profiles store reports its own failures.
    }
    update([](SyncSnapshot& s) { s.isSyncing = false; });
}

void SyncEngine::purgeDegenerate() {
    if (!deps_.purgeDegenerate)
        return;
    try {
        deps_.purgeDegenerate();
    } catch (const std::exception& e) {
        // Downloaded material that cannot be practised is tidied up later; the sync itself succeeded.
        log(LogLevel::Warn, std::string("degenerate purge failed: ") + e.what());
    }
}

// The refresh shows the full pending count before the upload begins. If a run is already going,
// runSync adds another one, which picks up the rows marked here.
QCoro::Task<void> SyncEngine::resetAndResync() {
    log(LogLevel::Info, "resetting sync state and re-pushing everything");
    resetSyncState();
    refresh();
    co_await runSync();
}

void SyncEngine::onVisible() {
    if (!deps_.auth.signedIn() || now() - lastVisibilityRunMs_ < kVisibilitySyncGapMs)
        return;
    lastVisibilityRunMs_ = now();
    detach(runSync(), "sync"); // the engine records the outcome itself
}

bool SyncEngine::onPracticeOpened() {
    bool allowed = false;
    try {
        allowed = prepareLocalDataAccess();
    } catch (const std::exception& e) {
        log(LogLevel::Warn, std::string("preparing local data for practice failed: ") + e.what());
    }
    // Started either way: signed out of the owning account it records why nothing was exchanged.
    detach(runSync(), "sync");
    return allowed;
}

void SyncEngine::onOnline() {
    if (!deps_.auth.signedIn())
        return;
    detach(runSync(), "sync");
}

void SyncEngine::requireRunAccount() const {
    if (!runFor_ || deps_.auth.userId() != runFor_->userId ||
        !(deps_.store.currentWriteToken() == runFor_->token))
        throw AccountChanged();
}

QCoro::Task<std::string> SyncEngine::runToken(bool renew) {
    requireRunAccount();
    if (deadlineMs_ && now() > *deadlineMs_)
        throw CloudError(0, "", "network: the upload ran out of time");
    // The session is this account's here, so only its session is renewed; a switch during the renewal
    // is caught below before the token is used.
    std::string token = co_await deps_.auth.validAccessToken(renew);
    requireRunAccount();
    co_return token;
}

QCoro::Task<nlohmann::json> SyncEngine::cloudSelect(std::string table, std::vector<Filter> filters,
                                                    std::string order) {
    bool renew = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string token = co_await runToken(renew);
        try {
            nlohmann::json rows = co_await deps_.cloud.select(table, filters, order, token);
            requireRunAccount();
            co_return rows;
        } catch (const CloudError& e) {
            // An expired token is renewed once and the call repeated.
            if (attempt > 0 || !e.invalidToken)
                throw;
        }
        renew = true;
    }
    throw CloudError(401, "", "Not authenticated");
}

QCoro::Task<nlohmann::json> SyncEngine::cloudUpsert(std::string table, nlohmann::json rows) {
    bool renew = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string token = co_await runToken(renew);
        try {
            nlohmann::json stored = co_await deps_.cloud.upsert(table, rows, token);
            requireRunAccount();
            co_return stored;
        } catch (const CloudError& e) {
            if (attempt > 0 || !e.invalidToken)
                throw;
        }
        renew = true;
    }
    throw CloudError(401, "", "Not authenticated");
}

QCoro::Task<RunStats> SyncEngine::exchange() {
    const std::string since = meta("last_sync_at").value_or(kEpochWatermark);
    const std::string started = QDateTime::fromMSecsSinceEpoch(now(), QTimeZone::utc())
                                    .toString("yyyy-MM-ddTHH:mm:ss.zzzZ")
                                    .toStdString();
    RunStats stats;
    for (const auto& table : syncTables())
        co_await upload(table, stats);
    // Before any download, so that a row deleted here is a tombstone in the cloud when it is fetched.
    co_await uploadTombstones(stats);
    for (const auto& table : syncTables())
        co_await download(table, since, stats);
    setMeta("last_sync_at", started);
    co_return stats;
}

namespace {

// One pending row made ready to travel; the per-row work stays out of the coroutines (g++ 12
// mis-compiles literal keys inside them).
struct Outgoing {
    // Orphaned outranks RetryLater: once one parent is gone for good, another that is merely
    // pending no longer matters.
    enum class State { Ready, RetryLater, Orphaned } state = State::Ready;
    nlohmann::json payload = nlohmann::json::object();
    nlohmann::json localId;
    // updated_at exactly as read, not normalised, because markUploaded compares it with the stored
    // column to notice an edit made meanwhile.
    nlohmann::json stamp;
    // Set only for a row without a cloud id in a table that has a natural key.
    bool needsNaturalKey = false;
};

Outgoing prepareOutgoing(store::Database& db, const SyncTable& table, const nlohmann::json& row) {
    Outgoing out;
    out.localId = row["id"];
    out.stamp = row["_stamp"];
    for (const auto& column : table.columns) {
        const nlohmann::json& value = row[column.name];
        const ForeignKey* fk = foreignKeyOf(table, column.name);
        if (!fk) {
            out.payload[column.name] = toCloud(column.kind, value);
            continue;
        }
        if (value.is_null()) {
            out.payload[column.name] = nullptr;
            continue;
        }
        const auto parent = parentOf(*fk, row);
        const auto parentRow =
            parent ? db.selectOne("SELECT remote_id, sync_status FROM " + *parent + " WHERE id = $1", {value})
                   : nlohmann::json();
        if (parentRow.is_null()) {
            out.state = Outgoing::State::Orphaned;
        } else if (!parentRow["remote_id"].is_string() || parentRow["remote_id"].get<std::string>().empty()) {
            // A parent that never got a cloud id although synced is gone for good; a pending one will get it.
            if (parentRow["sync_status"] == "synced")
                out.state = Outgoing::State::Orphaned;
            else if (out.state == Outgoing::State::Ready)
                out.state = Outgoing::State::RetryLater;
        } else {
            out.payload[column.name] = parentRow["remote_id"];
        }
    }
    // An upload is an edit made after any deletion it meets in the cloud (the newer one wins there).
    out.payload["deleted_at"] = nullptr;
    const auto& remote = row["remote_id"];
    if (remote.is_string() && !remote.get<std::string>().empty())
        out.payload["id"] = remote;
    else
        out.needsNaturalKey = table.naturalKey.has_value();
    return out;
}

// The row stays here without a cloud id but no longer counts as pending. Its children then find a
// synced parent with no cloud id and become orphans in turn.
void markOrphaned(store::Database& db, const SyncTable& table, const Outgoing& row) {
    db.execute("UPDATE " + table.name + " SET sync_status = 'synced' WHERE id = $1", {row.localId});
}

// A row edited while it travelled keeps its newer state and stays pending.
void markUploaded(store::Database& db, const SyncTable& table, const Outgoing& row,
                  const nlohmann::json& stored) {
    // IS also matches when both stamps are null, which = would not. A row sent with stamp 10:00
    // and edited at 10:01 gets its remote_id but keeps 10:01 and stays pending.
    db.execute("UPDATE " + table.name +
                   " SET remote_id = $2,"
                   " sync_status = CASE WHEN updated_at IS $3 THEN 'synced' ELSE sync_status END,"
                   " updated_at = CASE WHEN updated_at IS $3 THEN $4 ELSE updated_at END WHERE id = $1",
               {row.localId, asText(stored["id"]), row.stamp,
                normaliseTime(stored.value("updated_at", nlohmann::json()))});
}

// The id is stored before the row travels, so an upload repeated after a lost answer updates the cloud row
// it already created instead of adding a second one.
void chooseCloudId(store::Database& db, const SyncTable& table, Outgoing& row) {
    if (row.payload.contains("id"))
        return;
    row.payload["id"] = newUuid();
    db.execute("UPDATE " + table.name + " SET remote_id = $2 WHERE id = $1",
               {row.localId, row.payload["id"]});
}

// No match leaves the payload without an id, so a new cloud row results; one match makes it an
// update. Several are refused, since there is no telling which one to overwrite.
void adoptCloudId(Outgoing& row, const SyncTable& table, const nlohmann::json& found) {
    if (found.size() > 1)
        throw std::runtime_error("more than one cloud row of " + table.name + " has the same " +
                                 *table.naturalKey);
    if (found.size() == 1)
        row.payload["id"] = found[0]["id"];
}

// Read from the payload, not the local row, so for exercise_progress it is the material's cloud
// id, as the cloud column holds it.
std::string naturalKeyValue(const Outgoing& row, const SyncTable& table) {
    return asText(row.payload[*table.naturalKey]);
}

enum class Applied { Pulled, Skipped };

// The local rows of the tables a download touches, by cloud id, each read once per download: a lookup per
// downloaded row would scan the table (remote_id has no index).
class LocalRows {
public:
    explicit LocalRows(store::Database& db) : db_(db) {}

    const nlohmann::json* find(const std::string& table, const std::string& remoteId) {
        auto& rows = of(table);
        const auto found = rows.find(remoteId);
        return found == rows.end() ? nullptr : &found->second;
    }
    void put(const std::string& table, const std::string& remoteId, nlohmann::json row) {
        of(table)[remoteId] = std::move(row);
    }
    void erase(const std::string& table, const std::string& remoteId) { of(table).erase(remoteId); }

private:
    std::unordered_map<std::string, nlohmann::json>& of(const std::string& table) {
        auto known = tables_.find(table);
        if (known != tables_.end())
            return known->second;
        auto& rows = tables_[table];
        // Rows without a cloud id are left out, since no downloaded row could refer to them.
        for (auto& row : db_.select("SELECT id, updated_at, remote_id FROM " + table +
                                    " WHERE remote_id IS NOT NULL AND remote_id <> ''"))
            rows[asText(row["remote_id"])] = {{"id", row["id"]}, {"updated_at", row["updated_at"]}};
        return rows;
    }

    store::Database& db_;
    std::unordered_map<std::string, std::unordered_map<std::string, nlohmann::json>> tables_;
};

// Whether a row under the local row (by any foreign key of the list) was edited after the time.
bool editedBelowAfter(store::Database& db, const SyncTable& parent, const nlohmann::json& localId,
                      const std::string& time) {
    for (const auto& child : syncTables()) {
        for (const auto& fk : child.foreignKeys) {
            const bool bySource = fk.parent.empty();
            if (!bySource && fk.parent != parent.name)
                continue;
            const auto rows = db.select("SELECT updated_at" + std::string(bySource ? ", source_type" : "") +
                                            " FROM " + child.name + " WHERE " + quoted(fk.column) + " = $1",
                                        {localId});
            for (const auto& row : rows) {
                if (bySource && materialSourceTable(row["source_type"]) != parent.name)
                    continue;
                if (normaliseTime(row["updated_at"]) > time)
                    return true;
            }
        }
    }
    return false;
}

// A deletion made on another device: the local row goes unless it was edited here after it.
Applied applyTombstone(store::Database& db, LocalRows& localRows, const SyncTable& table,
                       const std::string& id, const nlohmann::json& cloudStamp) {
    const nlohmann::json* local = localRows.find(table.name, id);
    const std::string deletedAt = normaliseTime(cloudStamp);
    if (!local || normaliseTime((*local)["updated_at"]) > deletedAt)
        return Applied::Skipped;
    const nlohmann::json localId = (*local)["id"];
    // Work added here under the row after it was deleted elsewhere keeps it: the row goes up again, as
    // the newer edit, instead of taking that work with it.
    if (editedBelowAfter(db, table, localId, deletedAt)) {
        db.execute("UPDATE " + table.name + " SET sync_status = 'pending' WHERE id = $1", {localId});
        return Applied::Skipped;
    }
    if (table.name == "language_profiles")
        store::deleteProfileRows(db, localId.get<std::int64_t>());
    else
        db.execute("DELETE FROM " + table.name + " WHERE id = $1", {localId});
    // The cloud already holds this deletion; the rows it took with it here go up as their own.
    store::deleteSyncTombstone(db, table.name, id);
    localRows.erase(table.name, id);
    return Applied::Pulled;
}

bool isTombstone(const nlohmann::json& cloudRow) {
    return cloudRow.contains("deleted_at") && !cloudRow["deleted_at"].is_null();
}

// One downloaded row: skipped when the local copy is as new or newer or a parent is unknown here.
Applied applyIncoming(store::Database& db, LocalRows& localRows, const SyncTable& table,
                      const nlohmann::json& cloudRow) {
    if (!cloudRow.is_object() || !cloudRow.contains("id") || !cloudRow["id"].is_string())
        return Applied::Skipped;
    const std::string id = cloudRow["id"].get<std::string>();
    const nlohmann::json cloudStamp = cloudRow.value("updated_at", nlohmann::json());
    if (isTombstone(cloudRow))
        return applyTombstone(db, localRows, table, id, cloudStamp);
    const nlohmann::json* local = localRows.find(table.name, id);
    if (local && normaliseTime((*local)["updated_at"]) >= normaliseTime(cloudStamp))
        return Applied::Skipped;
    store::Params values;
    for (const auto& column : table.columns) {
        const nlohmann::json value = cloudRow.value(column.name, nlohmann::json());
        const ForeignKey* fk = foreignKeyOf(table, column.name);
        if (!fk) {
            values.push_back(fromCloud(column.kind, value));
            continue;
        }
        if (value.is_null()) {
            values.push_back(nullptr);
            continue;
        }
        const auto parent = parentOf(*fk, cloudRow);
        const nlohmann::json* parentRow =
            value.is_string() && parent ? localRows.find(*parent, value.get<std::string>()) : nullptr;
        if (!parentRow)
            return Applied::Skipped;
        values.push_back((*parentRow)["id"]);
    }
    std::string assignments;
    std::string placeholders;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        assignments += (i ? ", " : "") + quoted(table.columns[i].name) + " = $" + std::to_string(i + 1);
        placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    const std::string last = "$" + std::to_string(table.columns.size() + 1);
    nlohmann::json localId;
    if (local) {
        localId = (*local)["id"];
        values.push_back(localId);
        db.execute("UPDATE " + table.name + " SET " + assignments +
                       ", sync_status = 'synced' WHERE id = " + last,
                   values);
    } else {
        values.push_back(id);
        localId =
            db.execute("INSERT INTO " + table.name + " (" + columnList(table) +
                           ", remote_id, sync_status) VALUES (" + placeholders + ", " + last + ", 'synced')",
                       values)
                .lastInsertId;
    }
    localRows.put(table.name, id, {{"id", localId}, {"updated_at", normaliseTime(cloudStamp)}});
    return Applied::Pulled;
}

// updated_at is read twice: as _stamp for the later comparison and as an ordinary column to be
// converted. Edits made after this query are not in the list.
std::vector<store::Row> pendingRows(store::Database& db, const SyncTable& table) {
    return db.select("SELECT id, remote_id, updated_at AS _stamp, " + columnList(table) + " FROM " +
                     table.name + " WHERE sync_status = 'pending' ORDER BY id");
}

nlohmann::json single(const nlohmann::json& payload) {
    return nlohmann::json::array({payload});
}

const SyncTable* syncTableNamed(const std::string& name) {
    for (const auto& table : syncTables())
        if (table.name == name)
            return &table;
    return nullptr;
}

nlohmann::json tombstonePayload(const store::Row& tombstone) {
    return {{"id", tombstone["remote_id"]},
            {"deleted_at", tombstone["deleted_at"]},
            {"updated_at", tombstone["deleted_at"]}};
}

void forgetTombstone(store::Database& db, const store::Row& tombstone) {
    store::deleteSyncTombstone(db, asText(tombstone["table_name"]), asText(tombstone["remote_id"]));
}

} // namespace

QCoro::Task<void> SyncEngine::upload(const SyncTable& table, RunStats& stats) {
    // The rows of one table travel several at a time, each in its own request; a table starts only when
    // the previous one is done, so every parent has its cloud id before a child of it is read.
    UploadQueue queue{pendingRows(deps_.store.db(), table)};
    std::vector<QCoro::Task<void>> workers;
    // Four rows get four workers, fifty get six and an empty table none.
    const std::size_t count = std::min<std::size_t>(kUploadsInFlight, queue.rows.size());
    for (std::size_t i = 0; i < count; ++i)
        workers.push_back(uploadWorker(table, queue, stats));
    // Every worker is awaited even after a failure, because they hold references to the queue in
    // this frame.
    for (auto& worker : workers)
        co_await std::move(worker);
    // Thrown on only now; it ends exchange before the next table and before the watermark is
    // moved.
    if (queue.failure)
        std::rethrow_exception(queue.failure);
}

QCoro::Task<void> SyncEngine::uploadWorker(const SyncTable& table, UploadQueue& queue, RunStats& stats) {
    // The first failure stops every worker from taking another row; requests already sent finish.
    while (!queue.failure && queue.next < queue.rows.size()) {
        // The index advances before the first suspension, so workers taking turns on one thread
        // cannot pick the same row.
        const store::Row& row = queue.rows[queue.next++];
        try {
            co_await uploadRow(table, row, stats);
        } catch (...) {
            if (!queue.failure)
                queue.failure = std::current_exception();
        }
    }
}

QCoro::Task<void> SyncEngine::uploadRow(const SyncTable& table, const store::Row& row, RunStats& stats) {
    auto& db = deps_.store.db();
    Outgoing out = prepareOutgoing(db, table, row);
    if (out.state == Outgoing::State::Orphaned) {
        markOrphaned(db, table, out);
        ++stats.orphaned;
        co_return;
    }
    if (out.state == Outgoing::State::RetryLater) {
        ++stats.skipped;
        co_return;
    }
    // An existing cloud row with the same natural key is updated rather than duplicated.
    if (out.needsNaturalKey)
        adoptCloudId(
            out, table,
            co_await cloudSelect(table.name, liveWith(*table.naturalKey, naturalKeyValue(out, table)), ""));
    chooseCloudId(db, table, out);
    const nlohmann::json stored = co_await cloudUpsert(table.name, single(out.payload));
    if (stored.empty()) {
        ++stats.skipped;
        co_await takeNewerCloudRow(table, asText(out.payload["id"]));
        co_return;
    }
    markUploaded(db, table, out, stored.front());
    ++stats.pushed;
    update([](SyncSnapshot& s) { ++s.uploaded; });
}

QCoro::Task<void> SyncEngine::takeNewerCloudRow(const SyncTable& table, std::string id) {
    const nlohmann::json rows = co_await cloudSelect(table.name, equalTo("id", id), "");
    auto& db = deps_.store.db();
    LocalRows localRows(db);
    for (const auto& cloudRow : rows)
        applyIncoming(db, localRows, table, cloudRow);
}

QCoro::Task<void> SyncEngine::uploadTombstones(RunStats& stats) {
    auto& db = deps_.store.db();
    const auto tombstones = store::syncTombstones(db);
    for (const auto& tombstone : tombstones) {
        const SyncTable* table = syncTableNamed(asText(tombstone["table_name"]));
        if (!table) {
            forgetTombstone(db, tombstone);
            continue;
        }
        // Refused when the cloud row was edited after the deletion: that edit wins and comes down again.
        const nlohmann::json stored = co_await cloudUpsert(table->name, single(tombstonePayload(tombstone)));
        forgetTombstone(db, tombstone);
        if (stored.empty())
            ++stats.skipped;
        else
            ++stats.pushed;
    }
}

QCoro::Task<void> SyncEngine::download(const SyncTable& table, const std::string& since, RunStats& stats) {
    const nlohmann::json rows = co_await cloudSelect(table.name, changedSince(since), "synced_at");
    auto& db = deps_.store.db();
    LocalRows localRows(db);
    for (const auto& cloudRow : rows) {
        if (applyIncoming(db, localRows, table, cloudRow) == Applied::Pulled)
            ++stats.pulled;
        else
            ++stats.skipped;
    }
}

} // namespace lumetra::account
