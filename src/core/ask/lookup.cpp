/*
 * Runs the hotkey look-up from request to popup card, and lets the card's contents be saved or
 * carried into the chat. A run keeps its state in one Run object: the text is read, the profile
 * may switch, the model is called, and lookupPayload turns the answer into the card. Two separate
 * tests guard these steps, one for the hotkey request and one for the conversation origin, and
 * they are repeated after waits because either can change meanwhile. The payload carries its
 * origin as JSON, and originFromJson restores it when a candidate is saved or the exchange moves
 * to the chat.
 */
#include "core/ask/lookup.hpp"

#include "core/ai/prompt_text.hpp"
#include "core/ai/texts.hpp"
#include "core/ask/tutor_tasks.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/store/saved_words.hpp"

#include <exception>
#include <stdexcept>

namespace lumetra::ask {

namespace {

using nlohmann::json;

// Gives an empty string when the key is absent or holds another type, where json::value would
// throw on a present key of the wrong type.
std::string stringOr(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ai::JournalWriteToken journalToken(const ConversationOrigin& origin) {
    return {origin.accountId, origin.accountEpoch};
}

std::vector<std::int64_t> profileIds(const store::ProfilesStore& profiles) {
    std::vector<std::int64_t> ids;
    for (const auto& p : profiles.profiles())
        ids.push_back(p.id);
    return ids;
}

} // namespace

// Reads back what lookupPayload stores under "origin". at() and get() throw a json::exception for
// an absent key or a wrong type, so one broken field rejects the whole origin instead of leaving
// it half filled.
std::optional<ConversationOrigin> originFromJson(const json& value) {
    try {
        if (!value.is_object())
            return std::nullopt;
        ConversationOrigin origin;
        origin.profileId = value.at("profileId").get<std::int64_t>();
        const json& profile = value.at("profile");
        origin.profile = store::LlmProfile{profile.at("langCode").get<std::string>(),
                                           profile.at("level").get<std::string>(),
                                           profile.at("explanationLang").get<std::string>()};
        // accountId must be present but may be null; null leaves the member at its default and is
        // no reason to reject the origin.
        const json& account = value.at("accountId");
        if (!account.is_null())
            origin.accountId = account.get<std::string>();
        origin.accountEpoch = value.at("accountEpoch").get<std::int64_t>();
        origin.generation = value.at("generation").get<std::int64_t>();
        return origin;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Each call makes a new lookupId, which saveCandidate compares with that of the shown card. The
// card and the result event therefore have to share one payload; a second call would give them
// different ids.
json lookupPayload(const ConversationOrigin& origin, const std::string& selection, const json& answer) {
    const std::string& targetLang = origin.profile.langCode;
    const std::string& meaningLang = origin.profile.explanationLang;
    // The list travels on twice, as received in practiceCandidates and filtered in candidates. The
    // index given to saveCandidate counts in the filtered one.
    const json candidates = answer.value("practiceCandidates", json::array());
    return json{
        {"lookupId", newUuid()},
        {"origin", toJson(origin)},
        {"original", selection},
        {"reply", stringOr(answer, "reply")},
        {"translation", stringOr(answer, "translation")},
        {"variants", answer.value("variants", json::array())},
        {"practiceCandidates", candidates},
        // The card shows only what passes the filter for this profile's languages.
        {"candidates", filterPracticeCandidates(selection, candidates, targetLang, meaningLang)},
        {"notes", answer.contains("notes") && answer["notes"].is_string() ? answer["notes"] : json(nullptr)},
        {"profileId", origin.profileId},
        {"targetLang", targetLang},
        {"queryLang", targetLang},
        {"meaningLang", meaningLang}};
}

// State of one look-up. It lives in lookupSelection's coroutine frame and goes by reference to run
// and callModel, which works because lookupSelection awaits run before the frame ends.
struct LookupFlow::Run {
    hotkey::FlowState::Request request;
    AbortSignalPtr signal;
    std::int64_t profileId = 0;
    store::LlmProfile profile;
    // Empty when the chat gives no origin for the profile; originCurrent is then false and the run
    // stops before the model call.
    std::optional<ConversationOrigin> origin;
    std::string text;
    std::string modelId;
};

LookupFlow::LookupFlow(LookupDeps deps, int runTimeoutMs)
    : d_(std::move(deps)), runTimeoutMs_(runTimeoutMs) {}

void LookupFlow::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "lookup", message);
}

void LookupFlow::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "lookup", message);
}

