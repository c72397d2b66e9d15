// The feedback part of the practice session: which notes are current, which changes they leave
// unexplained, and the request that asks the model for the rest.
#include "core/ai/diagnostics.hpp"
#include "core/ai/paid_call.hpp"
#include "core/base/text.hpp"
#include "core/base/uuid.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/session.hpp"

#include <chrono>
#include <set>

namespace lumetra::practice {

using nlohmann::json;

namespace {

// The unit separator keeps different pairs from joining into the same key: "a" with "bc" and "ab"
// with "c" would both be "abc" without it.
std::string pairKey(const json& note) {
    return stringMember(note, "original") + '\x1f' + stringMember(note, "fixed");
}

// The notes of `more` whose (original, fixed) pair is not yet among `notes`, appended.
json withNewPairs(json notes, const json& more) {
    std::set<std::string> known;
    for (const auto& n : notes)
        known.insert(pairKey(n));
    // insert reports whether the key was new, so a pair repeated within `more` is also added once.
    // For a pair present in both lists the note already in `notes` wins.
    for (const auto& n : more)
        if (known.insert(pairKey(n)).second)
            notes.push_back(n);
    return notes;
}

} // namespace

// Built afresh on each call, so a change of explanation language, profile or account makes the
// notes held under an older tag stop matching without anyone having to clear them. Without a
// profile the language is empty.
PracticeSession::FeedbackTag PracticeSession::feedbackTag() const {
    const auto profile = d_.llmProfile();
    return FeedbackTag{profile ? profile->explanationLang : std::string(), d_.activeProfileId(),
                       d_.store.currentWriteToken().accountId};
}

// Errors made under another tag are hidden here, not erased.
json PracticeSession::currentExplanationErrors() const {
    return explanationTag_ == feedbackTag() ? explanationErrors_ : json::array();
}

json PracticeSession::currentJudgeAdvice() const {
    return explanationTag_ == feedbackTag() ? judgeAdvice_ : json::array();
}

json PracticeSession::currentTeachingNotes() const {
    return teachingTag_ == feedbackTag() ? teachingNotes_ : json::array();
}

// The judge's errors go first, so where a teaching note covers the same pair the judge's
// explanation is the one shown.
json PracticeSession::feedbackErrors() const {
    return withNewPairs(currentExplanationErrors(), currentTeachingNotes());
}

// Empty when there is no result yet, and for a correct answer unless the exercise is a "fix",
// where the prompt itself still differs from the corrected text.
std::vector<ChangePair> PracticeSession::missingFeedback() const {
    if (!lastResult_ || !lastExercise_ || (lastResult_->isCorrect && lastExercise_->type != "fix"))
        return {};
    // Chooses the text that is compared with the correct answer. A correct fix, or a fix left
    // blank, has no mistaken answer to explain, so the prompt is used; in other cases it is what
    // the user typed.
    const bool fromPrompt =
        lastResult_->isCorrect || (lastExercise_->type == "fix" && trim(lastUserAnswer_).empty());
    json notes = currentExplanationErrors();
    for (const auto& n : currentTeachingNotes())
        notes.push_back(n);
    return findMissingFeedback(fromPrompt ? lastExercise_->prompt : lastUserAnswer_,
                               lastResult_->correctAnswer, notes);
}

// A state whose tag is out of date is reported as Idle, so a spinner or an error belonging to
// another profile or language does not appear beside an empty list of notes.
json PracticeSession::feedbackSnapshot() const {
    const bool current = teachingTag_ == feedbackTag();
    const FeedbackState explanation =
        explanationTag_ == feedbackTag() ? explanationState_ : FeedbackState::Idle;
    json out = {{"explanationState", feedbackStateName(explanation)},
                {"explanationErrors", currentExplanationErrors()},
                {"judgeAdvice", currentJudgeAdvice()},
                {"teachingState", feedbackStateName(current ? teachingState_ : FeedbackState::Idle)},
                {"teachingNotes", currentTeachingNotes()},
                {"teachingFailure",
                 current && teachingFailure_ ? json(ai::callFailureName(*teachingFailure_)) : json()},
                {"feedbackErrors", feedbackErrors()},
                {"hasMissingFeedback", !missingFeedback().empty()},
                {"answerDiff", json()},
                {"originalDiff", json()}};
    if (lastResult_) {
        const bool wordOrder = lastExercise_ && lastExercise_->type == "word_order";
        out["answerDiff"] = toJson(wordDiff(lastUserAnswer_, lastResult_->correctAnswer, true, wordOrder));
        // Only a correct fix also gets a diff from the prompt, showing what was repaired. Full
        // stops at the end are removed from both sides so that they do not count as a change.
        if (lastResult_->isCorrect && lastExercise_ && lastExercise_->type == "fix")
            out["originalDiff"] = toJson(wordDiff(stripTrailingFullStops(lastExercise_->prompt),
                                                  stripTrailingFullStops(lastResult_->correctAnswer), true));
    }
    return out;
}

// The request is outdated before it is aborted: an abort may resume it at once.
void PracticeSession::resetTeaching() {
    // Moving the controller out empties teachingAbort_, so the aborted run finds that the member
    // no longer holds its own controller and leaves it alone.
    const auto running = std::move(teachingAbort_);
    ++teachingSequence_;
    teachingState_ = FeedbackState::Idle;
    teachingNotes_ = json::array();
    teachingFailure_.reset();
    // Tagging the empty state as current keeps the next requestTeaching from resetting it again.
    teachingTag_ = feedbackTag();
    if (running)
        running->abort(AbortReason::User);
}

// Only a request still loading is discarded, together with any stored notes shown while it ran.
// Notes that are Ready, or a failure already reported, stay as they are.
void PracticeSession::cancelTeaching() {
    const auto running = std::move(teachingAbort_);
    const bool loading = teachingState_ == FeedbackState::Loading;
    if (loading) {
        ++teachingSequence_;
        teachingState_ = FeedbackState::Idle;
        teachingNotes_ = json::array();
        teachingFailure_.reset();
    }
    if (running)
        running->abort(AbortReason::User);
    if (loading)
        notify();
}

// First drops notes of an older tag, then tries the notes stored with the exercise, and asks the
// model only for changes that are still unexplained. A second call while a request is loading does
// nothing.
QCoro::Task<void> PracticeSession::requestTeaching() {
    const FeedbackTag tag = feedbackTag();
    // Must come before the Loading test below: a request running for the old tag is cancelled and
    // set to Idle here, so it does not block the new one.
    if (!(teachingTag_ == tag)) {
        resetTeaching();
        notify();
    }
    if (phase_ != Phase::Feedback || !lastResult_ || !lastExercise_ ||
        teachingState_ == FeedbackState::Loading)
        co_return;
    const auto profile = d_.llmProfile();
    // Without a profile no request can be made, but that is an error only if some change lacks an
    // explanation.
    if (!profile) {
        if (!missingFeedback().empty()) {
            teachingFailure_ = ai::CallFailure::Credentials;
            teachingState_ = FeedbackState::Error;
            notify();
        }
        co_return;
    }
    // Skipped once the state is Ready, since the assignment below replaces the whole list and
    // would lose notes merged from the model.
    if (teachingState_ != FeedbackState::Ready && lastExercise_->teachingFeedback &&
        lastExercise_->teachingLanguage == profile->explanationLang) {
        // Stored notes that fail validation are ignored, and the request goes on to the model.
        if (auto notes = validateTeachingNotes(*lastExercise_->teachingFeedback, lastExercise_->prompt,
                                               lastResult_->correctAnswer, profile->explanationLang, false)) {
            teachingNotes_ = *notes;
            teachingState_ = FeedbackState::Ready;
            teachingFailure_.reset();
            notify();
        }
    }
    // Computed after the stored notes are in place, so pairs they explain are not asked for again.
    std::vector<ChangePair> missing = missingFeedback();
    if (missing.empty())
        co_return;

    const bool fromPrompt =
        lastResult_->isCorrect || (lastExercise_->type == "fix" && trim(lastUserAnswer_).empty());
    const std::string incorrect = fromPrompt ? lastExercise_->prompt : lastUserAnswer_;
    // The new number outdates any earlier run. It is taken before that run is aborted below, so if
    // the run resumes at once it can no longer change the state.
    const int sequence = ++teachingSequence_;
    teachingState_ = FeedbackState::Loading;
    teachingFailure_.reset();
    teachingTag_ = tag;
    if (const auto earlier = std::move(teachingAbort_))
        earlier->abort(AbortReason::NewRequest);
    notify();
    // Named arguments only: g++ 12 mishandles temporaries in a co_await expression.
    const std::string operationId = newUuid();
    const std::string correct = lastResult_->correctAnswer;
    const store::LlmProfile llmProfile = *profile;
    co_await teachingRun(sequence, operationId, incorrect, correct, missing, llmProfile);
}

// Resolves access, passes the gate, asks the model, then merges the notes. Parameters are taken by
// value so that they live in the coroutine across its suspensions, while the session's members may
// change during each one. Handled failures also reach the terminal record and the notification at
// the end.
QCoro::Task<void> PracticeSession::teachingRun(int sequence, std::string operationId, std::string incorrect,
                                               std::string correct, std::vector<ChangePair> missing,
                                               store::LlmProfile profile) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const FeedbackTag tag = teachingTag_;
    const auto controller = std::make_shared<AbortController>();
    teachingAbort_ = controller;
    controller->abortAfter(d_.model.providers.timeoutMs(options_.teachingTimeoutMs));
    const auto record = [&](json fields) {
        fields.update({{"version", 1}, {"operationId", operationId}, {"path", kExplanationPath}});
        ai::logDiagnosticEvent(d_.log, fields);
    };
    // Has to be checked again after a co_await before touching the teaching state, because the
    // user may have moved on, asked again or switched language meanwhile.
    const auto stillCurrent = [&, this] {
        return sequence == teachingSequence_ && phase_ == Phase::Feedback && feedbackTag() == tag;
    };
    // Sets the failure while current; the terminal status and error category of the record.
    std::string status = "cancelled", category = "cancelled";
    // Does nothing for an outdated run, whose record therefore keeps the initial "cancelled".
    // Categories other than "input" and "transport" are recorded as "schema_failed".
    const auto fail = [&](ai::CallFailure failure) {
        if (!stillCurrent())
            return;
        teachingFailure_ = failure;
        teachingState_ = FeedbackState::Error;
        category = ai::callFailureCategory(failure);
        status = category == "input"       ? "input_rejected"
                 : category == "transport" ? "transport_failed"
                                           : "schema_failed";
    };
    record({{"kind", "start"}, {"phase", "prepare"}, {"status", "started"}});
    try {
        ai::PaidCall paid = paidCall();
        const std::string model = configuredModel("");
        const ai::ProviderResolution access = co_await paid.resolve(model);
        // An outdated run falls through this empty branch to the common ending without setting a
        // failure.
        if (!stillCurrent()) {
        } else if (access.status != ai::ProviderResolution::Status::Ok) {
            fail(ai::CallFailure::Credentials);
        } else {
            const std::optional<ai::CallFailure> refused = co_await paid.gate(access.transport());
            if (refused)
                fail(*refused);
            else if (stillCurrent()) {
                record({{"kind", "phase"}, {"phase", "prepare"}, {"status", "succeeded"}});
                const AbortSignalPtr signal = controller->signal();
                const std::optional<ai::DiagnosticContext> context =
                    ai::DiagnosticContext{operationId, kExplanationPath};
                const ExplainResult result =
                    co_await explainChanges(d_.model.runner, access.model, profile, incorrect, correct,
                                            missing, signal, context, d_.log);
                if (const auto* error = std::get_if<ai::CallError>(&result)) {
                    fail(ai::callFailureOf(*error, access.transport()));
                } else if (std::holds_alternative<ExplainInvalid>(result)) {
                    fail(ai::CallFailure::InvalidResponse);
                } else if (stillCurrent()) {
                    const auto& ok = std::get<ExplainOk>(result);
                    // Usage is journalled before the notes are checked for completeness, so an
                    // answer that explains only some of the changes is still accounted for. A
                    // reply reporting no tokens leaves no entry.
                    if (ok.usage.totalTokens > 0)
                        paid.journal(
                            ai::successRecord(configuredModel(access.model.modelId), ok.usage, tag.profileId,
                                              ai::JournalWriteToken{token_.accountId, token_.accountEpoch}));
                    // Adds to the stored notes already shown instead of replacing them. If a pair
                    // is still unexplained the state becomes Error, but the notes received so far
                    // stay visible.
                    teachingNotes_ = withNewPairs(teachingNotes_, ok.notes);
                    if (!missingFeedback().empty()) {
                        fail(ai::CallFailure::IncompleteResponse);
                    } else {
                        teachingFailure_.reset();
                        teachingState_ = FeedbackState::Ready;
                        status = "succeeded";
                        category.clear();
                    }
                }
            }
        }
    } catch (const AbortError&) {
        // The timer, a newer request or leaving the feedback: only a current request shows it.
        fail(ai::CallFailure::Network);
        // fail has just set a transport category for the page; the record is put back to
        // "cancelled" because the call was stopped and did not fail by itself.
        status = "cancelled", category = "cancelled";
    } catch (const std::exception& e) {
        warn(std::string("teaching request failed ") + json{{"errorKind", typeid(e).name()}}.dump());
        fail(ai::CallFailure::Network);
    }
    // A newer request may have installed its own controller by now, and clearing that one would
    // leave it impossible to cancel.
    if (teachingAbort_ == controller)
        teachingAbort_.reset();
    json terminal = {{"kind", "terminal"},
                     {"phase", "complete"},
                     {"status", status},
                     {"durationMs",
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()}};
    // The category is empty only after success, so a successful record carries no errorCategory.
    if (!category.empty())
        terminal["errorCategory"] = category;
    record(terminal);
    notify();
}

} // namespace lumetra::practice
