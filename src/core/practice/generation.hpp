#pragma once
// Practice material from the learner's own mistakes and saved words: the model writes five sentences per
// source that train the same rule; the answer is validated hard, failed sources are asked again (three
// calls at most) and then quarantined, and accepted material is stored with its progress row.
#include "core/ai/journal.hpp"
#include "core/ai/runner.hpp"
#include "core/base/abort.hpp"
#include "core/practice/materials.hpp"
#include "core/practice/progress.hpp"
#include "core/store/profiles_store.hpp"

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::practice {

inline constexpr int kSentencesPerSource = 5;
inline constexpr int kGenerationAttempts = 3;

struct GeneratedMaterial {
    std::string sourceType;
    std::int64_t sourceId = 0;
    std::string pattern; // the input pattern
    std::optional<std::string> focus;
    nlohmann::json sentences = nlohmann::json::array();
};

struct GenerationResult {
    enum class Status { Ok, Empty, LlmError, ValidationError };
    Status status = Status::Empty;
    std::vector<GeneratedMaterial> materials;
    ai::Usage usage;
    std::vector<ExerciseSource> exhaustedSources;
    std::optional<ai::CallError> callError;
    std::optional<ai::ValidationError> validationError;
};

QCoro::Task<GenerationResult> generateExerciseMaterials(ai::TaskRunner& runner,
                                                        std::vector<ExerciseSource> sources,
                                                        ai::ModelHandle model, store::LlmProfile profile,
                                                        AbortSignalPtr abortSignal, ai::LogSink log = {});

// The checks of one answered material for its source; the cleaned material, or nothing.
std::optional<GeneratedMaterial> validateMaterial(const ExerciseSource& source, const nlohmann::json& output,
                                                  const store::LlmProfile& profile);

std::string exerciseSystemPrompt(const store::LlmProfile& profile);
std::string exerciseUserPrompt(const store::LlmProfile& profile, const std::vector<ExerciseSource>& sources);

// Which sources a run draws from.
enum class GenerationScope { Uncovered, ChatSources, Regenerate };
std::string scopeLogTag(GenerationScope scope); // uncovered, chat sources, regenerate

struct GenerationRequest {
    std::int64_t profileId = 0;
    ai::ModelHandle model;
    std::string journalModelId; // the configured model id for the request journal
    store::LlmProfile profile;
    GenerationScope scope = GenerationScope::Uncovered;
    std::vector<std::int64_t> gapIds; // chat sources: the launch's gap ids
    AbortSignalPtr abortSignal;
};

struct GenerationOutcome {
    int saved = 0;
    std::optional<ai::CallError> llmError;
};

struct GenerationDeps {
    store::Store& store;
    ai::TaskRunner& runner;
    ai::RequestJournal* journal; // may be null
    ai::LogSink log;
};

// Lists, filters, generates, journals the usage, quarantines and stores; stops before its next write
// when the write token moves or the signal fires.
QCoro::Task<GenerationOutcome> generateForSources(GenerationDeps deps, GenerationRequest request);

} // namespace lumetra::practice
