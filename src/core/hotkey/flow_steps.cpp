/*
 * Supplies the steps that hotkey flows are put together from: reading the selected text, pasting a
 * replacement, reporting problems and finding the profile that fits a text. Reading prefers ways
 * that leave the clipboard alone and falls back to a simulated copy, after which the clipboard is
 * restored. Pasting is split in two: pasteText puts the replacement on the clipboard and sends the
 * keystroke, and restoreAfterPaste must follow to bring the old content back. The two share a flag
 * and a read count that say whether a paste is waiting and which fetches belong to it. Failures to
 * notify or to set the tray status are only logged, while clipboard and keyboard failures are
 * thrown to the caller.
 */
#include "core/hotkey/flow_steps.hpp"

#include "core/base/text.hpp"
#include "core/hotkey/terminal_apps.hpp"
#include "core/text/learner_text.hpp"

#include <stdexcept>

namespace lumetra::hotkey {

namespace {

using nlohmann::json;

// The separator depends on the text so far, not on the position, so an empty item at the front
// gets none: "", "a", "b" gives "a, b".
std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += separator;
        out += item;
    }
    return out;
}

// The English name of a detected code; a code without one is written in capitals.
std::string detectedName(const std::string& code) {
    const std::string name = text::languageName(code);
    // Getting the code itself back is taken to mean that there is no name for it.
    return name == code ? asciiUpper(code) : name;
}

std::string profileLabel(const std::string& langCode, const std::string& level) {
    return asciiUpper(langCode) + " \u00b7 " + level;
}

// The fallback replaces only a failed load; a value that loaded but is empty is kept. The error
// itself is dropped without a log line.
template <class T> T settingOr(Result<T> result, T fallback) {
    return result ? result.value() : fallback;
}

} // namespace

FlowSteps::FlowSteps(StepsDeps deps, StepsOptions options) : d_(std::move(deps)), options_(options) {}

void FlowSteps::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "correction", message);
}

void FlowSteps::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "correction", message);
}

std::string FlowSteps::text(const ai::TextRef& ref) const {
    return d_.translator.text(ref.key, ref.args);
}

// A tray that refuses the status must not stop the flow, so its error goes no further than the
// log.
void FlowSteps::setTrayStatus(const std::string& status) {
    info("status \u2192 " + status);
    if (auto result = d_.tray.setStatus(status); !result)
        warn("set_tray_status failed: " + result.error());
}

// Does not let a std::exception out, so it can be called while another failure is being reported.
void FlowSteps::notifyUser(const std::string& body) {
    try {
        // Thrown inside the try on purpose: a missing notification service is logged in the same
        // way as one that fails.
        if (!d_.platform.notifications)
            throw std::runtime_error("notifications are not available");
        d_.platform.notifications->notify(kNotificationTitle, body);
    } catch (const std::exception& error) {
        warn(std::string("notification failed: ") + error.what());
    }
}

// The navigate event goes out even where there is no window control; the window is then simply not
// brought forward.
void FlowSteps::openSettings() {
    d_.bus.emit("navigate", json{{"page", "settings"}});
    if (d_.platform.windows) {
        d_.platform.windows->show(platform::WindowLabel::Main);
        d_.platform.windows->focus(platform::WindowLabel::Main);
    }
}

// ---- reading the selection

std::optional<std::vector<std::string>> FlowSteps::focusedTerminal() {
    if (!d_.platform.focusedApp)
        return std::nullopt;
    // Returned to the caller as well, which needs the window class again to decide whether
    // Ctrl+Shift+C may be tried.
    std::vector<std::string> windowClass = d_.platform.focusedApp->windowClass();
    // If the user's list of terminals cannot be loaded it counts as empty, and the check still
    // runs.
    if (!isTerminalApp(windowClass,
                       settingOr(d_.settings.load(app::setting::terminalApps), std::vector<std::string>{})))
        return std::nullopt;
    info("terminal focused (" + join(windowClass, ", ") + "): no copy or paste keystrokes");
    return windowClass;
}

