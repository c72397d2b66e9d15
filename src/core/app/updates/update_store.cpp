/*
 * Drives an update from the search to the restart and reports its state as JSON snapshots. check()
 * fills pending_, download() turns that into a verified archive in downloaded_, and apply() calls
 * download() itself before it installs and restarts, so both do nothing without a pending update.
 * The coroutines share the members and can interleave wherever they suspend, which is why status_
 * and installing_ are tested before work starts. Exceptions from the updater and the installer
 * become a failure kind plus a message in the snapshot. A version recorded as unable to start is
 * shown as an error and is not made pending again.
 */
#include "core/app/updates/update_store.hpp"

#include "core/app/updates/handover.hpp"
#include "core/app/updates/installer.hpp"
#include "core/base/log.hpp"

#include <QTimer>
#include <cmath>

namespace lumetra::updates {

namespace {
const Logger kLog("updater");

// The kind selects the text the user is shown, the message carries the details.
struct Failure {
    UpdateFailure kind;
    std::string message;
};

// Rethrows the stored exception to find its type. UpdateError has to be caught before
// std::exception, its base class, or its own kind would be lost and replaced by the caller's
// fallback.
Failure failureOf(std::exception_ptr error, UpdateFailure otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError& e) {
        return {e.failure(), e.what()};
    } catch (const std::exception& e) {
        return {otherwise, e.what()};
    } catch (...) {
        return {otherwise, "unknown failure"};
    }
}

// Both parameters are strings, so a swapped call still compiles: the version that failed comes
// first, the one running now second.
std::string rollbackMessage(const std::string& failed, const std::string& running) {
    return "the update to " + failed + " could not start and Lumetra went back to " + running;
}
} // namespace

std::string updateStatusName(UpdateStatus status) {
    switch (status) {
    case UpdateStatus::Idle:
        return "idle";
    case UpdateStatus::Checking:
        return "checking";
    case UpdateStatus::Available:
        return "available";
    case UpdateStatus::Downloading:
        return "downloading";
    case UpdateStatus::Ready:
        return "ready";
    case UpdateStatus::UpToDate:
        return "upToDate";
    case UpdateStatus::Error:
        // Error leaves the switch so that the return below ends the function on every path.
        // Without a default label, compilers can warn when a new status has no name.
        break;
    }
    return "error";
}

// failedUpdate() reads deps_.installDir rather than the parameter, which has been moved from by
// then. This relies on deps_ being declared before failedUpdate_. Nothing is published here; the
// restored error is seen through the next snapshot.
UpdateStore::UpdateStore(UpdateStoreDeps deps)
    : deps_(std::move(deps)), failedUpdate_(failedUpdate(deps_.installDir)) {
    // Put back by the watcher of the new version's start: the dialog says so until it is closed.
    if (failedUpdate_ && !failedUpdate_->reported) {
        version_ = failedUpdate_->version;
        failure_ = UpdateFailure::CannotStart;
        error_ = rollbackMessage(failedUpdate_->version, deps_.runningVersion);
        status_ = UpdateStatus::Error;
        shouldPrompt_ = true;
        kLog.error(*error_);
    }
}

std::optional<std::string> UpdateStore::takeRollbackNotice() {
    if (!failedUpdate_ || failedUpdate_->reported)
        return std::nullopt;
    // Marked in memory as well as on disk, so a second call in this process returns nothing. The
    // record itself stays, because check() still compares found versions with it.
    failedUpdate_->reported = true;
    markFailedUpdateReported(deps_.installDir);
    return failedUpdate_->version;
}

UpdateStore::~UpdateStore() {
    *alive_ = false;
}