// The request begins before the first wait and ends after run has returned, since run and its
// helpers test r.request up to their last tray update.
QCoro::Task<void> LookupFlow::lookupSelection(std::int64_t profileId, store::LlmProfile profile) {
    info("flow started");
    // Leaves before beginRequest, so the flow that is applying keeps its request and the tray is
    // not touched.
    if (d_.flow.applying()) {
        info("a flow is applying, ignoring hotkey");
        co_return;
    }
    Run r;
    r.request = d_.flow.beginRequest(d_.model.providers.timeoutMs(runTimeoutMs_));
    r.signal = r.request->signal();
    r.profileId = profileId;
    r.profile = std::move(profile);
    // Taken before the selection is read, so that a conversation that changes during the read can
    // be noticed afterwards.
    r.origin = d_.chat.origin(r.profile);
    d_.steps.setTrayStatus("processing");
    co_await run(r);
    d_.flow.endRequest(r.request);
}

// Asks whether this is still the latest hotkey request. It decides about the tray, the notices and
// the profile switch; whether an answer may be used is decided by originCurrent.
bool LookupFlow::current(const Run& r) const {
    return d_.flow.isCurrent(r.request);
}

// Also false when there is no origin at all, so the code after a true answer may dereference
// r.origin.
bool LookupFlow::originCurrent(const Run& r) const {
    return r.origin && d_.chat.isCurrent(*r.origin);
}

void LookupFlow::reset(const Run& r) {
    if (current(r))
        d_.steps.setTrayStatus("idle");
}

void LookupFlow::tray(const Run& r, const std::string& status) {
    // A run replaced by a newer hotkey leaves the tray and the user alone.
    if (current(r))
        d_.steps.setTrayStatus(status);
}

void LookupFlow::notify(const Run& r, const ai::TextRef& text) {
    if (current(r))
        d_.steps.notifyUser(d_.translator.text(text.key, text.args));
}

// An exception is parked and not handled in place, so that the keep-alive stops on both paths
// before anything else happens. The caller still receives the original exception.
QCoro::Task<ai::TaskOutcome<TutorOutput>> LookupFlow::callModel(Run& r, ai::ModelHandle model) {
    info("calling LLM: model " + r.modelId + ", " + std::to_string(utf16Length(r.text)) + " chars");
    d_.keepAlive.start();
    ai::TaskOutcome<TutorOutput> outcome;
    std::exception_ptr thrown;
    // Built before the co_await: g++ 12 destroys temporaries of a braced argument there twice.
    TutorRequest request{r.text,
                         ChatOperation::Lookup,
                         ai::TaskContext{std::move(model), r.profile, r.signal, std::nullopt},
                         {}};
    try {
        outcome = co_await askTutor(d_.model.runner, std::move(request), d_.log);
    } catch (...) {
        thrown = std::current_exception();
    }
    d_.keepAlive.stop();
    if (thrown) {
        // The token for the row is made from the origin's account and epoch, so no row is written
        // once that origin is no longer current.
        if (originCurrent(r))
            paidCall().journal(ai::errorRecord(r.modelId, r.profileId, journalToken(*r.origin)));
        std::rethrow_exception(thrown);
    }
    co_return outcome;
}

ai::PaidCall LookupFlow::paidCall() const {
    return ai::PaidCall(d_.model, d_.log, "lookup");
}

