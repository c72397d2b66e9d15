/*
 * Saves words, learning units and chat sources as vocabulary gap rows, at most once per action key
 * where one is given. Each save builds a JSON context, settles on one write token, then inserts
 * through a shared statement that tests the profile, the owner marker and, with a key, the absence
 * of an equal row. The id comes from the insert or from a second read with the same condition, so
 * repeating a save gives back the existing row. Parameter numbers $1 to $8 mean the same in these
 * statements and must be kept in step.
 */
#include "core/store/saved_words.hpp"

#include "core/base/text.hpp"

#include <algorithm>

namespace lumetra::store {

namespace {

// context is free JSON text; rows whose context does not parse count as having no members.
constexpr const char* kContextAction =
    "(CASE WHEN json_valid(g.context) THEN json_extract(g.context, '$.saveAction') END)";

// Drops each brace wherever it stands, not just matching pairs: "{{word}}" becomes "word".
std::string stripBraces(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '{' || c == '}'; }),
               text.end());
    return text;
}

// The lowest id matching a de-duplication condition, read under the guard (marker at $1).
std::optional<std::int64_t> lowestId(Database& db, const std::string& condition, const Params& params) {
    // MIN over no rows still returns one row, holding null, so the column has to be tested as well
    // as the row. A refused guard looks the same as no match.
    const Row row = db.selectOne("SELECT MIN(g.id) AS id FROM vocabulary_gaps g WHERE " + condition +
                                     " AND " + ownerCondition(1),
                                 params);
    if (row.is_null() || row["id"].is_null())
        return std::nullopt;
    return row["id"].get<std::int64_t>();
}

// The text ends in AND, so the caller must append a condition, here the owner's. $1 is left for
// the marker and $2 to $7 fill the columns in order. When the profile no longer exists the SELECT
// is empty and nothing is inserted, without an SQL error.
constexpr const char* kInsertGap =
    "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang, context) "
    "SELECT $2, $3, $4, $5, $6, $7 WHERE EXISTS (SELECT 1 FROM language_profiles WHERE id = $2) AND ";

} // namespace

std::int64_t saveLearningUnit(Store& store, const text::LearningUnit& unit, std::int64_t profileId,
                              const std::string& targetLang, const std::string& meaningLang,
                              const std::string& saveAction, const std::optional<WriteToken>& writeToken) {
    const auto validation = text::validateLearningUnit(unit, {targetLang, meaningLang, false});
    if (!validation.ok())
        throw StoreError("Invalid learning unit: " + std::string(text::toString(validation.reason)));
    // From here on only the validated unit is used, for the stored columns, the context and the
    // duplicate test alike. Mixing in the raw `unit` could make the read-back miss the row just
    // written.
    const auto& clean = *validation.unit;

    nlohmann::json learningUnit = {{"text", clean.text}, {"meaning", clean.meaning}};
    nlohmann::json variants = nlohmann::json::array();
    // The example is stored twice, inside the unit and as a single neutral variant. Its
    // translation is kept only along with an example; without one, variants stays an empty array.
    if (clean.example) {
        learningUnit["example"] = *clean.example;
        nlohmann::json variant = {{"text", *clean.example}};
        if (clean.exampleTranslation) {
            learningUnit["exampleTranslation"] = *clean.exampleTranslation;
            variant["translation"] = *clean.exampleTranslation;
        }
        variant["formality"] = "neutral";
        variants.push_back(variant);
    }
    learningUnit["meaningLang"] = meaningLang;
    const nlohmann::json context = {
        {"learningUnit", learningUnit}, {"saveAction", saveAction}, {"variants", variants}};

    // The token is resolved once, so the checks, the insert and the read-back all refer to the
    // same owner.
    const WriteToken token = store.tokenOr(writeToken);
    const std::string marker = ownerMarker(token);
    // Two saves are the same only if text, meaning, language and action all agree and the earlier
    // row holds a learning unit; another meaning makes a new row. The CASE keeps json_type away
    // from contexts that do not parse, for which it would raise an error.
    const std::string same = std::string("g.profile_id = $2 AND g.query_text = $3 AND g.translation = $5 AND "
                                         "g.target_lang = $6 AND (CASE WHEN json_valid(g.context) THEN "
                                         "json_type(g.context, '$.learningUnit') END) = 'object' AND ") +
                             kContextAction + " = $8";
    store.requireCurrent(token);
    Database& db = store.db();
    // The owner and duplicate tests run inside the insert, so they hold at the moment of writing,
    // which the separate token checks around it cannot ensure. The target language is bound as
    // query language too, so gapFaces later takes the text as the word and not as its meaning.
    db.execute(
        std::string(kInsertGap) + ownerCondition(1) +
            " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + same + ")",
        {marker, profileId, clean.text, targetLang, clean.meaning, targetLang, context.dump(), saveAction});
    store.requireCurrent(token);
    // The nulls stand in for values the condition does not use. They keep the numbering equal to
    // the insert's, which lets one condition text serve both statements.
    const auto id = lowestId(
        db, same, {marker, profileId, clean.text, nullptr, clean.meaning, targetLang, nullptr, saveAction});
    // Neither a new nor an earlier row is visible under the guard, so nothing can be reported as
    // saved.
    if (!id)
        throw LocalWriteRejectedError();
    return *id;
}

