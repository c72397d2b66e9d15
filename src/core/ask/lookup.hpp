#pragma once
// The hotkey look-up: read the selection, have the tutor explain it, and show the answer in the popup's
// look-up card, from which fragments are saved for practice and the exchange is carried into the chat.
// Every result is tied to the conversation origin it was made for, so it is never shown or saved for
// another account or profile.
#include "core/ai/journal.hpp"
#include "core/ai/paid_call.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/app/i18n.hpp"
#include "core/app/keepalive.hpp"
#include "core/ask/chat_store.hpp"
#include "core/ask/tutor_tasks.hpp"
#include "core/hotkey/flow_state.hpp"
#include "core/hotkey/flow_steps.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/hotkey/practice_guard.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <QCoroTask>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::ask {

inline constexpr const char* kLookupResultEvent = "lookup-result";

struct LookupDeps {
    hotkey::FlowSteps& steps; // selection reading, tray, notifications, provider failures
    hotkey::FlowState& flow;
    ChatStore& chat;
    store::ProfilesStore& profiles;
    store::Store& store;
    ai::ModelAccess model;
    app::KeepAlive& keepAlive;
    hotkey::PracticeGuard& practice;
    hotkey::PopupState& popup;
    app::Translator& translator;
    ipc::EventBus& bus;
    platform::PopupPanel* panel; // may be null
    platform::Windows* windows;  // may be null
    ai::LogSink log;
};

class LookupFlow {
public:
    explicit LookupFlow(LookupDeps deps, int runTimeoutMs = hotkey::kRunTimeoutMs);

    // One look-up with the active profile; returns when it has finished and never throws.
    QCoro::Task<void> lookupSelection(std::int64_t profileId, store::LlmProfile profile);

    // Saves practice candidate `index` of the look-up card `lookupId` as a learning unit; repeated calls for
    // the same candidate of the same look-up share one save-action key. Answers the unit's id; throws when it
    // was not saved.
    std::int64_t saveCandidate(const std::string& lookupId, std::int64_t index);

    // "Discuss in chat": the exchange seeds the profile's conversation while its origin is current.
    bool discuss(const nlohmann::json& payload);

private:
    struct Run;
    QCoro::Task<void> run(Run& run);
    // The model call with the keep-alive around it; a throw is journalled while the origin is current.
    QCoro::Task<ai::TaskOutcome<TutorOutput>> callModel(Run& run, ai::ModelHandle model);
    void endedWithException(Run& run, const std::string& what);
    // The journal row and the balance refresh of the look-up's model calls.
    ai::PaidCall paidCall() const;
    bool current(const Run& run) const;
    bool originCurrent(const Run& run) const;
    // "Reset": the tray back to idle, only while the run is current.
    void reset(const Run& run);
    void tray(const Run& run, const std::string& status);
    void notify(const Run& run, const ai::TextRef& text);
    void info(const std::string& message) const;
    void warn(const std::string& message) const;

    LookupDeps d_;
    int runTimeoutMs_;
    // Save-action keys of the shown look-up's candidates.
    std::string keysFor_;
    std::map<std::int64_t, std::string> saveKeys_;
};

// The popup's look-up payload of an answer: the origin, the selection, the answer's fields, the profile and
// its languages, and the candidates filtered again for the card.
nlohmann::json lookupPayload(const ConversationOrigin& origin, const std::string& selection,
                             const nlohmann::json& answer);

std::optional<ConversationOrigin> originFromJson(const nlohmann::json& value);

// lookup.saveCandidate (main; the popup calls the flow itself); the look-up-discuss event is handled by the
// caller.
void registerLookupCommands(ipc::CommandRegistry& registry, LookupFlow& flow);

} // namespace lumetra::ask
