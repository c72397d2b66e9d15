#pragma once
// The update flow of the main window: check, download with progress, install and restart, dismiss. It
// publishes its state as a snapshot after every change and never lets a failure escape.
#include "core/app/process.hpp"
#include "core/app/settings_store.hpp"
#include "core/app/updates/installer.hpp"
#include "core/app/updates/updater.hpp"
#include "core/ipc/registry.hpp"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::updates {

inline constexpr int kUpToDateShownMs = 4000;

enum class UpdateStatus { Idle, Checking, Available, Downloading, Ready, UpToDate, Error };
std::string
updateStatusName(UpdateStatus status); // idle, checking, available, downloading, ready, upToDate, error

struct UpdateStoreDeps {
    Updater& updater;
    app::SettingsStore& settings;
    app::Process& process;
    std::string runningVersion;
    std::string installDir; // empty: this copy cannot install (see installationOf)
    std::function<void(const nlohmann::json&)> publish;
    bool packageManaged = false; // the package manager updates it: found updates are never downloaded
};

class UpdateStore {
public:
    explicit UpdateStore(UpdateStoreDeps deps);
    ~UpdateStore();
    UpdateStore(const UpdateStore&) = delete;
    UpdateStore& operator=(const UpdateStore&) = delete;

    // automatic: the launch check, which runs once per process and only with autoCheckUpdates on.
    QCoro::Task<void> check(bool automatic = false);
    // True once the pending update's verified archive is held.
    QCoro::Task<bool> download();
    QCoro::Task<void> apply();
    void dismiss();

    nlohmann::json snapshot() const;
    UpdateStatus status() const { return status_; }
    // Only an installation unpacked from an update archive downloads and installs updates.
    // A package-managed copy is updated by the package manager, whatever its folder holds.
    bool canInstall() const { return !deps_.installDir.empty() && !deps_.packageManaged; }
    // The version that could not start, once, when this start followed its roll-back; the user is to be told.
    std::optional<std::string> takeRollbackNotice();

private:
    void setStatus(UpdateStatus status);
    void fail(UpdateFailure kind, const std::string& message, const char* logLine);
    // otherwise: the failure's kind when it is no UpdateError.
    void fail(std::exception_ptr error, UpdateFailure otherwise, const char* logLine);
    void publish();

    UpdateStoreDeps deps_;
    UpdateStatus status_ = UpdateStatus::Idle;
    std::optional<std::string> version_;
    std::optional<std::string> notes_;
    double progress_ = 0;
    bool progressKnown_ = false;
    std::optional<std::string> error_;
    std::optional<UpdateFailure> failure_;
    bool shouldPrompt_ = false;
    bool autoChecked_ = false;
    bool installing_ = false;
    int publishedPercent_ = -1;

    std::optional<UpdateInfo> pending_;
    std::optional<VerifiedArchive> downloaded_;
    std::optional<FailedUpdate> failedUpdate_;
    int upToDateGeneration_ = 0;
    // Coroutines still running hold this; once the store is gone they stop touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// updates.getState, updates.check {auto?}, updates.download, updates.apply, updates.dismiss (main window).
void registerUpdateCommands(ipc::CommandRegistry& registry, UpdateStore& store);

} // namespace lumetra::updates
