/*
 * Registers two global shortcuts whose keys come from the settings, plus a temporary Escape that
 * either hides the popup or stops running work. Each hotkey has a slot with its accelerator,
 * whether it is held now and why registering it failed at start-up. start() fills the slots; set,
 * reset, suspend and resume work on them afterwards, and the handlers from handlerFor pass key
 * events on to the actions. Both uses of Escape share one accelerator, so each takes it only when
 * it is not registered yet.
 */
#include "core/hotkey/hotkeys.hpp"

#include "core/base/log.hpp"

#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <vector>

namespace lumetra::hotkey {

namespace {
const Logger kLog("hotkey");

// The names serve as action ids for the desktop, as keys of the inactive map in state() and as
// command arguments, so they must match what hotkeyKindFromName accepts.
std::string kindName(HotkeyKind kind) {
    return kind == HotkeyKind::Correct ? "correct" : "lookup";
}

// The keys an accelerator text names, as the desktop grabs them: letter case, the order of the
// modifiers and the spellings of Control do not matter ("Shift+ctrl+C" is "CommandOrControl+Shift+C").
// A '+' right after a separator is the plus key itself.
std::string keysOf(const std::string& accelerator) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : accelerator) {
        if (c == '+' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // Pushed even when empty, so parts has at least one element and end() - 1 below is valid.
    parts.push_back(current);
    // The last part is the key, not a modifier, so the loop stops before it and no alias is
    // applied to it.
    for (auto it = parts.begin(); it + 1 < parts.end(); ++it)
        if (*it == "ctrl" || *it == "commandorcontrol" || *it == "cmdorctrl" || *it == "commandorctrl" ||
            *it == "cmdorcontrol")
            *it = "control";
        else if (*it == "option")
            *it = "alt";
        else if (*it == "cmd" || *it == "meta" || *it == "super")
            *it = "command";
    // Only the modifiers are sorted. "Shift+ctrl+C" splits into shift, ctrl, c, becomes shift,
    // control, c, and ends as "control+shift+c+". "Ctrl++" gives "control+++", its last part being
    // the plus key.
    std::sort(parts.begin(), parts.end() - 1);
    std::string out;
    for (const auto& p : parts)
        out += p + '+';
    return out;
}
} // namespace

// Exact, case-sensitive match; any other name gives nullopt, which the commands turn into an
// argument error.
std::optional<HotkeyKind> hotkeyKindFromName(const std::string& name) {
    if (name == "correct")
        return HotkeyKind::Correct;
    if (name == "lookup")
        return HotkeyKind::Lookup;
    return std::nullopt;
}

Hotkeys::Hotkeys(platform::Shortcuts& shortcuts, app::SettingsStore& settings, app::Translator& translator,
                 ipc::EventBus& bus, platform::PopupPanel* popup, Actions actions)
    : shortcuts_(shortcuts), settings_(settings), translator_(translator), bus_(bus), popup_(popup),
      actions_(std::move(actions)) {}

// The bus listeners and the shortcut handlers capture this, so they are withdrawn here. A
// suspended hotkey, or one that never registered, has nothing to release.
Hotkeys::~Hotkeys() {
    for (int id : listeners_)
        bus_.unlisten(id);
    for (Slot* s : {&correct_, &lookup_})
        if (s->registered)
            shortcuts_.unregisterShortcut(s->accelerator);
}

std::function<void(bool)> Hotkeys::handlerFor(HotkeyKind kind) {
    // The flow starts on release, when the user's fingers have left the keys it is about to simulate.
    return [this, kind](bool pressed) {
        // A press only lets the flow prepare; the action itself waits for the release. Each
        // callback may be empty and is checked before the call.
        if (pressed) {
            if (actions_.pressed)
                actions_.pressed();
            return;
        }
        kLog.debug(kindName(kind) + " hotkey released");
        const auto& action = kind == HotkeyKind::Correct ? actions_.correct : actions_.lookup;
        if (action)
            action();
    };
}

void Hotkeys::start() {
    auto correct = settings_.load(app::setting::hotkey);
    auto lookup = settings_.load(app::setting::lookupHotkey);
    // A setting that does not load falls back to the built-in default; the default is not written
    // back.
    correct_.accelerator = correct ? correct.value() : std::string(app::kDefaultHotkey);
    lookup_.accelerator = lookup ? lookup.value() : std::string(app::kDefaultLookupHotkey);
    for (HotkeyKind kind : {HotkeyKind::Correct, HotkeyKind::Lookup}) {
        Slot& s = slot(kind);
        if (auto registered =
                shortcuts_.registerActionShortcut(kindName(kind), s.accelerator, handlerFor(kind));
            registered) {
            s.registered = true;
            kLog.info("registered " + kindName(kind) + " hotkey " + s.accelerator);
        } else {
            kLog.warn("failed to register " + kindName(kind) + " hotkey " + s.accelerator + ": " +
                      registered.error());
            // Kept for state(). The slot stays unregistered but keeps its accelerator, so resume()
            // or a set() to the same keys can try again.
            s.failure = registered.error();
        }
    }
    listeners_.push_back(bus_.listen("popup-shown", [this](const nlohmann::json&) { onPopupShown(); }));
    listeners_.push_back(bus_.listen("popup-hidden", [this](const nlohmann::json&) { onPopupHidden(); }));
    // Comes after both registrations, so the first published state already carries their failures.
    publish();
}

void Hotkeys::publish() {
    bus_.emit("state:hotkeys", state());
}

nlohmann::json Hotkeys::state() const {
    nlohmann::json inactive = nlohmann::json::object();
    // Judged by the failure text, not by registered: a hotkey released by suspend() is not
    // reported as inactive.
    for (HotkeyKind kind : {HotkeyKind::Correct, HotkeyKind::Lookup})
        if (!slot(kind).failure.empty())
            inactive[kindName(kind)] = slot(kind).failure;
    return nlohmann::json{
        {"correct", correct_.accelerator}, {"lookup", lookup_.accelerator}, {"inactive", inactive}};
}

// Publishes on success only, which includes setting the accelerator already stored, since that may
// have cleared a failure.
Result<void> Hotkeys::set(HotkeyKind kind, const std::string& accelerator) {
    auto changed = change(kind, accelerator);
    if (changed)
        publish();
    return changed;
}

// Does the work of set() without publishing. Every error return leaves the slot as it was, so the
// previous accelerator remains the configured one.
Result<void> Hotkeys::change(HotkeyKind kind, const std::string& accelerator) {
    if (accelerator.empty())
        return Error{"empty accelerator"};
    Slot& s = slot(kind);
    const Slot& other = slot(kind == HotkeyKind::Correct ? HotkeyKind::Lookup : HotkeyKind::Correct);
    // By meaning: the other hotkey may hold the same keys under another spelling.
    if (keysOf(accelerator) == keysOf(other.accelerator))
        return Error{translator_.text("settings.hotkeyConflict")};
    if (accelerator == s.accelerator) {
        // Already stored: only make sure it is registered.
        if (!s.registered) {
            if (auto registered =
                    shortcuts_.registerActionShortcut(kindName(kind), accelerator, handlerFor(kind));
                !registered)
                return Error{registered.error()};
            s.registered = true;
            s.failure.clear();
        }
        return {};
    }
    // The new keys are taken before anything is saved or released: if another application holds
    // them, the old hotkey goes on working.
    if (auto registered = shortcuts_.registerActionShortcut(kindName(kind), accelerator, handlerFor(kind));
        !registered)
        return Error{registered.error()};
    auto saved = kind == HotkeyKind::Correct ? settings_.save(app::setting::hotkey, accelerator)
                                             : settings_.save(app::setting::lookupHotkey, accelerator);
    if (!saved) {
        // Undoes the registration above, so the keys held do not differ from the keys stored. The
        // old ones have not been released yet.
        shortcuts_.unregisterShortcut(accelerator);
        return saved;
    }
    // While the user captures new keys the old ones are usually suspended already, and then there
    // is nothing to release.
    if (s.registered)
        shortcuts_.unregisterShortcut(s.accelerator);
    kLog.info(kindName(kind) + " hotkey changed to " + accelerator);
    s.accelerator = accelerator;
    s.registered = true;
    s.failure.clear();
    // Runs once the slot holds the new keys, and before set() publishes them. Setting the same
    // accelerator again returns earlier and does not get here.
    if (changed_)
        changed_();
    return {};
}

// Goes through set(), so the conflict check applies: resetting one hotkey fails while the other
// holds its default keys.
Result<void> Hotkeys::reset(HotkeyKind kind) {
    return set(kind, kind == HotkeyKind::Correct ? app::kDefaultHotkey : app::kDefaultLookupHotkey);
}

// The accelerator stays in the slot, which is what lets resume() take the same keys again.
void Hotkeys::suspend(HotkeyKind kind) {
    Slot& s = slot(kind);
    if (!s.registered)
        return;
    shortcuts_.unregisterShortcut(s.accelerator);
    s.registered = false;
}

Result<void> Hotkeys::resume(HotkeyKind kind) {
    Slot& s = slot(kind);
    // Makes the call harmless after a successful set(), which has already registered the new keys.
    if (s.registered || s.accelerator.empty())
        return {};
    if (auto registered = shortcuts_.registerActionShortcut(kindName(kind), s.accelerator, handlerFor(kind));
        !registered)
        return registered;
    s.registered = true;
    // Only a recorded failure shows in state(), so an ordinary suspend and resume publishes
    // nothing.
    if (!s.failure.empty()) {
        s.failure.clear();
        publish();
    }
    return {};
}

void Hotkeys::onPopupShown() {
    // Where the desktop binds the keys, the popup's close button is the way to close it.
    if (!shortcuts_.grabsKeys() || shortcuts_.isRegistered(kEscapeAccelerator))
        return;
    auto registered = shortcuts_.registerShortcut(kEscapeAccelerator, [this](bool pressed) {
        if (pressed)
            return;
        // Deferred: hiding emits popup-hidden, which unregisters the very shortcut being delivered.
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                if (popup_)
                    popup_->hide();
                // Emitted even without a panel, so that onPopupHidden runs and releases Escape. A
                // second popup-hidden does no harm, because onPopupHidden checks the registration
                // first.
                bus_.emit("popup-hidden");
            },
            Qt::QueuedConnection);
    });
    if (!registered)
        kLog.warn("failed to register Escape: " + registered.error());
}