// Call this only after focusedTerminal has returned a value: that proves focusedApp is not null,
// which is not checked again here.
std::string FlowSteps::readHighlightedText() {
    const std::optional<std::string> highlighted = d_.platform.focusedApp->highlightedText();
    if (!highlighted || highlighted->empty()) {
        info("nothing highlighted in the terminal");
        return {};
    }
    info("highlighted text read: " + std::to_string(utf16Length(*highlighted)) + " chars");
    return *highlighted;
}

// Outside a terminal this is the ordinary read. Inside one, the highlighted text comes first and
// no plain Ctrl+C is sent, because in a terminal that key normally interrupts the running program.
// The inTerminal mark is set even when the text stays empty, so the caller can tell the two cases
// apart.
QCoro::Task<FlowSteps::FocusedSelection> FlowSteps::readFocusedSelection() {
    FocusedSelection selection;
    const auto terminal = focusedTerminal();
    if (!terminal) {
        selection.text = co_await readSelection();
        co_return selection;
    }
    selection.inTerminal = true;
    selection.text = readHighlightedText();
    // The copy keystroke is a second attempt, made only for terminals known to use this shortcut;
    // elsewhere an empty result stands.
    if (selection.text.empty() && copiesWithControlShiftC(*terminal)) {
        info("trying the terminal's Ctrl+Shift+C");
        selection.text = co_await readByCopying(true);
    }
    co_return selection;
}

// An empty accessibility answer is treated like a failed one, since it does not prove that nothing
// is selected. Both lead to the clipboard and differ only in the log.
QCoro::Task<std::string> FlowSteps::readSelection() {
    if (d_.platform.accessibility) {
        auto selection = co_await d_.platform.accessibility->readSelection();
        if (selection && !selection.value().empty()) {
            info("AX read OK: " + std::to_string(utf16Length(selection.value())) + " chars");
            co_return selection.value();
        }
        if (selection)
            info("AX read returned empty, trying clipboard");
        else
            info("AX read failed, trying clipboard: " + selection.error());
    } else {
        info("AX read failed, trying clipboard: accessibility is not available");
    }
    co_return co_await readByCopying(false);
}

// Returns an empty string when nothing was selected and throws when the keystroke cannot be sent
// or the clipboard cannot be restored.
QCoro::Task<std::string> FlowSteps::readByCopying(bool inTerminal) {
    auto* clipboard = d_.platform.clipboard;
    auto* keyboard = d_.platform.keyboard;
    if (!clipboard || !keyboard)
        throw std::runtime_error("clipboard or keyboard is not available");
    // Has to come before the keystroke: the copy overwrites the clipboard, and the change count
    // taken here is the baseline for noticing it.
    const platform::ClipboardSnapshot saved = clipboard->save();
    Result<void> copied;
    if (inTerminal)
        copied = co_await keyboard->copyInTerminal();
    else
        copied = co_await keyboard->copy();
    if (!copied)
        throw std::runtime_error("simulate_copy: " + copied.error());
    // The copy has landed once the clipboard changes hands; with nothing selected it never does.
    const bool changed =
        co_await platform::clipboardChangedSince(*clipboard, saved.changeCount, options_.copyBoundMs);
    // Waiting ends after copyBoundMs, so an empty selection costs that long and then counts as no
    // selection, not as an error.
    if (!changed) {
        info(inTerminal ? "clipboard unchanged after Ctrl+Shift+C \u2014 no selection"
                        : "clipboard unchanged after Ctrl+C \u2014 no selection");
        if (auto restored = clipboard->restore(); !restored)
            throw std::runtime_error("clipboard restore: " + restored.error());
        co_return std::string();
    }
    // Read before restoring, which would replace the copied text with the old content. A clipboard
    // that changed but holds no readable text gives an empty string.
    std::string selection = clipboard->readText().value_or(std::string());
    if (auto restored = clipboard->restore(); !restored)
        throw std::runtime_error("clipboard restore: " + restored.error());
    info("clipboard restored after read");
    co_return selection;
}