// Absent values become JSON null, so the keys are the same in every state. "failure" is the short
// name of the kind, "error" the detailed message.
nlohmann::json UpdateStore::snapshot() const {
    auto optional = [](const std::optional<std::string>& v) {
        return v ? nlohmann::json(*v) : nlohmann::json();
    };
    return {{"status", updateStatusName(status_)},
            {"version", optional(version_)},
            {"notes", optional(notes_)},
            {"progress", progress_},
            {"progressKnown", progressKnown_},
            {"error", optional(error_)},
            {"failure", failure_ ? nlohmann::json(updateFailureName(*failure_)) : nlohmann::json()},
            {"shouldPrompt", shouldPrompt_},
            {"currentVersion", deps_.runningVersion},
            {"canInstall", canInstall()},
            {"packageManaged", deps_.packageManaged}};
}

void UpdateStore::publish() {
    if (deps_.publish)
        deps_.publish(snapshot());
}

// Publishes at once, so the fields that belong to the new status have to be set before this call;
// otherwise the snapshot would pair the new status with old values.
void UpdateStore::setStatus(UpdateStatus status) {
    status_ = status;
    publish();
}

// Leaves pending_ and downloaded_ alone, so a failed download or install can be tried again
// without a new check.
void UpdateStore::fail(UpdateFailure kind, const std::string& message, const char* logLine) {
    failure_ = kind;
    error_ = message;
    kLog.error(std::string(logLine) + ": " + message);
    setStatus(UpdateStatus::Error);
}

void UpdateStore::fail(std::exception_ptr error, UpdateFailure otherwise, const char* logLine) {
    const Failure failure = failureOf(error, otherwise);
    fail(failure.kind, failure.message, logLine);
}

QCoro::Task<void> UpdateStore::check(bool automatic) {
    // A running check or download is not disturbed: the second call returns without a publish. The
    // status becomes Checking before the first suspension, so two calls in a row cannot both pass.
    if (status_ == UpdateStatus::Checking || status_ == UpdateStatus::Downloading)
        co_return;
    if (automatic) {
        if (autoChecked_)
            co_return;
        // Set before the settings are read, so a launch check that is switched off also counts as
        // the one automatic run.
        autoChecked_ = true;
        // When the setting yields no value the check still goes ahead; only a loaded false stops
        // it.
        auto enabled = deps_.settings.load(app::setting::autoCheckUpdates);
        if (enabled && !enabled.value())
            co_return;
        // A build without an update host or key (a developer build) has nothing to look for at launch.
        if (!deps_.updater.configured()) {
            kLog.info("update check skipped: this build names no update host or key");
            co_return;
        }
    }
    // The launch check right after a roll-back finds that version again and keeps telling the user.
    const bool rollbackShown = shouldPrompt_ && failure_ == UpdateFailure::CannotStart;
    // The old prompt and error are cleared before Checking is published, so rollbackShown had to
    // be taken first.
    shouldPrompt_ = false;
    error_.reset();
    failure_.reset();
    setStatus(UpdateStatus::Checking);

    std::optional<UpdateInfo> found;
    std::exception_ptr failure;
    try {
        found = co_await deps_.updater.check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The updater's own errors keep their kind; Unreachable stands in for other exceptions.
        fail(failure, UpdateFailure::Unreachable, "update check failed");
        co_return;
    }
    if (!found) {
        // Nothing newer exists, so an update found earlier is dropped too, and later calls of
        // download() and apply() have nothing to act on.
        pending_.reset();
        downloaded_.reset();
        version_.reset();
        notes_.reset();
        // A launch check without a result goes quietly back to Idle; a requested one shows
        // UpToDate for a while.
        if (automatic) {
            setStatus(UpdateStatus::Idle);
            co_return;
        }
        setStatus(UpdateStatus::UpToDate);
        // Each result gets its own number, so an old timer cannot cut a newer one short. With
        // checks answered at 0 s and 3 s, the first timer fires at 4 s, finds generation 2 instead
        // of 1 and does nothing; the second ends the display at 7 s.
        const int generation = ++upToDateGeneration_;
        // The timer has no context object to cancel it, so the weak pointer tells it whether the
        // store still exists before it touches a member.
        QTimer::singleShot(kUpToDateShownMs, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock() && generation == upToDateGeneration_ && status_ == UpdateStatus::UpToDate)
                setStatus(UpdateStatus::Idle);
        });
        co_return;
    }

    // Whatever the host serves, a version that could not start here is not installed again.
    if (failedUpdate_ && found->version == failedUpdate_->version) {
        kLog.info("update " + found->version + " skipped: it could not start before");
        // Without pending_, neither download() nor apply() can proceed with this version. The
        // comparison is for equal text, so a later release with another version string takes the
        // normal path below.
        pending_.reset();
        downloaded_.reset();
        version_ = found->version;
        notes_.reset();
        failure_ = UpdateFailure::CannotStart;
        error_ = rollbackMessage(found->version, deps_.runningVersion);
        shouldPrompt_ = rollbackShown;
        setStatus(UpdateStatus::Error);
        co_return;
    }
    pending_ = *found;
    // An archive held from before is discarded even if the same version was found again; the next
    // download fetches it anew.
    downloaded_.reset();
    version_ = found->version;
    notes_ = found->body.empty() ? std::nullopt : std::optional(found->body);
    setStatus(UpdateStatus::Available);
    kLog.info("update available: " + found->version);
    // A copy that cannot replace itself only says that a newer version exists.
    if (!automatic || !canInstall())
        co_return;
    // Unlike the check itself, downloading unasked needs a setting that loaded and is true.
    auto autoDownload = deps_.settings.load(app::setting::autoDownloadUpdates);
    if (!autoDownload || !autoDownload.value())
        co_return;
    // Read before the download starts, so a change made while it runs does not affect this pass.
    auto autoApply = deps_.settings.load(app::setting::autoApplyUpdates);
    if (!co_await download()) {
        // download() has published its own outcome by now; the prompt flag changes afterwards and
        // needs another publish.
        shouldPrompt_ = true;
        publish();
        co_return;
    }
    if (autoApply && autoApply.value()) {
        co_await apply();
        co_return;
    }
    shouldPrompt_ = true;
    publish();
}

