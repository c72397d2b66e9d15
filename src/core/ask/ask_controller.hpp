#pragma once
// The Ask page's logic: sending a turn to the tutor, stopping it, saving phrasings and words to practice,
// storing the learner's captured mistake as a correction. The page renders the published state:ask and
// sends intents; the conversation itself lives in the chat store.
#include "core/ai/credits.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/paid_call.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/app/i18n.hpp"
#include "core/app/settings_store.hpp"
#include "core/ask/chat_store.hpp"
#include "core/base/abort.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <QCoroTask>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::ask {

inline constexpr const char* kAskStateEvent = "state:ask";
inline constexpr const char* kAskToastEvent = "ask-toast";
inline constexpr const char* kAskResultEvent = "ask-result";
inline constexpr int kTurnTimeoutMs = 30000;
inline constexpr std::size_t kDraftLimit = 500; // UTF-16 code units

struct AskDeps {
    ChatStore& chat;
    store::ProfilesStore& profiles;
    store::Store& store;
    app::SettingsStore& settings;
    app::Translator& translator;
    ipc::EventBus& bus;
    ai::ModelAccess model;
    ai::LogSink log;
};

class AskController {
public:
    explicit AskController(AskDeps deps, int turnTimeoutMs = kTurnTimeoutMs);
    ~AskController();
    AskController(const AskController&) = delete;
    AskController& operator=(const AskController&) = delete;

    // The chat store's snapshot with the turn state and the current action.
    nlohmann::json snapshot() const;
    void publish();

    void setDraft(std::string text);
    // Sends the draft with the action ("" = the current one); returns when the turn has ended.
    QCoro::Task<void> send(std::string action);
    void stop();
    // Clears the selected profile's conversation (and its draft), cancelling a turn in flight.
    void closeChat();
    // Saves the item, or removes it when it is saved. item: "word" or the variant's index.
    void toggleSave(std::uint64_t messageId, const nlohmann::json& item);
    // Stores the message's captured correction unless it is stored or being stored.
    void storeCorrection(std::uint64_t messageId);

    bool inFlight() const { return turn_ != nullptr; }
    const std::string& action() const { return action_; }

private:
    struct Turn;
    QCoro::Task<void> runTurn(std::shared_ptr<Turn> turn);
    void endTurn(const std::shared_ptr<Turn>& turn);
    void onStoreChanged();
    bool canSave(const ConversationOrigin& origin) const;
    void toast(const std::string& text);
    void info(const std::string& message) const;
    void warn(const std::string& message) const;
    std::string text(const std::string& key) const;

    AskDeps d_;
    int turnTimeoutMs_;
    std::string action_; // the stored chatAction until the user chooses one
    std::map<std::pair<std::uint64_t, std::string>, std::string> saveKeys_;
    std::shared_ptr<Turn> turn_;
    std::int64_t seenGeneration_ = 0;
};

// ask.* commands (main window).
void registerAskCommands(ipc::CommandRegistry& registry, AskController& controller);

} // namespace lumetra::ask