void Hotkeys::grabEscapeToStop(std::function<void()> stop) {
    // When the popup already holds Escape, it keeps it: escapeStops_ stays false, and
    // releaseEscapeToStop will not take the key away.
    if (!shortcuts_.bindsKeysForAWhile() || shortcuts_.isRegistered(kEscapeAccelerator))
        return;
    auto registered = shortcuts_.registerShortcut(kEscapeAccelerator, [this, stop](bool pressed) {
        if (pressed)
            return;
        // Deferred: the stop ends the work, which releases the very shortcut being delivered.
        QMetaObject::invokeMethod(&context_, stop, Qt::QueuedConnection);
    });
    if (!registered) {
        kLog.warn("failed to register Escape: " + registered.error());
        return;
    }
    escapeStops_ = true;
}

void Hotkeys::releaseEscapeToStop() {
    if (!escapeStops_)
        return;
    escapeStops_ = false;
    // onPopupHidden may have released Escape in the meantime, hence the check.
    if (shortcuts_.isRegistered(kEscapeAccelerator))
        shortcuts_.unregisterShortcut(kEscapeAccelerator);
}

void Hotkeys::onPopupHidden() {
    if (shortcuts_.isRegistered(kEscapeAccelerator))
        shortcuts_.unregisterShortcut(kEscapeAccelerator);
}

