/*
 * Turns a pasted list into saved words: the text is split into distinct lines, words already
 * stored for the profile are left out, and the rest go to the model in one request whose
 * translations are saved. BulkAdd holds the dialog state and changes phase through enter, which
 * also notifies the listener; save guards the run that saveRun carries out. Parsing, the check
 * against stored words and the matching of the model's reply share one item key, so they agree on
 * what counts as the same word.
 */
#include "core/practice/bulk_add.hpp"

#include "core/ai/paid_call.hpp"
#include "core/base/text.hpp"
#include "core/practice/practice_text.hpp"
#include "core/practice/prompts.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
#include "core/text/learner_text.hpp"

#include <map>
#include <set>

namespace lumetra::practice {

using nlohmann::json;

// The cap counts distinct items: with 100 kept, a repeated line leaves capped false, while a 101st
// new one sets it. Of a repeated item, the first spelling is kept.
BulkItems parseBulkItems(const std::string& text) {
    BulkItems out;
    std::set<std::string> seen;
    std::size_t start = 0;
    // Ends because the last line sets end to text.size(), which moves start to size + 1. For "a\n"
    // the last pass sees an empty line and drops it.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = trim(line);
        if (!line.empty() && seen.insert(itemKey(line)).second) {
            if (out.items.size() == kBulkMaxItems)
                out.capped = true;
            else
                out.items.push_back(line);
        }
        start = end + 1;
    }
    return out;
}

std::string vocabBatchSystemPrompt(const store::LlmProfile& profile) {
    const std::string target = text::languageName(profile.langCode);
    return prompts::fill(prompts::kVocabBatchSystem,
                         {{"TARGET", target},
                          {"EXPLANATION", text::languageName(profile.explanationLang)},
                          {"TARGET_UPPER", asciiUpper(target)}});
}

std::string vocabBatchUserPrompt(const store::LlmProfile& profile, const std::vector<std::string>& items) {
    std::string prompt =
        prompts::fill(prompts::kVocabBatchUserHead, {{"N", std::to_string(items.size())},
                                                     {"TARGET", text::languageName(profile.langCode)}});
    // Numbers run from 1, with line breaks only between items. Nothing is put between the head and
    // "1.", so a break there has to come from the template.
    for (std::size_t i = 0; i < items.size(); ++i)
        prompt += (i ? "\n" : "") + std::to_string(i + 1) + ". " + items[i];
    return prompt;
}

// Everything but the runner is taken by value and so lives in the coroutine's frame during the
// wait; the runner must outlive the call. Reported failures come back as variant alternatives, to
// be tested before a translation is read.
QCoro::Task<BatchResult> translateVocabularyBatch(ai::TaskRunner& runner, std::vector<std::string> items,
                                                  ai::ModelHandle model, store::LlmProfile profile,
                                                  AbortSignalPtr abortSignal, ai::LogSink log) {
    ai::TaskRequest request;
    request.model = std::move(model);
    request.mode = ai::Mode::VocabBatch;
    request.systemPrompt = vocabBatchSystemPrompt(profile);
    request.userPrompt = vocabBatchUserPrompt(profile, items);
    request.schema = ai::Schema::object(
        {{"items", ai::Schema::array(ai::Schema::object(
                       {{"item", ai::Schema::string().maxLength(ai::text_bound::kSentence)},
                        {"translation", ai::Schema::string().maxLength(ai::text_bound::kSentence)}}))}});
    request.abortSignal = std::move(abortSignal);
    request.maxOutputTokens = 4096;
    ai::TaskResult result = co_await runner.runStructuredTask(std::move(request));
    if (auto* error = std::get_if<ai::CallError>(&result))
        co_return *error;
    if (auto* invalid = std::get_if<ai::ValidationError>(&result))
        co_return *invalid;
    const auto& output = std::get<ai::TaskOutput>(result);
    // The reply is matched by item key, not by position, because a model may reorder, drop or
    // repeat entries. emplace keeps the first translation when two entries share a key.
    std::map<std::string, std::string> byKey;
    for (const auto& entry : output.output["items"])
        byKey.emplace(itemKey(entry["item"].get<std::string>()),
                      trim(entry["translation"].get<std::string>()));
    BatchTranslation translation{{}, output.usage};
    int resolved = 0;
    // Each requested item gets a result: for "house" and "tree" with a reply for "tree" only,
    // "house" gets an empty translation and resolved is 1.
    for (const auto& item : items) {
        const auto it = byKey.find(itemKey(item));
        translation.data.push_back({item, it == byKey.end() ? std::string() : it->second});
        resolved += translation.data.back().translation.empty() ? 0 : 1;
    }
    ai::logLine(log, ai::LogLevel::Debug, "bulk-add",
                "vocab batch complete " + json{{"requested", items.size()},
                                               {"resolved", resolved},
                                               {"usage", ai::toJson(output.usage)}}
                                              .dump());
    co_return translation;
}

std::string bulkPhaseName(BulkPhase phase) {
    switch (phase) {
    case BulkPhase::Resolving:
        return "resolving";
    case BulkPhase::Done:
        return "done";
    case BulkPhase::Input:
        break;
    }
    return "input";
}

// Set error_, summary_ and the other fields before calling this, since the listener runs at once
// and may take a snapshot. Passing the current phase_ only notifies.
void BulkAdd::enter(BulkPhase phase) {
    phase_ = phase;
    if (d_.changed)
        d_.changed();
}

// A finished run is cleared on reopening, while typed text, an error or a running save is shown as
// it stands.
void BulkAdd::show() {
    if (phase_ == BulkPhase::Done)
        addMore();
    open_ = true;
    enter(phase_);
}

