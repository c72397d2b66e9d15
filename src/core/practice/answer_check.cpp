/*
 * Asks a model to grade a learner's answer and reduces its reply to a verdict. The input from
 * buildCheckInput supplies the user prompt, while the raw answer also goes into the schema, so
 * quoted spans are checked against what the learner typed. checkPracticeAnswer ties these
 * together: it tests the input for gaps, sends the request, sorts the failures into result types,
 * and then downgrades a reply whose errors are all cosmetic. The later steps read JSON fields
 * without testing them, relying on the schema having accepted the reply.
 */
#include "core/practice/answer_check.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/base/text.hpp"
#include "core/practice/prompts.hpp"
#include "core/text/correction_types.hpp"
#include "core/text/learner_text.hpp"

namespace lumetra::practice {

using ai::Schema;
using nlohmann::json;

namespace {

// Only the first marker is replaced and any later one stays in the text. A prompt without a marker
// comes back unchanged, so the inserted answer does not appear in it at all.
std::string replaceFirstGap(const std::string& prompt, const std::string& with) {
    const std::size_t at = prompt.find(kGapMarker);
    if (at == std::string::npos)
        return prompt;
    return prompt.substr(0, at) + with + prompt.substr(at + std::string(kGapMarker).size());
}

bool blank(const std::string& s) {
    return trim(s).empty();
}

void checkSpans(const json& value, const char* list, const std::string& answer, ai::IssueReporter& report) {
    if (!value.contains(list) || !value[list].is_array())
        return;
    for (std::size_t i = 0; i < value[list].size(); ++i) {
        const auto original = value[list][i].value("original", std::string());
        if (!original.empty() && answer.find(original) == std::string::npos)
            report.add({std::string(list), i, std::string("original")},
                       "annotation is not a learner-answer span");
    }
}

void phaseRecord(const ai::LogSink& log, const std::optional<ai::DiagnosticContext>& context,
                 const char* phase, const char* status) {
    if (!context)
        return;
    ai::logDiagnosticEvent(log, json{{"version", 1},
                                     {"kind", "phase"},
                                     {"operationId", context->operationId},
                                     {"path", context->path},
                                     {"phase", phase},
                                     {"status", status}});
}

} // namespace

CheckInput buildCheckInput(const Exercise& exercise, const std::string& answer) {
    CheckInput in;
    in.exerciseType = exercise.type;
    in.pattern = exercise.pattern;
    in.taskPrompt = exercise.prompt;
    // For a gap exercise both sentences are built from the same prompt, so they differ only in the
    // filled word. Other types already hold a whole sentence as their answer.
    if (exercise.type == "fill_gap") {
        in.sentenceContext = replaceFirstGap(exercise.prompt, exercise.correctAnswer);
        in.learnerSentenceContext = replaceFirstGap(exercise.prompt, answer);
    } else {
        in.sentenceContext = exercise.correctAnswer;
        in.learnerSentenceContext = answer;
    }
    // A stored translation wins. Without one, a translate prompt is itself the text that carries
    // the meaning; for other types the meaning stays unset, which makes checkPracticeAnswer settle
    // a fill_gap exercise as indeterminate.
    if (exercise.translation)
        in.sourceMeaning = exercise.translation;
    else if (exercise.type == "translate")
        in.sourceMeaning = exercise.prompt;
    in.expectedAnswerUnit = exercise.correctAnswer;
    // The reference is the full sentence, while expectedAnswerUnit keeps the bare answer. For a
    // gap exercise these differ.
    in.correctAnswer = in.sentenceContext;
    in.userAnswer = answer;
    return in;
}

std::string judgeSystemPrompt(const store::LlmProfile& profile) {
    return prompts::fill(prompts::kJudgeSystem,
                         {{"TARGET", text::languageName(profile.langCode)},
                          {"EXPLANATION", text::languageName(profile.explanationLang)}});
}

// Missing values are spelled out as placeholders, so the model is told that a rule or meaning is
// absent. An empty learner sentence falls back to the raw answer.
std::string judgeUserPrompt(const store::LlmProfile& profile, const CheckInput& in) {
    return prompts::fill(prompts::kJudgeUser,
                         {{"type", in.exerciseType},
                          {"TARGET", text::languageName(profile.langCode)},
                          {"rule", blank(in.pattern) ? "(none supplied)" : in.pattern},
                          {"taskPrompt", in.taskPrompt},
                          {"sourceMeaning", in.sourceMeaning ? *in.sourceMeaning : "(not available)"},
                          {"sentenceContext", in.sentenceContext},
                          {"learnerSentenceContext",
                           in.learnerSentenceContext.empty() ? in.userAnswer : in.learnerSentenceContext},
                          {"expectedAnswerUnit", in.expectedAnswerUnit},
                          {"referenceAnswer", in.correctAnswer},
                          {"userAnswer", in.userAnswer}});
}

Schema judgeSchema(const std::string& userAnswer) {
    namespace bound = ai::text_bound;
    const Schema span = Schema::string().maxLength(bound::kSentence);
    const Schema error =
        Schema::object(
            {{"original", span},
             {"fixed", span.trimmed().minLength(1)},
             {"category", Schema::enumeration(text::mistakeCategories())},
             {"explanation", Schema::string().trimmed().minLength(1).maxLength(bound::kExplanation)}})
            .refine([](const json& value, ai::IssueReporter& report) {
                // An empty original is allowed, for example for a word the learner left out, but
                // one made only of spaces is reported.
                const auto original = value.value("original", std::string());
                if (!original.empty() && blank(original))
                    report.add({std::string("original")}, "must be empty or not blank");
            });
    const Schema advice =
        Schema::array(
            Schema::object({{"original", Schema::string().trimmed().minLength(1).maxLength(500)},
                            {"fixed", Schema::string().trimmed().minLength(1).maxLength(500)},
                            {"explanation", Schema::string().trimmed().minLength(1).maxLength(400)}}))
            .maxItems(8)
            .optional();
    const Schema deviation = Schema::object({{"category", Schema::enumeration(text::mistakeCategories())},
                                             {"original", span.minLength(1)},
                                             {"fixed", span.minLength(1)},
                                             {"isNewPattern", Schema::boolean()}});
    // The answer is captured by value because the schema runs this check after judgeSchema has
    // returned, when the referenced string may be gone.
    const auto spans = [userAnswer](const json& value, ai::IssueReporter& report) {
        checkSpans(value, "errors", userAnswer, report);
        checkSpans(value, "advice", userAnswer, report);
    };
    // Shared by equivalent and indeterminate: neither may list errors or name a deviation, though
    // both may carry advice.
    const Schema settled = Schema::object({{"errors", Schema::array(error).maxItems(0)},
                                           {"advice", advice},
                                           {"deviation", Schema::absent()}})
                               .refine(spans);
    const Schema wrong =
        Schema::object({{"errors", Schema::array(error).minItems(1)},
                        {"advice", advice},
                        {"deviation", deviation.optional()}})
            .refine(spans)
            .refine([](const json& value, ai::IssueReporter& report) {
                // An absent or null deviation is fine. Otherwise one error must agree in original,
                // fixed and category together: with the error "goed" to "went", a deviation "goed"
                // to "gone" is reported. isNewPattern has no counterpart in an error and is not
                // compared.
                if (!value.contains("deviation") || value["deviation"].is_null())
                    return;
                const json& d = value["deviation"];
                for (const auto& e : value["errors"])
                    if (e["original"] == d["original"] && e["fixed"] == d["fixed"] &&
                        e["category"] == d["category"])
                        return;
                report.add({std::string("deviation")}, "deviation must exactly match an error annotation");
            });
    return Schema::variants("verdict",
                            {{"equivalent", settled}, {"wrong", wrong}, {"indeterminate", settled}});
}

QCoro::Task<CheckResult> checkPracticeAnswer(ai::TaskRunner& runner, ai::ModelHandle model,
                                             store::LlmProfile profile, CheckInput input,
                                             AbortSignalPtr abortSignal, int maxRetries,
                                             std::optional<ai::DiagnosticContext> diagnosticContext,
                                             ai::LogSink log) {
    // These two types cannot be judged without knowing what the sentence should mean, so for them
    // a missing or blank meaning counts as incomplete input.
    const bool needsMeaning = input.exerciseType == "translate" || input.exerciseType == "fill_gap";
    if (blank(input.taskPrompt) || blank(input.sentenceContext) || blank(input.expectedAnswerUnit) ||
        (needsMeaning && (!input.sourceMeaning || blank(*input.sourceMeaning))))
        co_return CheckVerdict{"indeterminate"};

    ai::TaskRequest request;
    request.model = std::move(model);
    request.mode = ai::Mode::Explain;
    request.systemPrompt = judgeSystemPrompt(profile);
    request.userPrompt = judgeUserPrompt(profile, input);
    request.schema = judgeSchema(input.userAnswer);
    request.abortSignal = std::move(abortSignal);
    request.maxRetries = maxRetries;
    request.maxOutputTokens = kJudgeMaxOutputTokens;
    request.diagnosticContext = diagnosticContext;

    ai::TaskResult result = co_await runner.runStructuredTask(std::move(request));
    if (auto* error = std::get_if<ai::CallError>(&result))
        co_return *error;
    if (auto* invalid = std::get_if<ai::ValidationError>(&result)) {
        // A reply that could not be brought into the schema's shape becomes a refusal carrying its
        // diagnostic; other validation errors are passed on as they are.
        if (invalid->kind == ai::ValidationErrorKind::StructuredOutputFailed) {
            TechnicalRefusal refusal;
            if (invalid->diagnostic)
                refusal.diagnostic = *invalid->diagnostic;
            // Set after the copy above, so it overrides whatever ordinal the runner's diagnostic
            // held.
            refusal.diagnostic.retryOrdinal = 1;
            co_return refusal;
        }
        co_return *invalid;
    }
    // The two failure alternatives have returned by now. The references below point into result,
    // which lives until the coroutine ends.
    const auto& output = std::get<ai::TaskOutput>(result);
    const json& reply = output.output;
    CheckVerdict verdict{reply["verdict"].get<std::string>(), reply.value("errors", json::array())};
    verdict.usage = output.usage;
    // Starts true only for a wrong verdict, so the loop can never change the other two. The schema
    // demands at least one error for wrong, so the flag does not survive merely because the list
    // was empty.
    bool onlyCosmetic = verdict.verdict == "wrong";
    // One real error is enough to keep the verdict. A style error alone leaves the flag true; add
    // an error of another category whose texts differ in words, and the flag turns false and the
    // whole list is kept, the style entry included.
    for (const auto& e : verdict.errors)
        if (e["category"] != "style" &&
            !text::sameWords(e["original"].get<std::string>(), e["fixed"].get<std::string>()))
            onlyCosmetic = false;
    if (onlyCosmetic) {
        // The errors are dropped with the verdict, and deviation and advice are not copied, so no
        // mistake is derived from a cosmetic difference. The usage set above stays, since the call
        // was made.
        verdict.verdict = "indeterminate";
        verdict.errors = json::array();
    } else {
        if (reply.contains("deviation") && !reply["deviation"].is_null())
            verdict.deviation = reply["deviation"];
        // An empty advice list is left unset, the same as none.
        if (reply.contains("advice") && reply["advice"].is_array() && !reply["advice"].empty())
            verdict.advice = reply["advice"];
    }
    phaseRecord(log, diagnosticContext, "validate", "succeeded");
    co_return verdict;
}

} // namespace lumetra::practice
