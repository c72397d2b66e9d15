/*
 * Builds word cards from saved vocabulary gaps and stores them as practice materials. A run first
 * repairs progress rows for the chosen scope, then fetches the gaps that have no card, lets cardOf
 * accept or refuse each one, and stores an accepted card followed by its progress row. Refused
 * gaps are skipped without an error and do not count towards the result.
 */
#include "core/practice/word_cards.hpp"

#include "core/base/text.hpp"
#include "core/practice/materials.hpp"
#include "core/practice/practice_text.hpp"
#include "core/store/materials_repository.hpp"
#include "core/store/saved_words.hpp"

namespace lumetra::practice {

using nlohmann::json;

namespace {

// The card of one gap row, or nothing when the gap's stored unit no longer matches its faces.
std::optional<json> cardOf(const json& gap) {
    // Parsing with exceptions off gives a discarded value for broken text. That, like valid JSON
    // of another kind such as an array, becomes an empty object, so the lookups below work and the
    // gap can still get a plain card.
    json context = json::parse(stringMember(gap, "context"), nullptr, false);
    if (!context.is_object())
        context = json::object();
    const std::string queryLang = stringMember(gap, "query_lang");
    const std::string targetLang = stringMember(gap, "target_lang");
    const auto [query, translation] = store::gapFaces(stringMember(gap, "query_text"), queryLang,
                                                      stringMember(gap, "translation"), targetLang);
    const bool hasUnit = context.contains("learningUnit") && context["learningUnit"].is_object();
    std::string meaningLang;
    if (hasUnit) {
        const json& unit = context["learningUnit"];
        // The comparison is exact and uses the faces from gapFaces, not the raw columns; a unit
        // that differs in either text refuses the whole card.
        if (stringMember(unit, "text") != query || stringMember(unit, "meaning") != translation)
            return std::nullopt;
        meaningLang = trim(stringMember(unit, "meaningLang"));
    }
    // The meaning language falls back from the unit to the context, then to the query language if
    // that differs from the target. With neither stored, "en" to "es" gives "en", while "es" to
    // "es" leaves the key off the card.
    if (meaningLang.empty())
        meaningLang = trim(stringMember(context, "meaningLang"));
    if (meaningLang.empty() && queryLang != targetLang)
        meaningLang = queryLang;
    json card = {{"query", query},
                 {"translation", translation},
                 {"learningUnit", hasUnit},
                 {"targetLang", targetLang}};
    if (!meaningLang.empty())
        card["meaningLang"] = meaningLang;
    if (context.contains("variants") && context["variants"].is_array())
        for (const auto& v : context["variants"])
            if (!trim(stringMember(v, "text")).empty() && !trim(stringMember(v, "translation")).empty()) {
                // The first variant with both texts non-blank wins. Trimming serves the test
                // alone; the texts are stored as they are.
                card["example"] = stringMember(v, "text");
                card["exampleTranslation"] = stringMember(v, "translation");
                break;
            }
    // A card that buildWordCards makes nothing of is refused here, before a material is stored for
    // it.
    if (buildWordCards(card).empty())
        return std::nullopt;
    return card;
}

} // namespace

int coverVocabularyCards(store::Store& store, std::int64_t profileId,
                         const std::optional<std::vector<SourceRef>>& sources, const store::WriteToken& token,
                         const ai::LogSink& log) {
    // Unset means every gap of the profile, whereas a set but empty list means no gap was named,
    // which returns 0 before any repair.
    std::optional<std::vector<std::int64_t>> gapIds;
    if (sources) {
        gapIds.emplace();
        std::vector<SourceRef> gapSources;
        for (const auto& s : *sources)
            if (s.type == kSourceVocabularyGap) {
                gapIds->push_back(s.id);
                gapSources.push_back(s);
            }
        if (gapIds->empty())
            return 0;
        repairProgressRows(store, profileId, gapSources, token);
    } else {
        repairProgressRows(store, profileId, std::nullopt, token);
    }

    int created = 0;
    for (const auto& gap : store::gapsWithoutCard(store, profileId, gapIds)) {
        const auto card = cardOf(gap);
        if (!card)
            continue;
        // The pattern is made from the stored columns, while the card carries the faces from
        // gapFaces.
        const std::string query = stringMember(gap, "query_text");
        const std::string translation = stringMember(gap, "translation");
        const std::int64_t materialId =
            ingestMaterial(store, profileId, kSourceVocabularyGap, gap["id"].get<std::int64_t>(),
                           gapPattern(query, translation, false), card->dump(), "card", token);
        ensureProgressRow(store, profileId, materialId, token);
        ++created;
    }
    if (created > 0)
        ai::logLine(log, ai::LogLevel::Debug, "practice",
                    "covered vocabulary cards " + json{{"created", created}}.dump());
    return created;
}

} // namespace lumetra::practice
