/*
 * Turns status changes, profile lists and label sets into calls on a tray view, and turns menu
 * choices back into events and window calls. The free functions are pure: they decode JSON,
 * compose texts and lay out the menu, while the controller holds the current entries, active id,
 * labels and status text they work on. initialize() has to run first, because updateProfiles() and
 * setLabels() return an error before it and setActivity() does nothing. Both of those setters end
 * in rebuildMenu(), whereas setStatus() touches only image, tooltip and status item. A success or
 * error status also schedules its own return to idle, guarded by a generation counter.
 */
#include "core/app/tray_controller.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <charconv>

namespace lumetra::app {

namespace {

const Logger trayLog("tray");
const Logger appLog("app");

// trayMenuLayout() writes this prefix into item ids and handleChoice() and parseProfileItemId()
// look for it, so no other item id may begin with it.
constexpr const char* kProfilePrefix = "profile:";

// A member that is absent and one of another type look the same to the caller: both {} and
// {"level": 3} give nullopt for "level".
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> int64Member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(INT64_MAX))
        return int64_t(it->get<uint64_t>());
    return std::nullopt;
}

// The status item of a menu entry list, to name the one the view should update.
const char* kStatusItem = "status";
// The status line opens the logs too, but it reads like a label: the logs have an entry of their own.
const char* kLogsItem = "logs";

} // namespace

std::optional<TrayLabels> trayLabelsFromJson(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    TrayLabels labels;
    // Pairs a JSON key with a pointer to the member it fills, so a further required label needs
    // one more row here instead of another block of checks. toJson() lists its keys separately and
    // has to be kept in step.
    struct Member {
        const char* key;
        std::string TrayLabels::*field;
    };
    static const Member members[] = {
        {"chat", &TrayLabels::chat},
        {"practice", &TrayLabels::practice},
        {"history", &TrayLabels::history},
        {"settings", &TrayLabels::settings},
        {"quit", &TrayLabels::quit},
        {"statusReady", &TrayLabels::statusReady},
        {"statusProcessing", &TrayLabels::statusProcessing},
        {"statusDone", &TrayLabels::statusDone},
        {"statusError", &TrayLabels::statusError},
    };
    for (const auto& member : members) {
        auto text = stringMember(value, member.key);
        // One missing or mistyped label rejects the whole object. The partly filled labels are
        // local, so a caller never sees a mix of sent and default texts.
        if (!text)
            return std::nullopt;
        labels.*member.field = std::move(*text);
    }
    // Newer than the command's other labels: a caller that does not send it keeps the default.
    if (auto text = stringMember(value, "showLogs"))
        labels.showLogs = std::move(*text);
    return labels;
}

std::optional<TrayProfileEntry> trayProfileEntryFromJson(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto id = int64Member(value, "id");
    auto langCode = stringMember(value, "langCode");
    auto level = stringMember(value, "level");
    // All three members are read before the check, so the dereferences below it are valid. An
    // empty string still counts as present.
    if (!id || !langCode || !level)
        return std::nullopt;
    return TrayProfileEntry{*id, std::move(*langCode), std::move(*level)};
}

// Writes showLogs as well, although decoding treats it as optional, so the output of this function
// decodes to equal labels.
nlohmann::json toJson(const TrayLabels& labels) {
    return {{"chat", labels.chat},
            {"practice", labels.practice},
            {"history", labels.history},
            {"settings", labels.settings},
            {"quit", labels.quit},
            {"statusReady", labels.statusReady},
            {"statusProcessing", labels.statusProcessing},
            {"statusDone", labels.statusDone},
            {"statusError", labels.statusError},
            {"showLogs", labels.showLogs}};
}

nlohmann::json toJson(const TrayProfileEntry& entry) {
    return {{"id", entry.id}, {"langCode", entry.langCode}, {"level", entry.level}};
}

std::string profileLabel(const TrayProfileEntry& entry) {
    // Only the language code is upper-cased; the level is shown as it was sent, so "de" with "b1"
    // reads "DE · b1".
    return asciiUpper(entry.langCode) + " \u00B7 " + entry.level;
}

std::optional<std::string> activeProfileSuffix(const std::vector<TrayProfileEntry>& entries,
                                               std::optional<int64_t> activeId) {
    if (!activeId)
        return std::nullopt;
    // With duplicate ids the first entry wins here, while trayMenuLayout() ticks each entry that
    // has the active id.
    for (const auto& entry : entries) {
        if (entry.id == *activeId)
            return profileLabel(entry);
    }
    return std::nullopt;
}

// The strings compared here are the same ones imageForStatus() tests, and a new status has to be
// added to both, or its text and image will disagree. "idle" has no branch of its own and reaches
// the fallback.
std::string statusLabel(std::string_view status, const TrayLabels& labels) {
    if (status == "processing")
        return labels.statusProcessing;
    if (status == "success")
        return labels.statusDone;
    if (status == "error")
        return labels.statusError;
    return labels.statusReady;
}

