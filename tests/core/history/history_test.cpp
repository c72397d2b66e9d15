// The History screen's reads and the card repair, over a real database file.
#include "core/ask/chat_store.hpp"
#include "core/history/history.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace lumetra::history {
namespace {

using nlohmann::json;

// Builds a correction with only the parts a test cares about. Passing std::nullopt as confidence
// stands for a result without one, which loadHistory later returns as null.
text::CorrectionResult result(std::string corrected, std::vector<text::Mistake> errors,
                              std::optional<double> confidence = 0.8) {
    text::CorrectionResult r;
    r.perceived = "What it sounds like";
    r.corrected = std::move(corrected);
    r.errors = std::move(errors);
    r.confidence = confidence;
    return r;
}

// Connects the real stores the way the repair needs them: profiles tell the chat which profile is
// selected through hooks, and the repair works on the store, the profiles and the chat together.
// The registry starts empty, so a test that uses invoke() has to register the history commands
// first.
class History : public ::testing::Test {
protected:
    History()
        : store(dir.file("lumetra.db")), chat([] { return std::int64_t{0}; }),
          profiles(store, store::ProfilesStoreHooks{
                              [this](const std::string& k) -> std::optional<std::string> {
                                  // A key that was never written gives std::nullopt, which keeps
                                  // it apart from a key stored with an empty value.
                                  auto it = storage.find(k);
                                  return it == storage.end() ? std::nullopt : std::optional(it->second);
                              },
                              [this](const std::string& k, const std::string& v) { storage[k] = v; },
                              [] { return std::string("en"); },
                              [this](const std::vector<std::int64_t>& ids) { chat.pruneProfiles(ids); },
                              [this](std::optional<std::int64_t> id) { chat.selectProfile(id); },
                              {},
                              {}}),
          repair(store, profiles, chat) {}

    // Adding a profile is followed by an explicit switch, since the repair works for the active
    // profile and open() returns null without one. The id is returned because the reads take the
    // profile as an argument.
    std::int64_t activeProfile(const std::string& lang = "pt-PT") {
        profiles.load();
        const auto id = profiles.addProfile(lang, "B1");
        profiles.switchProfile(id);
        return id;
    }
    // The alias n gives the count a fixed key in the returned row. The table name is joined into
    // the statement as it is, so it has to be a plain table name.
    std::int64_t count(const std::string& table) {
        return store.db().selectOne("SELECT COUNT(*) AS n FROM " + table)["n"].get<std::int64_t>();
    }
    // Runs a command as the main window would, with its arguments as JSON text, and waits for the
    // answer. The answer is an object with "ok" and, on success, "value".
    json invoke(const std::string& name, const json& args = json::object()) {
        return test::run(registry.invoke(platform::WindowLabel::Main, name, args.dump()));
    }

