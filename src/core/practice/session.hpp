#pragma once
// One practice session at a time for the active profile: preparing the queue, the answer flow (the local
// comparison, then the model judge of answer_judge), durable grades (the journal for judged answers and
// cards, an in-memory settlement list for local ones), finishing and the summary. The new mistakes an
// answer reveals are kept by mistake_candidates; the feedback notes are in session_teaching.cpp and what
// the page shows in session_snapshot.cpp.
#include "core/ai/credits.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/paid_call.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/practice/answer_check.hpp"
#include "core/practice/answer_judge.hpp"
#include "core/practice/attempt_tracker.hpp"
#include "core/practice/journal.hpp"
#include "core/practice/mistake_candidates.hpp"
#include "core/practice/mistakes.hpp"
#include "core/practice/queue.hpp"
#include "core/practice/teaching.hpp"

#include <QCoroTask>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumetra::practice {

enum class Phase { Loading, EmptyNoData, EmptyAllDone, Exercise, Checking, Feedback, Finalizing, Summary };
std::string phaseName(Phase phase);

// Where the judge's explanation and the teaching notes of the feedback stand.
enum class FeedbackState { Idle, Loading, Ready, Error };
std::string feedbackStateName(FeedbackState state); // idle, loading, ready, error

inline constexpr const char* kLaunchLimitError = "Practice launch limit must be a positive integer";
// A launch from a page: { limit, sources? }. StoreError-free: throws std::invalid_argument with the
// launch-limit text when the limit is not a positive integer.
Launch launchFromJson(const nlohmann::json& value);

struct SessionDeps {
    store::Store& store;
    std::function<std::optional<std::int64_t>()> activeProfileId;
    std::function<std::optional<store::LlmProfile>()> llmProfile;
    std::function<bool(std::int64_t)> profileExists;
    std::function<void(std::int64_t)> switchProfile;
    ai::ModelAccess model;
    std::function<std::string()> modelId;
    ai::TextResolver text;
    // navigate and other events for the pages.
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    // Whether the platform reports a connection; empty means always.
    std::function<bool()> online;
    ai::LogSink log;
    // After every change of the session's state.
    std::function<void()> changed;
};

struct SessionOptions {
    int judgeTimeoutMs = kJudgeTimeoutMs;
    int teachingTimeoutMs = kTeachingTimeoutMs;
};

class PracticeSession {
public:
    PracticeSession(SessionDeps deps, SessionOptions options = {});
    // Its parts hold on to the session's deps and call back into it.
    PracticeSession(const PracticeSession&) = delete;
    PracticeSession& operator=(const PracticeSession&) = delete;

    // The page was shown (with its launch) / left.
    QCoro::Task<void> open(std::optional<Launch> launch);
    void leave();
    QCoro::Task<void> init(std::optional<Launch> launch);
    void reset();
    QCoro::Task<void> retryInit();
    void cancelPreparation();
    void returnFromPreparation();
    void openAsk();

    void setAnswer(std::string answer);
    void toggleWord(const std::string& word, int index);
    QCoro::Task<void> handleSubmit();
    QCoro::Task<void> handleDontKnow();
    QCoro::Task<void> handleSuspend();
    QCoro::Task<void> handleNext();
    QCoro::Task<bool> endEarly();
    QCoro::Task<void> handlePracticeAgain();
    QCoro::Task<void> handleGenerateMore();
    QCoro::Task<void> retryConfirmedGradeWrite();
    void revealCardAnswer();
    QCoro::Task<void> gradeCard(bool remembered);
    void retryMistakeCandidate(const std::string& key);
    QCoro::Task<void> openCreditCheckout();
    // Teaching notes for the changes of the last answer that no note explains yet: taken from the
    // exercise when stored in the current explanation language, else asked of the model.
    QCoro::Task<void> requestTeaching();
    void cancelTeaching();
    // The change pairs of the feedback that no current note explains.
    std::vector<ChangePair> missingFeedback() const;