platform::TrayImage imageForStatus(std::string_view status) {
    if (status == "error")
        return platform::TrayImage::Cross;
    if (status == "success")
        return platform::TrayImage::Check;
    if (status == "processing")
        return platform::TrayImage::Hourglass;
    return platform::TrayImage::Mark;
}

std::string tooltipFor(std::string_view status, const std::optional<std::string>& profileSuffix,
                       const TrayLabels& labels) {
    std::string text = "Lumetra \u2014 " + statusLabel(status, labels);
    // The suffix is optional so that no empty brackets appear when no profile is active.
    if (profileSuffix)
        text += " (" + *profileSuffix + ")";
    return text;
}

std::vector<platform::TrayMenuEntry> trayMenuLayout(const std::string& statusText,
                                                    const std::vector<TrayProfileEntry>& entries,
                                                    std::optional<int64_t> activeId,
                                                    const TrayLabels& labels) {
    // Entries pushed as {} carry neither id nor text and divide the menu into groups. With no
    // profile or one the result has 9 entries; two profiles add their 2 items and one more
    // divider, which makes 12.
    std::vector<platform::TrayMenuEntry> menu;
    menu.push_back({kStatusItem, statusText});
    menu.push_back({});
    // A switcher with a single profile would have nothing to switch to.
    if (entries.size() >= 2) {
        for (const auto& entry : entries) {
            // The tick is replaced by blanks on the other items so that the labels stay roughly
            // aligned. With ids 3 and 7 and active id 7, "profile:3" starts with blanks and
            // "profile:7" with the tick. Without an active id no item is ticked.
            const bool active = activeId && *activeId == entry.id;
            menu.push_back({kProfilePrefix + std::to_string(entry.id),
                            (active ? "\u2713 " : "  ") + profileLabel(entry)});
        }
        menu.push_back({});
    }
    menu.push_back({"ask", labels.chat});
    menu.push_back({"practice", labels.practice});
    menu.push_back({"history", labels.history});
    menu.push_back({"settings", labels.settings});
    menu.push_back({kLogsItem, labels.showLogs});
    menu.push_back({});
    menu.push_back({"quit", labels.quit});
    return menu;
}

