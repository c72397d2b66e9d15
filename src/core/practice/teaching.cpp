/*
 * Asks a model to explain the changes between two sentences and checks its reply before handing it
 * on. The profile's languages fill the system prompt, the sentences go in as JSON, and the schema
 * bounds the shape of the reply. A reply that fits the schema must still pass
 * validateTeachingNotes, which sees the sentences themselves. A failed call keeps its own error,
 * while both kinds of bad reply end as ExplainInvalid.
 */
#include "core/practice/teaching.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/prompts.hpp"
#include "core/text/learner_text.hpp"

namespace lumetra::practice {

using ai::Schema;
using nlohmann::json;

namespace {

Schema teachingSchema() {
    // The same note shape serves here and wherever teachingNoteSchema is called directly, so a
    // changed bound affects both.
    const Schema note = teachingNoteSchema();
    return Schema::object({{"teachingFeedback", Schema::array(note).minItems(1).maxItems(8)}});
}

} // namespace

Schema teachingNoteSchema() {
    namespace bound = ai::text_bound;
    const Schema span = Schema::string().maxLength(bound::kSentence);
    return Schema::object({{"original", span},
                           {"fixed", span},
                           {"explanation", Schema::string().maxLength(bound::kExplanation)},
                           {"example", span.optional()},
                           {"exampleTranslation", span.optional()}});
}

std::string explainSystemPrompt(const store::LlmProfile& profile) {
    return prompts::fill(prompts::kExplainSystem,
                         {{"TARGET", text::languageName(profile.langCode)},
                          {"EXPLANATION", text::languageName(profile.explanationLang)}});
}

std::string explainUserPrompt(const std::string& incorrect, const std::string& correct,
                              const std::vector<ChangePair>& requestedChanges) {
    // ordered_json keeps insertion order, so the model reads "incorrect" before "correct"; plain
    // json would sort the keys and swap them.
    nlohmann::ordered_json input = {{"incorrect", incorrect}, {"correct", correct}};
    // With no requested changes the key is left out altogether instead of being sent as an empty
    // array.
    if (!requestedChanges.empty()) {
        nlohmann::ordered_json changes = nlohmann::ordered_json::array();
        for (const auto& c : requestedChanges)
            changes.push_back({{"original", c.original}, {"fixed", c.fixed}});
        input["requestedChanges"] = std::move(changes);
    }
    // dump() throws on text that is not valid UTF-8, so the sentences must be valid before they
    // get here.
    return input.dump();
}

// The texts and the profile are taken by value because the coroutine reads them again after it
// resumes; the runner is a reference and must outlive the task.
QCoro::Task<ExplainResult> explainChanges(ai::TaskRunner& runner, ai::ModelHandle model,
                                          store::LlmProfile profile, std::string incorrect,
                                          std::string correct, std::vector<ChangePair> requestedChanges,
                                          AbortSignalPtr abortSignal,
                                          std::optional<ai::DiagnosticContext> diagnosticContext,
                                          ai::LogSink log) {
    ai::TaskRequest request;
    request.model = std::move(model);
    request.mode = ai::Mode::Explain;
    request.systemPrompt = explainSystemPrompt(profile);
    request.userPrompt = explainUserPrompt(incorrect, correct, requestedChanges);
    request.schema = teachingSchema();
    request.abortSignal = std::move(abortSignal);
    request.maxOutputTokens = kTeachingMaxOutputTokens;
    // Copied, not moved: the context is read again for the log event after the call.
    request.diagnosticContext = diagnosticContext;

    ai::TaskResult result = co_await runner.runStructuredTask(std::move(request));
    if (auto* error = std::get_if<ai::CallError>(&result))
        co_return *error;
    if (std::holds_alternative<ai::ValidationError>(result))
        co_return ExplainInvalid{};
    // std::get throws on any other alternative, so both checks above must come first.
    const auto& output = std::get<ai::TaskOutput>(result);
    const auto notes = validateTeachingNotes(output.output["teachingFeedback"], incorrect, correct,
                                             profile.explanationLang, true);
    // Logged before the return below, so a rejected set of notes leaves an event too.
    if (diagnosticContext)
        ai::logDiagnosticEvent(log, json{{"version", 1},
                                         {"kind", "phase"},
                                         {"operationId", diagnosticContext->operationId},
                                         {"path", diagnosticContext->path},
                                         {"phase", "validate"},
                                         {"status", notes ? "succeeded" : "schema_failed"}});
    if (!notes)
        co_return ExplainInvalid{};
    co_return ExplainOk{*notes, output.usage};
}

} // namespace lumetra::practice
