/*
 * Runs the tutor conversation one turn at a time and turns its answers into practice items and
 * stored corrections. send freezes the draft, the action and the conversation origin into a Turn;
 * runTurn resolves the provider, asks the tutor and pushes the outcome into the chat store. The
 * store calls back into onStoreChanged, which publishes a snapshot and drops the turn once the
 * generation has moved. Because the store can change during a co_await, a resumed turn first
 * checks that its origin is current and that turn_ still points to it. Saving checks account,
 * epoch and profile instead, so it survives a new generation.
 */
#include "core/ask/ask_controller.hpp"

#include "core/ai/paid_call.hpp"
#include "core/ai/texts.hpp"
#include "core/ask/lookup.hpp"
#include "core/ask/tutor_tasks.hpp"
#include "core/base/detach.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"

#include <exception>
#include <map>
#include <stdexcept>

namespace lumetra::ask {

namespace {

using nlohmann::json;

// A non-object, a missing key and a value that is no string all give an empty string, so the
// callers can read answer JSON without handling type errors.
std::string stringOr(const json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ai::JournalWriteToken journalToken(const ConversationOrigin& origin) {
    return {origin.accountId, origin.accountEpoch};
}

struct SaveItem {
    std::string key; // "word" or "variant:<i>"
    std::string text, translation;
};

// The item of an assistant message the page names: the word item or a variant.
std::optional<SaveItem> saveItemOf(const AssistantMessage& answer, const json& item) {
    const json& result = answer.result;
    if (item == "word") {
        // A look-up's word is the question itself; for the other operations the word comes from
        // the answer's learningUnit, and without one there is nothing to save.
        if (answer.operation == ChatOperation::Lookup)
            return SaveItem{"word", answer.question, stringOr(result, "translation")};
        if (!result.contains("learningUnit") || !result["learningUnit"].is_object())
            return std::nullopt;
        return SaveItem{"word", stringOr(result["learningUnit"], "text"),
                        stringOr(result["learningUnit"], "meaning")};
    }
    if (!item.is_number_integer() || !result.contains("variants") || !result["variants"].is_array())
        return std::nullopt;
    const auto index = item.get<std::int64_t>();
    // The sign is tested before the cast to an unsigned size. With 3 variants the indexes 0 to 2
    // pass, while -1 and 3 give no item.
    if (index < 0 || std::size_t(index) >= result["variants"].size())
        return std::nullopt;
    const json& variant = result["variants"][std::size_t(index)];
    return SaveItem{"variant:" + std::to_string(index), stringOr(variant, "text"),
                    stringOr(variant, "translation")};
}

// Look-up is a valid operation name but not an action to send: such turns enter the chat through
// ChatStore::startFromLookup. Unknown names are refused the same way.
std::optional<ChatOperation> actionOf(const std::string& name) {
    const auto operation = parseChatOperation(name);
    if (!operation || *operation == ChatOperation::Lookup)
        return std::nullopt;
    return operation;
}

} // namespace

// The state of one request, fixed when it is sent so that later edits of the draft or profile
// cannot alter it. It is shared between turn_ and the running coroutine: turn_ may let go of it
// early while runTurn still reads it, and comparing the two pointers tells whether the turn is
// still the active one.
struct AskController::Turn {
    AbortController controller;
    ConversationOrigin origin;
    std::string message;
    ChatOperation operation = ChatOperation::Ask;
    std::vector<ChatExchange> history;
    std::vector<std::string> assistantTexts;
    bool stoppedByUser = false;
};

// The store's generation at construction is the baseline for onStoreChanged, so the first
// notification is not mistaken for a switched conversation. A stored action that does not parse,
// or that names the look-up, leaves the default in place.
AskController::AskController(AskDeps deps, int turnTimeoutMs)
    : d_(std::move(deps)), turnTimeoutMs_(turnTimeoutMs), action_(app::kDefaultChatAction),
      seenGeneration_(d_.chat.generation()) {
    if (auto stored = d_.settings.load(app::setting::chatAction); stored && actionOf(stored.value()))
        action_ = stored.value();
    d_.chat.onChanged([this] { onStoreChanged(); });
}

AskController::~AskController() {
    if (turn_)
        turn_->controller.abort(AbortReason::User);
}

void AskController::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "ask", message);
}

