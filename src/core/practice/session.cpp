/*
 * Runs one practice session as a state machine over phase_: open and init recover unfinished
 * attempts or load a queue, answers and cards are graded one exercise at a time, and finish
 * settles the grades before the summary. A grade is recorded at once, but its progress update
 * waits in settlements_. Coroutines share the session's fields, so work that has been suspended
 * compares generation_, which reset and init raise, or an earlier SessionOrigin, and drops
 * outdated results. A grade from answerFlow that could not be written waits in pendingConfirmed_
 * for retryConfirmedGradeWrite.
 */
#include "core/practice/session.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/ai/paid_call.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/word_cards.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace lumetra::practice {

using nlohmann::json;

namespace {

// A steady clock, so changing the system time cannot distort response times. Only differences
// between two readings mean anything.
std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The two answers a word card can have. They are journalled like typed text, and recover uses this
// test to recognise an interrupted card choice.
bool isMarker(const std::string& answer) {
    return answer == kCardRemembered || answer == kCardForgotten;
}

} // namespace

std::string phaseName(Phase phase) {
    switch (phase) {
    case Phase::Loading:
        return "loading";
    case Phase::EmptyNoData:
        return "empty_no_data";
    case Phase::EmptyAllDone:
        return "empty_all_done";
    case Phase::Exercise:
        return "exercise";
    case Phase::Checking:
        return "checking";
    case Phase::Feedback:
        return "feedback";
    case Phase::Finalizing:
        return "finalizing";
    case Phase::Summary:
        return "summary";
    }
    return "loading";
}

std::string feedbackStateName(FeedbackState state) {
    switch (state) {
    case FeedbackState::Loading:
        return "loading";
    case FeedbackState::Ready:
        return "ready";
    case FeedbackState::Error:
        return "error";
    case FeedbackState::Idle:
        break;
    }
    return "idle";
}

Launch launchFromJson(const json& value) {
    Launch launch;
    // A limit from 1 to 1000000 is required, and anything else throws. The value is compared as a
    // 64-bit number before it is narrowed to int, so a large one cannot wrap into the permitted
    // range.
    if (!value.is_object() || !value.contains("limit") || !value["limit"].is_number_integer() ||
        value["limit"].get<std::int64_t>() <= 0 || value["limit"].get<std::int64_t>() > 1000000)
        throw std::invalid_argument(kLaunchLimitError);
    launch.limit = value["limit"].get<int>();
    if (value.contains("sources") && value["sources"].is_array()) {
        // The list is engaged before the entries are read, and malformed entries are dropped. An
        // array without one usable entry therefore stays an empty list, which buildQueue answers
        // with no exercises, instead of turning into a launch over all sources.
        launch.sources.emplace();
        for (const auto& s : value["sources"])
            if (s.is_object() && s.value("type", json()).is_string() &&
                s.value("id", json()).is_number_integer())
                launch.sources->push_back({s["type"].get<std::string>(), s["id"].get<std::int64_t>()});
    }
    return launch;
}

PracticeSession::PracticeSession(SessionDeps deps, SessionOptions options)
    : d_(std::move(deps)), options_(options),
      loader_(GenerationDeps{d_.store, d_.model.runner, d_.model.journal, d_.log}),
      judge_(d_, options_.judgeTimeoutMs, [this](ai::CreditState notice) { creditNotice_ = notice; }),
      candidates_(d_.store, d_.log, [this] { notify(); }) {}

// ---- context and helpers ----------------------------------------------------------------------

PracticeSession::SessionOrigin PracticeSession::sessionOrigin() const {
    // Taken before a grade is written or a coroutine suspends, and compared afterwards by
    // isCurrent, to tell whether a result still belongs to the session that asked for it.
    return SessionOrigin{generation_, profileId_, token_};
}

bool PracticeSession::isCurrent(const SessionOrigin& c) const {
    // The generation catches a reset or a new init, the profile id is compared with both the
    // session's and the application's active one, and the token catches a change in the store's
    // write ownership. One difference is enough to make the origin outdated.
    return c.generation == generation_ && c.profileId == profileId_ && c.profileId == d_.activeProfileId() &&
           d_.store.currentWriteToken() == c.token;
}

void PracticeSession::notify() const {
    if (d_.changed)
        d_.changed();
}

void PracticeSession::info(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Info, "practice", message);
}

void PracticeSession::warn(const std::string& message) const {
    ai::logLine(d_.log, ai::LogLevel::Warn, "practice", message);
}

ai::PaidCall PracticeSession::paidCall() const {
    return ai::PaidCall(d_.model, d_.log, "practice");
}

// Without a modelId callback the caller's fallback is used, which is empty where only the access
// is being resolved.
std::string PracticeSession::configuredModel(const std::string& fallback) const {
    return d_.modelId ? d_.modelId() : fallback;
}

// Without a text callback the key itself becomes the text, so an error is still non-empty as long
// as its key is.
std::string PracticeSession::resolveText(const ai::TextRef& ref) const {
    return d_.text ? d_.text(ref) : ref.key;
}

const Exercise* PracticeSession::current() const {
    // Covers an empty queue and a position past its end. Callers must test for null; answerFlow
    // does not, because handleSubmit has already done so.
    if (index_ >= queue_.size())
        return nullptr;
    return &queue_[index_];
}

bool PracticeSession::hasActiveSession() const {
    // Loading, finalizing, the summary and the empty phases do not count as active. The
    // profile-switch guard relies on this to decide whether it has to ask first.
    return phase_ == Phase::Exercise || phase_ == Phase::Checking || phase_ == Phase::Feedback;
}

void PracticeSession::diagnostic(const Attempt& attempt, const std::string& kind, const std::string& phase,
                                 const std::string& status,
                                 const std::optional<std::string>& errorCategory) const {
    const std::int64_t now = monotonicMs();
    if (kind == "start")
        checkStartedMs_[attempt.attemptId] = now;
    const auto started = checkStartedMs_.find(attempt.attemptId);
    // Measured from the attempt's start event and held between 0 and 600000 ms. An attempt without
    // a recorded start reports 0.
    const std::int64_t durationMs =
        std::clamp<std::int64_t>(started == checkStartedMs_.end() ? 0 : now - started->second, 0, 600000);
    json record = {{"version", 1},
                   {"kind", kind},
                   {"operationId", attempt.attemptId},
                   {"requestId", attempt.requestId},
                   {"retryOrdinal", std::clamp(attempt.retryOrdinal, 1, 100)},
                   {"path", kAnswerCheckPath},
                   {"phase", phase},
                   {"status", status},
                   {"durationMs", durationMs}};
    if (errorCategory)
        record["errorCategory"] = *errorCategory;
    ai::logDiagnosticEvent(d_.log, record);
}

// ---- opening and preparing ----------------------------------------------------------------------

