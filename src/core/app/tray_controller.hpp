#pragma once
// The tray's state machine: status image, tooltip, menu layout, profile switcher, the automatic return to
// idle and the menu choices. It drives a platform::TrayView, which only renders; everything here runs on the
// main thread.
#include "core/base/result.hpp"
#include "core/platform/platform.hpp"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::app {

struct TrayLabels {
    std::string chat = "Chat";
    std::string practice = "Practice";
    std::string history = "History";
    std::string settings = "Settings";
    std::string quit = "Quit";
    std::string statusReady = "Ready";
    std::string statusProcessing = "Processing\u2026";
    std::string statusDone = "Done";
    std::string statusError = "Error";
    std::string showLogs = "Show logs";

    bool operator==(const TrayLabels&) const = default;
};

struct TrayProfileEntry {
    int64_t id = 0;
    std::string langCode;
    std::string level;

    bool operator==(const TrayProfileEntry&) const = default;
};

// JSON forms used by the commands. Decoding needs every member with its type; nullopt otherwise.
std::optional<TrayLabels> trayLabelsFromJson(const nlohmann::json& value);
std::optional<TrayProfileEntry> trayProfileEntryFromJson(const nlohmann::json& value);
nlohmann::json toJson(const TrayLabels& labels);
nlohmann::json toJson(const TrayProfileEntry& entry);

// "DE · B1".
std::string profileLabel(const TrayProfileEntry& entry);
// The label of the entry with the active id; nullopt when there is no active id or no entry has it.
std::optional<std::string> activeProfileSuffix(const std::vector<TrayProfileEntry>& entries,
                                               std::optional<int64_t> activeId);
// Text for a status; any unknown status reads as ready.
std::string statusLabel(std::string_view status, const TrayLabels& labels);
platform::TrayImage imageForStatus(std::string_view status);
// "Lumetra — Ready" or "Lumetra — Ready (DE · B1)".
std::string tooltipFor(std::string_view status, const std::optional<std::string>& profileSuffix,
                       const TrayLabels& labels);
// The menu of the current state (not the initial one).
std::vector<platform::TrayMenuEntry> trayMenuLayout(const std::string& statusText,
                                                    const std::vector<TrayProfileEntry>& entries,
                                                    std::optional<int64_t> activeId,
                                                    const TrayLabels& labels);
// The id of a "profile:<id>" menu item; nullopt when the id is not a signed 64-bit decimal.
std::optional<int64_t> parseProfileItemId(std::string_view itemId);

inline constexpr int kSuccessResetMs = 2000;
inline constexpr int kErrorResetMs = 3000;

class TrayController {
public:
    using Emit = std::function<void(std::string event, nlohmann::json payload)>;
    // Runs `task` once after `delayMs`; the default is a precise single-shot timer on the main thread.
    using Schedule = std::function<void(int delayMs, std::function<void()> task)>;

    struct Options {
        int successResetMs = kSuccessResetMs;
        int errorResetMs = kErrorResetMs;
        Schedule schedule;          // tests replace it to fire resets by hand
        std::function<void()> quit; // default: leave the event loop with status 0
    };

    TrayController(platform::TrayView& view, platform::Windows& windows, Emit sendEvent);
    TrayController(platform::TrayView& view, platform::Windows& windows, Emit sendEvent, Options options);
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // The start-up state: application mark, "Lumetra — Ready", the initial menu, the choice handler.
    void initialize();

    // set_tray_status: any status other than the four known ones behaves as "idle".
    Result<void> setStatus(const std::string& status);
    // A running task's own words in place of the status label, such as how long a model on this computer has
    // been working; none shows the status label again. The next status change ends it as well.
    void setActivity(const std::optional<std::string>& text);
    // update_tray_profiles: replaces the entries and the active id, then rebuilds the menu.
    Result<void> updateProfiles(std::vector<TrayProfileEntry> entries, std::optional<int64_t> activeId);
    // set_tray_labels: replaces the labels, then rebuilds the menu.
    Result<void> setLabels(TrayLabels labels);
    // A menu choice by item id.
    void handleChoice(const std::string& itemId);

    const TrayLabels& labels() const { return labels_; }
    const std::vector<TrayProfileEntry>& profiles() const { return entries_; }
    std::optional<int64_t> activeId() const { return activeId_; }
    // The text the status item shows right now.
    const std::string& statusText() const { return statusText_; }

private:
    Result<void> rebuildMenu();

    platform::TrayView& view_;
    platform::Windows& windows_;
    Emit emit_;
    Options options_;
    QObject timerContext_; // pending resets die with the controller

    bool initialized_ = false;
    std::optional<int64_t> activeId_;
    std::vector<TrayProfileEntry> entries_;
    TrayLabels labels_;
    std::string statusText_;
    std::atomic<uint64_t> resetGeneration_{0};
};

} // namespace lumetra::app