    // The order of these members matters: the hooks of profiles use storage and chat, and repair
    // refers to store, profiles and chat, so each is built after what it uses and destroyed before
    // it.
    test::ScratchDir dir;
    store::Store store;
    std::map<std::string, std::string> storage;
    ask::ChatStore chat;
    store::ProfilesStore profiles;
    CardRepair repair;
    ipc::CommandRegistry registry;
};

TEST_F(History, WithoutAProfileEveryListIsEmptyAndTheDatabaseIsNotOpened) {
    EXPECT_EQ(loadHistory(store, std::nullopt),
              (json{{"corrections", json::array()}, {"categories", json::array()}, {"gaps", json::array()}}));
    // The store was created with this path, yet no file exists: the database is only opened on
    // first use, and a read without a profile must return before that.
    EXPECT_FALSE(std::filesystem::exists(dir.file("lumetra.db")));
}

TEST_F(History, CorrectionsComeNewestFirstWithCategoriesLargestFirst) {
    const auto profile = activeProfile("en");
    const auto other = profiles.addProfile("de", "A2");
    const auto first = store::saveCorrection(
        store, "I go school", result("I go to school", {{"school", "to school", "grammar", "Needs «to»."}}),
        profile);
    // Four mistakes go in but only two are kept: "home" and "yesterday" have the same text before
    // and after.
    const auto second =
        store::saveCorrection(store, "He go home yesterday and he ate",
                              result("He went home yesterday. And he ate",
                                     {{"go", "went", "grammar", "Past tense."},
                                      {"yesterday and", "yesterday. And", "punctuation", "Two sentences."},
                                      {"home", "home", "meaning", "Kept."},
                                      {"yesterday", "yesterday", "grammar", "Unchanged."}},
                                     std::nullopt),
                              profile);
    // Belongs to the other profile. If it leaked in, there would be three corrections and a
    // grammar count of 3.
    store::saveCorrection(store, "Ich gehe Schule",
                          result("Ich gehe zur Schule", {{"Schule", "zur Schule", "grammar", "x"}}), other);
    // Both rows were saved moments apart, so the older one is moved back to make the order
    // certain. It also gives a known createdAt to compare with.
    store.db().execute("UPDATE corrections SET created_at = '2026-01-01 10:00:00' WHERE id = $1", {first});

    const auto loaded = loadHistory(store, profile);
    ASSERT_EQ(loaded["corrections"].size(), 2u);
    EXPECT_EQ(loaded["corrections"][0]["id"], second);
    EXPECT_EQ(loaded["corrections"][0]["confidence"], nullptr);
    // The whole object is compared, so an added or missing field fails here. The time comes back
    // as stored, not in the ISO form the exports use.
    EXPECT_EQ(loaded["corrections"][1], (json{{"id", first},
                                              {"original", "I go school"},
                                              {"corrected", "I go to school"},
                                              {"perceived", "What it sounds like"},
                                              {"confidence", 0.8},
                                              {"createdAt", "2026-01-01 10:00:00"},
                                              {"source", "desktop-correction"}}));
    // Only what was stored counts: mistakes that change nothing are never kept.
    std::map<std::string, std::int64_t> categories;
    // Collected in a map because the counts are compared without regard to order; that the largest
    // comes first is checked separately on the first entry.
    for (const auto& c : loaded["categories"])
        categories[c["category"]] = c["count"];
    EXPECT_EQ(loaded["categories"][0]["category"], "grammar");
    // Grammar is 2 from "school" in the first text and "go" in the second; punctuation is 1 from
    // "yesterday and".
    EXPECT_EQ(categories, (std::map<std::string, std::int64_t>{{"grammar", 2}, {"punctuation", 1}}));

    // The mistakes are not part of the loaded list and are read for one correction at a time, in
    // the order they were saved.
    const auto errors = correctionErrors(store, second);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(
        errors[0],
        (json{
            {"original", "go"}, {"fixed", "went"}, {"category", "grammar"}, {"explanation", "Past tense."}}));
    EXPECT_EQ(errors[1]["category"], "punctuation");
}

TEST_F(History, GapsCarryTheirContextAndWhetherPracticeExcludesThem) {
    const auto profile = activeProfile("pt-PT");
    const auto unit = store::saveLearningUnit(store, {"obrigado", "thank you", {}, {}}, profile, "pt-PT",
                                              "en", "look-up:1");
    const auto chatSource =
        store::saveChatSource(store, {"how do I say thanks politely", ""}, profile, "pt-PT", "en", "ask:7");
    store::GapDetails request;
    request.translation = "como se diz obrigado de forma educada numa carta formal";
    // json::array keeps the outer list an array, while the inner pairs become one object. This is
    // what lets the check below read variants[0]["formality"].
    request.variants =
        json::array({{{"text", "muito obrigado"}, {"formality", "formal"}, {"note", "in letters"}}});
    request.notes = "Saved from a braced word";
    const auto legacy = store::saveVocabularyGap(
        store, "how do I say thank you in a formal letter to my landlord", "en", request, profile, "pt-PT");
    store::GapDetails plain;
    plain.translation = "casa";
    const auto broken = store::saveVocabularyGap(store, "house", "en", plain, profile, "pt-PT");
    // Saving writes a readable context, so the broken one has to be put into the row afterwards.
    // One such row must not stop the other gaps from loading.
    store.db().execute("UPDATE vocabulary_gaps SET context = '{not json' WHERE id = $1", {broken});

    // Keyed by id, so the checks do not depend on the order of the list.
    std::map<std::int64_t, json> gaps;
    const auto loaded = loadHistory(store, profile);
    for (const auto& g : loaded["gaps"])
        gaps[g["id"]] = g;
    // Stops the test if a gap is missing; otherwise gaps[c.id] would quietly add a null entry and
    // the checks below would fail for a confusing reason.
    ASSERT_EQ(gaps.size(), 4u);
    struct Case {
        const char* why;
        std::int64_t id;
        bool chatSource, excluded;
    };
    for (const auto& c : {Case{"a clean learning unit", unit, false, false},
                          Case{"a chat source is never excluded, whatever its text", chatSource, true, false},
                          Case{"an older request-shaped record fails the legacy rules", legacy, false, true},
                          Case{"a context that is not JSON counts as none", broken, false, false}}) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(gaps[c.id]["chatSource"], c.chatSource);
        EXPECT_EQ(gaps[c.id]["excluded"], c.excluded);
    }
    EXPECT_EQ(gaps[broken]["context"], nullptr);
    EXPECT_EQ(gaps[legacy]["context"]["variants"][0]["formality"], "formal");
    EXPECT_EQ(gaps[legacy]["context"]["notes"], "Saved from a braced word");
    EXPECT_EQ(gaps[unit]["targetLang"], "pt-PT");
    EXPECT_EQ(gaps[unit]["translation"], "thank you");
}