QCoro::Task<void> PracticeSession::open(std::optional<Launch> launch) {
    // A session that is being finished is not disturbed. The launch waits in pendingLaunch_, and
    // finish begins it in place of the summary.
    if (phase_ == Phase::Finalizing) {
        if (launch)
            pendingLaunch_ = launch;
        co_return;
    }
    if (launch && hasActiveSession()) {
        // The running session's grades must be settled before its state is replaced. So the launch
        // is only stored here, and finish resets the session and prepares the new one; if settling
        // fails, the session stays finalizing and keeps the launch.
        pendingLaunch_ = launch;
        cancelFeedbackWork();
        co_await finalize("finishing before a new launch failed: ");
        co_return;
    }
    // Opening without a launch continues a running session, except one that came from a launch
    // with sources: that one is reset and an ordinary session is prepared.
    if (launch || launchHadSources_)
        reset();
    if (!hasActiveSession())
        co_await init(launch);
    else if (phase_ == Phase::Feedback)
        co_await requestTeaching(); // the feedback is shown again
}

// Only a preparation is dropped. An active session stays in memory with its queue and position,
// and open asks for the teaching notes again if feedback was on screen.
void PracticeSession::leave() {
    cancelPreparation();
    cancelTeaching();
}

void PracticeSession::cancelPreparation() {
    if (phase_ == Phase::Loading)
        reset();
}

void PracticeSession::returnFromPreparation() {
    cancelPreparation();
    openAsk();
}

void PracticeSession::openAsk() {
    if (d_.emit)
        d_.emit("navigate", "ask");
}

// Uses the launch of the last init. reset leaves lastLaunch_ alone, so the retry keeps the
// original limit and sources.
QCoro::Task<void> PracticeSession::retryInit() {
    error_.reset();
    co_await init(lastLaunch_);
}

void PracticeSession::reset() {
    // Raised before anything is aborted or cleared, so a coroutine that wakes up because of the
    // abort already finds itself outdated and does not write into the emptied state.
    ++generation_;
    if (preparation_)
        preparation_->abort();
    cancelFeedbackWork();
    // No value means that no session exists. handleNext and endEarly refuse to work in that state.
    phase_.reset();
    queue_.clear();
    index_ = 0;
    userAnswer_.clear();
    selectedWords_.clear();
    availableWords_.clear();
    lastExercise_.reset();
    lastUserAnswer_.clear();
    lastResult_.reset();
    judgePending_ = checkFailed_ = checkFailedOffline_ = journalError_ = gradeWriteSaving_ = false;
    pendingConfirmed_.reset();
    creditNotice_ = ai::CreditState::None;
    error_.reset();
    generationFailureKind_.reset();
    cardRevealed_ = cardGradeCommitted_ = cardSaving_ = false;
    cardChoice_.reset();
    resumedCard_.reset();
    interruptedAnswer_ = false;
    tracker_.reset();
    journalled_.clear();
    settlements_.clear();
    checkStartedMs_.clear();
    pendingLaunch_.reset();
    launchHadSources_ = false;
    forgetSessionResults();
    // One notification after all fields are cleared, so the page never sees a half-reset session.
    notify();
}

// The outcomes of this session's answers and the mistakes captured from them are dropped; a save of one still
// running no longer reports back.
void PracticeSession::forgetSessionResults() {
    outcomes_.clear();
    candidates_.forget();
}

// Starts a fresh preparation and makes an earlier one outdated: its generation is passed and its
// signal aborted. The token taken here is used for the later store writes of the session, so they
// stay bound to the owner it began with. An exception from initRun is shown only if this
// preparation is still the current one; the phase then stays at loading, with error_ set for
// retryInit.
QCoro::Task<void> PracticeSession::init(std::optional<Launch> launch) {
    if (phase_ == Phase::Finalizing)
        co_return;
    forgetSessionResults();
    ++generation_;
    if (preparation_)
        preparation_->abort();
    preparation_ = std::make_shared<AbortController>();
    token_ = d_.store.currentWriteToken();
    phase_ = Phase::Loading;
    lastLaunch_ = launch;
    launchHadSources_ = launch && launch->sources.has_value();
    generationFailureKind_.reset();
    error_.reset();
    creditNotice_ = ai::CreditState::None;
    notify();
    // Copied after the increment. If reset or another init runs while initRun is suspended, the
    // copy no longer matches and the late failure is discarded.
    const int generation = generation_;
    try {
        co_await initRun(launch);
    } catch (const std::exception& e) {
        if (generation != generation_)
            co_return;
        ai::logLine(d_.log, ai::LogLevel::Error, "practice",
                    std::string("practice init failed: ") + e.what());
        // An abort or a cancelled shared load that reaches the current preparation is reported as
        // a network failure; other exceptions are reported as unknown.
        const bool aborted =
            dynamic_cast<const AbortError*>(&e) || dynamic_cast<const PracticeCancelled*>(&e);
        generationFailureKind_ = aborted ? "network" : "unknown";
        error_ = resolveText({"practice.generationError." + *generationFailureKind_});
        notify();
    }
}

QCoro::Task<void> PracticeSession::initRun(std::optional<Launch> launch) {
    const int generation = generation_;
    // Copies the controller and the token instead of reading the members later, because a newer
    // init replaces both. The check then speaks about this preparation and not about its
    // successor.
    const auto prepCurrent = [this, generation, prep = preparation_, token = token_] {
        return generation == generation_ && !prep->signal()->aborted() &&
               d_.store.currentWriteToken() == token;
    };
    const auto profileId = d_.activeProfileId();
    const auto profile = d_.llmProfile();
    if (!profileId || !profile) {
        error_ = resolveText({"ask.noProfile"});
        notify();
        co_return;
    }
    profileId_ = profileId;

    // Unfinished attempts come first. When recover has set up a session of its own, or has become
    // outdated, nothing more is loaded.
    const bool resumed = co_await recover(*profileId, *profile, generation);
    if (resumed || !prepCurrent())
        co_return;
    sessionId_ = newUuid();

    const Launch effective = launch ? *launch : Launch{};
    QueueResult result;
    if (effective.sources)
        result = co_await loadWithSources(*profileId, *profile, effective, generation);
    else
        result = co_await loadWithoutSources(*profileId, *profile, effective, generation);
    // reset or another init may have run during the loading, so the queue is accepted only by the
    // preparation that asked for it. An error set by loadWithSources also stops here, so its
    // result does not move the session to an empty phase.
    if (!prepCurrent() || phase_ != Phase::Loading || error_)
        co_return;
    switch (result.kind) {
    case QueueResult::Kind::EmptyNoData:
        phase_ = Phase::EmptyNoData;
        break;
    case QueueResult::Kind::EmptyAllDone:
        phase_ = Phase::EmptyAllDone;
        break;
    case QueueResult::Kind::LlmError: {
        const std::string model = configuredModel("");
        // The error text depends on the transport as well as on the failure, so the access is
        // resolved again to find it. That suspends, hence another currency check before the error
        // is stored.
        const auto access = co_await d_.model.providers.resolveModel(model);
        if (!prepCurrent())
            co_return;
        applyGenerationError(*result.error, access.transport(), "session init failed");
        break;
    }
    case QueueResult::Kind::Queue:
        startQueue(std::move(result.exercises));
        break;
    }
    notify();
}

