/*
 * Turns store rows into practice sources, selects the ones worth an exercise, and writes or prunes
 * stored material. Correction errors and vocabulary gaps are both mapped from JSON rows to
 * ExerciseSource, but just the former carry a pattern key and the two fragments the recurrence
 * test needs. Recurring errors are read page by page, and each page passes through
 * selectEligibleSources, so the paged and the plain selection follow one rule. Nothing is kept
 * between calls; the paging cursor is a local and all lasting data is in the store.
 */
#include "core/practice/materials.hpp"

#include "core/practice/practice_text.hpp"

namespace lumetra::practice {

using nlohmann::json;

namespace {

// A missing key, a null or a value of another type reads as an empty string, so nullable columns
// do not throw.
std::string text(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// The "ru" member is the fallback when "translation" is missing or not a string; an empty
// "translation" is returned as it is.
std::string sentenceTranslation(const json& sentence) {
    if (sentence.contains("translation") && sentence["translation"].is_string())
        return sentence["translation"].get<std::string>();
    return text(sentence, "ru");
}

// Sentences are compared through itemKey, so two texts with the same key count as equal even if
// their raw text differs.
std::string comparable(const json& sentence, const char* key) {
    return itemKey(text(sentence, key));
}

std::vector<ExerciseSource> correctionErrorSources(const std::vector<store::Row>& rows) {
    std::vector<ExerciseSource> out;
    for (const auto& row : rows) {
        ExerciseSource s;
        s.sourceType = "correction_error";
        s.sourceId = row["id"].get<std::int64_t>();
        s.pattern = text(row, "category") + ": " + text(row, "explanation");
        // A null key stays unset, which selectEligibleSources rejects. The column itself must be
        // in the row: a const json must not be indexed with a missing key.
        if (row["pattern_key"].is_string())
            s.patternKey = row["pattern_key"].get<std::string>();
        s.originalFragment = text(row, "original_fragment");
        s.fixedFragment = text(row, "fixed_fragment");
        out.push_back(std::move(s));
    }
    return out;
}

// Large enough that one page usually holds every source a generation takes.
constexpr int kErrorPageSize = 64;

} // namespace

// "cat" with translation "кот" gives "cat → кот". The arrow stays even when the translation is
// empty, whereas the chat form then leaves out its "Meaning" line.
std::string gapPattern(const std::string& queryText, const std::string& translation, bool chatSource) {
    if (!chatSource)
        return queryText + " \u2192 " + translation;
    std::string pattern = "Chat source: " + queryText;
    if (!translation.empty())
        pattern += "\nMeaning: " + translation;
    return pattern;
}

std::int64_t ingestMaterial(store::Store& store, std::int64_t profileId, const std::string& sourceType,
                            std::int64_t sourceId, const std::string& pattern, const std::string& sentences,
                            const std::string& kind, const store::WriteToken& token) {
    store.requireCurrent(token);
    const auto id =
        store::insertMaterial(store, profileId, sourceType, sourceId, pattern, sentences, kind, token);
    if (!id)
        throw store::LocalWriteRejectedError();
    // Checked again so that no id is returned to a caller whose token went stale during the
    // insert.
    store.requireCurrent(token);
    return *id;
}

std::vector<ExerciseSource> listCorrectionErrorSources(store::Store& store, std::int64_t profileId,
                                                       bool all) {
    return correctionErrorSources(store::correctionErrorCandidates(store, profileId, all));
}

std::vector<ExerciseSource> recurringCorrectionErrorSources(store::Store& store, std::int64_t profileId,
                                                            bool all,
                                                            const std::map<std::string, int>& counts,
                                                            std::size_t wanted) {
    // Only errors whose key occurs at least twice are read; the typo rule, which needs the fragments,
    // is applied to each page until enough have passed.
    std::vector<ExerciseSource> out;
    // The cursor is the id of the last row read, not of the last source accepted, so a page whose
    // rows are all filtered out still moves it on.
    std::int64_t after = 0;
    // With `wanted` 0 nothing is read. The condition also keeps the subtraction below from
    // wrapping: with 3 wanted and 2 found, the next page is asked for 1.
    while (out.size() < wanted) {
        const auto page = correctionErrorSources(
            store::recurringCorrectionErrorCandidates(store, profileId, all, after, kErrorPageSize));
        for (auto& source : selectEligibleSources(page, counts, wanted - out.size()))
            out.push_back(std::move(source));
        // A page below 64 rows is the last one. This test has to come before page.back(), because
        // it also catches an empty page, as may follow when the history ends on exactly 64 rows.
        if (page.size() < std::size_t(kErrorPageSize))
            break;
        after = page.back().sourceId;
    }
    return out;
}

std::vector<ExerciseSource> listGapSources(store::Store& store, std::int64_t profileId,
                                           const GapListing& listing) {
    std::vector<ExerciseSource> out;
    for (const auto& row : store::gapCandidates(store, profileId, listing)) {
        ExerciseSource s;
        s.sourceType = "vocabulary_gap";
        s.sourceId = row["id"].get<std::int64_t>();
        // The flag counts when it is the number 1; null or 0 selects the plain form.
        const bool chat = row["chat"] == 1;
        s.pattern = gapPattern(text(row, "query_text"), text(row, "translation"), chat);
        if (chat)
            s.sourceText = text(row, "query_text");
        out.push_back(std::move(s));
    }
    return out;
}

// Keeps the candidates' order and stops as soon as the limit is reached; the size is tested before
// anything is added, so a limit of 0 gives an empty list.
std::vector<ExerciseSource> selectEligibleSources(const std::vector<ExerciseSource>& candidates,
                                                  const std::map<std::string, int>& counts,
                                                  std::size_t limit) {
    std::vector<ExerciseSource> out;
    for (const auto& c : candidates) {
        if (out.size() == limit)
            break;
        if (c.sourceType == "vocabulary_gap") {
            out.push_back(c);
            continue;
        }
        // Without a key there is no count to look up, so such an error cannot be shown to recur.
        if (!c.patternKey)
            continue;
        const auto it = counts.find(*c.patternKey);
        int count = it == counts.end() ? 0 : it->second;
        // A typo gives up one occurrence: counted twice it drops to 1 and is skipped, counted
        // three times it drops to 2 and passes. A key absent from the counts starts at 0 and fails
        // either way.
        if (isSingleEditTypo(c.originalFragment, c.fixedFragment))
            --count;
        if (count >= 2)
            out.push_back(c);
    }
    return out;
}

// Works in two stages: a material with any degenerate sentence is deleted whole, otherwise the
// sentences with nothing to correct are dropped. Of three sentences with one such, two are written
// back; if all three are such, the material is deleted. Shortened materials are not in the
// returned count.
int purgeDegenerateMaterials(store::Store& store, const ai::LogSink& log) {
    const auto rows = store::sentenceMaterials(store);
    json removedIds = json::array();
    for (const auto& row : rows) {
        const std::int64_t id = row["id"].get<std::int64_t>();
        // Parsing without exceptions yields a discarded value for malformed text; that is not an
        // array, so the material is deleted rather than ending the purge.
        const json sentences = json::parse(text(row, "sentences"), nullptr, false);
        bool degenerate = !sentences.is_array() || sentences.empty();
        if (!degenerate)
            for (const auto& s : sentences)
                if (isDegenerateText(text(s, "correct")) || isDegenerateText(sentenceTranslation(s)))
                    degenerate = true;
        json kept = json::array();
        // A sentence whose incorrect and correct forms have the same key leaves the learner
        // nothing to fix.
        if (!degenerate)
            for (const auto& s : sentences)
                if (comparable(s, "incorrect") != comparable(s, "correct"))
                    kept.push_back(s);
        if (degenerate || kept.empty()) {
            store::deleteMaterial(store, id);
            removedIds.push_back(id);
        } else if (kept.size() < sentences.size()) {
            store::updateMaterialSentences(store, id, kept.dump());
        }
    }
    if (!removedIds.empty())
        ai::logLine(
            log, ai::LogLevel::Info, "purge",
            "purged degenerate exercise materials " +
                json{{"removed", removedIds.size()}, {"scanned", rows.size()}, {"ids", removedIds}}.dump());
    return static_cast<int>(removedIds.size());
}

} // namespace lumetra::practice
