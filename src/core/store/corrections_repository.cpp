/*
 * Saves corrections and request journal rows, and reads back the history, mistake statistics and
 * vocabulary gaps. A correction is filtered first, then sent with its errors and suggestions
 * through correction_ingest, and its id is read from corrections. Saving a correction or a request
 * is tied to a write token, whose owner marker is bound into the SQL, so that a write started
 * under another account ends in LocalWriteRejectedError. Pattern keys are computed on saving from
 * category, fixed text and profile language; the backfill computes them the same way for rows that
 * have none, and countPatternKeys groups by them.
 */
#include "core/store/corrections_repository.hpp"

#include "core/base/uuid.hpp"
#include "core/text/learner_text.hpp"

#include <algorithm>

namespace lumetra::store {

namespace {

// A missing value becomes JSON null and so binds as SQL NULL, which keeps an unknown confidence or
// cost apart from a real 0.0.
nlohmann::json orNull(const std::optional<double>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}

} // namespace

std::int64_t saveCorrection(Store& store, std::string_view original, const text::CorrectionResult& result,
                            std::int64_t profileId, const SaveCorrectionOptions& options) {
    // The token is settled once and used for the whole save. Taking the current token again at a
    // later step would let a save begun under one account finish under the next.
    const WriteToken token = store.tokenOr(options.writeToken);
    store.requireCurrent(token);

    // Savable errors are the ones that get stored; the reported ones only help decide whether the
    // correction can be kept. A correction that is not savable yields an empty error list, not the
    // raw errors.
    const auto savable = text::filterSavableCorrection(original, result);
    const auto reported = text::filterReportedMistakes(result.errors);
    const bool reportsRealMistake = std::any_of(reported.begin(), reported.end(),
                                                [](const text::Mistake& m) { return m.category != "style"; });
    // A real mistake that cannot be shown faithfully means the whole correction is unreliable.
    if (reportsRealMistake && !savable)
        return 0;
    // Only a mistake makes a correction worth keeping: alternatives alone leave the text as it was.
    const std::vector<text::Mistake> errors = savable ? savable->errors : std::vector<text::Mistake>{};
    // This return comes before the event id is checked and before the database is read, so a call
    // with nothing to keep gives 0 even when its event id is malformed or its profile does not
    // exist.
    if (errors.empty())
        return 0;

    // The event id makes a retry repeatable: a caller that may send the same correction twice must
    // pass its own id, since a generated one differs on each call and would not match the earlier
    // row.
    const std::string eventId = options.sourceEventId ? *options.sourceEventId : newUuid();
    if (!isCanonicalUuid(eventId))
        throw StoreError("Invalid correction event ID");
    const std::string source = options.sourceApp ? *options.sourceApp : kSourceDesktopCorrection;

    Database& db = store.db();
    // The language is needed for the pattern keys below, and the same read shows that the profile
    // exists, so a missing one is rejected before anything is written.
    const Row profile = db.selectOne("SELECT lang_code FROM language_profiles WHERE id = $1", {profileId});
    if (profile.is_null())
        throw LocalWriteRejectedError();
    const std::string langCode = profile["lang_code"];
    store.requireCurrent(token);

    // Errors and suggestions travel as JSON arrays inside the one insert, so a failure cannot
    // leave a correction stored without them. Each entry gets its own remoteId here.
    nlohmann::json errorsJson = nlohmann::json::array();
    for (const auto& e : errors)
        errorsJson.push_back({{"original", e.original},
                              {"fixed", e.fixed},
                              {"category", e.category},
                              {"explanation", e.explanation},
                              {"remoteId", newUuid()},
                              {"patternKey", text::computePatternKey(e.category, e.fixed, langCode)}});
    nlohmann::json suggestionsJson = nlohmann::json::array();
    for (const auto& s : result.suggestions)
        suggestionsJson.push_back({{"text", s}, {"remoteId", newUuid()}});

    const std::string marker = ownerMarker(token);
    try {
        db.execute("INSERT INTO correction_ingest (profile_id, original, corrected, perceived, confidence, "
                   "source_app, "
                   "source_event_id, owner_marker, errors_json, suggestions_json) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                   {profileId, std::string(original), result.corrected, result.perceived,
                    orNull(result.confidence), source, eventId, marker, errorsJson.dump(),
                    suggestionsJson.dump()});
    } catch (const DbError& e) {
        // DbError carries nothing but its text, so the account refusal is recognised by this
        // wording. It has to stay identical to the message the database raises; otherwise the
        // refusal would reach callers as an ordinary DbError.
        if (std::string_view(e.what()).find("Correction write rejected by account boundary") !=
            std::string_view::npos)
            throw LocalWriteRejectedError();
        throw;
    }
    // Checked once more after the insert: if the token went stale meanwhile, the caller gets an
    // exception and no id to go on with.
    store.requireCurrent(token);