// Picks up what an earlier run left behind, in a fixed order: graded attempts are settled,
// unacknowledged captures are saved again, then at most one pending attempt becomes a session of
// its own. Interrupted cards go before interrupted answers. Returns true when the caller must not
// load a queue, which includes the case of being outdated. Further pending attempts wait for a
// later init.
QCoro::Task<bool> PracticeSession::recover(std::int64_t profileId, const store::LlmProfile& profile,
                                           int generation) {
    for (const auto& graded : listGradedAttempts(d_.store, profileId, token_)) {
        // One attempt that can no longer settle (its material is gone) must not block every later session.
        try {
            settleAttempt(d_.store, graded.attemptId, token_);
        } catch (const store::LocalWriteRejectedError&) {
            // A changed token rejects every remaining write too, so the error is passed on to
            // init. With the token unchanged only this attempt is at fault, and the loop
            // continues.
            if (!(d_.store.currentWriteToken() == token_))
                throw;
            warn("a graded attempt could not be settled");
        }
    }
    const auto pending = listPendingAttempts(d_.store, profileId, token_);
    for (const auto& capture : listUnacknowledgedCaptures(d_.store, profileId, token_)) {
        // Parsing without exceptions lets one unreadable capture be passed over while the others
        // are still saved.
        const json result = json::parse(capture.captureResultJson, nullptr, false);
        if (result.is_discarded())
            continue;
        if (auto candidate = candidateFromCapture(capture.captureOriginal, result, profile.langCode)) {
            candidates_.add(capture.attemptId, *candidate, profileId);
            candidates_.save(capture.attemptId);
        }
    }
    if (generation != generation_)
        co_return true;
    for (const auto& p : pending) {
        const auto shown = shownExercise(p);
        if (!shown || p.record.exercise.type != "word_card" || !isMarker(p.record.userAnswer))
            continue;
        // An interrupted self-assessment is completed as a one-card session.
        Exercise card = *shown;
        sessionId_ = p.record.sessionId;
        queue_ = {card};
        index_ = 0;
        settlements_.clear();
        tracker_.reset();
        // Marks the attempt as already journalled, so journalAttempt returns at once and the card
        // is not recorded a second time.
        journalled_ = {p.record.attemptId};
        // Makes gradeCard take the attempt id, exercise key, session id and response time from the
        // journal, so the stored attempt is finished and no new one is created.
        resumedCard_ = p;
        phase_ = Phase::Exercise;
        prepareExercise();
        // Must follow prepareExercise, which clears the card fields. gradeCard refuses a card that
        // is not revealed, and a choice different from the stored one.
        cardRevealed_ = true;
        const bool remembered = p.record.userAnswer == kCardRemembered;
        cardChoice_ = remembered;
        userAnswer_ = p.record.userAnswer;
        notify();
        co_await gradeCard(remembered);
        co_return true;
    }
    // An answer the application went away from before it was checked (no check failed on it) is never
    // scored silently: the learner is told and answers it again in a session of its own.
    for (const auto& p : pending) {
        const auto shown = shownExercise(p);
        if (!shown || p.record.exercise.type == "word_card" || p.retryCount > 0)
            continue;
        // The old attempt is closed before the exercise is offered again under a new session id,
        // so the next init does not find it still pending.
        abandonAttempt(d_.store, p.record.attemptId, token_);
        sessionId_ = newUuid();
        startQueue({*shown});
        interruptedAnswer_ = true;
        notify();
        co_return true;
    }
    co_return false;
}

// The exercise as the attempt showed it, while its material is as it was then.
std::optional<Exercise> PracticeSession::shownExercise(const PendingAttempt& p) {
    const json snapshot = json::parse(p.exerciseSnapshot, nullptr, false);
    // The pattern, sentences, source and progress row must all be as they were when the attempt
    // was recorded. Otherwise the learner would be graded on an exercise that no longer matches
    // its material.
    const bool unchanged =
        p.currentPattern == p.record.materialPattern && p.currentSentences == p.record.materialSentences &&
        p.currentSourceSnapshot == p.sourceSnapshot && p.currentProgressId == p.record.exercise.progressId;
    // The order matters: value throws on anything but an object, so is_object has to be tested
    // first. Text that could not be parsed fails that test too, and the attempt is then not
    // resumed.
    if (!unchanged || !snapshot.is_object() || snapshot.value("type", "") != p.record.exercise.type ||
        !snapshot.value("prompt", json()).is_string() || !snapshot.value("correctAnswer", json()).is_string())
        return std::nullopt;
    Exercise e = p.record.exercise;
    e.prompt = snapshot["prompt"].get<std::string>();
    e.correctAnswer = snapshot["correctAnswer"].get<std::string>();
    // Text fields that an exercise need not have. A field missing from the snapshot keeps the
    // value in the journal record.
    const std::pair<const char*, std::optional<std::string> Exercise::*> optional[] = {
        {"translation", &Exercise::translation},
        {"example", &Exercise::example},
        {"exampleTranslation", &Exercise::exampleTranslation},
        {"promptLabel", &Exercise::promptLabel},
        {"answerLabel", &Exercise::answerLabel}};
    for (const auto& [key, field] : optional)
        if (snapshot.contains(key) && snapshot[key].is_string())
            e.*field = snapshot[key].get<std::string>();
    e.pattern = p.record.materialPattern;
    return e;
}