QCoro::Task<bool> UpdateStore::download() {
    // The package manager updates a packaged copy: nothing to refuse, nothing to fetch.
    if (!pending_ || deps_.packageManaged)
        co_return false;
    // Tested before the status, so apply() gets true at once when the archive is already held.
    if (downloaded_)
        co_return true;
    // A second caller does not wait for the running download. It gets false, and an apply() made
    // meanwhile ends there.
    if (status_ == UpdateStatus::Downloading)
        co_return false;
    // Packaged copies have returned above, so what is refused here is an empty installDir.
    if (!canInstall()) {
        fail(UpdateFailure::CannotReplace,
             "this copy of Lumetra cannot replace itself: nothing is downloaded", "update download refused");
        co_return false;
    }
    progress_ = 0;
    progressKnown_ = false;
    publishedPercent_ = -1;
    setStatus(UpdateStatus::Downloading);
    std::int64_t total = 0, received = 0;
    // Captures total and received by reference; they live in this coroutine's frame, which stays
    // until the awaited download ends.
    auto onEvent = [&](const DownloadEvent& event) {
        switch (event.kind) {
        case DownloadEvent::Kind::Started:
            total = event.contentLength.value_or(0);
            // Without a declared length the progress stays 0, and progressKnown_ tells the reader
            // of the snapshot that this 0 means unknown.
            progressKnown_ = total > 0;
            break;
        case DownloadEvent::Kind::Progress:
            received += event.chunkLength;
            progress_ = total > 0 ? double(received) / double(total) : 0;
            break;
        case DownloadEvent::Kind::Finished:
            progress_ = 1;
            break;
        }
        // One snapshot per whole percent is enough for the progress text.
        const int percent = int(std::lround(progress_ * 100));
        // Started and Finished are published regardless. With 1000 bytes in chunks of 4, the first
        // chunk rounds to 0 percent, as at the start, and is skipped; the second makes 0.8, rounds
        // to 1 and is published.
        if (event.kind != DownloadEvent::Kind::Progress || percent != publishedPercent_) {
            publishedPercent_ = percent;
            publish();
        }
    };
    const UpdateInfo update = *pending_;
    std::optional<VerifiedArchive> bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await deps_.updater.download(update, onEvent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(failure, UpdateFailure::BrokenDownload, "update download failed");
        co_return false;
    }
    downloaded_ = std::move(bytes);
    kLog.info("update downloaded, ready to install");
    setStatus(UpdateStatus::Ready);
    co_return true;
}

