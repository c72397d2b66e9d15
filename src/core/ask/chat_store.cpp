/*
 * Keeps one in-memory thread per profile, plus one under the empty key for when no profile is
 * selected, and works on the selected one. Two counters date the conversations: the generation
 * rises when the selected thread is cleared, the profile switched or the account changed, and the
 * epoch rises with the account alone. An origin records both, so a flow that finishes late can be
 * compared with the present state. Changes end in notify, which calls the listeners synchronously
 * after the state is complete.
 */
#include "core/ask/chat_store.hpp"

#include <algorithm>

namespace lumetra::ask {

const char* toString(ChatOperation operation) {
    switch (operation) {
    case ChatOperation::Ask:
        return "ask";
    case ChatOperation::Translate:
        return "translate";
    case ChatOperation::Check:
        return "check";
    case ChatOperation::Lookup:
        return "lookup";
    }
    return "ask";
}

// Compares with the names toString gives, so both directions stay in step. The match is exact:
// "check" parses, "Check" does not.
std::optional<ChatOperation> parseChatOperation(std::string_view text) {
    for (auto operation :
         {ChatOperation::Ask, ChatOperation::Translate, ChatOperation::Check, ChatOperation::Lookup})
        if (text == toString(operation))
            return operation;
    return std::nullopt;
}

namespace {

const char* toString(CorrectionSaveState state) {
    switch (state) {
    case CorrectionSaveState::Idle:
        return "idle";
    case CorrectionSaveState::Saving:
        return "saving";
    case CorrectionSaveState::Saved:
        return "saved";
    case CorrectionSaveState::Error:
        return "error";
    }
    return "idle";
}

template <class T> nlohmann::json optionalJson(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Lasting empty values, so that messages() and draft() can return a reference even when the
// selected profile has no thread.
const std::vector<ChatMessage> kNoMessages;
const std::string kNoDraft;

} // namespace

ChatStore::ChatStore(Clock now) : now_(std::move(now)) {
    threads_[profileId_];
}

// Lets the const readers look without creating a thread, unlike selected(), which adds an empty
// one when it is missing.
const ChatStore::Thread* ChatStore::selectedOrNull() const {
    auto it = threads_.find(profileId_);
    return it == threads_.end() ? nullptr : &it->second;
}

ChatStore::Thread& ChatStore::selected() {
    return threads_[profileId_];
}

const std::vector<ChatMessage>& ChatStore::messages() const {
    const auto* thread = selectedOrNull();
    return thread ? thread->messages : kNoMessages;
}

const std::string& ChatStore::draft() const {
    const auto* thread = selectedOrNull();
    return thread ? thread->draft : kNoDraft;
}

// Questions that ended in an error, or have no answer yet, are left out: two questions of which
// one failed give a single exchange.
std::vector<ChatExchange> ChatStore::history() const {
    std::vector<ChatExchange> out;
    for (const auto& message : messages())
        if (const auto* answer = std::get_if<AssistantMessage>(&message.body))
            out.push_back({answer->question, answer->operation, answer->result});
    return out;
}

void ChatStore::onChanged(Listener listener) {
    listeners_.push_back(std::move(listener));
}

// A listener must not register another one from here, since growing the vector would invalidate
// this loop.
void ChatStore::notify() {
    for (const auto& listener : listeners_)
        listener();
}

// Raises the generation but does not notify, so that callers can finish filling the thread before
// listeners see it.
void ChatStore::clearSelected() {
    threads_[profileId_] = Thread{};
    ++generation_;
}

void ChatStore::resetIfIdle() {
    const auto* thread = selectedOrNull();
    // A thread that holds only a draft does not expire. With messages, a pause of exactly
    // 3,600,000 ms is still kept; one millisecond more clears the messages and the draft.
    if (!thread || thread->messages.empty())
        return;
    if (now_() - thread->lastActivityAt > kChatIdleResetMs) {
        clearSelected();
        notify();
    }
}

void ChatStore::setDraft(std::string text) {
    // Has to run before the write: afterwards the new text would be cleared along with the old
    // chat, or the fresh activity time would hide the pause.
    resetIfIdle();
    auto& thread = selected();
    thread.draft = std::move(text);
    thread.lastActivityAt = now_();
    notify();
}

void ChatStore::selectProfile(std::optional<std::int64_t> profileId) {
    // The profile list is pushed again on every reload; only a real switch is a selection the idle
    // rule looks at, or an edit of any profile could clear the open chat.
    if (profileId == profileId_)
        return;
    profileId_ = profileId;
    ++generation_;
    threads_[profileId_];
    notify();
    // Checks the newly selected thread. If that one has been idle too long, the generation rises a
    // second time and listeners are called again.
    resetIfIdle();
}

void ChatStore::pruneProfiles(const std::vector<std::int64_t>& existingProfileIds) {
    auto exists = [&](std::int64_t id) {
        return std::find(existingProfileIds.begin(), existingProfileIds.end(), id) !=
               existingProfileIds.end();
    };
    bool changed = false;
    for (auto it = threads_.begin(); it != threads_.end();) {
        // The thread under the empty key belongs to no profile and is kept.
        if (it->first && !exists(*it->first)) {
            it = threads_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (profileId_ && !exists(*profileId_)) {
        // selectProfile notifies by itself, which covers the erased threads too.
        selectProfile(std::nullopt);
        return;
    }
    if (changed)
        notify();
}

bool ChatStore::setAccount(std::optional<std::string> accountId) {
    if (accountId == accountId_)
        return false;
    accountId_ = std::move(accountId);
    // The epoch tells apart two sessions of the same account. Going from A to none and back to A
    // raises it by two, so an origin from the first session no longer matches although the account
    // id does.
    ++accountEpoch_;
    ++generation_;
    threads_.clear();
    threads_[profileId_];
    notify();
    return true;
}

std::optional<ConversationOrigin> ChatStore::origin(const std::optional<store::LlmProfile>& profile) const {
    if (!profile || !profileId_)
        return std::nullopt;
    return ConversationOrigin{*profileId_, *profile, accountId_, accountEpoch_, generation_};
}

bool ChatStore::isCurrent(const ConversationOrigin& origin) const {
    return profileId_ && origin.profileId == *profileId_ && origin.accountId == accountId_ &&
           origin.accountEpoch == accountEpoch_ && origin.generation == generation_;
}

// Leaves out the generation on purpose of the rule: an answer from a cleared or replaced
// conversation can still be saved for its own profile.
bool ChatStore::canSave(const ConversationOrigin& origin, const std::vector<std::int64_t>& profileIds) const {
    return origin.accountId == accountId_ && origin.accountEpoch == accountEpoch_ &&
           std::find(profileIds.begin(), profileIds.end(), origin.profileId) != profileIds.end();
}

std::uint64_t ChatStore::push(std::variant<UserMessage, ErrorMessage, AssistantMessage> body) {
    auto& thread = selected();
    // The counter runs across threads and is not reset by clearing, so an id kept outside the
    // store, as in the controller's save keys, does not come to mean another message.
    const auto id = nextMessageId_++;
    thread.messages.push_back({id, std::move(body)});
    thread.lastActivityAt = now_();
    notify();
    return id;
}

bool ChatStore::updateAssistant(std::uint64_t messageId,
                                const std::function<void(AssistantMessage&)>& change) {
    auto& thread = selected();
    for (auto& message : thread.messages) {
        if (message.id != messageId)
            continue;
        auto* answer = std::get_if<AssistantMessage>(&message.body);
        if (!answer)
            return false;
        // The callback gets a reference into the thread's vector, so it must not add or clear
        // messages. Listeners are told even if it changed nothing, and the loop is left right
        // after, as a listener may have altered the thread.
        change(*answer);
        notify();
        return true;
    }
    return false;
}

void ChatStore::clear() {
    clearSelected();
    notify();
}

bool ChatStore::startFromLookup(const std::string& question, const nlohmann::json& result,
                                const ConversationOrigin& origin) {
    // Must precede the clearing, which raises the generation and would make this very origin
    // outdated.
    if (!isCurrent(origin))
        return false;
    clearSelected();
    // The cleared thread has a new generation; the look-up's answer keeps the origin it was made for.
    const auto variants = result.is_object() && result.contains("variants") && result["variants"].is_array()
                              ? result["variants"].size()
                              : std::size_t{0};
    auto& thread = selected();
    const auto now = now_();
    // Both messages are added directly instead of through push, so listeners do not see the
    // question without its answer.
    thread.messages.push_back({nextMessageId_++, UserMessage{question, ChatOperation::Lookup}});
    AssistantMessage answer;
    answer.question = question;
    answer.operation = ChatOperation::Lookup;
    answer.origin = origin;
    answer.result = result;
    answer.saved.assign(variants, std::nullopt);
    thread.messages.push_back({nextMessageId_++, std::move(answer)});
    thread.lastActivityAt = now;
    notify();
    return true;
}

nlohmann::json toJson(const ChatMessage& message) {
    nlohmann::json out{{"id", message.id}};
    if (const auto* user = std::get_if<UserMessage>(&message.body)) {
        out["role"] = "user";
        out["text"] = user->text;
        out["operation"] = toString(user->operation);
    } else if (const auto* error = std::get_if<ErrorMessage>(&message.body)) {
        out["role"] = "error";
        out["key"] = error->key;
        out["args"] = error->args;
        out["auth"] = error->auth;
    } else {
        const auto& answer = std::get<AssistantMessage>(message.body);
        out["role"] = "assistant";
        out["question"] = answer.question;
        out["operation"] = toString(answer.operation);
        out["origin"] = toJson(answer.origin);
        out["result"] = answer.result;
        out["savedWord"] = optionalJson(answer.savedWord);
        auto saved = nlohmann::json::array();
        for (const auto& id : answer.saved)
            saved.push_back(optionalJson(id));
        out["saved"] = std::move(saved);
        // The key is absent when no correction was captured, whereas unsaved words and variants
        // are written as null.
        if (answer.correctionSave)
            out["correctionSave"] = {{"original", answer.correctionSave->original},
                                     {"result", answer.correctionSave->result},
                                     {"state", toString(answer.correctionSave->state)},
                                     {"eventId", answer.correctionSave->eventId}};
    }
    return out;
}

nlohmann::json ChatStore::snapshot() const {
    auto list = nlohmann::json::array();
    for (const auto& message : messages())
        list.push_back(toJson(message));
    return {{"messages", std::move(list)},           {"draft", draft()},
            {"profileId", optionalJson(profileId_)}, {"accountId", optionalJson(accountId_)},
            {"accountEpoch", accountEpoch_},         {"generation", generation_}};
}

} // namespace lumetra::ask
