#pragma once
// The hotkey correction: read the selection, match its language to a profile, have the model correct it,
// store the correction, paste the corrected text over the selection and show the result in the popup.
// Text with words in braces first has those words resolved into the target language.
#include "core/ai/journal.hpp"
#include "core/ai/log.hpp"
#include "core/ai/paid_call.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/app/i18n.hpp"
#include "core/app/keepalive.hpp"
#include "core/app/settings_store.hpp"
#include "core/correction/correction_tasks.hpp"
#include "core/hotkey/flow_state.hpp"
#include "core/hotkey/flow_steps.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/hotkey/practice_guard.hpp"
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

inline constexpr const char* kDiagnosticPath = "hotkey_correction";

struct PipelineDeps {
    hotkey::FlowSteps& steps;    // selection, paste, notifications, tray, profile matching, model setting
    platform::Platform platform; // windows and the popup panel
    app::KeepAlive& keepAlive;
    app::SettingsStore& settings;
    app::Translator& translator;
    ipc::EventBus& bus;
    store::Store& store;
    ai::ModelAccess model;
    hotkey::PracticeGuard& practice;
    hotkey::PopupState& popup;
    hotkey::FlowState& flow;
    ai::LogSink log; // flow lines (channel "correction") and diagnostic records
};

class CorrectionPipeline {
public:
    explicit CorrectionPipeline(PipelineDeps deps, int runTimeoutMs = hotkey::kRunTimeoutMs);

    // One correction run with the active profile; returns when the run has finished and never throws.
    QCoro::Task<void> correctSelection(std::int64_t profileId, store::LlmProfile profile);

private:
    struct Run;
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
    // The journal row and the balance refresh of this flow's model calls.
    ai::PaidCall paidCall() const;
    // A store write failed: the user hears once per run that the history is not kept.
    void storeFailed(const std::exception& error);

    void record(Run& run, nlohmann::json fields);
    void phase(Run& run, const std::string& phase, const std::string& status,
               const std::string& category = {});
    void terminal(Run& run, const std::string& status, const std::string& category = {});
    void notifyUser(const std::string& text) { d_.steps.notifyUser(text); }
    void setTrayStatus(const std::string& status) { d_.steps.setTrayStatus(status); }
    std::string text(const ai::TextRef& ref) const;
    void info(const std::string& message) const;
    void warn(const std::string& message) const;

    PipelineDeps d_;
    int runTimeoutMs_;
};

// The popup payload of a correction: the result with the mistakes filtered for display, the stored row id
// (0 when nothing was stored) and the text that was corrected.
nlohmann::json correctionPayload(const text::CorrectionResult& result, std::int64_t correctionId,
                                 const std::string& original);

} // namespace lumetra::correction
