#pragma once
// The steps both hotkey flows (the correction and the look-up) take on the desktop: reading the focused
// application's selection, pasting over it through the clipboard, telling the user (notifications, the tray),
// matching the text's language to a profile, and the model setting with its credential failures.
// Their log lines go to the "correction" channel, whichever flow runs them.
#include "core/ai/log.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/texts.hpp"
#include "core/app/i18n.hpp"
#include "core/app/settings_store.hpp"
#include "core/app/tray_controller.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/platform/platform.hpp"
#include "core/store/profiles_store.hpp"
#include "core/text/language_match.hpp"

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::hotkey {

// Upper bounds of the waits around the keystrokes; each ends earlier on what it waits for.
inline constexpr int kCopyLandsMs = 150;    // after Control+C, for the clipboard to change hands
inline constexpr int kPasteFetchedMs = 150; // after Control+V, for the target to fetch the text
// After the target's last fetch, for one that asks for the formats first and the text later.
inline constexpr int kPasteQuietMs = 30;
inline constexpr const char* kNotificationTitle = "Lumetra";

struct StepsDeps {
    platform::Platform platform; // clipboard, keyboard, accessibility, notifications, windows, focused app
    app::TrayController& tray;
    app::SettingsStore& settings;
    app::Translator& translator;
    ipc::EventBus& bus;
    store::ProfilesStore& profiles;
    ai::ProviderResolver& providers;
    ai::LogSink log;
};

struct StepsOptions {
    int pasteBoundMs = kPasteFetchedMs; // between the paste and the clipboard restore, at most
    int pasteQuietMs = kPasteQuietMs;   // after the target's last fetch of the pasted text
    int copyBoundMs = kCopyLandsMs;     // between the copy and reading the clipboard, at most
};

class FlowSteps {
public:
    explicit FlowSteps(StepsDeps deps, StepsOptions options = {});

    // The selected text ("" when nothing is selected); throws when a keystroke or the clipboard fails.
    // Its waits are awaited: other work of the core runs meanwhile.
    QCoro::Task<std::string> readSelection();
    struct FocusedSelection {
        std::string text;
        bool inTerminal = false; // read from a terminal emulator, where nothing may be pasted
    };
    // The focused application's selection. In a terminal emulator (built in, or added in the settings):
    // the highlighted text, or when nothing is highlighted a Control+Shift+C where that is the terminal's
    // copy key; never Control+C.
    QCoro::Task<FocusedSelection> readFocusedSelection();
    // Pastes text over the selection through the clipboard; throws on failure. False when this desktop sends
    // no keystrokes and the focused element took no text either. The paste is only issued: a true answer
    // leaves the clipboard to be given back by restoreAfterPaste(). issued (may be empty) runs as soon as the
    // paste keystroke is down.
    QCoro::Task<bool> pasteText(std::string text, std::function<void()> issued);
    // Once the target has fetched the pasted text (or the bound has passed), the user's clipboard goes back;
    // throws when it cannot.
    QCoro::Task<void> restoreAfterPaste();
    // A system notification titled "Lumetra"; failures are logged, never thrown.
    void notifyUser(const std::string& text);
    void setTrayStatus(const std::string& status);
    // The `model` setting, or the default model.
    std::string modelSetting() const;
    // Logs and notifies a provider resolution without a model, sets the tray to error and, where the user can
    // mend it there, opens Settings.
    void reportCredentialFailure(ai::ProviderResolution::Status status);
    // The text's language matched against the base codes of all profiles (logged "language match").
    text::ProfileLanguageMatch matchProfiles(const std::string& text,
                                             const std::string& activeLangCode) const;
    // The other profile whose base code the match found, if any.
    std::optional<store::ProfileRow> matchedOtherProfile(const text::ProfileLanguageMatch& match,
                                                         const std::string& activeLangCode) const;
    // Tells the user the text is in none of the profiles' languages (what was detected, which profiles
    // there are, the active one).
    void notifyProfileMismatch(const text::ProfileLanguageMatch& match, const store::LlmProfile& active);
    // Makes the profile active and tells the user; answers its llmProfile.
    store::LlmProfile switchToProfile(const store::ProfileRow& profile, const std::string& explanationLang,
                                      const std::string& detectedCode);

private:
    // The focused window's class when it is a terminal emulator.
    std::optional<std::vector<std::string>> focusedTerminal();
    // A terminal's highlighted text, read without a keystroke ("" when nothing is highlighted).
    std::string readHighlightedText();
    // The copy path: save the clipboard, the copy keystroke (Control+Shift+C in a terminal), the copied text,
    // the clipboard restored.
    QCoro::Task<std::string> readByCopying(bool inTerminal);
    void openSettings();
    std::string text(const ai::TextRef& ref) const;
    void info(const std::string& message) const;
    void warn(const std::string& message) const;

    StepsDeps d_;
    StepsOptions options_;
    // A paste issued whose clipboard has not been given back yet, and the fetches of the text before it.
    bool pasteOutstanding_ = false;
    int readsBeforePaste_ = 0;
};

} // namespace lumetra::hotkey