    // The insert names correction_ingest while the caller needs the id in corrections, so the row
    // is found by profile, source and event id. With a repeated event id this finds the row stored
    // the first time. The marker is the fourth parameter, hence ownerCondition(4).
    const Row stored = db.selectOne("SELECT id FROM corrections WHERE profile_id = $1 AND source_app = $2 "
                                    "AND source_event_id = $3 AND " +
                                        ownerCondition(4),
                                    {profileId, source, eventId, marker});
    if (stored.is_null())
        throw LocalWriteRejectedError();
    return stored["id"].get<std::int64_t>();
}

std::vector<Row> listCorrections(Store& store, std::int64_t profileId, int limit, int offset) {
    Database& db = store.db();
    // Times come in two text forms, so the order is by datetime(). Sorting all of a large profile that
    // way is slow; but text order is right across different days, so the page can only contain rows
    // from the day of the (offset + limit)-th row in text order or later, found along the time index.
    constexpr std::int64_t kDirectSortLimit = 2000;
    // The count decides between two queries that must return the same columns and the same order,
    // so a change to one belongs in the other too.
    const auto total =
        db.selectOne("SELECT COUNT(*) AS n FROM corrections WHERE profile_id = $1", {profileId})["n"];
    // A limit of 0 or less stays with the plain query, because the cut-off below needs a real row
    // position. With limit 50 and offset 100 it skips 149 rows in text order, takes the day of the
    // 150th and sorts only rows from that day on. The offset is raised to 0 there because it
    // enters that sum: -10 with limit 50 would cut at the 40th row and could lose part of the
    // page.
    if (total.get<std::int64_t>() <= kDirectSortLimit || limit <= 0)
        return db.select(
            "SELECT id, original, corrected, perceived, confidence, created_at, source_app FROM corrections "
            "WHERE profile_id = $1 ORDER BY datetime(created_at) DESC, id DESC LIMIT $2 OFFSET $3",
            {profileId, limit, offset});
    // The unary plus keeps the planner on the time index instead of the profile index.
    return db.select(
        "SELECT id, original, corrected, perceived, confidence, created_at, source_app FROM corrections "
        "WHERE +profile_id = $1 AND created_at >= COALESCE((SELECT substr(created_at, 1, 10) "
        "FROM corrections WHERE +profile_id = $1 ORDER BY created_at DESC LIMIT 1 OFFSET $2 + $3 - 1), '') "
        "ORDER BY datetime(created_at) DESC, id DESC LIMIT $2 OFFSET $3",
        {profileId, limit, std::max(offset, 0)});
}

std::vector<Row> listCorrectionErrors(Store& store, std::int64_t correctionId) {
    return store.db().select(
        "SELECT original_fragment, fixed_fragment, category, explanation FROM correction_errors "
        "WHERE correction_id = $1 ORDER BY id",
        {correctionId});
}

// Both counts read the errors' own (local) profile_id through its covering index; INDEXED BY keeps
// the planner from trading it for a plain index that would spare it the sort but not the scan.
std::vector<Row> countErrorCategories(Store& store, std::int64_t profileId, int limit) {
    // SQLite refuses a statement whose INDEXED BY index is missing or unusable, so dropping or
    // renaming the index makes this throw instead of running slower. Categories with equal counts
    // are ordered by name, which keeps the cut at the limit stable.
    return store.db().select("SELECT category, COUNT(*) AS count FROM correction_errors "
                             "INDEXED BY idx_correction_errors_profile_category WHERE profile_id = $1 "
                             "GROUP BY category ORDER BY count DESC, category LIMIT $2",
                             {profileId, limit});
}

std::vector<Row> countPatternKeys(Store& store, std::int64_t profileId) {
    // Errors still waiting for a key are left out, so the counts can grow while a backfill is
    // under way.
    return store.db().select("SELECT pattern_key, COUNT(*) AS count FROM correction_errors "
                             "INDEXED BY idx_correction_errors_profile_pattern_key "
                             "WHERE profile_id = $1 AND pattern_key IS NOT NULL "
                             "GROUP BY pattern_key ORDER BY count DESC, pattern_key",
                             {profileId});
}

// The suggestion is matched by its exact text, so equal texts within one correction are all
// marked, and a text that matches none changes nothing. Marks set earlier on other suggestions
// stay.
void markSuggestionSelected(Store& store, std::int64_t correctionId, const std::string& text) {
    store.db().execute("UPDATE correction_suggestions SET selected = 1, sync_status = 'pending' "
                       "WHERE correction_id = $1 AND text = $2",
                       {correctionId, text});
}