void AskController::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "ask", message);
}

std::string AskController::text(const std::string& key) const {
    return d_.translator.text(key);
}

void AskController::toast(const std::string& message) {
    d_.bus.emit(kAskToastEvent, json{{"text", message}});
}

json AskController::snapshot() const {
    json out = d_.chat.snapshot();
    // Whether each answer's items may still be saved (its account and profile are still there).
    for (auto& message : out["messages"])
        if (message.value("role", "") == "assistant")
            if (const auto origin = originFromJson(message["origin"]))
                message["canSave"] = canSave(*origin);
    out["inFlight"] = inFlight();
    out["action"] = action_;
    out["draftLimit"] = kDraftLimit;
    return out;
}

void AskController::publish() {
    d_.bus.emit(kAskStateEvent, snapshot());
}

// Runs synchronously inside the store's notify. Dropping turn_ here frees the controller for a new
// send at once, even though the aborted coroutine may still have to resume; when it does, it finds
// that turn_ is no longer its own and leaves without pushing anything.
void AskController::onStoreChanged() {
    // A new generation (profile switched, chat cleared, account changed, idle reset) ends the turn in flight.
    if (d_.chat.generation() != seenGeneration_) {
        seenGeneration_ = d_.chat.generation();
        if (turn_) {
            turn_->controller.abort(AbortReason::User);
            turn_.reset();
        }
    }
    publish();
}

// Reads the profile list afresh on each call, so a deleted profile blocks saving even if the chat
// store has not been pruned yet.
bool AskController::canSave(const ConversationOrigin& origin) const {
    std::vector<std::int64_t> ids;
    for (const auto& p : d_.profiles.profiles())
        ids.push_back(p.id);
    return d_.chat.canSave(origin, ids);
}

void AskController::setDraft(std::string value) {
    d_.chat.setDraft(std::move(value));
}

// Only requests the abort. turn_ stays set until runTurn reaches endTurn, so inFlight remains true
// and send refuses a new turn in the meantime. The flag keeps an exception raised by the abort
// from being shown as an error.
void AskController::stop() {
    if (!turn_)
        return;
    turn_->stoppedByUser = true;
    turn_->controller.abort(AbortReason::User);
}

void AskController::closeChat() {
    stop();
    // Clearing raises the generation, and onStoreChanged then releases the turn that stop has just
    // aborted.
    d_.chat.clear();
}

QCoro::Task<void> AskController::send(std::string actionName) {
    const std::string draft = d_.chat.draft();
    // The limit applies to the untrimmed draft and counts UTF-16 units, so 500 units pass and 501
    // do not. A character outside the basic plane takes two: 250 such characters fit, 251 make 502
    // and are refused.
    if (trim(draft).empty() || turn_ || utf16Length(draft) > kDraftLimit)
        co_return;
    const auto operation = actionOf(actionName.empty() ? action_ : actionName);
    if (!operation)
        co_return;
    // The choice is kept before the profile is checked, so it sticks even when no turn can start.
    // A failed settings write is logged and does not hold up the turn.
    action_ = toString(*operation);
    if (auto saved = d_.settings.save(app::setting::chatAction, action_); !saved)
        warn("failed to save chat action: " + saved.error());

    // The idle reset has to come before the origin is taken: it raises the generation, and an
    // origin made earlier would be outdated at once. The message survives the reset because the
    // draft was copied at the top.
    d_.chat.resetIfIdle();
    const auto profile = d_.profiles.llmProfile();
    const auto origin = d_.chat.origin(profile);
    if (!origin) {
        publish();
        co_return;
    }
    auto turn = std::make_shared<Turn>();
    turn->origin = *origin;
    turn->message = trim(draft);
    turn->operation = *operation;
    turn->history = d_.chat.history();
    turn->assistantTexts = assistantTexts(turn->history);
    // The time limit starts here, so it covers resolving the provider as well as the tutor call.
    turn->controller.abortAfter(d_.model.providers.timeoutMs(turnTimeoutMs_));

    // Set before the push, because push notifies and the snapshot published from there should
    // already report the turn as in flight.
    turn_ = turn;
    d_.chat.push(UserMessage{turn->message, *operation});
    d_.chat.setDraft("");
    co_await runTurn(turn);
}