std::int64_t saveChatSource(Store& store, const ChatSourceItem& item, std::int64_t profileId,
                            const std::string& targetLang, const std::string& meaningLang,
                            const std::string& saveAction, const std::optional<WriteToken>& writeToken) {
    const std::string text = trim(item.text);
    // An empty action key is refused because the key, with profile and language, is all that tells
    // chat sources apart below.
    if (text.empty() || saveAction.empty())
        throw StoreError("Chat source text and action key required");
    const nlohmann::json context = {
        {"chatSource", true}, {"meaningLang", meaningLang}, {"saveAction", saveAction}};

    const WriteToken token = store.tokenOr(writeToken);
    const std::string marker = ownerMarker(token);
    // The text is not part of the comparison. Saving "b" under a key already used for "a" returns
    // the first row's id and leaves its text as "a".
    const std::string same =
        std::string("g.profile_id = $2 AND g.target_lang = $6 AND ") + kContextAction + " = $8";
    store.requireCurrent(token);
    Database& db = store.db();
    db.execute(std::string(kInsertGap) + ownerCondition(1) +
                   " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + same + ")",
               {marker, profileId, text, targetLang, trim(item.translation), targetLang, context.dump(),
                saveAction});
    store.requireCurrent(token);
    const auto id =
        lowestId(db, same, {marker, profileId, nullptr, nullptr, nullptr, targetLang, nullptr, saveAction});
    if (!id)
        throw LocalWriteRejectedError();
    return *id;
}

std::int64_t saveVocabularyGap(Store& store, const std::string& queryText, const std::string& queryLang,
                               const GapDetails& details, std::int64_t profileId,
                               const std::string& targetLang, const std::optional<WriteToken>& writeToken) {
    // The stripped text is both stored and compared, so "{word}" and "word" under the same key are
    // one entry.
    const std::string query = stripBraces(queryText);
    // Anything but an array is replaced by an empty one, so variants in the stored context is an
    // array in every case.
    nlohmann::json context = {
        {"variants", details.variants.is_array() ? details.variants : nlohmann::json::array()}};
    if (details.notes)
        context["notes"] = *details.notes;
    if (details.surface)
        context["surface"] = *details.surface;
    if (details.sentence)
        context["sentence"] = *details.sentence;
    if (details.dedupeKey)
        context["saveAction"] = *details.dedupeKey;

    const WriteToken token = store.tokenOr(writeToken);
    const std::string marker = ownerMarker(token);
    // The translation is left out of the comparison: the same key and query with another
    // translation finds the old row and does not change it.
    const std::string same =
        std::string("g.profile_id = $2 AND g.query_text = $3 AND g.target_lang = $6 AND ") + kContextAction +
        " = $8";
    std::string sql = std::string(kInsertGap) + ownerCondition(1);
    Params params = {marker, profileId, query, queryLang, details.translation, targetLang, context.dump()};
    // $8 occurs in the statement only with a key, so its value is added only then. Without a key
    // there is no duplicate test and each call inserts a new row.
    if (details.dedupeKey) {
        sql += " AND NOT EXISTS (SELECT 1 FROM vocabulary_gaps g WHERE " + same + ")";
        params.push_back(*details.dedupeKey);
    }
    store.requireCurrent(token);
    Database& db = store.db();
    const auto result = db.execute(sql, params);
    store.requireCurrent(token);
    if (result.rowsAffected > 0) {
        store.log(LogLevel::Debug, "db",
                  "saved vocabulary gap " +
                      nlohmann::json{{"id", result.lastInsertId}, {"targetLang", targetLang}}.dump());
        return result.lastInsertId;
    }
    // Zero rows can mean a duplicate, a missing profile or a refused guard. With a key the lookup
    // singles out the duplicate, which counts as success; the other cases reach the throw.
    if (details.dedupeKey) {
        if (const auto id = lowestId(
                db, same,
                {marker, profileId, query, nullptr, nullptr, targetLang, nullptr, *details.dedupeKey}))
            return *id;
    }
    throw LocalWriteRejectedError();
}

// Each item is saved on its own, so one failure leaves the earlier and later ones in place. Every
// item ends in exactly one of the three results: of five items, one blank and one that throws,
// three are saved. No dedupe key is set, so a word listed twice is stored twice.
BulkGapResult saveVocabularyGaps(Store& store, std::int64_t profileId, const std::string& queryLang,
                                 const std::string& targetLang, const std::vector<BulkGapItem>& items,
                                 const std::optional<WriteToken>& writeToken) {
    BulkGapResult out;
    for (const auto& item : items) {
        // Trimming serves only this test; the translation is passed on as given.
        if (trim(item.translation).empty()) {
            out.skippedEmpty.push_back(item.queryText);
            continue;
        }
        try {
            GapDetails details;
            details.translation = item.translation;
            saveVocabularyGap(store, item.queryText, queryLang, details, profileId, targetLang, writeToken);
            ++out.saved;
        } catch (const std::exception& e) {
            store.log(LogLevel::Error, "bulk-add",
                      "failed to save bulk vocabulary gap " + nlohmann::json{{"error", e.what()}}.dump());
            out.failed.push_back(item.queryText);
        }
    }
    store.log(LogLevel::Debug, "bulk-add",
              "bulk vocabulary gaps saved " + nlohmann::json{{"saved", out.saved},
                                                             {"skippedEmpty", out.skippedEmpty.size()},
                                                             {"failed", out.failed.size()}}
                                                  .dump());
    return out;
}

// A query in a language other than the learned one is the meaning, and its translation is the
// word. With query "дом" in "ru", translation "house" and target "en", the pair is "house", "дом".
// An unknown query language counts as the learned one, so the order stays.
GapFaces gapFaces(const std::string& queryText, const std::string& queryLang, const std::string& translation,
                  const std::string& targetLang) {
    if (!queryLang.empty() && queryLang != targetLang)
        return {translation, queryText};
    return {queryText, translation};
}

} // namespace lumetra::store