std::vector<Row> listVocabularyGaps(Store& store, std::int64_t profileId, int limit, int offset) {
    // The id settles equal times, so that consecutive pages neither repeat nor skip a row while
    // the table is unchanged.
    return store.db().select(
        "SELECT id, query_text, query_lang, translation, target_lang, context, created_at "
        "FROM vocabulary_gaps WHERE profile_id = $1 "
        "ORDER BY datetime(created_at) DESC, id DESC LIMIT $2 OFFSET $3",
        {profileId, limit, offset});
}

std::vector<std::string> listGapQueryTexts(Store& store, std::int64_t profileId,
                                           const std::string& targetLang) {
    std::vector<std::string> out;
    // Texts come oldest first by id, and a text looked up twice appears twice.
    for (const auto& r : store.db().select("SELECT query_text FROM vocabulary_gaps WHERE profile_id = $1 "
                                           "AND target_lang = $2 ORDER BY id",
                                           {profileId, targetLang}))
        out.push_back(r["query_text"]);
    return out;
}

void deleteVocabularyGap(Store& store, std::int64_t id) {
    store.db().execute("DELETE FROM vocabulary_gaps WHERE id = $1", {id});
}

std::int64_t saveLlmRequest(Store& store, const std::string& model, const LlmUsage& usage,
                            const std::string& status, std::optional<std::int64_t> profileId,
                            const std::optional<WriteToken>& writeToken) {
    // The marker is bound as $9, after the eight column values, and the insert selects those
    // values only where the owner condition holds. Check and write are thus one statement, with no
    // gap for an account change in between.
    const std::string marker = ownerMarker(store.tokenOr(writeToken));
    const auto result = store.db().execute(
        "INSERT INTO llm_requests (model, prompt_tokens, completion_tokens, total_tokens, cost_usd, "
        "duration_ms, "
        "status, profile_id) SELECT $1, $2, $3, $4, $5, $6, $7, $8 WHERE " +
            ownerCondition(9),
        {model, usage.inputTokens, usage.outputTokens, usage.totalTokens, orNull(usage.costUsd),
         usage.durationMs, status, profileId ? nlohmann::json(*profileId) : nlohmann::json(), marker});
    // With constant values and a single condition, no inserted row means that the owner condition
    // did not hold.
    if (result.rowsAffected == 0)
        throw LocalWriteRejectedError();
    store.log(LogLevel::Debug, "db",
              "saved llm request " +
                  nlohmann::json{{"id", result.lastInsertId},
                                 {"model", model},
                                 {"status", status},
                                 {"profileId", profileId ? nlohmann::json(*profileId) : nlohmann::json()}}
                      .dump());
    return result.lastInsertId;
}

int backfillPatternKeysSlice(Store& store, int maxRows) {
    Database& db = store.db();
    // The joins reach the language through the correction's profile, so an error without a
    // matching correction or profile is not picked up and keeps its null key.
    const auto rows = db.select("SELECT e.id AS id, e.category AS category, e.fixed_fragment AS fixed, "
                                "p.lang_code AS lang FROM correction_errors e "
                                "JOIN corrections c ON c.id = e.correction_id "
                                "JOIN language_profiles p ON p.id = c.profile_id WHERE e.pattern_key IS NULL "
                                "ORDER BY e.id LIMIT $1",
                                {maxRows});
    if (rows.empty())
        return 0;
    // Ids and keys are paired in one JSON array that the update joins by id. The update tests
    // again for a null key, so a key set since the select is not overwritten, and the returned
    // count covers only rows changed here.
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& r : rows)
        keys.push_back(
            {{"id", r["id"]},
             {"key", text::computePatternKey(r["category"].get<std::string>(), r["fixed"].get<std::string>(),
                                             r["lang"].get<std::string>())}});
    // The whole slice in one statement: one commit, where a statement per row made a slice take ~25 ms.
    return static_cast<int>(
        db.execute("UPDATE correction_errors SET pattern_key = k.value ->> 'key' "
                   "FROM json_each($1) AS k WHERE correction_errors.id = k.value ->> 'id' "
                   "AND correction_errors.pattern_key IS NULL",
                   {keys.dump()})
            .rowsAffected);
}

void logPatternKeysBackfilled(Store& store, int count) {
    if (count > 0)
        store.log(LogLevel::Debug, "db",
                  "backfilled correction-error pattern keys " + nlohmann::json{{"count", count}}.dump());
}

// Runs slices until one comes back less than full. With 2300 keys missing the slices fill 1000,
// 1000 and 300, and the third ends the loop; with exactly 2000 a third slice fills 0 and ends it.
// Starting filled at kSlice only lets the first round run.
int backfillPatternKeys(Store& store) {
    constexpr int kSlice = 1000;
    int total = 0;
    for (int filled = kSlice; filled == kSlice;) {
        filled = backfillPatternKeysSlice(store, kSlice);
        total += filled;
    }
    logPatternKeysBackfilled(store, total);
    return total;
}

} // namespace lumetra::store
