/*
 * Turns stored words, mistakes and corrections into flat export rows and counts them. Each page
 * read continues above the last id the caller received, so rows added or removed between two pages
 * do not shift the next one. Saved words get their front and back in C++ through gapFaces, while
 * the other pages come straight from SQL. Nothing is kept between calls.
 */
#include "core/store/export_repository.hpp"

#include "core/store/saved_words.hpp"

namespace lumetra::store {

namespace {

std::int64_t countOf(Database& db, const char* sql) {
    return db.selectOne(sql)["n"].get<std::int64_t>();
}

} // namespace

// Where a saved word came from, as its context records it: a chat source, a look-up's learning unit, or
// else added (a list or a single word).
// The front is the word in the learned language, the back its meaning, however the word was saved.
std::vector<Row> savedWordsPage(Database& db, std::int64_t afterId, int limit) {
    // Both context tests sit behind json_valid because the JSON functions raise an error on
    // malformed text; such a row falls through to 'added'.
    auto rows = db.select(
        "SELECT g.id, g.query_text, g.query_lang, g.translation, g.target_lang, p.lang_code AS profile, "
        "CASE WHEN json_valid(g.context) AND json_extract(g.context, '$.chatSource') = 1 THEN 'ask' "
        "WHEN json_valid(g.context) AND json_type(g.context, '$.learningUnit') = 'object' THEN 'look-up' "
        "ELSE 'added' END AS source, g.created_at "
        "FROM vocabulary_gaps g JOIN language_profiles p ON p.id = g.profile_id "
        "WHERE g.id > $1 ORDER BY g.id LIMIT $2",
        {afterId, limit});
    // A null column becomes an empty string, since get<std::string>() throws on null.
    const auto text = [](const nlohmann::json& v) {
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    for (auto& row : rows) {
        const auto faces = gapFaces(text(row["query_text"]), text(row["query_lang"]),
                                    text(row["translation"]), text(row["target_lang"]));
        row["front"] = faces.word;
        row["back"] = faces.meaning;
        for (const char* raw : {"query_text", "query_lang", "translation", "target_lang"})
            row.erase(raw);
    }
    return rows;
}

// The paging id is the material's, not that of the correction error the fragments come from.
std::vector<Row> mistakeMaterialsPage(Database& db, std::int64_t afterId, int limit) {
    return db.select(
        "SELECT m.id, e.original_fragment AS front, e.fixed_fragment AS back, p.lang_code AS profile, "
        "m.created_at FROM exercise_materials m "
        "JOIN correction_errors e ON e.id = m.source_id JOIN language_profiles p ON p.id = m.profile_id "
        "WHERE m.source_type = 'correction_error' AND m.id > $1 ORDER BY m.id LIMIT $2",
        {afterId, limit});
}

// The limit sits in the subquery, so it counts corrections rather than joined rows and the
// mistakes of one correction stay on one page. With limit 2, a correction with three mistakes
// followed by one without any gives four rows.
std::vector<Row> correctionsPage(Database& db, std::int64_t afterId, int limit) {
    return db.select(
        "SELECT c.id, c.created_at, p.lang_code AS profile, c.original, c.corrected, e.category, "
        "e.original_fragment AS mistake, e.fixed_fragment AS fix "
        "FROM corrections c JOIN language_profiles p ON p.id = c.profile_id "
        "LEFT JOIN correction_errors e ON e.correction_id = c.id "
        "WHERE c.id IN (SELECT id FROM corrections WHERE id > $1 ORDER BY id LIMIT $2) "
        "ORDER BY c.id, e.id",
        {afterId, limit});
}

std::int64_t savedWordCount(Database& db) {
    return countOf(db, "SELECT COUNT(*) AS n FROM vocabulary_gaps");
}

std::int64_t mistakeMaterialCount(Database& db) {
    return countOf(db, "SELECT COUNT(*) AS n FROM exercise_materials WHERE source_type = 'correction_error'");
}

std::int64_t correctionCount(Database& db) {
    return countOf(db, "SELECT COUNT(*) AS n FROM corrections");
}

} // namespace lumetra::store