// Goes through reading, profile choice, provider, model call and card in that order. Exits through
// reset put the tray back to idle, but only for a run that is still current.
QCoro::Task<void> LookupFlow::run(Run& r) {
    std::optional<std::string> readFailure;
    try {
        auto selection = co_await d_.steps.readFocusedSelection();
        r.text = std::move(selection.text);
    } catch (const std::exception& error) {
        readFailure = error.what();
    }
    if (readFailure) {
        warn("readSelection failed: " + *readFailure);
        co_return reset(r);
    }
    if (r.text.empty()) {
        info("no text selected, skipping");
        co_return reset(r);
    }
    // Reading the selection was a wait, so the origin is tested again before the profile or the
    // model is touched.
    if (!originCurrent(r))
        co_return reset(r);

    // A selection in another profile's language switches to it; there is no refusal here.
    const text::ProfileLanguageMatch match = d_.steps.matchProfiles(r.text, r.profile.langCode);
    // A switch needs a matching other profile, a run that is still the latest and a practice guard
    // that does not block it. If one is lacking, the look-up goes on with the profile it started
    // with.
    if (const auto other = d_.steps.matchedOtherProfile(match, r.profile.langCode);
        other && current(r) && !d_.practice.blocksProfileSwitch()) {
        r.profileId = other->id;
        r.profile = d_.steps.switchToProfile(*other, r.profile.explanationLang, *match.matched);
    }
    // Tests the origin taken at the start against the profile list as it is now, before a new
    // origin replaces it.
    if (!d_.chat.canSave(*r.origin, profileIds(d_.profiles)))
        co_return reset(r);
    // A switch has changed r.profile, so the origin is taken anew; otherwise the answer would be
    // bound to the profile left behind. After a switch from profile 1 to 2, an origin that still
    // names 1 ends the run at the next check.
    r.origin = d_.chat.origin(r.profile);
    if (!r.origin || r.origin->profileId != r.profileId)
        co_return reset(r);

    std::optional<std::string> failure;
    try {
        r.modelId = d_.steps.modelSetting();
        const ai::ProviderResolution resolution = co_await d_.model.providers.resolveModel(r.modelId);
        // Resolving the provider is a wait too; stopping here avoids a model call whose answer
        // would be dropped.
        if (!originCurrent(r))
            co_return reset(r);
        if (resolution.status != ai::ProviderResolution::Status::Ok) {
            if (current(r))
                d_.steps.reportCredentialFailure(resolution.status);
            co_return;
        }

        const ai::TaskOutcome<TutorOutput> outcome = co_await callModel(r, resolution.model);
        // Tested before the outcome is examined, so a conversation that has changed gets neither a
        // notice nor a success row.
        if (!originCurrent(r))
            co_return reset(r);

        if (const auto* rejected = std::get_if<ai::InputRejected>(&outcome)) {
            info("input rejected by filter: " + rejected->reason);
            notify(r, ai::rejectionText(rejected->reason));
            co_return tray(r, "idle");
        }
        if (const auto* invalid = std::get_if<ai::ValidationError>(&outcome)) {
            info("input validation failed: " + ai::validationErrorKindName(invalid->kind));
            notify(r, ai::validationErrorText(invalid->kind));
            co_return tray(r, "idle");
        }
        if (const auto* callError = std::get_if<ai::CallError>(&outcome)) {
            warn("LLM call failed: " + ai::callErrorKindName(callError->kind));
            notify(r, ai::callErrorText(*callError));
            co_return tray(r, "error");
        }
        const TutorOutput& output = std::get<TutorOutput>(outcome);
        info("LLM response: " + std::to_string(output.answer.value("variants", json::array()).size()) +
             " variants, " + ai::usageText(output.usage));
        // The call is recorded before the abort test: a run stopped just as the answer arrives
        // loses its popup but keeps its journal row.
        paidCall().succeeded(
            ai::successRecord(r.modelId, output.usage, r.profileId, journalToken(*r.origin)));
        if (r.signal->aborted()) {
            info("aborted after LLM response, skipping popup");
            co_return reset(r);
        }

        const json payload = lookupPayload(*r.origin, r.text, output.answer);
        // The card is stored before the event goes out and the panel opens, because saveCandidate
        // reads it from d_.popup. A missing panel or a failed show throws to the handlers below,
        // with the card already stored.
        d_.popup.showCard("lookup", payload);
        d_.bus.emit(kLookupResultEvent, payload);
        if (!d_.panel)
            throw std::runtime_error("popup window not found");
        if (auto shown = co_await d_.panel->show(); !shown)
            throw std::runtime_error("show_popup: " + shown.error());
        d_.bus.emit("popup-shown");
        info("popup shown");
        tray(r, "success");
        info("flow complete");
        co_return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown failure";
    }
    endedWithException(r, *failure);
}

