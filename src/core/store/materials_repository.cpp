/*
 * Builds the SQL that stores practice material and finds the sources still in need of some. The
 * listings share one idea: a source is left out while a quarantine row for it has not expired or
 * once material for it exists, and flags add or drop those conditions as text. Values are bound by
 * number, so each optional piece of SQL must go together with the matching parameter. Inserting
 * goes through an ingest relation guarded by the owner marker, whereas the updates, deletions and
 * quarantine writes here take no token.
 */
#include "core/store/materials_repository.hpp"

#include "core/base/uuid.hpp"

namespace lumetra::store {

using nlohmann::json;

namespace {

// The fragment uses $1 as the profile id, so each statement it is spliced into must bind the
// profile first. Both sides of the expiry test are SQLite UTC texts of the same format, which
// compare in time order; an expired row simply stops matching and need not be removed.
constexpr const char* kQuarantined =
    "EXISTS (SELECT 1 FROM exercise_source_quarantine q WHERE q.profile_id = $1 AND q.source_type = '%TYPE%' "
    "AND q.source_id = %ID% AND q.expires_at > datetime('now'))";

// Only the fixed source type and column names are spliced.
std::string quarantined(const std::string& type, const std::string& idColumn) {
    std::string sql = kQuarantined;
    sql.replace(sql.find("%TYPE%"), 6, type);
    sql.replace(sql.find("%ID%"), 4, idColumn);
    return sql;
}

// The profile's correction errors in id order, read through the errors' own profile column (no join over
// the corrections); $1 the profile, and with `paged` $2 the last id already read and $3 the page size.
std::string correctionErrorSql(bool all, bool recurringOnly, bool paged) {
    // INDEXED BY makes SQLite refuse the statement when that index is missing or unusable, so
    // dropping or renaming the index breaks both correction error listings.
    std::string sql = "SELECT e.id, e.category, e.explanation, e.pattern_key, e.original_fragment, "
                      "e.fixed_fragment FROM correction_errors e INDEXED BY idx_correction_errors_profile "
                      "WHERE e.profile_id = $1";
    if (paged)
        sql += " AND e.id > $2";
    // An error with a null pattern key drops out here, because null equals nothing in SQL.
    if (recurringOnly)
        sql += " AND EXISTS (SELECT 1 FROM correction_pattern_key_counts k WHERE k.profile_id = $1 "
               "AND k.pattern_key = e.pattern_key AND k.n >= 2)";
    // Material of whatever kind counts as cover for an error, unlike for gaps, where the kind
    // matters.
    if (!all)
        sql += " AND NOT " + quarantined("correction_error", "e.id") +
               " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.source_type = 'correction_error' "
               "AND m.source_id = e.id)";
    // The order must stay on e.id: the caller passes the last id of one page as the lower bound of
    // the next, and another order would skip rows.
    sql += " ORDER BY e.id";
    if (paged)
        sql += " LIMIT $3";
    return sql;
}

} // namespace

std::optional<std::int64_t> insertMaterial(Store& store, std::int64_t profileId,
                                           const std::string& sourceType, std::int64_t sourceId,
                                           const std::string& pattern, const std::string& sentences,
                                           const std::string& kind, const WriteToken& token) {
    // The fresh remote id is the handle by which the new row is found again after the insert.
    const std::string remoteId = newUuid();
    // INSERT ... SELECT ... WHERE lets the guard decide within the writing statement itself. A
    // refused guard yields zero rows and no error. The marker is the eighth bound value, which is
    // why ownerCondition gets 8; a new column would have to move both.
    std::string sql =
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, kind, "
        "remote_id) SELECT $1, $2, $3, $4, $5, $6, $7 WHERE " +
        ownerCondition(8);
    // A gap gets one card material, however often the cover runs.
    if (kind == "card")
        sql += " AND NOT EXISTS (SELECT 1 FROM exercise_materials WHERE profile_id = $1 AND source_type = $2 "
               "AND source_id = $3 AND kind = 'card')";
    store.db().execute(
        sql, {profileId, sourceType, sourceId, pattern, sentences, kind, remoteId, ownerMarker(token)});
    const json row =
        store.db().selectOne("SELECT id FROM exercise_materials WHERE remote_id = $1", {remoteId});
    // No row under the new remote id means that the guard refused or the source already had a
    // card. In the second case the caller gets nullopt too, not the existing card's id.
    if (row.is_null())
        return std::nullopt;
    return row["id"].get<std::int64_t>();
}

std::vector<Row> correctionErrorCandidates(Store& store, std::int64_t profileId, bool all) {
    return store.db().select(correctionErrorSql(all, false, false), {profileId});
}

std::vector<Row> recurringCorrectionErrorCandidates(Store& store, std::int64_t profileId, bool all,
                                                    std::int64_t afterId, int limit) {
    return store.db().select(correctionErrorSql(all, true, true), {profileId, afterId, limit});
}

std::vector<Row> gapCandidates(Store& store, std::int64_t profileId, const GapListing& listing) {
    // The value is 1 for a chat gap, 0 when the context is null or not valid JSON, and null when
    // valid JSON has no chatSource. As a plain filter, 0 and null both exclude the row.
    const std::string isChat =
        "(CASE WHEN json_valid(g.context) THEN json_extract(g.context, '$.chatSource') = 1 ELSE 0 END)";
    const std::string isQuarantined = quarantined("vocabulary_gap", "g.id");
    std::string sql = "SELECT g.id, g.query_text, g.translation, " + isChat + " AS chat, " + isQuarantined +
                      " AS quarantined FROM vocabulary_gaps g WHERE g.profile_id = $1";
    Params params = {profileId};
    if (!listing.all) {
        // Only sentence material covers a gap here, so one that has just a card is still listed.
        sql += " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.source_type = 'vocabulary_gap' "
               "AND m.source_id = g.id AND m.kind = 'sentence')";
        if (!listing.ignoreQuarantine)
            sql += " AND NOT " + isQuarantined;
    }
    if (listing.chatSourcesOnly)
        sql += " AND " + isChat;
    // The ids travel as one JSON array, so a list of any length needs a single parameter: 3 and 7
    // become [3,7]. An empty list gives [] and matches nothing, whereas an absent list sets no
    // restriction.
    if (listing.ids) {
        sql += " AND g.id IN (SELECT value FROM json_each($2))";
        params.push_back(json(*listing.ids).dump());
    }
    // The quarantined column is 0 or 1, so ascending order puts the sources under quarantine last.
    sql += listing.ignoreQuarantine ? " ORDER BY quarantined, g.id" : " ORDER BY g.id";
    return store.db().select(sql, params);
}

std::vector<Row> gapsWithoutCard(Store& store, std::int64_t profileId,
                                 const std::optional<std::vector<std::int64_t>>& gapIds) {
    // COALESCE is needed because the chat test is negated. Without it, valid JSON lacking
    // chatSource would give null, NOT null is null again, and ordinary gaps would vanish from the
    // listing.
    std::string sql = "SELECT g.id, g.query_text, g.query_lang, g.translation, g.target_lang, g.context FROM "
                      "vocabulary_gaps g "
                      "WHERE g.profile_id = $1 AND NOT (CASE WHEN json_valid(g.context) THEN "
                      "COALESCE(json_extract(g.context, '$.chatSource') = 1, 0) ELSE 0 END) "
                      "AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.profile_id = g.profile_id "
                      "AND m.source_type = 'vocabulary_gap' AND m.source_id = g.id AND m.kind = 'card')";
    Params params = {profileId};
    if (gapIds) {
        sql += " AND g.id IN (SELECT value FROM json_each($2))";
        params.push_back(json(*gapIds).dump());
    }
    sql += " ORDER BY g.id";
    return store.db().select(sql, params);
}

std::map<std::string, int> patternKeyCounts(Store& store, std::int64_t profileId) {
    std::map<std::string, int> counts;
    // A null pattern key is filed under the empty string.
    for (const auto& row : store.db().select(
             "SELECT pattern_key, n FROM correction_pattern_key_counts WHERE profile_id = $1", {profileId}))
        counts[row["pattern_key"].is_string() ? row["pattern_key"].get<std::string>() : std::string()] =
            row["n"].get<int>();
    return counts;
}

// A repeated call restarts the seven days from now instead of adding to them: a source quarantined
// on day 1 and again on day 4 is held until day 11. The conflict clause needs a unique key over
// exactly these three columns.
void quarantineSource(Store& store, std::int64_t profileId, const std::string& sourceType,
                      std::int64_t sourceId) {
    store.db().execute(
        "INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, expires_at) "
        "VALUES ($1, $2, $3, datetime('now', '+7 days')) ON CONFLICT (profile_id, source_type, source_id) "
        "DO UPDATE SET expires_at = excluded.expires_at",
        {profileId, sourceType, sourceId});
}

// Reads across profiles, since there is no profile condition.
std::vector<Row> sentenceMaterials(Store& store) {
    return store.db().select("SELECT id, sentences FROM exercise_materials WHERE kind != 'card'");
}

void deleteMaterial(Store& store, std::int64_t id) {
    store.db().execute("DELETE FROM exercise_materials WHERE id = $1", {id});
}

// Text and upload mark change in one statement, so new sentences cannot be stored without being
// marked.
void updateMaterialSentences(Store& store, std::int64_t id, const std::string& sentences) {
    store.db().execute("UPDATE exercise_materials SET sentences = $2, sync_status = 'pending' WHERE id = $1",
                       {id, sentences});
}

} // namespace lumetra::store
