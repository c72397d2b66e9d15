#pragma once
// Teaching notes for the feedback on an answer: the model task that explains the changes from the
// learner's text to the reference which no note explains yet.
#include "core/ai/runner.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"
#include "core/practice/feedback_diff.hpp"
#include "core/store/profiles_store.hpp"

#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumetra::practice {

inline constexpr int kTeachingTimeoutMs = 15000;
inline constexpr int kTeachingMaxOutputTokens = 1200;
inline constexpr const char* kExplanationPath = "correction_explanation";

struct ExplainOk {
    nlohmann::json notes; // validated TeachingNotes
    ai::Usage usage;
};
struct ExplainInvalid {};
using ExplainResult = std::variant<ExplainOk, ai::CallError, ExplainInvalid>;

// One teaching note as a model returns it (in feedback and with generated exercises), its texts bounded.
ai::Schema teachingNoteSchema();

std::string explainSystemPrompt(const store::LlmProfile& profile);
// The JSON text the model reads: the two sentences and, when given, the changes to explain.
std::string explainUserPrompt(const std::string& incorrect, const std::string& correct,
                              const std::vector<ChangePair>& requestedChanges);

// Notes failing the full note check against the two sentences are an invalid response. Aborts are
// rethrown.
QCoro::Task<ExplainResult> explainChanges(ai::TaskRunner& runner, ai::ModelHandle model,
                                          store::LlmProfile profile, std::string incorrect,
                                          std::string correct, std::vector<ChangePair> requestedChanges,
                                          AbortSignalPtr abortSignal,
                                          std::optional<ai::DiagnosticContext> diagnosticContext,
                                          ai::LogSink log = {});

} // namespace lumetra::practice
