/*
 * Turns practice sources into stored exercise material by asking a model for sentences and keeping
 * only answers that pass strict checks. generateForSources picks the sources and hands them to
 * generateExerciseMaterials, which repeats prompt, structured call and validateMaterial until the
 * sources are accepted, the attempts run out or a call fails. Accepted material is then stored
 * with a progress row, and sources that used up their attempts are quarantined. The store's write
 * token is taken at the start and compared again after the model call and before each material,
 * because the account state may move during the wait.
 */
#include "core/practice/generation.hpp"

#include "core/base/text.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/prompts.hpp"
#include "core/text/language_match.hpp"
#include "core/text/learner_text.hpp"

#include <map>

namespace lumetra::practice {

using ai::Schema;
using nlohmann::json;

namespace {

// focus is optional here although focusFits demands it for a source that has a sourceText. Its
// absence therefore costs that one source another attempt, whereas a ValidationError from the
// runner ends the whole generation.
Schema materialSchema() {
    const Schema note = Schema::object({{"original", Schema::string()},
                                        {"fixed", Schema::string()},
                                        {"explanation", Schema::string()},
                                        {"example", Schema::string().optional()},
                                        {"exampleTranslation", Schema::string().optional()}});
    const Schema sentence = Schema::object({{"correct", Schema::string()},
                                            {"incorrect", Schema::string()},
                                            {"translation", Schema::string()},
                                            {"teachingFeedback", Schema::array(note).optional()}});
    return Schema::object(
        {{"materials", Schema::array(Schema::object({{"pattern", Schema::string()},
                                                     {"focus", Schema::string().optional()},
                                                     {"sentences", Schema::array(sentence)}}))}});
}

// The cost stays empty until one side reports one, which keeps "unknown" apart from "free": empty
// plus 0.02 gives 0.02, but empty plus empty stays empty instead of becoming 0.
void addUsage(ai::Usage& total, const ai::Usage& more) {
    total.inputTokens += more.inputTokens;
    total.outputTokens += more.outputTokens;
    total.totalTokens += more.totalTokens;
    total.durationMs += more.durationMs;
    if (total.costUsd || more.costUsd)
        total.costUsd = total.costUsd.value_or(0) + more.costUsd.value_or(0);
}

json sourceFields(const ExerciseSource& s, const store::LlmProfile& profile) {
    return {{"sourceType", s.sourceType},
            {"sourceId", s.sourceId},
            {"expectedTarget", baseLanguage(profile.langCode)},
            {"expectedExpl", baseLanguage(profile.explanationLang)}};
}

// Text in which no language is detected passes, so only a positive detection of a different
// language refuses material. The hint is a view into `expected`, which is taken by value and so
// lives until the detection has returned.
bool languageIsOrNone(const std::string& textToCheck, std::optional<std::string> expected,
                      const std::string& base) {
    std::optional<std::string_view> hint;
    if (expected)
        hint = *expected;
    const auto detected = text::detectExpectedLanguage(textToCheck, hint);
    return !detected || *detected == base;
}

// A source without sourceText has nothing to compare the focus with, so only its pattern decides.
// With a sourceText, the focus must be present, stay within 160 code points and 20 words, and
// occur in that text once both have gone through looseForm.
bool focusFits(const ExerciseSource& source, const std::optional<std::string>& focus) {
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the rest of the pattern.
    if (!source.sourceText)
        return source.pattern.rfind("Chat source:", 0) != 0;
    if (!focus || focus->empty() || codePoints(*focus) > 160 || whitespaceWordCount(*focus) > 20)
        return false;
    return looseForm(*source.sourceText).find(looseForm(*focus)) != std::string::npos;
}

} // namespace

std::string exerciseSystemPrompt(const store::LlmProfile& profile) {
    return prompts::fill(prompts::kExerciseSystem,
                         {{"TARGET", text::languageName(profile.langCode)},
                          {"LEVEL", profile.level},
                          {"EXPLANATION", text::languageName(profile.explanationLang)}});
}

std::string exerciseUserPrompt(const store::LlmProfile& profile, const std::vector<ExerciseSource>& sources) {
    std::string prompt =
        prompts::fill(prompts::kExerciseUserHead, {{"N", std::to_string(kSentencesPerSource)},
                                                   {"TARGET", text::languageName(profile.langCode)}});
    // Sources are numbered from 1 and separated by line breaks, with none before the first or
    // after the last. The pattern goes in unchanged because generateExerciseMaterials later finds
    // the answer by that exact string.
    for (std::size_t i = 0; i < sources.size(); ++i)
        prompt += (i ? "\n" : "") + std::to_string(i + 1) + ". " + sources[i].pattern;
    return prompt;
}

std::string scopeLogTag(GenerationScope scope) {
    switch (scope) {
    case GenerationScope::Uncovered:
        return "uncovered";
    case GenerationScope::ChatSources:
        return "chat sources";
    case GenerationScope::Regenerate:
        return "regenerate";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new scope is added without a tag.
    return "uncovered";
}

// One bad sentence refuses the whole material, and the caller then asks for that source again. The
// exception is a sentence whose two forms have the same words, which is merely dropped. The source
// type, id and pattern are copied from the source and not from the reply, so a reply cannot attach
// its sentences to another source.
std::optional<GeneratedMaterial> validateMaterial(const ExerciseSource& source, const json& output,
                                                  const store::LlmProfile& profile) {
    const std::string targetBase = baseLanguage(profile.langCode);
    const std::string explBase = baseLanguage(profile.explanationLang);
    GeneratedMaterial material{source.sourceType, source.sourceId, source.pattern, std::nullopt,
                               json::array()};
    if (output.contains("focus") && output["focus"].is_string())
        material.focus = trim(output["focus"].get<std::string>());
    // A pair with no difference in words has no mistake to train. If one of five sentences is such
    // a pair, the other four go on to the checks below.
    for (const auto& s : output.value("sentences", json::array()))
        if (!text::sameWords(stringMember(s, "incorrect"), stringMember(s, "correct"))) {
            json kept = s;
            // The sentences are later stored as JSON text, so each one has to carry the language
            // its notes are written in.
            kept["teachingLanguage"] = profile.explanationLang;
            material.sentences.push_back(std::move(kept));
        }
    if (!focusFits(source, material.focus))
        return std::nullopt;
    std::string corrects, translations;
    for (const auto& s : material.sentences) {
        // The `ru` key is read only when `translation` is absent. A translation that is present
        // but blank does not fall back to it and refuses the material.
        const std::string translation =
            s.contains("translation") ? stringMember(s, "translation") : stringMember(s, "ru");
        if (trim(translation).empty())
            return std::nullopt;
        if (isDegenerateText(stringMember(s, "correct")) || isDegenerateText(translation))
            return std::nullopt;
        // The sentences are collected into one text per language, so detection judges them
        // together and not one short sentence at a time.
        corrects += (corrects.empty() ? "" : "\n") + stringMember(s, "correct");
        translations += (translations.empty() ? "" : "\n") + translation;
    }
    // The empty check also covers a reply without sentences and one whose pairs were all dropped
    // above. The target text is detected without a hint, while the translations are given the
    // expected explanation language as one.
    if (material.sentences.empty() || !languageIsOrNone(corrects, std::nullopt, targetBase) ||
        !languageIsOrNone(translations, explBase, explBase))
        return std::nullopt;
    // A sentence without teachingFeedback is passed on as null, which leaves the verdict on absent
    // notes to validateTeachingNotes.
    for (const auto& s : material.sentences)
        if (!validateTeachingNotes(s.value("teachingFeedback", json()), stringMember(s, "incorrect"),
                                   stringMember(s, "correct"), profile.explanationLang, true))
            return std::nullopt;
    return material;
}

// Sources, model and profile are taken by value because the coroutine outlives the caller's
// expression and keeps them in its own frame across each co_await. The runner is a reference, so
// it must live until the task has finished.
QCoro::Task<GenerationResult> generateExerciseMaterials(ai::TaskRunner& runner,
                                                        std::vector<ExerciseSource> sources,
                                                        ai::ModelHandle model, store::LlmProfile profile,
                                                        AbortSignalPtr abortSignal, ai::LogSink log) {
    // The status starts as Empty, and that is what a call without sources returns.
    GenerationResult result;
    if (sources.empty())
        co_return result;
    std::vector<ExerciseSource> pending = sources;
    // Each round asks only for the sources still pending. With eight sources and six accepted in
    // the first round, the second prompt lists two, numbered 1 and 2.
    for (int attempt = 1; attempt <= kGenerationAttempts && !pending.empty(); ++attempt) {
        ai::TaskRequest request;
        request.model = model;
        request.mode = ai::Mode::Exercise;
        request.systemPrompt = exerciseSystemPrompt(profile);
        request.userPrompt = exerciseUserPrompt(profile, pending);
        request.schema = materialSchema();
        request.abortSignal = abortSignal;
        request.maxOutputTokens = 4096;
        request.frequencyPenalty = 0.5;
        ai::TaskResult reply = co_await runner.runStructuredTask(std::move(request));
        // A failed call is not repeated by this loop, which retries refused content only. The
        // returned result carries the error alone, without materials or usage.
        if (auto* error = std::get_if<ai::CallError>(&reply)) {
            GenerationResult failed;
            failed.status = GenerationResult::Status::LlmError;
            failed.callError = *error;
            co_return failed;
        }
        if (auto* invalid = std::get_if<ai::ValidationError>(&reply)) {
            GenerationResult failed;
            failed.status = GenerationResult::Status::ValidationError;
            failed.validationError = *invalid;
            co_return failed;
        }
        const auto& output = std::get<ai::TaskOutput>(reply);
        addUsage(result.usage, output.usage);
        // The first material answered for a pattern serves every source with that pattern.
        std::map<std::string, json> byPattern;
        // emplace leaves an existing key untouched, which is what lets the first answer win;
        // assigning through operator[] would let the last one win.
        for (const auto& m : output.output.value("materials", json::array()))
            byPattern.emplace(stringMember(m, "pattern"), m);
        std::vector<ExerciseSource> retry;
        for (const auto& source : pending) {
            // The match is exact, so an answer that rewords its pattern counts as no answer and
            // its source is asked again.
            const auto it = byPattern.find(source.pattern);
            std::optional<GeneratedMaterial> accepted;
            if (it != byPattern.end())
                accepted = validateMaterial(source, it->second, profile);
            if (accepted) {
                result.materials.push_back(std::move(*accepted));
                continue;
            }
            // Only an answer that was given and refused is logged here; a source the reply left
            // out goes to the next round without a message.
            if (it != byPattern.end()) {
                json fields = sourceFields(source, profile);
                fields["attempt"] = attempt;
                ai::logLine(log, ai::LogLevel::Warn, "practice",
                            "exercise material rejected (language/degeneration), will retry " +
                                fields.dump());
            }
            retry.push_back(source);
        }
        pending = std::move(retry);
    }
    for (const auto& source : pending) {
        json fields = sourceFields(source, profile);
        fields["attempts"] = kGenerationAttempts;
        ai::logLine(log, ai::LogLevel::Warn, "practice",
                    "dropped exercise material after exhausting retries " + fields.dump());
    }
    // What is still pending has used up all attempts. The status is Ok even when nothing was
    // accepted, since the caller journals usage and quarantines sources only for an Ok result.
    result.exhaustedSources = pending;
    result.status = GenerationResult::Status::Ok;
    ai::logLine(log, ai::LogLevel::Debug, "practice",
                "material generation complete " + json{{"requestedPatterns", sources.size()},
                                                       {"generatedPatterns", result.materials.size()},
                                                       {"droppedPatterns", pending.size()},
                                                       {"usage", ai::toJson(result.usage)}}
                                                      .dump());
    co_return result;
}

QCoro::Task<GenerationOutcome> generateForSources(GenerationDeps deps, GenerationRequest request) {
    // Taken before anything is read, so that a change at any later point shows up as a different
    // token.
    const store::WriteToken token = deps.store.currentWriteToken();
    // A null abort signal means the run cannot be cancelled; the token comparison still applies.
    const auto alive = [&] {
        return deps.store.currentWriteToken() == token &&
               !(request.abortSignal && request.abortSignal->aborted());
    };
    const std::string tag = scopeLogTag(request.scope);
    if (request.scope == GenerationScope::ChatSources && request.gapIds.empty())
        co_return GenerationOutcome{};

    // Only a chat run names the sources to repair. The other scopes pass no list at all, which is
    // not the same as passing an empty one.
    std::optional<std::vector<SourceRef>> repairSources;
    if (request.scope == GenerationScope::ChatSources) {
        repairSources.emplace();
        for (auto id : request.gapIds)
            repairSources->push_back({kSourceVocabularyGap, id});
    }
    repairProgressRows(deps.store, request.profileId, repairSources, token);

    const auto counts = patternKeyCounts(deps.store, request.profileId);
    std::vector<ExerciseSource> candidates;
    // Correction errors are added before the vocabulary gaps, so they come first in the list given
    // to selectEligibleSources. A chat run skips them and works on its own gap ids alone.
    if (request.scope != GenerationScope::ChatSources)
        candidates = recurringCorrectionErrorSources(deps.store, request.profileId,
                                                     request.scope == GenerationScope::Regenerate, counts,
                                                     kSourcesPerGeneration);
    GapListing gaps;
    if (request.scope == GenerationScope::ChatSources) {
        gaps.ids = request.gapIds;
        gaps.chatSourcesOnly = true;
        gaps.ignoreQuarantine = true;
    }
    gaps.all = request.scope == GenerationScope::Regenerate;
    for (auto& g : listGapSources(deps.store, request.profileId, gaps))
        candidates.push_back(std::move(g));
    const auto sources = selectEligibleSources(candidates, counts);
    if (sources.empty()) {
        ai::logLine(deps.log, ai::LogLevel::Debug, "practice", "no " + tag + " sources");
        co_return GenerationOutcome{};
    }
    ai::logLine(deps.log, ai::LogLevel::Debug, "practice",
                "generating material for " + tag + " sources " + json{{"count", sources.size()}}.dump());
    const GenerationResult generated = co_await generateExerciseMaterials(
        deps.runner, sources, request.model, request.profile, request.abortSignal, deps.log);
    if (generated.status == GenerationResult::Status::LlmError) {
        const auto& e = *generated.callError;
        ai::logLine(deps.log, ai::LogLevel::Warn, "practice",
                    "material generation failed " +
                        json{{"kind", ai::callErrorKindName(e.kind)},
                             {"status", e.statusCode ? json(*e.statusCode) : json()}}
                            .dump());
        co_return GenerationOutcome{0, e};
    }
    // A validation error, a moved token or an abort ends the run here, before the journal, the
    // quarantine and the saves.
    if (generated.status != GenerationResult::Status::Ok || !alive())
        co_return GenerationOutcome{};

    // One record holds the summed usage of all rounds, so three calls appear as one entry. It
    // carries the account id and epoch of the starting token.
    ai::journalRequest(deps.journal,
                       ai::successRecord(request.journalModelId, generated.usage, request.profileId,
                                         ai::JournalWriteToken{token.accountId, token.accountEpoch}),
                       deps.log, "practice");
    for (const auto& source : generated.exhaustedSources)
        quarantineSource(deps.store, request.profileId, source.sourceType, source.sourceId);

    GenerationOutcome outcome;
    for (const auto& m : generated.materials) {
        // Materials saved before the stop remain and are counted in the returned outcome.
        if (!alive())
            co_return outcome;
        // The focus narrows a longer source down to the rule being trained, so it is stored as the
        // pattern when there is one; otherwise the source's own pattern is used.
        const std::string pattern = m.focus && !m.focus->empty() ? *m.focus : m.pattern;
        const auto id = ingestMaterial(deps.store, request.profileId, m.sourceType, m.sourceId, pattern,
                                       m.sentences.dump(), "sentence", token);
        ensureProgressRow(deps.store, request.profileId, id, token);
        ++outcome.saved;
    }
    ai::logLine(deps.log, ai::LogLevel::Debug, "practice",
                "saved materials " + json{{"saved", outcome.saved}}.dump());
    co_return outcome;
}

} // namespace lumetra::practice
