#pragma once
// The hotkey correction: read the selection, match its language to a profile, have the model correct it,
// store the correction, paste the corrected text over the selection and show the result in the popup.
// Text with words in braces first has those words resolved into the target language.
#include "core/ai/credits.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/log.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/app/i18n.hpp"
#include "core/app/keepalive.hpp"
#include "core/app/settings_store.hpp"
#include "core/app/tray_controller.hpp"
#include "core/correction/correction_tasks.hpp"
#include "core/correction/flow_state.hpp"
#include "core/correction/popup_state.hpp"
#include "core/correction/practice_guard.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/platform/platform.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"
#include "core/text/language_match.hpp"

#include <QCoroTask>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::correction {

inline constexpr int kRunTimeoutMs = 30000;
// Upper bounds of the waits around the keystrokes; each ends earlier on what it waits for.
inline constexpr int kCopyLandsMs = 150;    // after Control+C, for the clipboard to change hands
inline constexpr int kPasteFetchedMs = 150; // after Control+V, for the target to fetch the text
// After the target's last fetch, for one that asks for the formats first and the text later.
inline constexpr int kPasteQuietMs = 30;
inline constexpr const char* kNotificationTitle = "Lumetra";
inline constexpr const char* kDiagnosticPath = "hotkey_correction";

struct PipelineDeps {
    platform::Platform platform; // clipboard, keyboard, accessibility, popup, notifications, windows
    app::TrayController& tray;
    app::KeepAlive& keepAlive;
    app::SettingsStore& settings;
    app::Translator& translator;
    ipc::EventBus& bus;
    store::Store& store;
    store::ProfilesStore& profiles;
    ai::TaskRunner& runner;
    ai::ProviderResolver& providers;
    ai::CreditStore* credits;    // may be null
    ai::RequestJournal* journal; // may be null
    PracticeGuard& practice;
    PopupState& popup;
    FlowState& flow;
    ai::LogSink log; // flow lines (channel "correction") and diagnostic records
};

struct PipelineOptions {
    int runTimeoutMs = kRunTimeoutMs;   // the whole run
    int pasteBoundMs = kPasteFetchedMs; // between the paste and the clipboard restore, at most
    int pasteQuietMs = kPasteQuietMs;   // after the target's last fetch of the pasted text
    int copyBoundMs = kCopyLandsMs;     // between the copy and reading the clipboard, at most
};

class CorrectionPipeline {
public:
    explicit CorrectionPipeline(PipelineDeps deps, PipelineOptions options = {});

    // One correction run with the active profile; returns when the run has finished and never throws.
    QCoro::Task<void> correctSelection(std::int64_t profileId, store::LlmProfile profile);

    // Shared steps, also for the look-up flow.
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
    // leaves the clipboard to be given back by restoreAfterPaste().
    QCoro::Task<bool> pasteText(std::string text);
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
    // Makes the profile active and tells the user; answers its llmProfile.
    store::LlmProfile switchToProfile(const store::ProfileRow& profile, const std::string& explanationLang,
                                      const std::string& detectedCode);
    // Forces a balance refresh without waiting for it.
    void refreshCredits();

    PipelineOptions& options() { return options_; }

private:
    struct Run;
    // The focused window's class when it is a terminal emulator.
    std::optional<std::vector<std::string>> focusedTerminal();
    // A terminal's highlighted text, read without a keystroke ("" when nothing is highlighted).
    std::string readHighlightedText();
    // The copy path: save the clipboard, the copy keystroke (Control+Shift+C in a terminal), the copied text,
    // the clipboard restored.
    QCoro::Task<std::string> readByCopying(bool inTerminal);
    QCoro::Task<void> correctionRun(Run& run);
    QCoro::Task<void> bracedRun(Run& run);
    template <class T, class Call> QCoro::Task<TaskOutcome<T>> callModel(Run& run, Call call);
    template <class T>
    bool reportedFailure(Run& run, const TaskOutcome<T>& outcome, std::string_view callFailed);
    // Step by step: false means the run ended (everything already reported).
    bool matchLanguage(Run& run);
    // The provider is looked up while the selection is read (its key store read may open a session-bus
    // connection); resolveProvider takes the answer at its own step, failures included.
    struct ProviderLookup;
    QCoro::Task<ProviderLookup> lookUpProvider(std::string modelId);
    QCoro::Task<bool> resolveProvider(Run& run);
    void handleException(Run& run, const std::string& abortLog, const std::string& failureLog,
                         const std::string& what);
    QCoro::Task<void> apply(Run& run, const std::string& pasted, const std::string& original,
                            const text::CorrectionResult& result, std::int64_t correctionId,
                            const std::string& pastedLog, const std::string& popupLog);
    void journal(const Run& run, const ai::LlmRequestRecord& record);
    // A store write failed: the user hears once per run that the history is not kept.
    void storeFailed(const std::exception& error);

    void record(Run& run, nlohmann::json fields);
    void phase(Run& run, const std::string& phase, const std::string& status,
               const std::string& category = {});
    void terminal(Run& run, const std::string& status, const std::string& category = {});
    void openSettings();
    std::string text(const ai::TextRef& ref) const;
    void info(const std::string& message) const;
    void warn(const std::string& message) const;

    PipelineDeps d_;
    PipelineOptions options_;
    // A paste issued whose clipboard has not been given back yet, and the fetches of the text before it.
    bool pasteOutstanding_ = false;
    int readsBeforePaste_ = 0;
};

// "120 in, 30 out, 800 ms[, $0.002]"
std::string usageText(const ai::Usage& usage);

// The popup payload of a correction: the result with the mistakes filtered for display, the stored row id
// (0 when nothing was stored) and the text that was corrected.
nlohmann::json correctionPayload(const text::CorrectionResult& result, std::int64_t correctionId,
                                 const std::string& original);

} // namespace lumetra::correction
