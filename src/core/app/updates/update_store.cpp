#include "core/app/updates/update_store.hpp"

#include "core/app/updates/installer.hpp"
#include "core/base/log.hpp"

#include <QTimer>
#include <cmath>

namespace lumetra::updates {

namespace {
const Logger kLog("updater");

std::string messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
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
        break;
    }
    return "error";
}

UpdateStore::UpdateStore(UpdateStoreDeps deps) : deps_(std::move(deps)) {}

UpdateStore::~UpdateStore() {
    *alive_ = false;
}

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
            {"shouldPrompt", shouldPrompt_},
            {"currentVersion", deps_.runningVersion},
            {"canInstall", !deps_.installDir.empty()},
            {"packageManaged", deps_.packageManaged}};
}

void UpdateStore::publish() {
    if (deps_.publish)
        deps_.publish(snapshot());
}

void UpdateStore::setStatus(UpdateStatus status) {
    status_ = status;
    publish();
}

void UpdateStore::fail(const std::string& message, const char* logLine) {
    error_ = message;
    kLog.error(std::string(logLine) + ": " + message);
    setStatus(UpdateStatus::Error);
}

QCoro::Task<void> UpdateStore::check(bool automatic) {
    if (status_ == UpdateStatus::Checking || status_ == UpdateStatus::Downloading)
        co_return;
    if (automatic) {
        if (autoChecked_)
            co_return;
        autoChecked_ = true;
        auto enabled = deps_.settings.loadAutoCheckUpdates();
        if (enabled && !enabled.value())
            co_return;
        // A build without an update host or key (a developer build) has nothing to look for at launch.
        if (!deps_.updater.configured()) {
            kLog.info("update check skipped: this build names no update host or key");
            co_return;
        }
    }
    shouldPrompt_ = false;
    error_.reset();
    setStatus(UpdateStatus::Checking);

    std::optional<UpdateInfo> found;
    std::exception_ptr failure;
    try {
        found = co_await deps_.updater.check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(messageOf(failure), "update check failed");
        co_return;
    }
    if (!found) {
        pending_.reset();
        downloaded_.reset();
        version_.reset();
        notes_.reset();
        if (automatic) {
            setStatus(UpdateStatus::Idle);
            co_return;
        }
        setStatus(UpdateStatus::UpToDate);
        const int generation = ++upToDateGeneration_;
        QTimer::singleShot(kUpToDateShownMs, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock() && generation == upToDateGeneration_ && status_ == UpdateStatus::UpToDate)
                setStatus(UpdateStatus::Idle);
        });
        co_return;
    }

    pending_ = *found;
    downloaded_.reset();
    version_ = found->version;
    notes_ = found->body.empty() ? std::nullopt : std::optional(found->body);
    setStatus(UpdateStatus::Available);
    kLog.info("update available: " + found->version);
    if (!automatic || deps_.packageManaged)
        co_return;
    auto autoDownload = deps_.settings.loadAutoDownloadUpdates();
    if (!autoDownload || !autoDownload.value())
        co_return;
    auto autoApply = deps_.settings.loadAutoApplyUpdates();
    if (!co_await download()) {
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
    if (!pending_ || deps_.packageManaged)
        co_return false;
    if (downloaded_)
        co_return true;
    if (status_ == UpdateStatus::Downloading)
        co_return false;
    progress_ = 0;
    progressKnown_ = false;
    publishedPercent_ = -1;
    setStatus(UpdateStatus::Downloading);
    std::int64_t total = 0, received = 0;
    auto onEvent = [&](const DownloadEvent& event) {
        switch (event.kind) {
        case DownloadEvent::Kind::Started:
            total = event.contentLength.value_or(0);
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
        if (event.kind != DownloadEvent::Kind::Progress || percent != publishedPercent_) {
            publishedPercent_ = percent;
            publish();
        }
    };
    const UpdateInfo update = *pending_;
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await deps_.updater.download(update, onEvent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        fail(messageOf(failure), "update download failed");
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
    installing_ = true;
    std::exception_ptr failure;
    try {
        co_await installArchive(*downloaded_, deps_.installDir);
    } catch (...) {
        failure = std::current_exception();
    }
    installing_ = false;
    if (failure) {
        fail(messageOf(failure), "update install failed");
        co_return;
    }
    kLog.info("update installed, restarting");
    try {
        deps_.process.restart(deps_.installDir + "/" + kInstalledExecutable);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The new version never ran; the one that is running goes back in place.
        try {
            restorePreviousInstall(deps_.installDir);
        } catch (const std::exception& e) {
            kLog.error(std::string("previous version not restored: ") + e.what());
        }
        fail(messageOf(failure), "update install failed");
    }
}

void UpdateStore::dismiss() {
    shouldPrompt_ = false;
    setStatus(UpdateStatus::Idle);
}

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
