/*
 * Gathers what the History screen shows from the store, judges word pairs against the unit rules,
 * and resaves an older pair as a new learning unit. The loading functions turn store rows into the
 * JSON handed to the window, replacing nullable text with empty strings on the way. Repairing is a
 * two-step exchange: opening fixes an owner (conversation origin and languages) inside CardRepair,
 * and saving needs that owner, checks that its origin is still current and only then writes. The
 * commands registered at the end are thin wrappers around these functions.
 */
#include "core/history/history.hpp"

#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
#include "core/text/learner_text.hpp"

namespace lumetra::history {

using nlohmann::json;

namespace {

// A context that is not stored as text, does not parse, or parses to something other than an
// object (an array, a number) comes back as null, so callers need a single is_object test.
json parsedContext(const json& stored) {
    if (!stored.is_string())
        return nullptr;
    // The final false turns parse exceptions off: malformed text yields a discarded value, which
    // is not an object either and so ends up as null below.
    auto parsed = json::parse(stored.get<std::string>(), nullptr, false);
    return parsed.is_object() ? parsed : json();
}

// Only a JSON true counts. A missing key falls back to null, and the string "true" or the number 1
// differs in type, so all of these give false.
bool isChatSource(const json& context) {
    return context.is_object() && context.value("chatSource", json()) == json(true);
}

// Practice builds no card from a gap whose two faces fail the unit rules; records saved before
// explicit units existed are judged by the older, looser rules.
bool excludedFromPractice(const json& gap, const json& context) {
    // Gaps from chat are never marked excluded, whatever their faces look like, so this has to
    // come before the validation.
    if (isChatSource(context))
        return false;
    // The presence of a learningUnit object in the context is what tells the newer records from
    // the older ones; a null context therefore means the looser rules.
    const bool hasUnit =
        context.is_object() && context.contains("learningUnit") && context["learningUnit"].is_object();
    text::UnitValidationOptions options;
    options.targetLang = gap["target_lang"].get<std::string>();
    options.legacy = !hasUnit;
    // Judged on the stored columns, not on the faces that loadHistory shows for the same row.
    const text::LearningUnit unit{
        gap["query_text"].get<std::string>(), gap["translation"].get<std::string>(), {}, {}};
    return !text::validateLearningUnit(unit, options).ok();
}

// Lets a null column reach the window as an empty string, where get<std::string>() would throw.
std::string textOf(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

} // namespace

json loadHistory(store::Store& store, std::optional<std::int64_t> profileId) {
    json out{{"corrections", json::array()}, {"categories", json::array()}, {"gaps", json::array()}};
    // The three keys are already there with empty arrays, so the screen needs no special case for
    // a missing profile.
    if (!profileId)
        return out;
    for (const auto& row : store::listCorrections(store, *profileId, kHistoryPageSize, 0))
        out["corrections"].push_back({{"id", row["id"]},
                                      {"original", row["original"]},
                                      {"corrected", row["corrected"]},
                                      {"perceived", textOf(row["perceived"])},
                                      {"confidence", row["confidence"]},
                                      {"createdAt", row["created_at"]},
                                      {"source", textOf(row["source_app"])}});
    for (const auto& row : store::countErrorCategories(store, *profileId, kCategoryLimit))
        out["categories"].push_back({{"category", row["category"]}, {"count", row["count"]}});
    for (const auto& row : store::listVocabularyGaps(store, *profileId, kHistoryPageSize, 0)) {
        // Parsed once per row, because the chat mark, the exclusion and the output all depend on
        // it.
        const auto context = parsedContext(row["context"]);
        // Which stored side is shown as the word and which as the meaning is decided by gapFaces
        // from both texts and both languages, so queryText in the output need not equal the
        // query_text column.
        const auto faces = store::gapFaces(textOf(row["query_text"]), textOf(row["query_lang"]),
                                           textOf(row["translation"]), textOf(row["target_lang"]));
        out["gaps"].push_back({{"id", row["id"]},
                               {"queryText", faces.word},
                               {"translation", faces.meaning},
                               {"targetLang", row["target_lang"]},
                               {"createdAt", row["created_at"]},
                               {"context", context},
                               {"chatSource", isChatSource(context)},
                               {"excluded", excludedFromPractice(row, context)}});
    }
    return out;
}

json correctionErrors(store::Store& store, std::int64_t correctionId) {
    json out = json::array();
    for (const auto& row : store::listCorrectionErrors(store, correctionId))
        out.push_back({{"original", textOf(row["original_fragment"])},
                       {"fixed", textOf(row["fixed_fragment"])},
                       {"category", row["category"]},
                       {"explanation", textOf(row["explanation"])}});
    return out;
}

// Unlike the exclusion check of the list, this one passes the meaning's language too and leaves
// the legacy option at its default, so the two can judge the same pair differently.
json unitFailure(const std::string& text, const std::string& meaning, const std::string& targetLang,
                 const std::string& meaningLang) {
    text::UnitValidationOptions options;
    options.targetLang = targetLang;
    options.meaningLang = meaningLang;
    const auto result = text::validateLearningUnit(text::LearningUnit{text, meaning, {}, {}}, options);
    if (result.ok())
        return nullptr;
    return std::string(text::toString(result.reason));
}

CardRepair::CardRepair(store::Store& store, store::ProfilesStore& profiles, store::ConversationScope& chat)
    : store_(store), profiles_(profiles), chat_(chat) {}

json CardRepair::open(const std::string& queryText, const std::string& translation) {
    // Forgets an earlier repair first: if one of the early returns below is taken, a later save
    // finds no owner instead of writing for the previous one.
    owner_.reset();
    const auto llm = profiles_.llmProfile();
    if (!llm)
        return nullptr;
    const auto origin = chat_.origin(llm);
    if (!origin)
        return nullptr;
    // The languages are copied here, so switching profiles while the editor is open does not
    // change what save writes the card for.
    owner_ = Owner{*origin, llm->langCode, llm->explanationLang};
    return json{{"unit", {{"text", queryText}, {"meaning", translation}}},
                {"owner",
                 {{"profileId", origin->profileId},
                  {"targetLang", owner_->targetLang},
                  {"meaningLang", owner_->meaningLang}}}};
}

CardRepair::Outcome CardRepair::save(const std::string& text, const std::string& meaning) {
    // Also reached by a second save after a successful or dropped one, since both clear the owner.
    if (!owner_)
        throw store::StoreError("no card repair is open");
    // Checked before anything is written: a card opened under an origin that is no longer current
    // must not be stored.
    if (!chat_.isCurrent(owner_->origin)) {
        owner_.reset();
        return Outcome::Dropped;
    }
    // The old gap stays as it is: its history and any practice made from it are kept.
    const store::WriteToken token{owner_->origin.accountId, owner_->origin.accountEpoch};
    // The token carries the account and epoch captured at opening, not those in force now. If this
    // call throws, the reset below is skipped, so the user can correct the pair and save again.
    store::saveLearningUnit(store_, text::LearningUnit{text, meaning, {}, {}}, owner_->origin.profileId,
                            owner_->targetLang, owner_->meaningLang, "", token);
    owner_.reset();
    return Outcome::Saved;
}

// The handlers keep references to the store, the profiles and the repair, so all three must
// outlive the registered commands.
void registerHistoryCommands(ipc::CommandRegistry& registry, store::Store& store,
                             store::ProfilesStore& profiles, CardRepair& repair) {
    using ipc::Args;
    // The profile id is read on each call, so a reload after a profile switch shows the new
    // profile's history.
    registry.addSync("history.load", ipc::kMainOnly,
                     [&store, &profiles](const Args&) -> json { return loadHistory(store, profiles.id()); });
    registry.addSync("history.correctionErrors", ipc::kMainOnly, [&store](const Args& a) -> json {
        return correctionErrors(store, a.get<std::int64_t>("correctionId"));
    });
    registry.addSync("history.unitFailure", ipc::kMainOnly, [](const Args& a) -> json {
        return unitFailure(a.get<std::string>("text"), a.get<std::string>("meaning"),
                           a.get<std::string>("targetLang"), a.get<std::string>("meaningLang"));
    });
    registry.addSync("history.openRepair", ipc::kMainOnly, [&repair](const Args& a) -> json {
        return repair.open(a.get<std::string>("queryText"), a.get<std::string>("translation"));
    });
    // An exception from save leaves the handler as it is; only the two regular outcomes become
    // strings.
    registry.addSync("history.saveRepair", ipc::kMainOnly, [&repair](const Args& a) -> json {
        const auto outcome = repair.save(a.get<std::string>("text"), a.get<std::string>("meaning"));
        return outcome == CardRepair::Outcome::Saved ? "saved" : "dropped";
    });
    registry.addSync("history.cancelRepair", ipc::kMainOnly, [&repair](const Args&) -> json {
        repair.cancel();
        return nullptr;
    });
}

} // namespace lumetra::history