    bool hasActiveSession() const;
    bool isFinalizing() const { return phase_ == Phase::Finalizing; }
    bool judgePending() const { return judgePending_; }
    bool cardSaving() const { return cardSaving_; }
    bool gradeWriteSaving() const { return gradeWriteSaving_; }
    bool confirmedGradeWaiting() const { return pendingConfirmed_.has_value(); }
    std::optional<Phase> phase() const { return phase_; }
    const std::vector<Exercise>& queue() const { return queue_; }
    std::size_t currentIndex() const { return index_; }
    const Exercise* current() const;
    const SessionDeps& deps() const { return d_; }

    // The session's part of state:practice.
    nlohmann::json snapshot() const;
    nlohmann::json summary() const;

private:
    struct SessionOrigin {
        int generation = 0;
        std::optional<std::int64_t> profileId;
        store::WriteToken token;
    };
    struct Settlement {
        bool journal = false;
        std::string id; // attempt id (journal) or event id (local)
        std::int64_t progressId = 0;
        int grade = 0;
    };
    enum class Answered { Correct, Wrong, Skipped };
    struct Outcome {
        std::string type;
        Answered outcome = Answered::Skipped;
        std::string sourceType;
        std::optional<std::string> sourceCategory;
        bool wasUnverified = false;                // skipped after its check failed
        std::string prompt, answer, correctAnswer; // what a missed answer is listed with in the summary
    };
    // A grade the judge (or the local comparison) gave whose write failed: kept to be written again.
    struct ConfirmedGrade {
        SessionOrigin context;
        Exercise exercise;
        std::string key, attemptId, answer;
        bool journalled = false; // the attempt is in the journal (judged), not a local review
        bool isCorrect = false;
        std::string verdict;
        nlohmann::json errors = nlohmann::json::array();
        nlohmann::json advice = nlohmann::json::array();
        std::optional<MistakeCandidate> candidate;
        std::int64_t responseTimeMs = 0;
    };

    SessionOrigin sessionOrigin() const;
    bool isCurrent(const SessionOrigin& context) const;
    void notify() const;
    void info(const std::string& message) const;
    void warn(const std::string& message) const;
    std::string resolveText(const ai::TextRef& ref) const;
    ai::PaidCall paidCall() const;
    // The model setting (the journal names it whichever route was taken).
    std::string configuredModel(const std::string& fallback) const;

    QCoro::Task<void> initRun(std::optional<Launch> launch);
    QCoro::Task<bool> recover(std::int64_t profileId, const store::LlmProfile& profile, int generation);
    static std::optional<Exercise> shownExercise(const PendingAttempt& pending);
    QCoro::Task<QueueResult> loadWithSources(std::int64_t profileId, const store::LlmProfile& profile,
                                             const Launch& launch, int generation);
    QCoro::Task<QueueResult> loadWithoutSources(std::int64_t profileId, const store::LlmProfile& profile,
                                                const Launch& launch, int generation);
    // Resolves AI access for generation: nothing when unavailable (error text set when asked).
    QCoro::Task<std::optional<ai::ProviderResolution>> resolveAccess(bool setError);
    // Through the proxy: refreshes the balance and sets the credit notice; whether generation may spend.
    QCoro::Task<bool> generationAllowed(const ai::ProviderResolution& access);
    void applyGenerationError(const ai::CallError& error, ai::Transport transport, const char* logText);
    void startQueue(std::vector<Exercise> exercises);
    void prepareExercise();
    void cancelFeedbackWork();
    void setExplanationFromVerdict(const std::string& verdict, const nlohmann::json& errors);
    // Whom feedback notes were made for: explanation language, profile and account.
    struct FeedbackTag {
        std::string explanationLang;
        std::optional<std::int64_t> profileId;
        std::optional<std::string> accountId;
        bool operator==(const FeedbackTag&) const = default;
    };
    FeedbackTag feedbackTag() const;
    // The judge's errors and advice, and the teaching notes, while made for the current tag.
    nlohmann::json currentExplanationErrors() const;
    nlohmann::json currentJudgeAdvice() const;
    nlohmann::json currentTeachingNotes() const;
    nlohmann::json feedbackErrors() const;
    nlohmann::json feedbackSnapshot() const;
    void resetTeaching();
    QCoro::Task<void> teachingRun(int sequence, std::string operationId, std::string incorrect,
                                  std::string correct, std::vector<ChangePair> missing,
                                  store::LlmProfile profile);