QCoro::Task<void> UpdateStore::apply() {
    // A second press while the first install runs must not swap the directories back.
    if (installing_ || !pending_ || !co_await download() || installing_)
        co_return;
    // Held until installArchive() has ended, with or without an exception, since the catch below
    // lets control reach the reset.
    installing_ = true;
    std::exception_ptr failure;
    try {
        // The version passed on is the one the signature named, kept with the archive, not the
        // manifest's text in pending_.
        co_await installArchive(downloaded_->bytes, deps_.installDir, downloaded_->version);
    } catch (...) {
        failure = std::current_exception();
    }
    installing_ = false;
    if (failure) {
        fail(failure, UpdateFailure::InstallFailed, "update install failed");
        co_return;
    }
    kLog.info("update installed, restarting");
    try {
        // The previous version's own launcher, from its kept copy, watches the new one start.
        const std::string previous = previousInstallPath(deps_.installDir);
        // The executable comes first, then its arguments in fixed order: option, installation
        // folder, new version, time limit in seconds.
        deps_.process.restart({QString::fromStdString(previous + "/" + kInstalledExecutable),
                               kFinishUpdateOption, QString::fromStdString(deps_.installDir),
                               QString::fromStdString(downloaded_->version),
                               QString::number(kStartLimitSeconds)});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The new version never ran; the one that is running goes back in place.
        try {
            restorePreviousInstall(deps_.installDir);
        } catch (const std::exception& e) {
            // A failed restore is logged and goes no further, so the user is told the cause that
            // came first, the failed restart.
            kLog.error(std::string("previous version not restored: ") + e.what());
        }
        fail(failure, UpdateFailure::CannotStart, "update install failed");
    }
}

// Closes the prompt but keeps pending_ and downloaded_, so an update put aside can still be
// applied later.
void UpdateStore::dismiss() {
    shouldPrompt_ = false;
    setStatus(UpdateStatus::Idle);
}

// The handlers keep a reference to the store, so it has to outlive their use by the registry. The
// coroutine commands answer when their step has ended; check and apply answer null even after a
// failure, which is read from the snapshot instead.
void registerUpdateCommands(ipc::CommandRegistry& registry, UpdateStore& store) {
    using ipc::Args;
    using ipc::Json;
    registry.addSync("updates.getState", ipc::kMainOnly,
                     [&store](const Args&) -> Json { return store.snapshot(); });
    registry.add("updates.check", ipc::kMainOnly, [&store](const Args& a) -> QCoro::Task<Json> {
        co_await store.check(a.getOptional<bool>("auto").value_or(false));
        co_return Json();
    });
    registry.add("updates.download", ipc::kMainOnly,
                 [&store](const Args&) -> QCoro::Task<Json> { co_return Json(co_await store.download()); });
    registry.add("updates.apply", ipc::kMainOnly, [&store](const Args&) -> QCoro::Task<Json> {
        co_await store.apply();
        co_return Json();
    });
    registry.addSync("updates.dismiss", ipc::kMainOnly, [&store](const Args&) -> Json {
        store.dismiss();
        return Json();
    });
}

} // namespace lumetra::updates