void registerHotkeyCommands(ipc::CommandRegistry& registry, Hotkeys& hotkeys) {
    using ipc::Args;
    using ipc::Json;
    // Shared by the commands that take a kind. It is copied into each handler because it is a
    // local, while hotkeys is held by reference and must outlive the registry's handlers.
    auto kindOf = [](const Args& a) {
        const auto name = a.get<std::string>("kind");
        const auto kind = hotkeyKindFromName(name);
        if (!kind)
            throw ipc::CommandError(ipc::argumentErrorText(a.command(), "kind", "\"correct\" or \"lookup\""));
        return *kind;
    };
    registry.addSync("hotkeys.getState", ipc::kMainOnly,
                     [&hotkeys](const Args&) -> Json { return hotkeys.state(); });
    // A refused change reaches the caller as a CommandError with the text from change(); a
    // successful one answers with the new state.
    registry.addSync("hotkeys.set", ipc::kMainOnly, [&hotkeys, kindOf](const Args& a) -> Json {
        const auto kind = kindOf(a);
        if (auto r = hotkeys.set(kind, a.get<std::string>("accelerator")); !r)
            throw ipc::CommandError(r.error());
        return hotkeys.state();
    });
    registry.addSync("hotkeys.suspend", ipc::kMainOnly, [&hotkeys, kindOf](const Args& a) -> Json {
        hotkeys.suspend(kindOf(a));
        return nullptr;
    });
    registry.addSync("hotkeys.resume", ipc::kMainOnly, [&hotkeys, kindOf](const Args& a) -> Json {
        if (auto r = hotkeys.resume(kindOf(a)); !r)
            throw ipc::CommandError(r.error());
        return nullptr;
    });
    registry.addSync("hotkeys.reset", ipc::kMainOnly, [&hotkeys, kindOf](const Args& a) -> Json {
        if (auto r = hotkeys.reset(kindOf(a)); !r)
            throw ipc::CommandError(r.error());
        return hotkeys.state();
    });
}

} // namespace lumetra::hotkey
