#pragma once
// The tutor conversations, one per language profile, and the conversation origins of the flows (the
// account, its epoch and the generation they are checked against).
// Conversations live in memory only; nothing here is ever written to disk.
#include "core/store/conversation_origin.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumetra::ask {

// A thread with no activity for longer than this is cleared when next touched.
inline constexpr std::int64_t kChatIdleResetMs = 3'600'000;

// The store's, since the account and history modules check origins too.
using store::ConversationOrigin;

enum class ChatOperation { Ask, Translate, Check, Lookup };
const char* toString(ChatOperation operation);
std::optional<ChatOperation> parseChatOperation(std::string_view text);

enum class CorrectionSaveState { Idle, Saving, Saved, Error };

struct CorrectionSave {
    std::string original;
    nlohmann::json result;
    CorrectionSaveState state = CorrectionSaveState::Idle;
    std::string eventId;
};

struct UserMessage {
    std::string text;
    ChatOperation operation = ChatOperation::Ask;
};

struct ErrorMessage {
    // A dictionary text and its arguments: the page puts it into the language shown at the time.
    std::string key;
    nlohmann::json args = nlohmann::json::object();
    bool auth = false; // one of the credential texts: offer Settings
};

struct AssistantMessage {
    std::string question;
    ChatOperation operation = ChatOperation::Ask;
    ConversationOrigin origin;
    nlohmann::json result;
    std::optional<std::int64_t> savedWord;          // vocabulary-gap id of the saved word item
    std::vector<std::optional<std::int64_t>> saved; // per variant
    std::optional<CorrectionSave> correctionSave;
};

struct ChatMessage {
    std::uint64_t id = 0; // assigned by push; unique within the store
    std::variant<UserMessage, ErrorMessage, AssistantMessage> body;
};

// One earlier question and answer, as the tutor task takes them.
struct ChatExchange {
    std::string question;
    ChatOperation operation = ChatOperation::Ask;
    nlohmann::json answer;
};

class ChatStore : public store::ConversationScope {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds
    using Listener = std::function<void()>;

    explicit ChatStore(Clock now);

    // Read side.
    const std::vector<ChatMessage>& messages() const;
    std::int64_t generation() const { return generation_; }
    std::int64_t accountEpoch() const override { return accountEpoch_; }
    const std::optional<std::string>& accountId() const override { return accountId_; }
    std::optional<std::int64_t> profileId() const { return profileId_; }
    const std::string& draft() const;
    // The selected thread's assistant answers, oldest first.
    std::vector<ChatExchange> history() const;

    // Called after every change of the store's state (for published snapshots, cancelling a turn).
    void onChanged(Listener listener);

    // Writing the draft first applies the idle rule.
    void setDraft(std::string text);
    void selectProfile(std::optional<std::int64_t> profileId);
    // Drops the threads of profiles that no longer exist; a vanished selection falls back to none.
    void pruneProfiles(const std::vector<std::int64_t>& existingProfileIds);
    // Answers whether the account changed; a change drops every conversation.
    bool setAccount(std::optional<std::string> accountId) override;

    // The origin of a turn starting now, or none without a profile.
    std::optional<ConversationOrigin> origin(const std::optional<store::LlmProfile>& profile) const override;
    // Results may be shown while account, epoch, profile and generation are unchanged …
    bool isCurrent(const ConversationOrigin& origin) const override;
    // … and saved while account and epoch are unchanged and the profile still exists.
    bool canSave(const ConversationOrigin& origin, const std::vector<std::int64_t>& profileIds) const;

    void resetIfIdle();
    // Appends to the selected thread; answers the message's id.
    std::uint64_t push(std::variant<UserMessage, ErrorMessage, AssistantMessage> body);
    // Changes an assistant message of the selected thread in place; false when it is gone.
    bool updateAssistant(std::uint64_t messageId, const std::function<void(AssistantMessage&)>& change);
    void clear();
    // Replaces the thread with a look-up turn, only while the origin is current.
    bool startFromLookup(const std::string& question, const nlohmann::json& result,
                         const ConversationOrigin& origin);

    // The selected thread and the origin fields, for the page.
    nlohmann::json snapshot() const;

private:
    struct Thread {
        std::vector<ChatMessage> messages;
        std::string draft;
        std::int64_t lastActivityAt = 0;
    };

    Thread& selected();
    const Thread* selectedOrNull() const;
    void clearSelected();
    void notify();

    Clock now_;
    std::optional<std::string> accountId_;
    std::int64_t accountEpoch_ = 0;
    std::optional<std::int64_t> profileId_;
    std::int64_t generation_ = 0;
    std::map<std::optional<std::int64_t>, Thread> threads_;
    std::uint64_t nextMessageId_ = 1;
    std::vector<Listener> listeners_;
};

nlohmann::json toJson(const ChatMessage& message);

} // namespace lumetra::ask