QCoro::Task<void> AskController::runTurn(std::shared_ptr<Turn> turn) {
    const auto current = [&] { return d_.chat.isCurrent(turn->origin); };
    std::string modelId;
    std::optional<std::string> failure;
    ai::PaidCall paid(d_.model, d_.log, "ask");
    try {
        auto stored = d_.settings.load(app::setting::model);
        modelId =
            d_.model.providers.effectiveModel(stored ? stored.value() : std::string(app::kDefaultModel));
        const ai::ProviderResolution resolution = co_await paid.resolve(modelId);
        // The wait may have outlived the conversation, or another turn may have taken its place.
        // endTurn leaves turn_ alone in the second case.
        if (!current() || turn_ != turn)
            co_return endTurn(turn);
        if (resolution.status != ai::ProviderResolution::Status::Ok) {
            if (resolution.status == ai::ProviderResolution::Status::KeyringError)
                warn("failed to read API key");
            const ai::TextRef credential = ai::credentialFailureText(resolution.status);
            d_.chat.push(ErrorMessage{credential.key, credential.args, true});
            co_return endTurn(turn);
        }

        // Taken from the turn's origin and not from the profile store, so the answer fits the
        // profile the question was asked under even if that was edited during the wait.
        const store::LlmProfile profile{turn->origin.profile.langCode, turn->origin.profile.level,
                                        turn->origin.profile.explanationLang};
        // Built before the co_await: g++ 12 destroys temporaries of a braced argument there twice.
        TutorRequest request{
            turn->message, turn->operation,
            ai::TaskContext{resolution.model, profile, turn->controller.signal(), std::nullopt},
            turn->history};
        const ai::TaskOutcome<TutorOutput> outcome =
            co_await askTutor(d_.model.runner, std::move(request), d_.log);
        if (!current() || turn_ != turn)
            co_return endTurn(turn);

        // Rejected input and an invalid answer appear as a passing toast, while a failed call
        // becomes an error message in the conversation. The question stays in the thread in these
        // cases too.
        if (const auto* rejected = std::get_if<ai::InputRejected>(&outcome)) {
            const auto ref = ai::rejectionText(rejected->reason);
            toast(d_.translator.text(ref.key, ref.args));
        } else if (const auto* invalid = std::get_if<ai::ValidationError>(&outcome)) {
            const auto ref = ai::validationErrorText(invalid->kind);
            toast(d_.translator.text(ref.key, ref.args));
        } else if (const auto* callError = std::get_if<ai::CallError>(&outcome)) {
            const auto ref = ai::callErrorText(*callError);
            d_.chat.push(ErrorMessage{ref.key, ref.args, false});
        } else {
            const TutorOutput& output = std::get<TutorOutput>(outcome);
            AssistantMessage answer;
            answer.question = turn->message;
            answer.operation = turn->operation;
            answer.origin = turn->origin;
            answer.result = output.answer;
            // One empty slot per variant, so that a variant's index in the answer is also its
            // index in saved. toggleSave relies on this.
            answer.saved.assign(output.answer.value("variants", json::array()).size(), std::nullopt);
            const auto captured = captureLearnerCorrection(turn->message, turn->operation,
                                                           output.answer.value("learnerCorrection", json()),
                                                           turn->assistantTexts);
            // The event id is created once and kept in the message, so a retry hands the same id
            // to store::saveCorrection.
            if (captured)
                answer.correctionSave = CorrectionSave{captured->original, json(captured->result),
                                                       CorrectionSaveState::Idle, newUuid()};
            // Recorded before the answer is published: a window showing it finds the request in the journal.
            paid.journal(
                ai::successRecord(modelId, output.usage, turn->origin.profileId, journalToken(turn->origin)));
            // The push must come first: storeCorrection finds the message by its id in the
            // selected thread and records its progress there.
            const auto id = d_.chat.push(std::move(answer));
            if (captured)
                storeCorrection(id);
            info("ask complete: " + std::to_string(output.answer.value("variants", json::array()).size()) +
                 " variants");
            paid.refreshCredits();
        }
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // Reported only to the conversation that asked and not after a stop. An exception that arrives
    // once the time limit has aborted the signal is worded as a timeout and is not logged; other
    // failures are logged and shown with a general text.
    if (failure && current() && turn_ == turn && !turn->stoppedByUser) {
        const bool timeout = turn->controller.signal()->aborted() &&
                             turn->controller.signal()->reason() == AbortReason::Timeout;
        if (!timeout)
            warn("ask failed: " + *failure);
        const auto ref = timeout ? ai::timedOutText(d_.model.providers.usesLocalServer())
                                 : ai::aiErrorText(ai::CallErrorKind::Unknown);
        d_.chat.push(ErrorMessage{ref.key, ref.args, false});
    }
    endTurn(turn);
}

// A turn that is no longer the active one must not clear its successor. Nothing is lost by
// skipping the publish, since onStoreChanged has published already when it dropped the turn.
void AskController::endTurn(const std::shared_ptr<Turn>& turn) {
    if (turn_ != turn)
        return;
    turn_.reset();
    publish();
}

void AskController::storeCorrection(std::uint64_t messageId) {
    std::optional<AssistantMessage> message;
    // Claims the save by moving the state to Saving within the update, so a second call finds it
    // taken and returns. Idle and Error may proceed. The message is copied out because the save
    // below runs outside the store's update.
    const bool found = d_.chat.updateAssistant(messageId, [&](AssistantMessage& answer) {
        if (!answer.correctionSave || answer.correctionSave->state == CorrectionSaveState::Saved ||
            answer.correctionSave->state == CorrectionSaveState::Saving || !canSave(answer.origin))
            return;
        answer.correctionSave->state = CorrectionSaveState::Saving;
        message = answer;
    });
    if (!found || !message)
        return;
    const CorrectionSave& save = *message->correctionSave;
    const ConversationOrigin& origin = message->origin;
    // Starts as Error, so an exception or an id of 0 or less ends in a state from which the user
    // can retry.
    CorrectionSaveState state = CorrectionSaveState::Error;
    try {
        const auto id = store::saveCorrection(
            d_.store, save.original, save.result.get<text::CorrectionResult>(), origin.profileId,
            store::SaveCorrectionOptions{store::kSourceAskCheck, save.eventId,
                                         store::WriteToken{origin.accountId, origin.accountEpoch}});
        if (!canSave(origin))
            return;
        state = id > 0 ? CorrectionSaveState::Saved : CorrectionSaveState::Error;
    } catch (const std::exception& error) {
        warn(std::string("failed to save captured correction: ") + error.what());
        if (!canSave(origin))
            return;
    }
    d_.chat.updateAssistant(messageId, [&](AssistantMessage& answer) {
        if (answer.correctionSave)
            answer.correctionSave->state = state;
    });
    if (state == CorrectionSaveState::Saved)
        d_.bus.emit(kAskResultEvent);
}

void AskController::toggleSave(std::uint64_t messageId, const json& item) {
    std::optional<AssistantMessage> message;
    // The update serves as a lookup here: the callback copies the message and changes nothing. An
    // unknown id leaves message empty.
    d_.chat.updateAssistant(messageId, [&](AssistantMessage& answer) { message = answer; });
    if (!message || !canSave(message->origin))
        return;
    const auto saveItem = saveItemOf(*message, item);
    if (!saveItem || trim(saveItem->text).empty())
        return;
    const bool word = saveItem->key == "word";
    // saveItemOf has already checked that the item is an index within range, so the conversion is
    // sound. Item 2, for example, has the key "variant:2" and its saved id in saved[2].
    const std::size_t variant = word ? 0 : std::size_t(item.get<std::int64_t>());
    const std::optional<std::int64_t> savedId =
        word ? message->savedWord
             : (variant < message->saved.size() ? message->saved[variant] : std::nullopt);
    const ConversationOrigin& origin = message->origin;

    // Writes the new id, or none after a removal, into the message and then tells the page that
    // practice data has changed.
    const auto record = [&](std::optional<std::int64_t> id) {
        d_.chat.updateAssistant(messageId, [&](AssistantMessage& answer) {
            if (word)
                answer.savedWord = id;
            else if (variant < answer.saved.size())
                answer.saved[variant] = id;
        });
        d_.bus.emit(kAskResultEvent);
    };
    try {
        if (savedId) {
            store::deleteVocabularyGap(d_.store, *savedId);
            return record(std::nullopt);
        }
        // One action key per (message, item): a removed item saved again reuses it.
        auto& key = saveKeys_[{messageId, saveItem->key}];
        // The key is stored before the save is tried, so a retry after a failure also repeats the
        // same key.
        if (key.empty())
            key = newUuid();
        const auto id =
            store::saveChatSource(d_.store, store::ChatSourceItem{saveItem->text, saveItem->translation},
                                  origin.profileId, origin.profile.langCode, origin.profile.explanationLang,
                                  key, store::WriteToken{origin.accountId, origin.accountEpoch});
        if (id <= 0)
            throw std::runtime_error("Learning unit save returned no committed ID");
        record(id);
    } catch (const std::exception& error) {
        warn(std::string("failed to save chat item: ") + error.what());
        if (canSave(origin))
            toast(text("unit.saveFailed"));
    }
}

// The handlers keep a reference to the controller, so it has to outlive their use by the registry.
void registerAskCommands(ipc::CommandRegistry& registry, AskController& controller) {
    using ipc::Args;
    using ipc::Json;
    registry.addSync("ask.getState", ipc::kMainOnly,
                     [&controller](const Args&) -> Json { return controller.snapshot(); });
    registry.addSync("ask.setDraft", ipc::kMainOnly, [&controller](const Args& a) -> Json {
        controller.setDraft(a.get<std::string>("text"));
        return nullptr;
    });
    // Answers once the turn is under way; its end arrives as state:ask.
    registry.addSync("ask.send", ipc::kMainOnly, [&controller](const Args& a) -> Json {
        // A missing action becomes the empty string, which send reads as the current action.
        const std::string action = a.raw().value("action", std::string());
        // The turn owns itself and ends on its own (or with the generation).
        detach(controller.send(action), "ask.send");
        return nullptr;
    });
    registry.addSync("ask.stop", ipc::kMainOnly, [&controller](const Args&) -> Json {
        controller.stop();
        return nullptr;
    });
    registry.addSync("ask.closeChat", ipc::kMainOnly, [&controller](const Args&) -> Json {
        controller.closeChat();
        return nullptr;
    });
    registry.addSync("ask.toggleSave", ipc::kMainOnly, [&controller](const Args& a) -> Json {
        // A missing item arrives as null, which matches neither "word" nor an index, so toggleSave
        // does nothing.
        controller.toggleSave(std::uint64_t(a.get<int64_t>("messageId")), a.raw().value("item", Json()));
        return nullptr;
    });
    // Uses the same method as the automatic save, so a retry for a correction that is saved or
    // being saved has no effect.
    registry.addSync("ask.retryCorrection", ipc::kMainOnly, [&controller](const Args& a) -> Json {
        controller.storeCorrection(std::uint64_t(a.get<int64_t>("messageId")));
        return nullptr;
    });
}

} // namespace lumetra::ask