// A null answer means the unit can be saved; otherwise the answer is a short reason. A side of
// nothing but spaces counts as empty, and a blank line inside the text is refused as more than one
// paragraph.
TEST_F(History, UnitFailureNamesTheReason) {
    struct Case {
        const char* text;
        const char* meaning;
        json expected;
    };
    // Kept in a named string because the case only holds a pointer to its characters, which must
    // stay valid through the loop.
    const std::string longSide(161, 'a');
    for (const auto& c : {Case{"obrigado", "thank you", nullptr}, Case{"", "thank you", "empty"},
                          Case{"obrigado", "   ", "empty"}, Case{longSide.c_str(), "thank you", "too-long"},
                          Case{"obrigado\n\nde nada", "thank you", "paragraphs"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unitFailure(c.text, c.meaning, "pt-PT", "en"), c.expected);
    }
}

TEST_F(History, RepairSavesANewCleanGapAndKeepsTheOldOne) {
    const auto profile = activeProfile("pt-PT");
    // Commands are unknown to the registry until this call, so it comes before the first invoke.
    registerHistoryCommands(registry, store, profiles, repair);
    const auto opened =
        invoke("history.openRepair", {{"queryText", "how do I say thanks"}, {"translation", "obrigado"}});
    ASSERT_TRUE(opened["ok"]) << opened.dump();
    // The answer carries the texts to edit and the owner they will be saved for: the active
    // profile with its two languages.
    EXPECT_EQ(opened["value"],
              (json{{"unit", {{"text", "how do I say thanks"}, {"meaning", "obrigado"}}},
                    {"owner", {{"profileId", profile}, {"targetLang", "pt-PT"}, {"meaningLang", "en"}}}}));
    const auto before = count("vocabulary_gaps");
    // The spaces around the text are trimmed before saving, as the stored "obrigado" shows below.
    EXPECT_EQ(invoke("history.saveRepair", {{"text", " obrigado "}, {"meaning", "thank you"}}),
              (json{{"ok", true}, {"value", "saved"}}));
    EXPECT_EQ(count("vocabulary_gaps"), before + 1);
    // The highest id is the row just added. Its context is stored as text and has to be parsed
    // before its fields can be read.
    const auto saved =
        store.db().selectOne("SELECT query_text, translation, target_lang, context FROM vocabulary_gaps "
                             "ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(saved["query_text"], "obrigado");
    EXPECT_EQ(saved["translation"], "thank you");
    const auto context = json::parse(saved["context"].get<std::string>());
    EXPECT_EQ(context["learningUnit"]["meaningLang"], "en");
    EXPECT_EQ(context["saveAction"], "");
    // Saving closed the editor: a second save has nothing to save for.
    EXPECT_FALSE(invoke("history.saveRepair", {{"text", "obrigado"}, {"meaning", "thank you"}})["ok"]);
}

TEST_F(History, RepairIsDroppedWhenTheConversationMovedOn) {
    activeProfile("pt-PT");
    // Checks that an editor really is open, so the result below comes from the cleared chat and
    // not from a failed open.
    ASSERT_FALSE(repair.open("q", "t").is_null());
    chat.clear(); // a new chat generation: the editor's origin is stale
    // A stale repair is reported as an outcome, not thrown, and writes nothing.
    EXPECT_EQ(repair.save("obrigado", "thank you"), CardRepair::Outcome::Dropped);
    EXPECT_EQ(count("vocabulary_gaps"), 0);
}

// Covers two refusals, one for an empty text and one from the write guard. Both throw without
// closing the editor, so the last save succeeds without another open().
TEST_F(History, RefusedRepairKeepsTheEditorOpenForAnotherTry) {
    activeProfile("pt-PT");
    ASSERT_FALSE(repair.open("q", "t").is_null());
    EXPECT_THROW(repair.save("", "thank you"), std::exception);
    // The database now belongs to another account: the guard refuses the write.
    store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
    EXPECT_THROW(repair.save("obrigado", "thank you"), store::LocalWriteRejectedError);
    EXPECT_EQ(count("vocabulary_gaps"), 0);
    // Removing the owner lifts the guard, so the same texts that were just refused can be saved.
    store.db().execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
    EXPECT_EQ(repair.save("obrigado", "thank you"), CardRepair::Outcome::Saved);
}

TEST_F(History, RepairNeedsAnActiveProfile) {
    // Loads the profiles but adds none, so there is nobody to save a card for. Without an opened
    // editor, save() throws instead of returning an outcome.
    profiles.load();
    EXPECT_TRUE(repair.open("q", "t").is_null());
    EXPECT_THROW(repair.save("obrigado", "thank you"), store::StoreError);
}

} // namespace
} // namespace lumetra::history