// Gives a usable provider access or nothing. With setError false a failure leaves error_
// untouched, for callers that still have a result to return without the model.
QCoro::Task<std::optional<ai::ProviderResolution>> PracticeSession::resolveAccess(bool setError) {
    ai::PaidCall paid = paidCall();
    const std::string model = configuredModel("");
    ai::ProviderResolution access = co_await paid.resolve(model);
    using S = ai::ProviderResolution::Status;
    if (access.status == S::Ok)
        co_return access;
    if (setError) {
        if (access.status == S::KeyringError)
            ai::logLine(d_.log, ai::LogLevel::Error, "practice", "failed to read API key");
        error_ = resolveText(ai::credentialFailureText(access.status));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PracticeSession::generationAllowed(const ai::ProviderResolution& access) {
    // The credit gate concerns only the proxy transport, and only when a credit service is
    // present. Other accesses pass without a check.
    if (access.transport() != ai::Transport::Proxy || !d_.model.credits)
        co_return true;
    ai::PaidCall paid = paidCall();
    const std::optional<ai::CallFailure> refused = co_await paid.gate(access.transport());
    // The account that would make the call must be the one that owns the session's token; an
    // absent account compares as empty text. A mismatch, or a refusal other than empty credits,
    // shows credits as unavailable, while empty credits are shown as zero.
    if (access.accountId != token_.accountId.value_or("") ||
        (refused && refused != ai::CallFailure::CreditsEmpty)) {
        creditNotice_ = ai::CreditState::Unavailable;
        co_return false;
    }
    if (refused) {
        creditNotice_ = ai::CreditState::Zero;
        co_return false;
    }
    creditNotice_ = ai::CreditState::None;
    co_return true;
}

QCoro::Task<QueueResult> PracticeSession::loadWithSources(std::int64_t profileId,
                                                          const store::LlmProfile& profile,
                                                          const Launch& launch, int generation) {
    // First takes what can be practised without the model. Generation follows only if the launch
    // names vocabulary gaps that come from chats, and its failure does not take away exercises
    // found here.
    QueueResult result = loadQueueWithoutGeneration(d_.store, profileId, launch, token_, d_.log);
    std::vector<std::int64_t> gapIds;
    for (const auto& s : *launch.sources)
        if (s.type == kSourceVocabularyGap)
            gapIds.push_back(s.id);
    GapListing listing;
    listing.ids = gapIds;
    listing.chatSourcesOnly = true;
    listing.ignoreQuarantine = true;
    const bool chatGaps = !gapIds.empty() && !listGapSources(d_.store, profileId, listing).empty();
    if (!chatGaps)
        co_return result;
    // Missing access becomes an error only when there is nothing to practise; otherwise the
    // existing exercises are used quietly.
    const auto access = co_await resolveAccess(result.exercises.empty());
    if (generation != generation_ || !access)
        co_return result;
    const bool allowed = co_await generationAllowed(*access);
    if (!allowed) {
        // A launch with sources does not end as all done, because that phase permits
        // handleGenerateMore, which continues with an init that has no sources and would lose the
        // launch's selection.
        if (result.kind == QueueResult::Kind::EmptyAllDone)
            result.kind = QueueResult::Kind::EmptyNoData;
        co_return result;
    }
    GenerationRequest request{profileId,
                              access->model,
                              configuredModel(access->model.modelId),
                              profile,
                              GenerationScope::ChatSources,
                              gapIds,
                              preparation_->signal()};
    const GenerationOutcome generated = co_await generateForSources(
        GenerationDeps{d_.store, d_.model.runner, d_.model.journal, d_.log}, std::move(request));
    if (generation != generation_)
        co_return result;
    // With exercises at hand a model error is not reported, and the first queue is returned. Only
    // an empty queue turns the failure into the result.
    if (generated.llmError && result.exercises.empty()) {
        QueueResult failed;
        failed.kind = QueueResult::Kind::LlmError;
        failed.error = generated.llmError;
        co_return failed;
    }
    // The queue is built again, because the first one was drawn before the new material existed.
    if (!generated.llmError)
        result = loadQueueWithoutGeneration(d_.store, profileId, launch, token_, d_.log);
    if (result.kind == QueueResult::Kind::EmptyAllDone)
        result.kind = QueueResult::Kind::EmptyNoData;
    co_return result;
}

QCoro::Task<QueueResult> PracticeSession::loadWithoutSources(std::int64_t profileId,
                                                             const store::LlmProfile& profile,
                                                             const Launch& launch, int generation) {
    QueueResult result =
        loadQueueWithoutGeneration(d_.store, profileId, Launch{launch.limit, std::nullopt}, token_, d_.log);
    // The model is not contacted at all while the profile has something left to practise.
    if (!result.exercises.empty())
        co_return result;
    const auto access = co_await resolveAccess(false);
    if (generation != generation_ || !access)
        co_return result;
    const bool allowed = co_await generationAllowed(*access);
    if (generation != generation_)
        co_return result;
    // A refusal by the credit gate does not end the load. It is passed on as allowGeneration, so
    // the loader still decides which empty result applies.
    QueueLoader::Request request{
        profileId, access->model,         configuredModel(access->model.modelId), profile, launch.limit,
        allowed,   preparation_->signal()};
    QueueResult loaded = co_await loader_.loadPracticeQueue(std::move(request));
    co_return loaded;
}

void PracticeSession::applyGenerationError(const ai::CallError& error, ai::Transport transport,
                                           const char* logText) {
    warn(std::string(logText) + " " +
         json{{"kind", ai::callErrorKindName(error.kind)},
              {"status", error.statusCode ? json(*error.statusCode) : json()}}
             .dump());
    generationFailureKind_ = ai::generationErrorKey(error, transport);
    error_ = resolveText({"practice.generationError." + *generationFailureKind_});
}

void PracticeSession::startQueue(std::vector<Exercise> exercises) {
    queue_ = std::move(exercises);
    // The position and the bookkeeping of the previous queue are cleared before the first exercise
    // is prepared. settlements_ must be empty here, or an old grade would be settled together with
    // the new session.
    index_ = 0;
    settlements_.clear();
    tracker_.reset();
    journalled_.clear();
    phase_ = Phase::Exercise;
    prepareExercise();
}

void PracticeSession::prepareExercise() {
    userAnswer_.clear();
    lastResult_.reset();
    checkFailed_ = checkFailedOffline_ = false;
    cardRevealed_ = cardGradeCommitted_ = cardSaving_ = false;
    cardChoice_.reset();
    // Restarts the response clock for the exercise. Since gradeFromAnswer depends on this time, it
    // must be set when the exercise is shown and not when the queue is loaded.
    startedAtMs_ = monotonicMs();
    selectedWords_.clear();
    availableWords_.clear();
    if (const Exercise* e = current(); e && e->type == "word_order") {
        // Cuts the prompt at each " / ". For "the / cat / sat" the first separator is at 3, so
        // "the" is stored and the rest starts at 6; the loop ends with "sat", which is added after
        // it. A prompt without a separator becomes a single word.
        std::string rest = e->prompt;
        for (std::size_t at; (at = rest.find(" / ")) != std::string::npos; rest = rest.substr(at + 3))
            availableWords_.push_back(rest.substr(0, at));
        availableWords_.push_back(rest);
    }
}

// Stops a running judge call and clears the explanation, the advice and the teaching notes, so
// that nothing from one answer is shown beside the next.
void PracticeSession::cancelFeedbackWork() {
    judge_.cancel();
    explanationState_ = FeedbackState::Idle;
    explanationErrors_ = json::array();
    judgeAdvice_ = json::array();
    resetTeaching();
}

void PracticeSession::setExplanationFromVerdict(const std::string& verdict, const json& errors) {
    // Ties the explanation to the feedback on display. An equivalent answer needs none, a wrong
    // one with errors is ready at once, and a wrong one without errors is shown as a failed
    // explanation.
    explanationTag_ = feedbackTag();
    if (verdict == "equivalent") {
        explanationState_ = FeedbackState::Idle;
        explanationErrors_ = json::array();
    } else if (verdict == "wrong" && !errors.empty()) {
        explanationState_ = FeedbackState::Ready;
        explanationErrors_ = errors;
    } else {
        explanationState_ = FeedbackState::Error;
        explanationErrors_ = json::array();
    }
}

// ---- answering ----------------------------------------------------------------------------------

void PracticeSession::setAnswer(std::string answer) {
    userAnswer_ = std::move(answer);
}

void PracticeSession::toggleWord(const std::string& word, int index) {
    // The index keeps equal words apart: two cards reading "the" become "0:the" and "4:the", and
    // each can be removed without the other. The answer follows the order of selection, and
    // cutting at the first colon leaves a colon inside a word intact.
    const std::string entry = std::to_string(index) + ":" + word;
    const auto it = std::find(selectedWords_.begin(), selectedWords_.end(), entry);
    if (it == selectedWords_.end())
        selectedWords_.push_back(entry);
    else
        selectedWords_.erase(it);
    std::string answer;
    for (const auto& e : selectedWords_)
        answer += (answer.empty() ? "" : " ") + e.substr(e.find(':') + 1);
    userAnswer_ = answer;
    notify();
}

QCoro::Task<void> PracticeSession::handleSubmit() {
    const Exercise* e = current();
    // A confirmed grade waiting to be written and a failed check both block another submission.
    // After a failed check the learner moves on with handleNext.
    if (phase_ != Phase::Exercise || !e || e->type == "word_card" || pendingConfirmed_ || checkFailed_)
        co_return;
    // Blank text is not an answer, except in word_order, where submitting with no word selected
    // still goes through the comparison and the judge.
    if (trim(userAnswer_).empty() && e->type != "word_order")
        co_return;
    co_await answerFlow(std::max<std::int64_t>(0, monotonicMs() - startedAtMs_));
}

// Stores the answer together with the material's present pattern and sentences, which
// shownExercise later compares to decide whether the attempt can be resumed. Throws when the
// material is gone. A repeated call for the same attempt changes nothing.
bool PracticeSession::journalAttempt(const Exercise& exercise, const Attempt& attempt,
                                     const std::string& answer, const std::string& sessionId) {
    if (journalled_.count(attempt.attemptId))
        return true;
    const auto snapshot = loadMaterialSnapshot(d_.store, *profileId_, exercise.materialId, token_);
    if (!snapshot)
        throw std::runtime_error("practice material unavailable");
    AttemptRecord record{attempt.attemptId, sessionId,           attempt.key, *profileId_,           exercise,
                         snapshot->pattern, snapshot->sentences, answer,      attempt.responseTimeMs};
    record.exercise.sourceType = snapshot->sourceType;
    record.exercise.sourceId = snapshot->sourceId;
    recordAttempt(d_.store, record, token_);
    // Remembered only after the write succeeded, so an attempt whose write threw is written again
    // on the next call.
    journalled_.insert(attempt.attemptId);
    return true;
}

// Grades a typed or assembled answer in two ways. A match after normalisation is recorded
// directly, with neither journal nor model. Any other answer is journalled, judged by the model
// and then committed. Each path ends in feedback, in a skipped exercise, in a grade waiting to be
// retried or, when outdated, without a result.
QCoro::Task<void> PracticeSession::answerFlow(std::int64_t responseTimeMs) {
    // A copy, because a reset during the judge call clears the queue and would leave a reference
    // dangling.
    const Exercise exercise = *current();
    const std::string key = exerciseKey(index_, exercise);
    // No attempt means that the tracker does not accept another one for this key now, so a
    // repeated submission does nothing.
    const auto begun = tracker_.begin(key, responseTimeMs);
    if (!begun)
        co_return;
    const Attempt attempt = *begun;
    if (attempt.retryOrdinal == 1)
        diagnostic(attempt, "start", "prepare", "started");
    const SessionOrigin context = sessionOrigin();
    // setAnswer can change userAnswer_ while the judge is working; the journal, the judge and the
    // review must all receive the same text.
    const std::string answer = userAnswer_;
    lastUserAnswer_ = answer;
    lastExercise_ = exercise;
    journalError_ = false;

    // 1. The local comparison.
    const bool matches = normalizeAnswer(answer) == normalizeAnswer(exercise.correctAnswer);
    diagnostic(attempt, "phase", "validate", "succeeded");
    if (matches) {
        cancelFeedbackWork();
        gradeWriteSaving_ = true;
        notify();
        try {
            const bool recorded = recordGrade(context, exercise, attempt, true, answer, false, std::nullopt);
            gradeWriteSaving_ = false;
            // The session was no longer current, so nothing was written and no feedback is shown.
            if (!recorded) {
                tracker_.markUnverified(attempt);
                co_return;
            }
        } catch (const std::exception& e) {
            gradeWriteSaving_ = false;
            tracker_.markUnverified(attempt);
            // The answer is known to be right and only the write failed. Everything needed to
            // write it again is kept, with the attempt id and response time, so the retry gives
            // the same grade. The phase stays at exercise, which the retry requires.
            pendingConfirmed_ = ConfirmedGrade{.context = context,
                                               .exercise = exercise,
                                               .key = key,
                                               .attemptId = attempt.attemptId,
                                               .answer = answer,
                                               .journalled = false,
                                               .isCorrect = true,
                                               .verdict = "equivalent",
                                               .responseTimeMs = attempt.responseTimeMs};
            journalError_ = true;
            warn(std::string("grade write failed: ") + e.what());
            diagnostic(attempt, "terminal", "persist", "transport_failed", "unknown");
            notify();
            co_return;
        }
        tracker_.complete(attempt);
        phase_ = Phase::Feedback;
        diagnostic(attempt, "terminal", "complete", "succeeded");
        notify();
        co_await requestTeaching();
        co_return;
    }

    // 2. The journal first, then the judge.
    phase_ = Phase::Checking;
    cancelFeedbackWork();
    notify();
    // The answer must be in the journal before the slow judge call, because recover can only find
    // a journalled attempt if the application stops meanwhile. Without that record the judge is
    // not asked, and the learner can submit again.
    try {
        journalAttempt(exercise, attempt, answer, sessionId_);
    } catch (const std::exception& e) {
        tracker_.markUnverified(attempt);
        journalError_ = true;
        if (isCurrent(context))
            phase_ = Phase::Exercise;
        warn(std::string("journal write failed: ") + e.what());
        notify();
        co_return;
    }
    diagnostic(attempt, "phase", "persist", "succeeded");
    // While this is set endEarly and the profile-switch guard refuse to act, so the session is not
    // ended beneath a running check.
    judgePending_ = true;
    notify();
    const auto judged = co_await judge_.judge(exercise, answer, attempt, profileId_, token_);
    judgePending_ = false;
    // The call may have been cancelled, or the session replaced, while this coroutine was
    // suspended. The verdict is then dropped and the new session's fields are not touched, apart
    // from the pending flag cleared above.
    if (!judged || !isCurrent(context)) {
        tracker_.markUnverified(attempt);
        diagnostic(attempt, "terminal", "complete", "cancelled");
        notify();
        co_return;
    }

    if (!judged->verdict || *judged->verdict == "indeterminate") {
        tracker_.markUnverified(attempt);
        const CheckFailureCode code = judged->code();
        const std::string codeName = checkFailureCodeName(code);
        try {
            recordFailure(d_.store, attempt.attemptId, codeName, token_);
        } catch (const std::exception&) {
            // The attempt stays pending either way; the count is only informative.
        }
        diagnostic(attempt, "terminal", "complete",
                   code == CheckFailureCode::Input     ? "input_rejected"
                   : code == CheckFailureCode::Schema  ? "schema_failed"
                   : code == CheckFailureCode::Timeout ? "timed_out"
                                                       : "transport_failed",
                   codeName);
        // An answer without a clear verdict is not counted as wrong. The exercise is recorded as
        // skipped and unverified, no grade is queued, and checkFailed_ holds the learner here
        // until handleNext moves on.
        if (phase_ != Phase::Finalizing && phase_ != Phase::Summary) {
            phase_ = Phase::Exercise;
            tracker_.skip(key);
            recordOutcome(key, exercise, Answered::Skipped, true);
            if (judged->failure == ai::CallFailure::CreditsEmpty)
                creditNotice_ = ai::CreditState::Zero;
            else if (judged->failure == ai::CallFailure::CreditsUnavailable)
                creditNotice_ = ai::CreditState::Unavailable;
            checkFailed_ = true;
            // Treated as offline after a network failure of the call itself, or when the online
            // callback, if there is one, reports no connection.
            checkFailedOffline_ = judged->failure == ai::CallFailure::Network || (d_.online && !d_.online());
        }
        notify();
        co_return;
    }

    const bool isCorrect = *judged->verdict == "equivalent";
    judgeAdvice_ = judged->advice;
    // Prepared before the commit, so a mistake found by the judge is stored together with the
    // grade and can be listed again by recover if saving it is interrupted.
    std::optional<CapturePayload> capture;
    if (judged->candidate)
        capture = capturePayload(*judged->candidate);
    gradeWriteSaving_ = true;
    notify();
    try {
        recordGrade(context, exercise, attempt, isCorrect, answer, true, capture);
        gradeWriteSaving_ = false;
    } catch (const std::exception& e) {
        gradeWriteSaving_ = false;
        tracker_.markUnverified(attempt);
        journalError_ = true;
        // Keeps the paid verdict with its errors, advice and candidate, so the retry needs no
        // second judge call. Here journalled is true, and the retry therefore commits the existing
        // attempt instead of adding a review.
        pendingConfirmed_ = ConfirmedGrade{.context = context,
                                           .exercise = exercise,
                                           .key = key,
                                           .attemptId = attempt.attemptId,
                                           .answer = answer,
                                           .journalled = true,
                                           .isCorrect = isCorrect,
                                           .verdict = *judged->verdict,
                                           .errors = judged->errors,
                                           .advice = judged->advice,
                                           .candidate = judged->candidate,
                                           .responseTimeMs = attempt.responseTimeMs};
        // Back from checking to exercise, the only phase in which retryConfirmedGradeWrite works.
        phase_ = Phase::Exercise;
        warn(std::string("grade commit failed: ") + e.what());
        notify();
        co_return;
    }
    tracker_.complete(attempt);
    // Saved only after the grade is committed; a failed commit leaves the candidate in
    // pendingConfirmed_ for the retry.
    if (judged->candidate) {
        candidates_.add(attempt.attemptId, *judged->candidate, *profileId_);
        candidates_.save(attempt.attemptId);
    }
    setExplanationFromVerdict(*judged->verdict, judged->errors);
    judgeAdvice_ = judged->advice;
    if (phase_ != Phase::Finalizing && phase_ != Phase::Summary)
        phase_ = Phase::Feedback;
    diagnostic(attempt, "terminal", "complete", "succeeded");
    notify();
    co_await requestTeaching();
}

// Writes one grade and queues its settlement. Returns false without writing when the origin is
// outdated, and lets store errors through to the caller. The progress row itself is not changed
// here: that happens in settlePending, so suspending the material can still withdraw a grade that
// has no journal entry.
bool PracticeSession::recordGrade(const SessionOrigin& context, const Exercise& exercise,
                                  const Attempt& attempt, bool isCorrect, const std::string& answer,
                                  bool journalled, const std::optional<CapturePayload>& capture) {
    if (!isCurrent(context))
        return false;
    // A card gives 4 or 0 whatever the time taken. Other exercises depend on it: a right answer
    // after 6000 ms gives 4, a wrong one gives 0.
    const int grade = exercise.type == "word_card" ? gradeFromCardChoice(isCorrect)
                                                   : gradeFromAnswer(isCorrect, attempt.responseTimeMs);
    // A journalled attempt already holds the exercise and the answer, so it only needs its verdict
    // and grade. Otherwise a complete review row is written.
    if (journalled)
        commitAttempt(d_.store, attempt.attemptId, isCorrect, grade, capture, context.token);
    else
        recordReview(d_.store, *context.profileId, exercise, answer, isCorrect, attempt.responseTimeMs,
                     context.token);
    if (isCurrent(context)) {
        // The attempt id doubles as the id of the progress event, which makes settling the same
        // grade twice harmless.
        settlements_.push_back({journalled, attempt.attemptId, exercise.progressId, grade});
        lastResult_ = LastResult{isCorrect, exercise.correctAnswer, grade, exercise.progressId};
        recordOutcome(attempt.key, exercise, isCorrect ? Answered::Correct : Answered::Wrong, false, answer);
    }
    return true;
}

void PracticeSession::recordOutcome(const std::string& key, const Exercise& exercise, Answered outcome,
                                    bool unverified, const std::string& answer) {
    Outcome o{.type = exercise.type,
              .outcome = outcome,
              .sourceType = exercise.sourceType,
              .sourceCategory = exercise.sourceCategory,
              .wasUnverified = unverified,
              .prompt = exercise.prompt,
              .answer = answer,
              .correctAnswer = exercise.correctAnswer};
    // Each key keeps its latest outcome, but a skip does not erase the mark of an unverified one.
    // If a check fails and the exercise is then suspended, the second skip arrives as verified and
    // the mark is carried over.
    if (const auto it = outcomes_.find(key);
        it != outcomes_.end() && outcome == Answered::Skipped && it->second.wasUnverified)
        o.wasUnverified = true;
    outcomes_[key] = o;
}

QCoro::Task<void> PracticeSession::handleDontKnow() {
    const Exercise* e = current();
    // Offered only for fill_gap and fix. The exercise counts as wrong with an empty answer and
    // grade 0, and neither the journal nor the judge is involved.
    if (phase_ != Phase::Exercise || !e || (e->type != "fill_gap" && e->type != "fix") || gradeWriteSaving_ ||
        pendingConfirmed_ || checkFailed_)
        co_return;
    const Exercise exercise = *e;
    const auto begun = tracker_.begin(exerciseKey(index_, exercise),
                                      std::max<std::int64_t>(0, monotonicMs() - startedAtMs_));
    if (!begun)
        co_return;
    tracker_.complete(*begun);
    userAnswer_.clear();
    lastUserAnswer_.clear();
    lastExercise_ = exercise;
    cancelFeedbackWork();
    try {
        recordGrade(sessionOrigin(), exercise, *begun, false, "", false, std::nullopt);
    } catch (const std::exception& err) {
        // Feedback follows even if the write failed; no confirmed grade is kept for a retry in
        // this case.
        journalError_ = true;
        warn(std::string("grade write failed: ") + err.what());
    }
    phase_ = Phase::Feedback;
    notify();
    co_await requestTeaching();
}

QCoro::Task<void> PracticeSession::handleSuspend() {
    const Exercise* e = current();
    if (phase_ != Phase::Exercise || !e || e->type == "word_card" || gradeWriteSaving_ || pendingConfirmed_)
        co_return;
    // A copy, since handleNext below changes the position while the key and progress id still
    // refer to this exercise.
    const Exercise exercise = *e;
    const std::string key = exerciseKey(index_, exercise);
    tracker_.skip(key);
    recordOutcome(key, exercise, Answered::Skipped);
    try {
        suspendProgress(d_.store, exercise.progressId, token_);
        // Grades still waiting for the suspended row are withdrawn, so finishing does not
        // reschedule it. Journalled ones stay, because their attempts are already graded in the
        // store and have to be settled there.
        std::erase_if(settlements_,
                      [&](const Settlement& s) { return !s.journal && s.progressId == exercise.progressId; });
    } catch (const std::exception& err) {
        // A failed suspension is only logged. The exercise is left behind either way and may
        // return in a later queue.
        warn(std::string("suspend failed: ") + err.what());
    }
    co_await handleNext();
}

void PracticeSession::advance() {
    ++index_;
    phase_ = Phase::Exercise;
    prepareExercise();
}

QCoro::Task<void> PracticeSession::handleNext() {
    if (phase_ == Phase::Finalizing || phase_ == Phase::Summary || !phase_)
        co_return;
    const Exercise* e = current();
    // A card whose choice was made but not saved holds the session here until gradeCard succeeds,
    // so the choice is not lost by moving on.
    if (e && e->type == "word_card" && phase_ == Phase::Exercise && !cardGradeCommitted_ && cardChoice_)
        co_return;
    cancelFeedbackWork();
    // The last position finishes the session: with 20 exercises that is index 19. finalize is
    // entered before index_ moves, so current still gives the last exercise.
    if (index_ + 1 >= queue_.size()) {
        // On failure it stays finalizing; "End session" can try again.
        co_await finalize("finishing failed: ");
        co_return;
    }
    advance();
    notify();
}

// ---- finishing ----------------------------------------------------------------------------------

void PracticeSession::settlePending() {
    // An entry is removed only after its write succeeded. If the third of five throws, the first
    // two are gone and the next attempt to finish starts again with the third.
    while (!settlements_.empty()) {
        // Checked before each entry, because a new owner must not receive grades of the old one.
        // The remaining entries stay queued, and finish then resets the outdated session.
        if (!(d_.store.currentWriteToken() == token_))
            return;
        const Settlement& s = settlements_.front();
        if (s.journal)
            settleAttempt(d_.store, s.id, token_);
        else
            recordProgressEvent(d_.store, s.id, s.progressId, s.grade, token_);
        settlements_.pop_front();
    }
}

// Turns an exception from finish into false and leaves the phase at finalizing; endEarly, which
// needs the earlier phase back, restores it itself. True means only that nothing was thrown, as
// finish may also have reset the session or begun another one.
QCoro::Task<bool> PracticeSession::finalize(const char* failure) {
    phase_ = Phase::Finalizing;
    notify();
    try {
        co_await finish();
    } catch (const std::exception& e) {
        warn(failure + std::string(e.what()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> PracticeSession::finish() {
    // Grade writes are synchronous statements: none can be running while this step runs.
    const SessionOrigin context = sessionOrigin();
    const int generation = generation_;
    if (!isCurrent(context)) {
        if (generation == generation_ && phase_ == Phase::Finalizing)
            reset();
        co_return;
    }
    settlePending();
    // settlePending returns quietly when the token changes midway, so the origin is checked again
    // before a summary is shown.
    if (!isCurrent(context)) {
        if (generation == generation_ && phase_ == Phase::Finalizing)
            reset();
        co_return;
    }
    if (pendingLaunch_) {
        // Copied first, because reset clears pendingLaunch_.
        const Launch launch = *pendingLaunch_;
        reset();
        co_await init(launch);
        co_return;
    }
    phase_ = Phase::Summary;
    notify();
}

// Ends the session before its queue is used up. Returns true only when the summary was reached,
// which the profile-switch guard needs before it switches. Refuses while a check, a write or a
// confirmed grade is outstanding.
QCoro::Task<bool> PracticeSession::endEarly() {
    if (phase_ == Phase::Finalizing || phase_ == Phase::Summary || !phase_ || judgePending_ ||
        gradeWriteSaving_ || pendingConfirmed_)
        co_return false;
    const Exercise* e = current();
    if (e && e->type == "word_card" && cardChoice_ && !cardGradeCommitted_)
        co_return false; // the choice did not commit; "Retry saving choice" first
    const auto previous = phase_;
    // The shown exercise and its index are copied before finishing, which may clear the queue.
    const std::optional<Exercise> shown = e ? std::optional(*e) : std::nullopt;
    const std::size_t shownIndex = index_;
    cancelFeedbackWork();
    if (!co_await finalize("finishing failed: ")) {
        // Settling failed, so the learner gets the previous phase back and can continue or try
        // again. The grades not yet settled are still queued.
        phase_ = previous;
        notify();
        co_return false;
    }
    // No exception, but no summary either: the session was outdated and reset, or a stored launch
    // took its place.
    if (phase_ != Phase::Summary)
        co_return false;
    if (shown) {
        const std::string key = exerciseKey(shownIndex, *shown);
        // The tracker decides whether the exercise still counts as skipped; if it declines, the
        // outcome recorded for it stays.
        if (tracker_.skip(key))
            recordOutcome(key, *shown, Answered::Skipped);
    }
    notify();
    co_return true;
}

QCoro::Task<void> PracticeSession::handlePracticeAgain() {
    reset();
    co_await init(std::nullopt);
}

QCoro::Task<void> PracticeSession::handleGenerateMore() {
    // Runs only when all existing material is done. The phase goes to loading, so leaving the page
    // resets the session; the raised generation then lets the checks below discard the result.
    if (phase_ != Phase::EmptyAllDone)
        co_return;
    phase_ = Phase::Loading;
    error_.reset();
    notify();
    const int generation = generation_;
    try {
        const auto access = co_await resolveAccess(true);
        if (generation != generation_)
            co_return;
        if (!access) {
            notify();
            co_return;
        }
        const bool allowed = co_await generationAllowed(*access);
        if (!allowed) {
            // Back to the phase it came from, so the action can be tried again, with the credit
            // notice set by generationAllowed.
            phase_ = Phase::EmptyAllDone;
            notify();
            co_return;
        }
        const auto profileId = d_.activeProfileId();
        const auto profile = d_.llmProfile();
        if (!profileId || !profile) {
            error_ = resolveText({"ask.noProfile"});
            notify();
            co_return;
        }
        GenerationRequest request{*profileId,
                                  access->model,
                                  configuredModel(access->model.modelId),
                                  *profile,
                                  GenerationScope::Regenerate,
                                  {},
                                  nullptr};
        const GenerationOutcome generated = co_await generateForSources(
            GenerationDeps{d_.store, d_.model.runner, d_.model.journal, d_.log}, std::move(request));
        if (generation != generation_)
            co_return;
        if (generated.llmError) {
            applyGenerationError(*generated.llmError, access->transport(), "regenerate material failed");
            notify();
            co_return;
        }
        // The new material is picked up by an ordinary session without sources. init raises the
        // generation once more, so nothing may follow here that depends on the copy above.
        reset();
        co_await init(std::nullopt);
    } catch (const std::exception& e) {
        if (generation != generation_)
            co_return;
        ai::logLine(d_.log, ai::LogLevel::Error, "practice",
                    std::string("regenerate material failed: ") + e.what());
        generationFailureKind_ = dynamic_cast<const AbortError*>(&e) ? "network" : "unknown";
        error_ = resolveText({"practice.generationError." + *generationFailureKind_});
        notify();
    }
}

// Writes a grade whose verdict is already known, without judging again. On failure
// pendingConfirmed_ remains and this can be repeated; on success the session goes to feedback as
// answerFlow would have done.
QCoro::Task<void> PracticeSession::retryConfirmedGradeWrite() {
    if (phase_ != Phase::Exercise || !pendingConfirmed_ || !isCurrent(pendingConfirmed_->context))
        co_return;
    // A copy, because pendingConfirmed_ is reset before the candidate and the advice are used.
    const ConfirmedGrade waiting = *pendingConfirmed_;
    // Continues under the original attempt id, so a journalled grade is committed to its own
    // journal entry and not to a new one.
    const auto begun = tracker_.begin(waiting.key, waiting.responseTimeMs, waiting.attemptId);
    if (!begun)
        co_return;
    std::optional<CapturePayload> capture;
    if (waiting.candidate)
        capture = capturePayload(*waiting.candidate);
    gradeWriteSaving_ = true;
    notify();
    try {
        recordGrade(waiting.context, waiting.exercise, *begun, waiting.isCorrect, waiting.answer,
                    waiting.journalled, capture);
        gradeWriteSaving_ = false;
    } catch (const std::exception& e) {
        gradeWriteSaving_ = false;
        tracker_.markUnverified(*begun);
        journalError_ = true;
        warn(std::string("grade write failed again: ") + e.what());
        notify();
        co_return;
    }
    tracker_.complete(*begun);
    pendingConfirmed_.reset();
    journalError_ = false;
    if (waiting.candidate) {
        candidates_.add(waiting.attemptId, *waiting.candidate, *profileId_);
        candidates_.save(waiting.attemptId);
    }
    judgeAdvice_ = waiting.advice;
    explanationTag_ = feedbackTag();
    // Only a wrong verdict has something to explain. For a right one the explanation stays idle,
    // as cancelFeedbackWork left it.
    if (waiting.verdict == "wrong")
        setExplanationFromVerdict(waiting.verdict, waiting.errors);
    phase_ = Phase::Feedback;
    notify();
    co_await requestTeaching();
}

// ---- word cards ---------------------------------------------------------------------------------

void PracticeSession::revealCardAnswer() {
    const Exercise* e = current();
    if (phase_ != Phase::Exercise || !e || e->type != "word_card")
        return;
    // gradeCard does nothing until this is set, so a card cannot be assessed before its answer was
    // seen.
    cardRevealed_ = true;
    notify();
}

// Journals and grades the learner's own assessment of a card, with no judge and no feedback phase.
// A committed choice leads straight to the next exercise; a failed one stays on the card and can
// be sent again.
QCoro::Task<void> PracticeSession::gradeCard(bool remembered) {
    const Exercise* e = current();
    // After a failed save only the same choice is accepted, because the journal may already hold
    // it.
    if (phase_ != Phase::Exercise || !e || e->type != "word_card" || !cardRevealed_ || cardGradeCommitted_ ||
        cardSaving_ || (cardChoice_ && *cardChoice_ != remembered))
        co_return;
    const Exercise exercise = *e;
    cardChoice_ = remembered;
    // A resumed card keeps the time from its first showing, since the clock restarted by
    // prepareExercise would measure only the recovery.
    const std::int64_t responseTime = resumedCard_ ? resumedCard_->record.responseTimeMs
                                                   : std::max<std::int64_t>(0, monotonicMs() - startedAtMs_);
    const std::string key = resumedCard_ ? resumedCard_->record.exerciseKey : exerciseKey(index_, exercise);
    // A resumed attempt keeps its id and counts one more try: one with 2 earlier retries begins as
    // 3.
    const auto begun = resumedCard_ ? tracker_.begin(key, responseTime, resumedCard_->record.attemptId,
                                                     resumedCard_->retryCount + 1)
                                    : tracker_.begin(key, responseTime);
    if (!begun)
        co_return;
    const Attempt attempt = *begun;
    const std::string answer = remembered ? kCardRemembered : kCardForgotten;
    userAnswer_ = answer;
    journalError_ = false;
    cardSaving_ = true;
    diagnostic(attempt, "start", "prepare", "started");
    notify();
    const SessionOrigin context = sessionOrigin();
    try {
        // Journalled under the session it was first shown in. If the commit below does not happen,
        // recover finds the marker and completes the choice.
        journalAttempt(exercise, attempt, answer, resumedCard_ ? resumedCard_->record.sessionId : sessionId_);
        diagnostic(attempt, "phase", "prepare", "succeeded");
        if (recordGrade(context, exercise, attempt, remembered, answer, true, std::nullopt)) {
            tracker_.complete(attempt);
            diagnostic(attempt, "phase", "persist", "succeeded");
            cardGradeCommitted_ = true;
            journalError_ = false;
            // Cleared after the commit, so a retry after a failure still refers to the stored
            // attempt.
            resumedCard_.reset();
            diagnostic(attempt, "terminal", "complete", "succeeded");
        } else {
            tracker_.markUnverified(attempt);
        }
    } catch (const std::exception& err) {
        tracker_.markUnverified(attempt);
        if (isCurrent(context)) {
            journalError_ = true;
            diagnostic(attempt, "terminal", "persist", "transport_failed", "unknown");
        }
        warn(std::string("card grade failed: ") + err.what());
    }
    cardSaving_ = false;
    notify();
    // Waits for the commit, and for the phase, which a notification may have changed. A resumed
    // card is alone in its queue, so this finishes its session.
    if (cardGradeCommitted_ && phase_ == Phase::Exercise)
        co_await handleNext();
}

void PracticeSession::retryMistakeCandidate(const std::string& key) {
    candidates_.retry(key);
}

QCoro::Task<void> PracticeSession::openCreditCheckout() {
    // Does nothing when no credit service is configured.
    if (d_.model.credits)
        co_await d_.model.credits->openCheckout();
}

} // namespace lumetra::practice