// Reverses the id built in trayMenuLayout(), but checks it strictly, as the text comes back from
// the view. "profile:42" gives 42 and "profile:-5" gives -5, while "profile:", "profile:4x" and
// "profile:--5" give nullopt.
std::optional<int64_t> parseProfileItemId(std::string_view itemId) {
    const std::string_view prefix(kProfilePrefix);
    if (itemId.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = itemId.substr(prefix.size());
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus. At most one
    // sign is removed; a second one fails the digit check below.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return std::nullopt;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes the minus sign itself, which keeps INT64_MIN in range.
    std::string digits = negative ? "-" + std::string(rest) : std::string(rest);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are already checked, so what can still fail is the range: 9223372036854775808 is
    // one above INT64_MAX and gives nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

TrayController::TrayController(platform::TrayView& view, platform::Windows& windows, Emit sendEvent)
    : TrayController(view, windows, std::move(sendEvent), Options{}) {}

// The view and windows are kept as references and must outlive the controller. Empty functions in
// the options are replaced by defaults here, so setStatus() and handleChoice() can call them
// without testing.
TrayController::TrayController(platform::TrayView& view, platform::Windows& windows, Emit sendEvent,
                               Options options)
    : view_(view), windows_(windows), emit_(std::move(sendEvent)), options_(std::move(options)) {
    if (!options_.schedule) {
        options_.schedule = [this](int delayMs, std::function<void()> task) {
            // The default coarse timer may fire early; a reset must never come before its delay.
            QTimer::singleShot(delayMs, Qt::PreciseTimer, &timerContext_, std::move(task));
        };
    }
    if (!options_.quit)
        options_.quit = [] { QCoreApplication::exit(0); };
}

// Sets fixed start texts; the texts in labels_ reach the menu with the first rebuildMenu(). The
// handler is installed with a captured this, so choices may arrive only while the controller
// lives.
void TrayController::initialize() {
    statusText_ = "Ready";
    const std::vector<platform::TrayMenuEntry> menu{{kStatusItem, statusText_},
                                                    {},
                                                    {"ask", "Ask"},
                                                    {"practice", "Practice"},
                                                    {"history", "History"},
                                                    {"settings", "Settings"},
                                                    {kLogsItem, "Show logs"},
                                                    {},
                                                    {"quit", "Quit"}};
    view_.setImage(platform::TrayImage::Mark);
    view_.setTooltip("Lumetra \u2014 Ready");
    view_.setMenu(menu);
    view_.onChoice = [this](const std::string& id) { handleChoice(id); };
    initialized_ = true;
}

void TrayController::setActivity(const std::optional<std::string>& text) {
    if (!view_.exists() || !initialized_)
        return;
    // The activity text is not stored: statusText_ keeps the status label, which is how passing
    // nullopt can bring it back.
    const std::string shown = text ? *text : statusText_;
    std::string tooltip = "Lumetra \u2014 " + shown;
    if (auto suffix = activeProfileSuffix(entries_, activeId_))
        tooltip += " (" + *suffix + ")";
    view_.setTooltip(tooltip);
    view_.setItemText(kStatusItem, shown);
}

Result<void> TrayController::setStatus(const std::string& status) {
    trayLog.debug("status \u2192 " + status);
    // Without a view the call succeeds but changes nothing: no text is stored and no reset is
    // scheduled.
    if (!view_.exists())
        return {};

    view_.setImage(imageForStatus(status));
    view_.setTooltip(tooltipFor(status, activeProfileSuffix(entries_, activeId_), labels_));
    // Image and tooltip can be set before initialize(), but the status item exists only once the
    // initial menu has been set.
    if (initialized_) {
        statusText_ = statusLabel(status, labels_);
        view_.setItemText(kStatusItem, statusText_);
    }

    // Every status change invalidates a pending reset; success and error then schedule their own.
    const uint64_t generation = ++resetGeneration_;
    int delay = 0;
    if (status == "error")
        delay = options_.errorResetMs;
    else if (status == "success")
        delay = options_.successResetMs;
    // Idle and processing keep a delay of 0 and stay until the next call. A reset time of 0 in the
    // options likewise switches that reset off.
    if (delay > 0) {
        options_.schedule(delay, [this, generation] {
            if (resetGeneration_.load() != generation)
                return;
            // Goes through the normal path, which raises the generation again. As "idle" has no
            // delay, the chain ends here.
            auto result = setStatus("idle");
            if (!result)
                trayLog.warn("failed to reset status to idle: " + result.error());
        });
    }
    return {};
}

Result<void> TrayController::updateProfiles(std::vector<TrayProfileEntry> entries,
                                            std::optional<int64_t> activeId) {
    trayLog.debug("update profiles: count=" + std::to_string(entries.size()) +
                  " active_id=" + (activeId ? std::to_string(*activeId) : std::string("none")));
    // Checked before anything is assigned, so a refused call leaves the earlier entries and active
    // id in place.
    if (!initialized_)
        return Error{"tray state not initialized"};
    entries_ = std::move(entries);
    // The id is not compared with the entries. One that matches none is kept, but yields no tick
    // and no tooltip suffix.
    activeId_ = activeId;
    return rebuildMenu();
}

Result<void> TrayController::setLabels(TrayLabels labels) {
    if (!initialized_)
        return Error{"tray state not initialized"};
    // statusText_ was composed from the earlier labels and is not translated here; the status item
    // takes the new wording at the next setStatus().
    labels_ = std::move(labels);
    return rebuildMenu();
}

Result<void> TrayController::rebuildMenu() {
    if (!initialized_)
        return Error{"tray state not initialized"};
    // The status item keeps its text; only a status change rewrites it.
    auto menu = trayMenuLayout(statusText_, entries_, activeId_, labels_);
    // The state has been stored by the caller even when there is no view to draw it, and the call
    // still counts as a success.
    if (view_.exists()) {
        view_.setMenu(menu);
        view_.setTooltip(tooltipFor("idle", activeProfileSuffix(entries_, activeId_), labels_));
    }
    return {};
}

void TrayController::handleChoice(const std::string& itemId) {
    appLog.debug("menu event: " + itemId);

    // Turns a missing sink or a std::exception from it into a text for the log, so a failing
    // receiver does not carry its exception into the view's callback. nullopt means the event was
    // handed over.
    auto emitSafely = [this](const std::string& event, nlohmann::json payload) -> std::optional<std::string> {
        if (!emit_)
            return std::string("no event sink");
        try {
            emit_(event, std::move(payload));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    };

    // Each id with the prefix ends in this block, also one that does not parse, which is dropped
    // without an event. The active id is not changed here: the tick moves only when
    // updateProfiles() is called with the new one.
    if (itemId.rfind(kProfilePrefix, 0) == 0) {
        if (auto id = parseProfileItemId(itemId)) {
            if (auto error = emitSafely("tray-switch-profile", *id))
                trayLog.warn("failed to emit profile switch: " + *error);
        }
        return;
    }
    // These ids double as the payload of the navigate event, so renaming one in the menu also
    // changes what the receiver gets. The main window is shown even if the event could not be
    // sent.
    if (itemId == "ask" || itemId == "practice" || itemId == "history" || itemId == "settings") {
        if (auto error = emitSafely("navigate", itemId))
            trayLog.warn("failed to emit navigate(" + itemId + "): " + *error);
        windows_.show(platform::WindowLabel::Main);
        windows_.focus(platform::WindowLabel::Main);
        return;
    }
    if (itemId == kStatusItem || itemId == kLogsItem) {
        windows_.show(platform::WindowLabel::Logs);
        windows_.focus(platform::WindowLabel::Logs);
        return;
    }
    // An id that matches no branch, such as the empty one of a divider, falls through without
    // effect.
    if (itemId == "quit")
        options_.quit();
}

} // namespace lumetra::app
