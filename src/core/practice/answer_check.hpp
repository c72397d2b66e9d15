#pragma once
// The model judge of an answer that differs from the reference: is it an acceptable variant, a definite
// mistake (annotated), or undecidable; and, for productive exercises, one independent new mistake.
#include "core/ai/runner.hpp"
#include "core/ai/schema.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"
#include "core/practice/exercises.hpp"
#include "core/store/profiles_store.hpp"

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace lumetra::practice {

inline constexpr int kJudgeTimeoutMs = 15000;
inline constexpr int kJudgeMaxOutputTokens = 768;
inline constexpr const char* kAnswerCheckPath = "practice_answer_check";

struct CheckInput {
    std::string exerciseType, pattern, taskPrompt;
    std::optional<std::string> sourceMeaning;
    std::string sentenceContext, learnerSentenceContext, expectedAnswerUnit;
    std::string correctAnswer; // the reference sentence
    std::string userAnswer;
};

// The judge's view of an exercise and an answer; a fill-gap answer is judged inside its sentence.
CheckInput buildCheckInput(const Exercise& exercise, const std::string& answer);

struct CheckVerdict {
    std::string verdict; // equivalent, wrong, indeterminate
    nlohmann::json errors = nlohmann::json::array();
    std::optional<nlohmann::json> advice;
    std::optional<nlohmann::json> deviation;
    ai::Usage usage;
};
struct TechnicalRefusal {
    ai::OutputDiagnostic diagnostic;
};
using CheckResult = std::variant<CheckVerdict, ai::CallError, ai::ValidationError, TechnicalRefusal>;

// Incomplete input is indeterminate without a call. A wrong verdict that rests only on style or cosmetic
// differences becomes indeterminate. Aborts are rethrown.
QCoro::Task<CheckResult> checkPracticeAnswer(ai::TaskRunner& runner, ai::ModelHandle model,
                                             store::LlmProfile profile, CheckInput input,
                                             AbortSignalPtr abortSignal, int maxRetries,
                                             std::optional<ai::DiagnosticContext> diagnosticContext,
                                             ai::LogSink log = {});

std::string judgeSystemPrompt(const store::LlmProfile& profile);
std::string judgeUserPrompt(const store::LlmProfile& profile, const CheckInput& input);
// The three verdict shapes with the cross-checks against the learner's answer.
ai::Schema judgeSchema(const std::string& userAnswer);

} // namespace lumetra::practice
