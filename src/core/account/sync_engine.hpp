#pragma once
// The cloud sync: the account boundary of the local database (prepareLocalDataAccess) and the
// row-by-row exchange of the eight synchronised tables (runSync), with the state the screens read.
#include "core/account/auth_store.hpp"
#include "core/account/cloud_client.hpp"
#include "core/account/sync_tables.hpp"
#include "core/ai/log.hpp"
#include "core/store/store.hpp"

#include <QCoroTask>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::account {

// Visibility-triggered runs are at most this often.
inline constexpr std::int64_t kVisibilitySyncGapMs = 30'000;
inline constexpr const char* kEpochWatermark = "1970-01-01T00:00:00.000Z";
// Upload requests of one table in flight at once (the network layer keeps six connections per host).
inline constexpr std::size_t kUploadsInFlight = 6;
// Signing out first uploads what is pending, for at most this long.
inline constexpr std::int64_t kSignOutUploadMs = 30'000;

// A run stops with this before its next request once the signed-in account (user and account epoch) is
// no longer the one it started for; nothing it fetched after that is written.
class AccountChanged : public std::runtime_error {
public:
    AccountChanged() : std::runtime_error("the signed-in account changed during the sync") {}
};

struct SyncError {
    std::string kind; // auth, network, schema, server
    std::string message;
    std::string code;
    bool operator==(const SyncError&) const = default;
};
// message/code/status as the failure carried them; offline: the device reports no network.
SyncError classifySyncError(const std::string& message, const std::string& code, int status, bool offline);
// The same for a caught exception (CloudError keeps its code and status).
SyncError classifySyncError(std::exception_ptr error, bool offline);

struct SyncSnapshot {
    bool isSyncing = false;
    std::optional<std::string> lastSyncAt;
    std::int64_t pendingCount = 0;
    std::optional<SyncError> lastError;
    std::int64_t uploaded = 0; // rows the running (or last) run uploaded, for the progress of a sign-out
    // Another account signed in over changes of the previous one that never reached the cloud: how many.
    // Nothing is removed until the learner decides (confirmAccountSwitch, or signing out again).
    std::optional<std::int64_t> heldForSwitch;
    nlohmann::json toJson() const;
};

struct RunStats {
    int pushed = 0;
    int pulled = 0;
    int skipped = 0;
    int orphaned = 0;
};

enum class LocalDataAction { None, Adopt, Wipe };
LocalDataAction decideLocalData(const std::optional<std::string>& stored, const std::string& current);

struct SyncDeps {
    store::Store& store;
    CloudClient& cloud;
    AuthStore& auth;
    // The chat store's account (the account the write token was last taken for).
    std::function<std::optional<std::string>()> chatAccount;
    std::function<bool()> offline;
    std::function<void()> reloadProfiles;
    ai::LogSink log;
    std::function<std::int64_t()> nowMs; // empty: the system clock
    // Removes practice materials that cannot be practised (after every successful exchange).
    std::function<void()> purgeDegenerate;
};

namespace detail {
class SyncSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void idle();
};
} // namespace detail

class SyncEngine {
public:
    explicit SyncEngine(SyncDeps deps);

    void refresh();
    bool prepareLocalDataAccess();
    // Never throws; the outcome is in the snapshot. A call during a run waits for it and asks for one
    // more run after it.
    QCoro::Task<void> runSync();
    void reset();
    QCoro::Task<void> resetAndResync();
    // Rows not in the cloud yet: pending rows and deletions not uploaded.
    std::int64_t unsyncedChanges();
    // Runs a sync bounded by kSignOutUploadMs; true when nothing is left to upload afterwards.
    QCoro::Task<bool> uploadBeforeSignOut();
    // The learner agreed to remove the previous account's unsynced changes for the signed-in one.
    void confirmAccountSwitch();
    // The practice page was opened: the database is reconciled with the account, a sync starts in the
    // background, and the answer says whether the session may open on the local data.
    bool onPracticeOpened();
    // The main window became visible / the network came back.
    void onVisible();
    void onOnline();

    const SyncSnapshot& snapshot() const { return snapshot_; }
    const RunStats& lastStats() const { return stats_; }
    int runCount() const { return runs_; }
    void onChanged(std::function<void(const SyncSnapshot&)> listener) { changed_ = std::move(listener); }

private:
    QCoro::Task<void> runOnce();
    QCoro::Task<RunStats> exchange();
    // The pending rows of one table and the upload's progress through them.
    struct UploadQueue {
        std::vector<store::Row> rows;
        std::size_t next = 0;
        std::exception_ptr failure;
    };
    QCoro::Task<void> upload(const SyncTable& table, RunStats& stats);
    QCoro::Task<void> uploadWorker(const SyncTable& table, UploadQueue& queue, RunStats& stats);
    QCoro::Task<void> uploadRow(const SyncTable& table, const store::Row& row, RunStats& stats);
    QCoro::Task<void> uploadTombstones(RunStats& stats);
    // The cloud refused the upload: its row is newer, and it replaces the local one.
    QCoro::Task<void> takeNewerCloudRow(const SyncTable& table, std::string id);
    QCoro::Task<void> download(const SyncTable& table, const std::string& since, RunStats& stats);
    // The access token of the account the run belongs to; throws AccountChanged when it is not signed in.
    QCoro::Task<std::string> runToken(bool renew);
    void requireRunAccount() const;
    QCoro::Task<nlohmann::json> cloudSelect(std::string table, std::vector<Filter> filters,
                                            std::string order);
    QCoro::Task<nlohmann::json> cloudUpsert(std::string table, nlohmann::json rows);
    void purgeDegenerate();
    void resetSyncState();
    void wipeLocalData();
    void refreshOwner(const std::string& userId);
    std::optional<std::string> meta(const std::string& key);
    void setMeta(const std::string& key, const std::string& value);
    std::int64_t now() const;
    void update(const std::function<void(SyncSnapshot&)>& change);
    void log(LogLevel level, const std::string& message) const;

    // The account a run works for: its user and the write token (account epoch) at the run's start.
    struct RunAccount {
        std::string userId;
        store::WriteToken token;
    };

    SyncDeps deps_;
    SyncSnapshot snapshot_;
    std::optional<RunAccount> runFor_;
    std::optional<std::int64_t> deadlineMs_;        // a bounded run stops before a request after this
    std::optional<std::string> switchConfirmedFor_; // the account whose sign-in may remove unsynced rows
    RunStats stats_;
    bool running_ = false;
    bool again_ = false;
    int runs_ = 0;
    std::int64_t lastVisibilityRunMs_ = -kVisibilitySyncGapMs;
    detail::SyncSignal signal_;
    std::function<void(const SyncSnapshot&)> changed_;
};

} // namespace lumetra::account
