/*
 * Reads and changes the language profiles and the rows that hang on them by profile_id. Deleting
 * and merging walk fixed lists of tables and deal with the dependent rows before the profile row
 * itself. The statements are not wrapped in a transaction here, so the order within each list walk
 * matters. A new table with a profile_id has to be considered in both walks.
 */
#include "core/store/profiles_repository.hpp"

namespace lumetra::store {

// datetime() brings the stored times to one format before sorting, because the raw texts "… …" and
// "…T…" would not compare by time within a day. It works to the second, so the id settles ties.
std::vector<ProfileRow> listProfiles(Store& store) {
    std::vector<ProfileRow> out;
    for (const auto& r :
         store.db().select("SELECT id, lang_code, level, explanation_lang FROM language_profiles "
                           "ORDER BY datetime(created_at) ASC, id ASC"))
        out.push_back({r["id"].get<std::int64_t>(), r["lang_code"], r["level"], r["explanation_lang"]});
    return out;
}

std::int64_t insertProfile(Store& store, const std::string& langCode, const std::string& level,
                           const std::string& explanationLang) {
    const auto result = store.db().execute(
        "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ($1, $2, $3)",
        {langCode, level, explanationLang});
    // The row id is used only after a row was written, as SQLite otherwise still reports that of
    // an earlier insert.
    return result.rowsAffected > 0 ? result.lastInsertId : 0;
}

void updateProfileLevel(Store& store, std::int64_t id, const std::string& level) {
    store.db().execute("UPDATE language_profiles SET level = $2, sync_status = 'pending' WHERE id = $1",
                       {id, level});
}

void deleteProfile(Store& store, std::int64_t id) {
    Database& db = store.db();
    // The count is taken before looking at the id, so with a single profile even an unknown id
    // throws.
    if (db.selectOne("SELECT COUNT(*) AS n FROM language_profiles")["n"].get<std::int64_t>() <= 1)
        throw StoreError("Cannot delete the last profile");
    deleteProfileRows(db, id);
}

void deleteProfileRows(Database& db, std::int64_t id) {
    // Tables without a cascade first; the cascades take errors, suggestions, progress, reviews,
    // commits, settlements and progress events with them.
    static const char* const tables[] = {"practice_attempts",  "corrections",       "vocabulary_gaps",
                                         "exercise_materials", "exercise_progress", "exercise_reviews",
                                         "llm_requests"};
    // A table name cannot be a bound parameter; concatenating it is acceptable only because it
    // comes from the constant list above.
    for (const char* table : tables)
        db.execute(std::string("DELETE FROM ") + table + " WHERE profile_id = $1", {id});
    db.execute("DELETE FROM language_profiles WHERE id = $1", {id});
}

int mergeDuplicateProfiles(Store& store) {
    Database& db = store.db();
    int removed = 0;
    const auto languages =
        db.select("SELECT lang_code FROM language_profiles GROUP BY lang_code HAVING COUNT(*) > 1");
    // Rows are moved before their old profile is deleted, so that they do not go with it. If ids
    // 3, 5 and 9 share a language, the rows of 5 and then 9 are moved to 3, and the result is 2.
    for (const auto& language : languages) {
        const auto ids = db.select("SELECT id FROM language_profiles WHERE lang_code = $1 ORDER BY id ASC",
                                   {language["lang_code"]});
        const auto kept = ids.front()["id"].get<std::int64_t>();
        for (std::size_t i = 1; i < ids.size(); ++i) {
            const auto gone = ids[i]["id"].get<std::int64_t>();
            static const char* const synced[] = {"corrections", "vocabulary_gaps", "exercise_materials",
                                                 "exercise_progress", "exercise_reviews"};
            for (const char* table : synced)
                db.execute(std::string("UPDATE ") + table +
                               " SET profile_id = $1, sync_status = 'pending' WHERE profile_id = $2",
                           {kept, gone});
            // This table is updated apart from the loop because no sync_status is set on it.
            db.execute("UPDATE llm_requests SET profile_id = $1 WHERE profile_id = $2", {kept, gone});
            db.execute("DELETE FROM language_profiles WHERE id = $1", {gone});
            ++removed;
        }
    }
    return removed;
}

} // namespace lumetra::store