// ---- pasting

QCoro::Task<bool> FlowSteps::pasteText(std::string replacement, std::function<void()> issued) {
    // Both text and callback are taken by value, so they live in the coroutine's frame and stay
    // valid across its suspension. The result is false only where no keys can be sent and the
    // accessibility replacement did not work; other failures throw.
    auto* clipboard = d_.platform.clipboard;
    auto* keyboard = d_.platform.keyboard;
    if (!clipboard || !keyboard)
        throw std::runtime_error("clipboard or keyboard is not available");
    // This branch never touches the clipboard, does not call the issued callback and leaves the
    // outstanding flag alone, so it gives restoreAfterPaste nothing to do.
    if (!keyboard->sendsKeys()) {
        // No keystroke reaches the application on this desktop: the focused field takes the text through
        // accessibility, or nothing is pasted.
        const Result<void> replaced = d_.platform.accessibility
                                          ? d_.platform.accessibility->replaceSelection(replacement)
                                          : Result<void>(Error{"accessibility is not available"});
        if (replaced)
            info("selection replaced through accessibility");
        else
            info("no keystrokes on this desktop and no editable text: " + replaced.error());
        co_return bool(replaced);
    }
    // The user's content must be saved before the replacement is written over it;
    // restoreAfterPaste brings this content back.
    clipboard->save();
    info("clipboard saved before paste");
    // Refused before anything is written to the clipboard. The position is a byte offset counted
    // from zero: a NUL after "ab" is reported at 2.
    if (replacement.find('\0') != std::string::npos)
        throw std::runtime_error("nul byte found in provided data at position: " +
                                 std::to_string(replacement.find('\0')));
    if (auto written = clipboard->writeTransient(replacement); !written)
        throw std::runtime_error("clipboard write: " + written.error());
    // Taken after the write and before the keystroke. Counted any later, a target that fetches the
    // text at once would already be part of the baseline, and the wait would miss it.
    readsBeforePaste_ = clipboard->transientReads();
    if (auto pasted = co_await keyboard->paste(std::move(issued)); !pasted) {
        // The corrected text stays on the clipboard: the user can still paste it by hand.
        throw std::runtime_error("simulate_paste: " + pasted.error());
    }
    // Set only after the keystroke has succeeded. When it fails, the flag is not raised, so a
    // following restore does not take the corrected text off the clipboard.
    pasteOutstanding_ = true;
    co_return true;
}

// Does nothing unless a keystroke paste is waiting, so a flow may call it whichever way pasteText
// ended.
QCoro::Task<void> FlowSteps::restoreAfterPaste() {
    if (!pasteOutstanding_)
        co_return;
    // Cleared before the wait: a second call made while this one is suspended returns at once
    // instead of restoring twice.
    pasteOutstanding_ = false;
    // Needs no null check, because the flag is raised only after pasteText has found a clipboard.
    auto* clipboard = d_.platform.clipboard;
    // The target fetches the text from us some time after the keystroke, sometimes in two requests.
    if (!co_await platform::transientTextFetched(*clipboard, readsBeforePaste_, options_.pasteQuietMs,
                                                 options_.pasteBoundMs))
        info("the pasted text was not fetched in time, restoring the clipboard anyway");
    if (auto restored = clipboard->restore(); !restored)
        throw std::runtime_error("clipboard restore: " + restored.error());
    info("clipboard restored after paste");
}

// ---- the model setting and the balance

std::string FlowSteps::modelSetting() const {
    // The model actually asked (a local server's own), which is what the journal records.
    return d_.providers.effectiveModel(
        settingOr(d_.settings.load(app::setting::model), std::string(app::kDefaultModel)));
}