    QCoro::Task<void> answerFlow(std::int64_t responseTimeMs);
    // Records one grade; false when the context went stale (nothing written). Throws on a failed write.
    bool recordGrade(const SessionOrigin& context, const Exercise& exercise, const Attempt& attempt,
                     bool isCorrect, const std::string& answer, bool journalled,
                     const std::optional<CapturePayload>& capture);
    void recordOutcome(const std::string& key, const Exercise& exercise, Answered outcome,
                       bool unverified = false, const std::string& answer = {});
    bool journalAttempt(const Exercise& exercise, const Attempt& attempt, const std::string& answer,
                        const std::string& sessionId);
    QCoro::Task<void> finish();
    // Shows the session finalizing and finishes it; a failure is logged after FAILURE and yields false.
    QCoro::Task<bool> finalize(const char* failure);
    void settlePending();
    void advance();
    void forgetSessionResults();

    void diagnostic(const Attempt& attempt, const std::string& kind, const std::string& phase,
                    const std::string& status, const std::optional<std::string>& errorCategory = {}) const;

    SessionDeps d_;
    SessionOptions options_;
    QueueLoader loader_; // shares concurrent loads with the same key

    std::optional<Phase> phase_;
    std::vector<Exercise> queue_;
    std::size_t index_ = 0;
    std::string sessionId_;
    int generation_ = 0;
    std::optional<std::int64_t> profileId_;
    store::WriteToken token_;
    std::shared_ptr<AbortController> preparation_;
    std::optional<Launch> lastLaunch_, pendingLaunch_;
    bool launchHadSources_ = false;

    std::string userAnswer_;
    std::vector<std::string> selectedWords_, availableWords_;
    std::int64_t startedAtMs_ = 0;
    std::optional<Exercise> lastExercise_;
    std::string lastUserAnswer_;
    struct LastResult {
        bool isCorrect = false;
        std::string correctAnswer;
        int grade = 0;
        std::int64_t progressId = 0;
    };
    std::optional<LastResult> lastResult_;
    bool judgePending_ = false, checkFailed_ = false, checkFailedOffline_ = false, journalError_ = false;
    bool gradeWriteSaving_ = false;
    std::optional<ConfirmedGrade> pendingConfirmed_;
    ai::CreditState creditNotice_ = ai::CreditState::None;
    std::optional<std::string> error_, generationFailureKind_;

    bool cardRevealed_ = false, cardGradeCommitted_ = false, cardSaving_ = false;
    std::optional<bool> cardChoice_;
    std::optional<PendingAttempt> resumedCard_;
    // The session asks again an answer the application went away from before it was checked.
    bool interruptedAnswer_ = false;

    FeedbackState explanationState_ = FeedbackState::Idle;
    nlohmann::json explanationErrors_ = nlohmann::json::array(), judgeAdvice_ = nlohmann::json::array();
    FeedbackTag explanationTag_;

    FeedbackState teachingState_ = FeedbackState::Idle;
    nlohmann::json teachingNotes_ = nlohmann::json::array();
    std::optional<ai::CallFailure> teachingFailure_;
    FeedbackTag teachingTag_;
    std::shared_ptr<AbortController> teachingAbort_;
    int teachingSequence_ = 0;

    AttemptTracker tracker_;
    std::set<std::string> journalled_;
    std::deque<Settlement> settlements_;
    std::map<std::string, Outcome> outcomes_;

    AnswerJudge judge_;
    // When each attempt's answer check started, for the durations of its diagnostic records.
    mutable std::map<std::string, std::int64_t> checkStartedMs_;

    MistakeCandidates candidates_;
};

} // namespace lumetra::practice
