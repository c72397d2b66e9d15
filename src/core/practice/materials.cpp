#include "core/practice/materials.hpp"

#include "core/base/uuid.hpp"
#include "core/practice/practice_text.hpp"

namespace lumetra::practice {

using nlohmann::json;
using store::ownerCondition;
using store::ownerMarker;

namespace {

constexpr const char* kQuarantined =
    "EXISTS (SELECT 1 FROM exercise_source_quarantine q WHERE q.profile_id = $1 AND q.source_type = '%TYPE%' "
    "AND q.source_id = %ID% AND q.expires_at > datetime('now'))";

std::string quarantined(const std::string& type, const std::string& idColumn) {
    std::string sql = kQuarantined;
    sql.replace(sql.find("%TYPE%"), 6, type);
    sql.replace(sql.find("%ID%"), 4, idColumn);
    return sql;
}

std::string text(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

std::string sentenceTranslation(const json& sentence) {
    if (sentence.contains("translation") && sentence["translation"].is_string())
        return sentence["translation"].get<std::string>();
    return text(sentence, "ru");
}

std::string comparable(const json& sentence, const char* key) {
    return itemKey(text(sentence, key));
}

// The profile's correction errors in id order, read through the errors' own profile column (no join over
// the corrections); $1 the profile, and with `paged` $2 the last id already read and $3 the page size.
std::string correctionErrorSql(bool all, bool recurringOnly, bool paged) {
    std::string sql = "SELECT e.id, e.category, e.explanation, e.pattern_key, e.original_fragment, "
                      "e.fixed_fragment FROM correction_errors e INDEXED BY idx_correction_errors_profile "
                      "WHERE e.profile_id = $1";
    if (paged)
        sql += " AND e.id > $2";
    if (recurringOnly)
        sql += " AND EXISTS (SELECT 1 FROM correction_pattern_key_counts k WHERE k.profile_id = $1 "
               "AND k.pattern_key = e.pattern_key AND k.n >= 2)";
    if (!all)
        sql += " AND NOT " + quarantined("correction_error", "e.id") +
               " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.source_type = 'correction_error' "
               "AND m.source_id = e.id)";
    sql += " ORDER BY e.id";
    if (paged)
        sql += " LIMIT $3";
    return sql;
}

std::vector<ExerciseSource> correctionErrorSources(store::Store& store, const std::string& sql,
                                                   const store::Params& params) {
    std::vector<ExerciseSource> out;
    for (const auto& row : store.db().select(sql, params)) {
        ExerciseSource s;
        s.sourceType = "correction_error";
        s.sourceId = row["id"].get<std::int64_t>();
        s.pattern = text(row, "category") + ": " + text(row, "explanation");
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
    const std::string remoteId = newUuid();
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
    if (row.is_null())
        throw store::LocalWriteRejectedError();
    store.requireCurrent(token);
    return row["id"].get<std::int64_t>();
}

std::vector<ExerciseSource> listCorrectionErrorSources(store::Store& store, std::int64_t profileId,
                                                       bool all) {
    return correctionErrorSources(store, correctionErrorSql(all, false, false), {profileId});
}

std::vector<ExerciseSource> recurringCorrectionErrorSources(store::Store& store, std::int64_t profileId,
                                                            bool all,
                                                            const std::map<std::string, int>& counts,
                                                            std::size_t wanted) {
    // Only errors whose key occurs at least twice are read; the typo rule, which needs the fragments,
    // is applied to each page until enough have passed.
    const std::string sql = correctionErrorSql(all, true, true);
    std::vector<ExerciseSource> out;
    std::int64_t after = 0;
    while (out.size() < wanted) {
        const auto page = correctionErrorSources(store, sql, {profileId, after, kErrorPageSize});
        for (auto& source : selectEligibleSources(page, counts, wanted - out.size()))
            out.push_back(std::move(source));
        if (page.size() < std::size_t(kErrorPageSize))
            break;
        after = page.back().sourceId;
    }
    return out;
}

std::vector<ExerciseSource> listGapSources(store::Store& store, std::int64_t profileId,
                                           const GapListing& listing) {
    const std::string isChat =
        "(CASE WHEN json_valid(g.context) THEN json_extract(g.context, '$.chatSource') = 1 ELSE 0 END)";
    const std::string isQuarantined = quarantined("vocabulary_gap", "g.id");
    std::string sql = "SELECT g.id, g.query_text, g.translation, " + isChat + " AS chat, " + isQuarantined +
                      " AS quarantined FROM vocabulary_gaps g WHERE g.profile_id = $1";
    store::Params params = {profileId};
    if (!listing.all) {
        sql += " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.source_type = 'vocabulary_gap' "
               "AND m.source_id = g.id AND m.kind = 'sentence')";
        if (!listing.ignoreQuarantine)
            sql += " AND NOT " + isQuarantined;
    }
    if (listing.chatSourcesOnly)
        sql += " AND " + isChat;
    if (listing.ids) {
        sql += " AND g.id IN (SELECT value FROM json_each($2))";
        params.push_back(json(*listing.ids).dump());
    }
    sql += listing.ignoreQuarantine ? " ORDER BY quarantined, g.id" : " ORDER BY g.id";
    std::vector<ExerciseSource> out;
    for (const auto& row : store.db().select(sql, params)) {
        ExerciseSource s;
        s.sourceType = "vocabulary_gap";
        s.sourceId = row["id"].get<std::int64_t>();
        const bool chat = row["chat"] == 1;
        s.pattern = gapPattern(text(row, "query_text"), text(row, "translation"), chat);
        if (chat)
            s.sourceText = text(row, "query_text");
        out.push_back(std::move(s));
    }
    return out;
}

std::map<std::string, int> patternKeyCounts(store::Store& store, std::int64_t profileId) {
    std::map<std::string, int> counts;
    for (const auto& row : store.db().select(
             "SELECT pattern_key, n FROM correction_pattern_key_counts WHERE profile_id = $1", {profileId}))
        counts[text(row, "pattern_key")] = row["n"].get<int>();
    return counts;
}

void quarantineSource(store::Store& store, std::int64_t profileId, const std::string& sourceType,
                      std::int64_t sourceId) {
    store.db().execute(
        "INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, expires_at) "
        "VALUES ($1, $2, $3, datetime('now', '+7 days')) ON CONFLICT (profile_id, source_type, source_id) "
        "DO UPDATE SET expires_at = excluded.expires_at",
        {profileId, sourceType, sourceId});
}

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
        if (!c.patternKey)
            continue;
        const auto it = counts.find(*c.patternKey);
        int count = it == counts.end() ? 0 : it->second;
        if (isSingleEditTypo(c.originalFragment, c.fixedFragment))
            --count;
        if (count >= 2)
            out.push_back(c);
    }
    return out;
}

int purgeDegenerateMaterials(store::Store& store, const ai::LogSink& log) {
    const auto rows = store.db().select("SELECT id, sentences FROM exercise_materials WHERE kind != 'card'");
    json removedIds = json::array();
    for (const auto& row : rows) {
        const std::int64_t id = row["id"].get<std::int64_t>();
        const json sentences = json::parse(text(row, "sentences"), nullptr, false);
        bool degenerate = !sentences.is_array() || sentences.empty();
        if (!degenerate)
            for (const auto& s : sentences)
                if (isDegenerateText(text(s, "correct")) || isDegenerateText(sentenceTranslation(s)))
                    degenerate = true;
        json kept = json::array();
        if (!degenerate)
            for (const auto& s : sentences)
                if (comparable(s, "incorrect") != comparable(s, "correct"))
                    kept.push_back(s);
        if (degenerate || kept.empty()) {
            store.db().execute("DELETE FROM exercise_materials WHERE id = $1", {id});
            removedIds.push_back(id);
        } else if (kept.size() < sentences.size()) {
            store.db().execute(
                "UPDATE exercise_materials SET sentences = $2, sync_status = 'pending' WHERE id = $1",
                {id, kept.dump()});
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