// Each failure is logged, shown to the user and put on the tray as "error"; Ok does nothing.
void FlowSteps::reportCredentialFailure(ai::ProviderResolution::Status status) {
    switch (status) {
    case ai::ProviderResolution::Status::Ok:
        return;
    case ai::ProviderResolution::Status::NoApiKey:
        warn("no API key configured");
        notifyUser(text(ai::noApiKeyText()));
        setTrayStatus("error");
        openSettings();
        return;
    // The one failure here that does not open the settings page.
    case ai::ProviderResolution::Status::KeyringError:
        warn("failed to read API key");
        notifyUser(text(ai::keyringUnavailableText()));
        setTrayStatus("error");
        return;
    case ai::ProviderResolution::Status::NoSession:
        warn("no active session");
        notifyUser(text(ai::noSessionText()));
        setTrayStatus("error");
        openSettings();
        return;
    }
}

// ---- profile matching

text::ProfileLanguageMatch FlowSteps::matchProfiles(const std::string& text,
                                                    const std::string& activeLangCode) const {
    // One entry per profile, in the order of the profile list. Two profiles that share a base put
    // it in twice.
    std::vector<std::string> bases;
    for (const auto& p : d_.profiles.profiles())
        bases.push_back(baseOf(p.langCode));
    const text::ProfileLanguageMatch match = text::matchProfileLanguage(text, bases);
    info("language match: active " + baseOf(activeLangCode) + ", matched " + match.matched.value_or("none") +
         ", ranked [" + join(match.ranked, ", ") + "], present " + (match.present ? "true" : "false"));
    return match;
}

// Gives nothing when no language matched, when the match is the active profile's own base, or when
// no profile has that base. Because bases are compared, an active profile that differs from the
// match only in the rest of its code is not switched away from.
std::optional<store::ProfileRow> FlowSteps::matchedOtherProfile(const text::ProfileLanguageMatch& match,
                                                                const std::string& activeLangCode) const {
    if (!match.matched || *match.matched == baseOf(activeLangCode))
        return std::nullopt;
    // Where several profiles share the matched base, the first in the list is taken.
    for (const auto& p : d_.profiles.profiles())
        if (baseOf(p.langCode) == *match.matched)
            return p;
    return std::nullopt;
}

// Changes no profile; it only tells the user what was detected, which profiles exist and which one
// is active. Detected languages are listed in ranked order.
void FlowSteps::notifyProfileMismatch(const text::ProfileLanguageMatch& match,
                                      const store::LlmProfile& active) {
    std::vector<std::string> detected, codes;
    for (const auto& code : match.ranked)
        detected.push_back(detectedName(code));
    for (const auto& p : d_.profiles.profiles())
        codes.push_back(asciiUpper(p.langCode));
    // With nothing ranked, a translated "unknown" text fills the place that would otherwise stay
    // blank in the message.
    notifyUser(d_.translator.text(
        "notifications.profileMismatch",
        json{{"detected",
              detected.empty() ? d_.translator.text("notifications.unknownLang") : join(detected, ", ")},
             {"profiles", join(codes, ", ")},
             {"active", profileLabel(active.langCode, active.level)}}));
}

store::LlmProfile FlowSteps::switchToProfile(const store::ProfileRow& chosen,
                                             const std::string& explanationLang,
                                             const std::string& detectedCode) {
    // Done before the log line and the notice, so if switching throws, the user is not told of a
    // switch that did not happen.
    d_.profiles.switchProfile(chosen.id);
    info("switched profile to " + chosen.langCode + " " + chosen.level);
    notifyUser(d_.translator.text("notifications.profileSwitched",
                                  json{{"profile", profileLabel(chosen.langCode, chosen.level)},
                                       {"detected", detectedName(detectedCode)}}));
    // Built from the chosen row and the caller's explanation language instead of being read back,
    // so the running flow carries on with exactly these values. The detected code is used for the
    // notice alone.
    return store::LlmProfile{chosen.langCode, chosen.level, explanationLang};
}

} // namespace lumetra::hotkey