// Only the flag changes: a running save is not cancelled and the typed text stays.
void BulkAdd::hide() {
    open_ = false;
    enter(phase_);
}

void BulkAdd::setText(std::string text) {
    text_ = std::move(text);
    items_ = parseBulkItems(text_);
    enter(phase_);
}

void BulkAdd::addMore() {
    text_.clear();
    items_ = {};
    error_.reset();
    summary_.reset();
    enter(BulkPhase::Input);
}

QCoro::Task<void> BulkAdd::save() {
    // saveRun enters Resolving before its first co_await, so a second save started during the wait
    // ends here.
    if (phase_ == BulkPhase::Resolving || items_.items.empty())
        co_return;
    try {
        co_await saveRun();
    } catch (const std::exception& e) {
        // The exception text goes to the log only; the dialog shows a generic message and returns
        // to Input with the text kept for another try.
        ai::logLine(d_.log, ai::LogLevel::Warn, "bulk-add",
                    std::string("bulk add failed ") + json{{"error", e.what()}}.dump());
        error_ = d_.text ? d_.text({"bulkAdd.errorGeneric"}) : "bulkAdd.errorGeneric";
        enter(BulkPhase::Input);
    }
}

QCoro::Task<void> BulkAdd::saveRun() {
    const auto resolve = [&](const ai::TextRef& ref) { return d_.text ? d_.text(ref) : ref.key; };
    // Profile id and settings are read once, so the duplicate check, the prompts and the save use
    // the same profile even if the active one changes during a wait.
    const auto profileId = d_.activeProfileId();
    const auto profile = d_.llmProfile();
    if (!profileId || !profile) {
        error_ = resolve({"ask.noProfile"});
        enter(BulkPhase::Input);
        co_return;
    }
    error_.reset();
    enter(BulkPhase::Resolving);
    ai::PaidCall paid(d_.model, d_.log, "bulk-add");
    const std::string modelId = d_.modelId ? d_.modelId() : "";
    const ai::ProviderResolution access = co_await paid.resolve(modelId);
    using S = ai::ProviderResolution::Status;
    if (access.status != S::Ok) {
        if (access.status == S::KeyringError)
            ai::logLine(d_.log, ai::LogLevel::Error, "bulk-add", "failed to read API key");
        error_ = resolve(ai::credentialFailureText(access.status));
        enter(BulkPhase::Input);
        co_return;
    }
    // Done before the model call so that known words are not sent: of 5 items with 2 stored,
    // duplicates is 2 and 3 are translated.
    std::set<std::string> existing;
    for (const auto& q : store::listGapQueryTexts(d_.store, *profileId, profile->langCode))
        existing.insert(itemKey(q));
    std::vector<std::string> remaining;
    int duplicates = 0;
    for (const auto& item : items_.items)
        if (existing.count(itemKey(item)))
            ++duplicates;
        else
            remaining.push_back(item);
    json summary = {
        {"saved", 0}, {"duplicates", duplicates}, {"empty", json::array()}, {"failed", json::array()}};
    // With nothing left to translate, the run ends in Done without calling the model or recording
    // a success.
    if (remaining.empty()) {
        summary_ = summary;
        enter(BulkPhase::Done);
        co_return;
    }
    AbortController timeout;
    timeout.abortAfter(d_.model.providers.timeoutMs(kBulkTimeoutMs));
    const BatchResult result = co_await translateVocabularyBatch(d_.model.runner, remaining, access.model,
                                                                 *profile, timeout.signal(), d_.log);
    if (const auto* invalid = std::get_if<ai::ValidationError>(&result)) {
        error_ = resolve(ai::validationErrorText(invalid->kind));
        enter(BulkPhase::Input);
        co_return;
    }
    if (const auto* failed = std::get_if<ai::CallError>(&result)) {
        error_ = resolve(ai::callErrorText(*failed));
        enter(BulkPhase::Input);
        co_return;
    }
    const auto& translated = std::get<BatchTranslation>(result);
    std::vector<store::BulkGapItem> gaps;
    for (const auto& t : translated.data)
        gaps.push_back({t.item, t.translation});
    const store::WriteToken token = d_.store.currentWriteToken();
    const auto saved = store::saveVocabularyGaps(d_.store, *profileId, profile->explanationLang,
                                                 profile->langCode, gaps, token);
    // Reached once the save returns, even if it stored no word, since the model call itself has
    // succeeded.
    paid.succeeded(ai::successRecord(modelId, translated.usage, *profileId,
                                     ai::JournalWriteToken{token.accountId, token.accountEpoch}));
    if (saved.saved > 0 && d_.emit) {
        // The words are already stored here, so a throwing listener is only logged; otherwise save
        // would catch the exception and report a failure.
        try {
            d_.emit("ask-result", json{{"saved", saved.saved}});
        } catch (const std::exception&) {
            ai::logLine(d_.log, ai::LogLevel::Debug, "bulk-add", "failed to emit ask-result");
        }
    }
    summary["saved"] = saved.saved;
    summary["empty"] = saved.skippedEmpty;
    summary["failed"] = saved.failed;
    summary_ = summary;
    enter(BulkPhase::Done);
}

json BulkAdd::snapshot() const {
    return {{"open", open_},
            {"phase", bulkPhaseName(phase_)},
            {"text", text_},
            {"items", items_.items},
            {"capped", items_.capped},
            {"maxItems", kBulkMaxItems},
            {"error", error_ ? json(*error_) : json()},
            {"summary", summary_ ? *summary_ : json()}};
}

} // namespace lumetra::practice
