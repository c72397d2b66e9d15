#include "core/practice/session.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/ai/paid_call.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/word_cards.hpp"
#include "core/store/corrections_repository.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace lumetra::practice {

using nlohmann::json;

namespace {

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string failureCodeOf(const std::string& reason) {
    if (reason == "credentials" || reason == "credits_unavailable" || reason == "credits_empty")
        return "input";
    if (reason == "network" || reason == "service")
        return "transport";
    if (reason == "invalid_response")
        return "schema";
    return "unknown";
}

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

Launch launchFromJson(const json& value) {
    Launch launch;
    if (!value.is_object() || !value.contains("limit") || !value["limit"].is_number_integer() ||
        value["limit"].get<std::int64_t>() <= 0 || value["limit"].get<std::int64_t>() > 1000000)
        throw std::invalid_argument(kLaunchLimitError);
    launch.limit = value["limit"].get<int>();
    if (value.contains("sources") && value["sources"].is_array()) {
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
      loader_(GenerationDeps{d_.store, d_.runner, d_.journal, d_.log}) {}

// ---- context and helpers ----------------------------------------------------------------------

PracticeSession::ReportContext PracticeSession::reportContext() const {
    return ReportContext{generation_, profileId_, token_};
}

bool PracticeSession::isCurrent(const ReportContext& c) const {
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
    return ai::PaidCall(d_.providers, d_.credits, d_.journal, d_.log, "practice");
}

std::string PracticeSession::configuredModel(const std::string& fallback) const {
    return d_.modelId ? d_.modelId() : fallback;
}

std::string PracticeSession::resolveText(const ai::TextRef& ref) const {
    return d_.text ? d_.text(ref) : ref.key;
}

const Exercise* PracticeSession::current() const {
    if (index_ >= queue_.size())
        return nullptr;
    return &queue_[index_];
}

bool PracticeSession::hasActiveSession() const {
    return phase_ == Phase::Exercise || phase_ == Phase::Checking || phase_ == Phase::Feedback;
}

void PracticeSession::diagnostic(const Attempt& attempt, const std::string& kind, const std::string& phase,
                                 const std::string& status,
                                 const std::optional<std::string>& errorCategory) const {
    const std::int64_t now = monotonicMs();
    if (kind == "start")
        checkStartedMs_[attempt.attemptId] = now;
    const auto started = checkStartedMs_.find(attempt.attemptId);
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
    if (phase_ == Phase::Finalizing) {
        if (launch)
            pendingLaunch_ = launch;
        co_return;
    }
    if (launch && hasActiveSession()) {
        pendingLaunch_ = launch;
        cancelFeedbackWork();
        co_await finalize("finishing before a new launch failed: ");
        co_return;
    }
    if (launch || launchHadSources_)
        reset();
    if (!hasActiveSession())
        co_await init(launch);
    else if (phase_ == Phase::Feedback)
        co_await requestTeaching(); // the feedback is shown again
}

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

QCoro::Task<void> PracticeSession::retryInit() {
    error_.reset();
    co_await init(lastLaunch_);
}

void PracticeSession::reset() {
    ++generation_;
    if (preparation_)
        preparation_->abort();
    cancelFeedbackWork();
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
    creditNotice_.reset();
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
    notify();
}

// The outcomes of this session's answers and the mistakes captured from them are dropped; a save of one still
// running no longer reports back.
void PracticeSession::forgetSessionResults() {
    outcomes_.clear();
    candidates_.clear();
    candidateByAttempt_.clear();
    attemptsByKey_.clear();
    saveStates_.clear();
    ++saveEpoch_;
}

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
    creditNotice_.reset();
    notify();
    const int generation = generation_;
    try {
        co_await initRun(launch);
    } catch (const std::exception& e) {
        if (generation != generation_)
            co_return;
        ai::logLine(d_.log, ai::LogLevel::Error, "practice",
                    std::string("practice init failed: ") + e.what());
        const bool aborted =
            dynamic_cast<const AbortError*>(&e) || dynamic_cast<const PracticeCancelled*>(&e);
        generationFailureKind_ = aborted ? "network" : "unknown";
        error_ = resolveText({"practice.generationError." + *generationFailureKind_});
        notify();
    }
}

QCoro::Task<void> PracticeSession::initRun(std::optional<Launch> launch) {
    const int generation = generation_;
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
        const auto access = co_await d_.providers.resolveModel(model);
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

QCoro::Task<bool> PracticeSession::recover(std::int64_t profileId, const store::LlmProfile& profile,
                                           int generation) {
    for (const auto& graded : listGradedAttempts(d_.store, profileId, token_)) {
        // One attempt that can no longer settle (its material is gone) must not block every later session.
        try {
            settleAttempt(d_.store, graded.attemptId, token_);
        } catch (const store::LocalWriteRejectedError&) {
            if (!(d_.store.currentWriteToken() == token_))
                throw;
            warn("a graded attempt could not be settled");
        }
    }
    const auto pending = listPendingAttempts(d_.store, profileId, token_);
    for (const auto& capture : listUnacknowledgedCaptures(d_.store, profileId, token_)) {
        const json result = json::parse(capture.captureResultJson, nullptr, false);
        if (result.is_discarded())
            continue;
        if (auto candidate = candidateFromCapture(capture.captureOriginal, result, profile.langCode)) {
            addCandidate(capture.attemptId, *candidate, profileId);
            saveCandidate(capture.attemptId);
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
        journalled_ = {p.record.attemptId};
        resumedCard_ = p;
        phase_ = Phase::Exercise;
        prepareExercise();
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
    const bool unchanged =
        p.currentPattern == p.record.materialPattern && p.currentSentences == p.record.materialSentences &&
        p.currentSourceSnapshot == p.sourceSnapshot && p.currentProgressId == p.record.exercise.progressId;
    if (!unchanged || !snapshot.is_object() || snapshot.value("type", "") != p.record.exercise.type ||
        !snapshot.value("prompt", json()).is_string() || !snapshot.value("correctAnswer", json()).is_string())
        return std::nullopt;
    Exercise e = p.record.exercise;
    e.prompt = snapshot["prompt"].get<std::string>();
    e.correctAnswer = snapshot["correctAnswer"].get<std::string>();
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

QCoro::Task<std::optional<ai::ProviderResolution>> PracticeSession::resolveAccess(bool setError) {
    const std::string model = configuredModel("");
    ai::ProviderResolution access = co_await paidCall().resolve(model);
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
    if (access.transport() != ai::Transport::Proxy || !d_.credits)
        co_return true;
    const std::optional<ai::CallFailure> refused = co_await paidCall().gate(access.transport());
    if (access.accountId != token_.accountId.value_or("") ||
        (refused && refused != ai::CallFailure::CreditsEmpty)) {
        creditNotice_ = "unavailable";
        co_return false;
    }
    if (refused) {
        creditNotice_ = "zero";
        co_return false;
    }
    creditNotice_.reset();
    co_return true;
}

QCoro::Task<QueueResult> PracticeSession::loadWithSources(std::int64_t profileId,
                                                          const store::LlmProfile& profile,
                                                          const Launch& launch, int generation) {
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
    const auto access = co_await resolveAccess(result.exercises.empty());
    if (generation != generation_ || !access)
        co_return result;
    const bool allowed = co_await generationAllowed(*access);
    if (!allowed) {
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
        GenerationDeps{d_.store, d_.runner, d_.journal, d_.log}, std::move(request));
    if (generation != generation_)
        co_return result;
    if (generated.llmError && result.exercises.empty()) {
        QueueResult failed;
        failed.kind = QueueResult::Kind::LlmError;
        failed.error = generated.llmError;
        co_return failed;
    }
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
    if (!result.exercises.empty())
        co_return result;
    const auto access = co_await resolveAccess(false);
    if (generation != generation_ || !access)
        co_return result;
    const bool allowed = co_await generationAllowed(*access);
    if (generation != generation_)
        co_return result;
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
    startedAtMs_ = monotonicMs();
    selectedWords_.clear();
    availableWords_.clear();
    if (const Exercise* e = current(); e && e->type == "word_order") {
        std::string rest = e->prompt;
        for (std::size_t at; (at = rest.find(" / ")) != std::string::npos; rest = rest.substr(at + 3))
            availableWords_.push_back(rest.substr(0, at));
        availableWords_.push_back(rest);
    }
}

void PracticeSession::cancelFeedbackWork() {
    if (judgeAbort_)
        judgeAbort_->abort(AbortReason::User);
    ++checkSequence_;
    explanationState_ = "idle";
    explanationErrors_ = json::array();
    judgeAdvice_ = json::array();
    resetTeaching();
}

void PracticeSession::setExplanationFromVerdict(const std::string& verdict, const json& errors) {
    explanationTag_ = feedbackTag();
    if (verdict == "equivalent") {
        explanationState_ = "idle";
        explanationErrors_ = json::array();
    } else if (verdict == "wrong" && !errors.empty()) {
        explanationState_ = "ready";
        explanationErrors_ = errors;
    } else {
        explanationState_ = "error";
        explanationErrors_ = json::array();
    }
}

// ---- answering ----------------------------------------------------------------------------------

void PracticeSession::setAnswer(std::string answer) {
    userAnswer_ = std::move(answer);
}

void PracticeSession::toggleWord(const std::string& word, int index) {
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

bool PracticeSession::isWordSelected(const std::string& word, int index) const {
    const std::string entry = std::to_string(index) + ":" + word;
    return std::find(selectedWords_.begin(), selectedWords_.end(), entry) != selectedWords_.end();
}

QCoro::Task<void> PracticeSession::handleSubmit() {
    const Exercise* e = current();
    if (phase_ != Phase::Exercise || !e || e->type == "word_card" || pendingConfirmed_ || checkFailed_)
        co_return;
    if (trim(userAnswer_).empty() && e->type != "word_order")
        co_return;
    co_await answerFlow(std::max<std::int64_t>(0, monotonicMs() - startedAtMs_));
}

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
    journalled_.insert(attempt.attemptId);
    return true;
}

QCoro::Task<void> PracticeSession::answerFlow(std::int64_t responseTimeMs) {
    const Exercise exercise = *current();
    const std::string key = exerciseKey(index_, exercise);
    const auto begun = tracker_.begin(key, responseTimeMs);
    if (!begun)
        co_return;
    const Attempt attempt = *begun;
    if (attempt.retryOrdinal == 1)
        diagnostic(attempt, "start", "prepare", "started");
    const ReportContext context = reportContext();
    const auto profile = d_.llmProfile();
    const std::string explanationLang = profile ? profile->explanationLang : "";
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
            if (!recorded) {
                tracker_.markUnverified(attempt);
                co_return;
            }
        } catch (const std::exception& e) {
            gradeWriteSaving_ = false;
            tracker_.markUnverified(attempt);
            pendingConfirmed_ = ConfirmedGrade{context,
                                               exercise,
                                               key,
                                               attempt.attemptId,
                                               answer,
                                               false,
                                               true,
                                               "equivalent",
                                               json::array(),
                                               json::array(),
                                               explanationLang,
                                               std::nullopt,
                                               attempt.responseTimeMs};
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
    judgePending_ = true;
    notify();
    const auto judged = co_await judgeAnswer(exercise, answer, attempt);
    judgePending_ = false;
    if (!judged || !isCurrent(context)) {
        tracker_.markUnverified(attempt);
        diagnostic(attempt, "terminal", "complete", "cancelled");
        notify();
        co_return;
    }

    if (!judged->verdict || *judged->verdict == "indeterminate") {
        tracker_.markUnverified(attempt);
        const std::string reason = judged->reason.value_or("indeterminate");
        const std::string code = judged->failureCode.value_or(failureCodeOf(reason));
        try {
            recordFailure(d_.store, attempt.attemptId, code, token_);
        } catch (const std::exception&) {
            // The attempt stays pending either way; the count is only informative.
        }
        diagnostic(attempt, "terminal", "complete",
                   code == "input"     ? "input_rejected"
                   : code == "schema"  ? "schema_failed"
                   : code == "timeout" ? "timed_out"
                                       : "transport_failed",
                   code);
        if (phase_ != Phase::Finalizing && phase_ != Phase::Summary) {
            phase_ = Phase::Exercise;
            tracker_.skip(key);
            recordOutcome(key, exercise, "skipped", true);
            if (reason == "credits_empty")
                creditNotice_ = "zero";
            else if (reason == "credits_unavailable")
                creditNotice_ = "unavailable";
            checkFailed_ = true;
            checkFailedOffline_ = reason == "network" || (d_.online && !d_.online());
        }
        notify();
        co_return;
    }

    const bool isCorrect = *judged->verdict == "equivalent";
    judgeAdvice_ = judged->advice;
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
        pendingConfirmed_ = ConfirmedGrade{context,
                                           exercise,
                                           key,
                                           attempt.attemptId,
                                           answer,
                                           true,
                                           isCorrect,
                                           *judged->verdict,
                                           judged->errors,
                                           judged->advice,
                                           explanationLang,
                                           judged->candidate,
                                           attempt.responseTimeMs};
        phase_ = Phase::Exercise;
        warn(std::string("grade commit failed: ") + e.what());
        notify();
        co_return;
    }
    tracker_.complete(attempt);
    if (judged->candidate) {
        addCandidate(attempt.attemptId, *judged->candidate, *profileId_);
        saveCandidate(attempt.attemptId);
    }
    setExplanationFromVerdict(*judged->verdict, judged->errors);
    judgeAdvice_ = judged->advice;
    if (phase_ != Phase::Finalizing && phase_ != Phase::Summary)
        phase_ = Phase::Feedback;
    diagnostic(attempt, "terminal", "complete", "succeeded");
    notify();
    co_await requestTeaching();
}

QCoro::Task<std::optional<PracticeSession::JudgeResult>>
PracticeSession::judgeAnswer(Exercise exercise, std::string answer, Attempt attempt) {
    const auto profile = d_.llmProfile();
    if (!profile)
        co_return JudgeResult{std::nullopt, json::array(), json::array(),
                              "service",    "transport",   std::nullopt};
    auto controller = std::make_shared<AbortController>();
    judgeAbort_ = controller;
    const int sequence = ++checkSequence_;
    const auto profileId = profileId_;
    const auto accountId = d_.store.currentWriteToken().accountId;
    const auto stillCurrent = [=, this] {
        const auto now = d_.llmProfile();
        return sequence == checkSequence_ && d_.activeProfileId() == profileId &&
               d_.store.currentWriteToken().accountId == accountId && now &&
               now->explanationLang == profile->explanationLang;
    };
    const auto unverified = [](std::string reason, std::optional<std::string> code = std::nullopt) {
        JudgeResult r;
        r.failureCode = code ? *code : failureCodeOf(reason);
        r.reason = std::move(reason);
        return r;
    };
    controller->abortAfter(d_.providers.timeoutMs(options_.judgeTimeoutMs));
    const ai::DiagnosticContext diagnosticContext{attempt.attemptId, kAnswerCheckPath};
    try {
        ai::PaidCall paid = paidCall();
        const std::string model = configuredModel("");
        const ai::ProviderResolution access = co_await paid.resolve(model);
        if (!stillCurrent())
            co_return std::nullopt;
        if (access.status != ai::ProviderResolution::Status::Ok)
            co_return unverified("credentials");
        if (access.transport() == ai::Transport::Proxy && d_.credits) {
            const std::optional<ai::CallFailure> refused = co_await paid.gate(access.transport());
            if (!stillCurrent())
                co_return std::nullopt;
            if (d_.activeProfileId() != profileId_ || access.accountId != accountId.value_or(""))
                co_return unverified("credentials");
            if (refused == ai::CallFailure::CreditsEmpty) {
                creditNotice_ = "zero";
                co_return unverified("credits_empty");
            }
            if (refused) {
                creditNotice_ = "unavailable";
                co_return unverified("credits_unavailable");
            }
            creditNotice_.reset();
        }
        const CheckInput input = buildCheckInput(exercise, answer);
        ai::logDiagnosticEvent(d_.log, json{{"version", 1},
                                            {"kind", "phase"},
                                            {"operationId", attempt.attemptId},
                                            {"path", kAnswerCheckPath},
                                            {"phase", "prepare"},
                                            {"status", "succeeded"}});
        const CheckResult result = co_await checkPracticeAnswer(
            d_.runner, access.model, *profile, input, controller->signal(), 0, diagnosticContext, d_.log);
        const auto* error = std::get_if<ai::CallError>(&result);
        const auto* verdict = std::get_if<CheckVerdict>(&result);
        ai::logDiagnosticEvent(d_.log, json{{"version", 1},
                                            {"kind", "phase"},
                                            {"operationId", attempt.attemptId},
                                            {"path", kAnswerCheckPath},
                                            {"phase", "model_call"},
                                            {"status", verdict ? "succeeded"
                                                       : error ? "transport_failed"
                                                               : "schema_failed"}});
        if (!stillCurrent())
            co_return std::nullopt;
        if (error)
            co_return unverified(ai::callFailureName(ai::callFailureOf(*error, access.transport())));
        if (!verdict)
            co_return unverified("invalid_response");
        creditNotice_.reset();
        if (verdict->usage.totalTokens > 0)
            paid.succeeded(ai::successRecord(configuredModel(access.model.modelId), verdict->usage,
                                             profileId_,
                                             ai::JournalWriteToken{token_.accountId, token_.accountEpoch}));
        JudgeResult judged;
        judged.verdict = verdict->verdict;
        judged.errors = verdict->errors;
        judged.advice = verdict->advice.value_or(json::array());
        if (verdict->verdict == "indeterminate") {
            judged.reason = "indeterminate";
            judged.failureCode = "unknown";
        }
        judged.candidate = candidateFromJudge(exercise, answer, *verdict, input, profile->langCode);
        co_return judged;
    } catch (const AbortError& e) {
        if (e.isTimeout() && sequence == checkSequence_)
            co_return unverified("network", std::string("timeout"));
        co_return std::nullopt;
    } catch (const std::exception& e) {
        if (!stillCurrent())
            co_return std::nullopt;
        warn(std::string("judgeAnswer failed ") + json{{"errorKind", typeid(e).name()}}.dump());
        co_return unverified("service", std::string("unknown"));
    }
}

bool PracticeSession::recordGrade(const ReportContext& context, const Exercise& exercise,
                                  const Attempt& attempt, bool isCorrect, const std::string& answer,
                                  bool journalled, const std::optional<CapturePayload>& capture) {
    if (!isCurrent(context))
        return false;
    const int grade = exercise.type == "word_card" ? gradeFromCardChoice(isCorrect)
                                                   : gradeFromAnswer(isCorrect, attempt.responseTimeMs);
    if (journalled)
        commitAttempt(d_.store, attempt.attemptId, isCorrect, grade, capture, context.token);
    else
        recordReview(d_.store, *context.profileId, exercise, answer, isCorrect, attempt.responseTimeMs,
                     context.token);
    if (isCurrent(context)) {
        settlements_.push_back({journalled, attempt.attemptId, exercise.progressId, grade});
        lastResult_ = LastResult{isCorrect, exercise.correctAnswer, grade, exercise.progressId};
        recordOutcome(attempt.key, exercise, isCorrect ? "correct" : "wrong", false, answer);
    }
    return true;
}

void PracticeSession::recordOutcome(const std::string& key, const Exercise& exercise,
                                    const std::string& outcome, bool unverified, const std::string& answer) {
    Outcome o{exercise.type,   outcome, exercise.sourceType,   exercise.sourceCategory, unverified,
              exercise.prompt, answer,  exercise.correctAnswer};
    if (const auto it = outcomes_.find(key);
        it != outcomes_.end() && outcome == "skipped" && it->second.wasUnverified)
        o.wasUnverified = true;
    outcomes_[key] = o;
}

QCoro::Task<void> PracticeSession::handleDontKnow() {
    const Exercise* e = current();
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
        recordGrade(reportContext(), exercise, *begun, false, "", false, std::nullopt);
    } catch (const std::exception& err) {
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
    const Exercise exercise = *e;
    const std::string key = exerciseKey(index_, exercise);
    tracker_.skip(key);
    recordOutcome(key, exercise, "skipped");
    try {
        suspendProgress(d_.store, exercise.progressId, token_);
        std::erase_if(settlements_,
                      [&](const Settlement& s) { return !s.journal && s.progressId == exercise.progressId; });
    } catch (const std::exception& err) {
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
    if (e && e->type == "word_card" && phase_ == Phase::Exercise && !cardGradeCommitted_ && cardChoice_)
        co_return;
    cancelFeedbackWork();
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
    while (!settlements_.empty()) {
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
    const ReportContext context = reportContext();
    const int generation = generation_;
    if (!isCurrent(context)) {
        if (generation == generation_ && phase_ == Phase::Finalizing)
            reset();
        co_return;
    }
    settlePending();
    if (!isCurrent(context)) {
        if (generation == generation_ && phase_ == Phase::Finalizing)
            reset();
        co_return;
    }
    if (pendingLaunch_) {
        const Launch launch = *pendingLaunch_;
        reset();
        co_await init(launch);
        co_return;
    }
    phase_ = Phase::Summary;
    notify();
}

QCoro::Task<bool> PracticeSession::endEarly() {
    if (phase_ == Phase::Finalizing || phase_ == Phase::Summary || !phase_ || judgePending_ ||
        gradeWriteSaving_ || pendingConfirmed_)
        co_return false;
    const Exercise* e = current();
    if (e && e->type == "word_card" && cardChoice_ && !cardGradeCommitted_)
        co_return false; // the choice did not commit; "Retry saving choice" first
    const auto previous = phase_;
    const std::optional<Exercise> shown = e ? std::optional(*e) : std::nullopt;
    const std::size_t shownIndex = index_;
    cancelFeedbackWork();
    if (!co_await finalize("finishing failed: ")) {
        phase_ = previous;
        notify();
        co_return false;
    }
    if (phase_ != Phase::Summary)
        co_return false;
    if (shown) {
        const std::string key = exerciseKey(shownIndex, *shown);
        if (tracker_.skip(key))
            recordOutcome(key, *shown, "skipped");
    }
    notify();
    co_return true;
}

QCoro::Task<void> PracticeSession::handlePracticeAgain() {
    reset();
    co_await init(std::nullopt);
}

QCoro::Task<void> PracticeSession::handleGenerateMore() {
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
            GenerationDeps{d_.store, d_.runner, d_.journal, d_.log}, std::move(request));
        if (generation != generation_)
            co_return;
        if (generated.llmError) {
            applyGenerationError(*generated.llmError, access->transport(), "regenerate material failed");
            notify();
            co_return;
        }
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

QCoro::Task<void> PracticeSession::retryConfirmedGradeWrite() {
    if (phase_ != Phase::Exercise || !pendingConfirmed_ || !isCurrent(pendingConfirmed_->context))
        co_return;
    const ConfirmedGrade waiting = *pendingConfirmed_;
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
        addCandidate(waiting.attemptId, *waiting.candidate, *profileId_);
        saveCandidate(waiting.attemptId);
    }
    judgeAdvice_ = waiting.advice;
    explanationTag_ = feedbackTag();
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
    cardRevealed_ = true;
    notify();
}

QCoro::Task<void> PracticeSession::gradeCard(bool remembered) {
    const Exercise* e = current();
    if (phase_ != Phase::Exercise || !e || e->type != "word_card" || !cardRevealed_ || cardGradeCommitted_ ||
        cardSaving_ || (cardChoice_ && *cardChoice_ != remembered))
        co_return;
    const Exercise exercise = *e;
    cardChoice_ = remembered;
    const std::int64_t responseTime = resumedCard_ ? resumedCard_->record.responseTimeMs
                                                   : std::max<std::int64_t>(0, monotonicMs() - startedAtMs_);
    const std::string key = resumedCard_ ? resumedCard_->record.exerciseKey : exerciseKey(index_, exercise);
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
    const ReportContext context = reportContext();
    try {
        journalAttempt(exercise, attempt, answer, resumedCard_ ? resumedCard_->record.sessionId : sessionId_);
        diagnostic(attempt, "phase", "prepare", "succeeded");
        if (recordGrade(context, exercise, attempt, remembered, answer, true, std::nullopt)) {
            tracker_.complete(attempt);
            diagnostic(attempt, "phase", "persist", "succeeded");
            cardGradeCommitted_ = true;
            journalError_ = false;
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
    if (cardGradeCommitted_ && phase_ == Phase::Exercise)
        co_await handleNext();
}

// ---- new mistakes -------------------------------------------------------------------------------

void PracticeSession::addCandidate(const std::string& attemptId, const MistakeCandidate& candidate,
                                   std::int64_t profileId) {
    if (candidateByAttempt_.count(attemptId))
        return;
    candidateByAttempt_[attemptId] = {candidate, profileId};
    auto it = std::find_if(candidates_.begin(), candidates_.end(),
                           [&](const MistakeCandidate& c) { return c.key == candidate.key; });
    if (it == candidates_.end())
        candidates_.push_back(candidate);
    else
        it->count += candidate.count;
    attemptsByKey_[candidate.key].push_back(attemptId);
}

void PracticeSession::saveCandidate(const std::string& attemptId) {
    SaveState& state = saveStates_[attemptId];
    if (state.state == "saved" || state.state == "saving")
        return;
    const auto found = candidateByAttempt_.find(attemptId);
    if (found == candidateByAttempt_.end())
        return;
    const auto& [candidate, profileId] = found->second;
    state.state = "saving";
    const int epoch = saveEpoch_;
    SaveState outcome;
    try {
        const CapturePayload payload = capturePayload(candidate);
        store::SaveCorrectionOptions options;
        options.sourceApp = store::kSourcePracticeJudge;
        options.sourceEventId = attemptId;
        options.writeToken = d_.store.currentWriteToken();
        const std::int64_t id = store::saveCorrection(
            d_.store, payload.learnerText, payload.result.get<text::CorrectionResult>(), profileId, options);
        if (id > 0) {
            acknowledgeCapture(d_.store, attemptId, id, *options.writeToken);
            outcome = SaveState{"saved", id};
        } else {
            outcome.state = "error";
        }
    } catch (const std::exception& e) {
        warn(std::string("saving a new mistake failed: ") + e.what());
        outcome.state = "error";
    }
    if (epoch == saveEpoch_)
        saveStates_[attemptId] = outcome;
    notify();
}

void PracticeSession::retryMistakeCandidate(const std::string& key) {
    const auto it = attemptsByKey_.find(key);
    if (it == attemptsByKey_.end())
        return;
    for (const auto& attemptId : it->second)
        if (saveStates_[attemptId].state != "saved")
            saveCandidate(attemptId);
}

std::string PracticeSession::mistakeCandidateSaveState(const std::string& key) const {
    const auto it = attemptsByKey_.find(key);
    if (it == attemptsByKey_.end() || it->second.empty())
        return "idle";
    const auto stateOf = [&](const std::string& id) {
        const auto s = saveStates_.find(id);
        return s == saveStates_.end() ? std::string("idle") : s->second.state;
    };
    bool saving = false;
    std::optional<std::string> firstUnsaved;
    for (const auto& id : it->second) {
        const std::string s = stateOf(id);
        if (s == "error")
            return "error";
        saving = saving || s == "saving";
        if (s != "saved" && !firstUnsaved)
            firstUnsaved = s;
    }
    if (saving)
        return "saving";
    return firstUnsaved ? *firstUnsaved : "saved";
}

QCoro::Task<void> PracticeSession::openCreditCheckout() {
    if (d_.credits)
        co_await d_.credits->openCheckout();
}

// ---- the snapshot -------------------------------------------------------------------------------

json PracticeSession::summary() const {
    int correct = 0, wrong = 0, unverified = 0, remembered = 0, notRemembered = 0;
    for (const auto& [key, o] : outcomes_) {
        const bool card = o.type == "word_card";
        if (o.outcome == "correct")
            ++(card ? remembered : correct);
        else if (o.outcome == "wrong")
            ++(card ? notRemembered : wrong);
        else if (o.outcome == "unverified" || (o.outcome == "skipped" && o.wasUnverified))
            ++unverified;
    }
    // Missed answers in the order they were given: the key starts with the exercise's queue index.
    std::vector<std::pair<std::size_t, const Outcome*>> missed;
    for (const auto& [key, o] : outcomes_)
        if (o.outcome == "wrong" && o.type != "word_card")
            missed.emplace_back(std::strtoul(key.c_str(), nullptr, 10), &o);
    std::sort(missed.begin(), missed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json missedJson = json::array();
    for (const auto& [index, o] : missed)
        missedJson.push_back({{"type", o->type},
                              {"prompt", o->prompt},
                              {"answer", o->answer},
                              {"correctAnswer", o->correctAnswer}});
    return {{"correct", correct},       {"wrong", wrong},           {"graded", correct + wrong},
            {"unverified", unverified}, {"remembered", remembered}, {"notRemembered", notRemembered},
            {"missed", missedJson}};
}

json PracticeSession::snapshot() const {
    const Exercise* e = current();
    json candidates = json::array();
    json failed = json::array();
    int saved = 0, total = 0;
    for (const auto& c : candidates_) {
        json entry = toJson(c);
        entry["saveState"] = mistakeCandidateSaveState(c.key);
        if (entry["saveState"] == "error")
            failed.push_back(c.key);
        candidates.push_back(std::move(entry));
    }
    for (const auto& [key, ids] : attemptsByKey_)
        for (const auto& id : ids) {
            ++total;
            const auto s = saveStates_.find(id);
            if (s != saveStates_.end() && s->second.state == "saved")
                ++saved;
        }
    const auto optText = [](const std::optional<std::string>& v) { return v ? json(*v) : json(); };
    return {
        {"phase", phase_ ? json(phaseName(*phase_)) : json()},
        {"active", hasActiveSession()},
        {"finalizing", isFinalizing()},
        {"currentIndex", index_},
        {"total", queue_.size()},
        {"current", e ? toJson(*e) : json()},
        {"userAnswer", userAnswer_},
        {"selectedWords", selectedWords_},
        {"availableWords", availableWords_},
        {"isWordOrder", e && e->type == "word_order"},
        {"interruptedAnswer", interruptedAnswer_ && phase_ == Phase::Exercise},
        {"isFillGap", e && e->type == "fill_gap"},
        {"isCard", e && e->type == "word_card"},
        {"canUseDontKnow", e && (e->type == "fill_gap" || e->type == "fix")},
        {"lastExercise", lastExercise_ ? toJson(*lastExercise_) : json()},
        {"lastUserAnswer", lastUserAnswer_},
        {"lastResult", lastResult_ ? json{{"isCorrect", lastResult_->isCorrect},
                                          {"correctAnswer", lastResult_->correctAnswer},
                                          {"grade", lastResult_->grade},
                                          {"progressId", lastResult_->progressId}}
                                   : json()},
        {"judgePending", judgePending_},
        {"checkFailed", checkFailed_},
        {"checkFailedOffline", checkFailedOffline_},
        {"journalError", journalError_},
        {"gradeWriteSaving", gradeWriteSaving_},
        {"pendingConfirmedGrade", pendingConfirmed_.has_value()},
        {"creditNotice", optText(creditNotice_)},
        {"error", optText(error_)},
        {"generationFailureKind", optText(generationFailureKind_)},
        {"authError",
         generationFailureKind_ == "auth_error" || (error_ && d_.text && ai::isAuthText(*error_, d_.text))},
        {"card",
         {{"revealed", cardRevealed_},
          {"choice", cardChoice_ ? json(*cardChoice_) : json()},
          {"gradeCommitted", cardGradeCommitted_},
          {"saving", cardSaving_}}},
        {"feedback", feedbackSnapshot()},
        {"mistakeCandidates", candidates},
        {"failedMistakeCandidates", failed},
        {"savedMistakeCandidateCount", saved},
        {"unsavedMistakeCandidateCount", total - saved},
        {"summary", phase_ == Phase::Summary ? summary() : json()},
    };
}

// ---- the profile switch guard ---------------------------------------------------------------------

bool ProfileSwitchGuard::disabled() const {
    return finishing_ || session_.isFinalizing() || session_.judgePending() || session_.cardSaving() ||
           session_.gradeWriteSaving() || session_.confirmedGradeWaiting();
}

void ProfileSwitchGuard::request(std::int64_t profileId) {
    const auto& d = session_.deps();
    if (d.activeProfileId() == profileId || session_.judgePending() || disabled())
        return;
    if (session_.hasActiveSession()) {
        pendingProfileId_ = profileId;
        failed_ = false;
    } else {
        d.switchProfile(profileId);
    }
    if (d.changed)
        d.changed();
}

void ProfileSwitchGuard::cancel() {
    if (finishing_)
        return;
    pendingProfileId_.reset();
    failed_ = false;
    if (session_.deps().changed)
        session_.deps().changed();
}

QCoro::Task<void> ProfileSwitchGuard::confirm() {
    const auto& d = session_.deps();
    if (!pendingProfileId_ || disabled())
        co_return;
    if (!d.profileExists(*pendingProfileId_)) {
        pendingProfileId_.reset();
        if (d.changed)
            d.changed();
        co_return;
    }
    finishing_ = true;
    failed_ = false;
    if (d.changed)
        d.changed();
    try {
        const bool ended = co_await session_.endEarly();
        if (!ended || session_.phase() != Phase::Summary) {
            failed_ = true;
        } else {
            const auto target = *pendingProfileId_;
            pendingProfileId_.reset();
            d.switchProfile(target);
        }
    } catch (const std::exception&) {
        failed_ = true;
    }
    finishing_ = false;
    if (d.changed)
        d.changed();
}

json ProfileSwitchGuard::snapshot() const {
    return {{"pendingProfileId", pendingProfileId_ ? json(*pendingProfileId_) : json()},
            {"finishing", finishing_},
            {"failed", failed_},
            {"hasActivePractice", hasActivePractice()},
            {"isFinalizing", isFinalizing()},
            {"disabled", disabled()}};
}

} // namespace lumetra::practice