// Sorts a thrown failure by cause. A changed origin comes first, then an aborted signal, where the
// exception only follows from the stop; what remains is shown with the general error text.
void LookupFlow::endedWithException(Run& r, const std::string& what) {
    if (!originCurrent(r))
        return reset(r);
    if (r.signal->aborted()) {
        const AbortReason reason = r.signal->reason();
        const bool timeout = reason == AbortReason::Timeout;
        info(std::string("request aborted: ") + (timeout                       ? "timeout"
                                                 : reason == AbortReason::User ? "stopped"
                                                                               : "new request"));
        if (timeout) {
            notify(r, ai::timedOutText(d_.model.providers.usesLocalServer()));
            tray(r, "error");
        } else if (reason == AbortReason::User) {
            tray(r, "idle");
        }
        // When a newer request caused the abort, nothing was changed above, because the tray now
        // belongs to that newer run.
        return;
    }
    warn("failed to look up: " + what);
    notify(r, ai::aiErrorText(ai::CallErrorKind::Unknown));
    tray(r, "error");
}

// The caller supplies only an id and an index; the text, languages and profile come from the
// stored card. With two candidates, 0 and 1 are valid and 2 throws.
std::int64_t LookupFlow::saveCandidate(const std::string& lookupId, std::int64_t index) {
    const json& card = d_.popup.card();
    if (!card.is_object() || card.value("type", "") != "lookup" ||
        card["payload"].value("lookupId", "") != lookupId)
        throw std::runtime_error("the look-up is no longer shown");
    const json& payload = card["payload"];
    const json& candidates = payload["candidates"];
    if (index < 0 || std::size_t(index) >= candidates.size())
        throw std::runtime_error("no candidate " + std::to_string(index));
    // The write token is made from the look-up's own origin and not from the conversation open
    // now, so the save names the account the answer was made for.
    const auto origin = originFromJson(payload["origin"]);
    if (!origin)
        throw std::runtime_error("the look-up has no origin");

    // One key per (look-up, candidate): repeated clicks never make two rows. Saves run synchronously, so two
    // for the same candidate never overlap.
    if (keysFor_ != lookupId) {
        keysFor_ = lookupId;
        // Indexes start at 0 again for each look-up, so a key left from the previous card would be
        // reused for a different candidate.
        saveKeys_.clear();
    }
    auto key = saveKeys_.find(index);
    // The key is stored before the save, so a retry after a throw passes the same one: two clicks
    // on candidate 1 share a UUID, while candidate 0 gets another.
    if (key == saveKeys_.end())
        key = saveKeys_.emplace(index, newUuid()).first;
    const json& candidate = candidates[std::size_t(index)];
    const text::LearningUnit unit{candidate.value("text", ""), candidate.value("meaning", ""), std::nullopt,
                                  std::nullopt};
    const std::int64_t id =
        store::saveLearningUnit(d_.store, unit, payload.value("profileId", std::int64_t{0}),
                                payload.value("targetLang", ""), payload.value("meaningLang", ""),
                                key->second, store::WriteToken{origin->accountId, origin->accountEpoch});
    // The lists that show saved items reload.
    d_.bus.emit("ask-result");
    return id;
}

bool LookupFlow::discuss(const json& payload) {
    if (!payload.is_object())
        return false;
    // A payload without an origin yields JSON null here, which originFromJson rejects.
    const auto origin = originFromJson(payload.value("origin", json()));
    if (!origin)
        return false;
    const std::string question = payload.value("question", "");
    json result = payload.value("result", json::object());
    if (!result.is_object())
        return false;
    // The navigation and the window calls come after this, so a refused look-up leaves the user
    // where they are.
    if (!d_.chat.startFromLookup(question, result, *origin)) {
        info("look-up is no longer current, not continued in the chat");
        return false;
    }
    info("look-up continued in the chat");
    d_.bus.emit("navigate", json{{"page", "ask"}});
    if (d_.windows) {
        d_.windows->show(platform::WindowLabel::Main);
        d_.windows->focus(platform::WindowLabel::Main);
    }
    return true;
}

// The handler holds flow by reference, so flow must outlive the registry's use of it. An exception
// from saveCandidate passes through to the registry.
void registerLookupCommands(ipc::CommandRegistry& registry, LookupFlow& flow) {
    using ipc::Args;
    using ipc::Json;
    registry.addSync("lookup.saveCandidate", ipc::kMainOnly, [&flow](const Args& a) -> Json {
        return flow.saveCandidate(a.get<std::string>("lookupId"), a.get<int64_t>("index"));
    });
}

} // namespace lumetra::ask
