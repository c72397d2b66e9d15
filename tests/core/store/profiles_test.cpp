// Profiles: deletion order, merging duplicates, and the store that keeps the active profile.
#include "core/store/corrections_repository.hpp"
#include "core/store/migrations.hpp"
#include "core/store/profiles_store.hpp"
#include "store_fixture_repo.hpp"

#include <map>

namespace lumetra::store::testing {
namespace {

using nlohmann::json;

// Tests profile deletion and merging against a fixture database, then the ProfilesStore object
// that builds on them. fill() gives a profile one row of each dependent kind, so plain counts show
// which rows an operation removed, kept or moved. ProfilesStoreTest replaces storage, chat, tray
// and interface language with hooks backed by fixture fields, and its tests compare those fields
// after each change. A ProfilesStore has to run load() before it reports itself ready.
class Profiles : public StoreTest {
protected:
    // One row of every kind that belongs to a profile.
    void fill(std::int64_t profile) {
        auto& db = store.db();
        // The appended digit completes a 36-character UUID. Two profiles whose ids differ by a
        // multiple of ten, such as 9 and 19, would get the same event id.
        const std::string event = "4b7f6a52-1c2d-4e3f-8a9b-0c1d2e3f4a5" + std::to_string(profile % 10);
        db.execute(
            "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, confidence, "
            "source_app, "
            "source_event_id, owner_marker, errors_json, suggestions_json) VALUES ($1, 'o', 'c', 'p', 1, "
            "'desktop-correction', $2, 'guest', $3, '[{\"text\":\"s\"}]')",
            {profile, event,
             json::array({{{"original", "a"}, {"fixed", "b"}, {"category", "grammar"}, {"explanation", "x"}}})
                 .dump()});
        db.execute(
            "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
            "VALUES ($1, 'q', 'en', 't', 'en')",
            {profile});
        // This one insert yields both the material and its progress row, whose ids the next two
        // queries fetch for the practice attempt. The profile number in the remote id makes them
        // find the rows of this profile.
        db.execute("INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
                   "sentences, kind, "
                   "remote_id) VALUES ($1, 'vocabulary_gap', 1, 'p', '[]', 'card', $2)",
                   {profile, "m-" + std::to_string(profile)});
        const auto material = db.selectOne("SELECT id FROM exercise_materials WHERE remote_id = $1",
                                           {"m-" + std::to_string(profile)})["id"];
        const auto progress =
            db.selectOne("SELECT id FROM exercise_progress WHERE material_id = $1", {material})["id"];
        db.execute("INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
                   "exercise_key, "
                   "material_id, progress_id, exercise_type, source_type, source_id, source_snapshot, "
                   "exercise_snapshot, "
                   "material_pattern, material_sentences, user_answer, response_time_ms) VALUES ($1, "
                   "'guest', $2, 's', "
                   "'k', $3, $4, 'word_card', 'vocabulary_gap', 1, '{}', "
                   "'{\"prompt\":\"p\",\"correctAnswer\":\"c\"}', "
                   "'p', '[]', 'u', 5)",
                   {"att-" + std::to_string(profile), profile, material, progress});
        // The commit has to come before the progress insert, because settlement is refused until
        // the attempt is graded. It also writes the exercise_reviews row that the tests count.
        db.execute("INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) VALUES ($1, 1, 4)",
                   {"att-" + std::to_string(profile)});
        db.execute("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ($1, 4)",
                   {"att-" + std::to_string(profile)});
        db.execute("INSERT INTO exercise_source_quarantine (profile_id, source_type, source_id, expires_at) "
                   "VALUES ($1, 'vocabulary_gap', 1, datetime('now', '+7 days'))",
                   {profile});
        saveLlmRequest(store, "m", {}, "success", profile);
    }
    // The table name is joined into the SQL text because a placeholder can bind only a value. Pass
    // only fixed names of tables that have a profile_id column.
    std::int64_t rowsOf(const std::string& table, std::int64_t profile) {
        return store.db()
            .selectOne("SELECT COUNT(*) AS n FROM " + table + " WHERE profile_id = $1", {profile})["n"]
            .get<std::int64_t>();
    }
};

const std::vector<std::string> kProfileTables = {
    "corrections",      "vocabulary_gaps", "exercise_materials",         "exercise_progress",
    "exercise_reviews", "llm_requests",    "exercise_source_quarantine", "practice_attempts"};

TEST_F(Profiles, DeleteRemovesEverythingOfThatProfileOnly) {
    const auto keep = addProfile("en");
    const auto gone = addProfile("de");
    fill(keep);
    fill(gone);
    deleteProfile(store, gone);
    for (const auto& t : kProfileTables) {
        EXPECT_EQ(rowsOf(t, gone), 0) << t;
        EXPECT_EQ(rowsOf(t, keep), 1) << t;
    }
    // Both profiles had one row in each of these tables, so a total of one means the dependent
    // rows of the deleted profile went too.
    EXPECT_EQ(count("correction_errors"), 1);
    EXPECT_EQ(count("correction_suggestions"), 1);
    EXPECT_EQ(count("practice_progress_events"), 1);
    EXPECT_EQ(count("practice_attempt_commits"), 1);
    EXPECT_EQ(listProfiles(store).size(), 1u);
    try {
        deleteProfile(store, keep);
        FAIL();
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "Cannot delete the last profile");
    }
    EXPECT_EQ(rowsOf("corrections", keep), 1);
}

TEST_F(Profiles, MergeKeepsTheLowestIdAndMovesRowsAsPending) {
    auto& db = store.db();
    // Explicit ids make the survivor predictable: 3, 9 and 11 share 'de', so 9 and 11 fold into 3
    // and the merge returns 2, while 5 is the only 'en' and stays. Differing levels do not stop
    // profiles from being duplicates.
    db.execute(
        "INSERT INTO language_profiles (id, lang_code, level) VALUES (3, 'de', 'B1'), (5, 'en', 'A1'), "
        "(9, 'de', 'C1'), (11, 'de', 'A2')");
    fill(9);
    // Without this the correction would still be pending from its insert, and the later check
    // could not prove that the move marks it for sync.
    db.execute("UPDATE corrections SET sync_status = 'synced'");
    db.execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
               "VALUES (11, 'q2', 'en', 't', 'de')");
    EXPECT_EQ(mergeDuplicateProfiles(store), 2);
    std::vector<std::int64_t> ids;
    for (const auto& p : listProfiles(store))
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(db.selectOne("SELECT profile_id, sync_status FROM corrections"),
              (json{{"profile_id", 3}, {"sync_status", "pending"}}));
    // Profile 3 had no rows of its own. It receives one of each kind from 9, plus the extra
    // vocabulary gap of 11, which makes two there.
    for (const auto& t :
         {"vocabulary_gaps", "exercise_materials", "exercise_progress", "exercise_reviews", "llm_requests"})
        EXPECT_EQ(rowsOf(t, 3), std::string(t) == "vocabulary_gaps" ? 2 : 1) << t;
    // Journal and quarantine rows of a removed profile go with it.
    EXPECT_EQ(count("practice_attempts"), 0);
    EXPECT_EQ(count("exercise_source_quarantine"), 0);
    EXPECT_EQ(mergeDuplicateProfiles(store), 0);
}

// ---- The profiles store ----------------------------------------------------------------------

class ProfilesStoreTest : public StoreTest {
protected:
    // The lambdas capture this and work directly on the fixture fields, so a ProfilesStore built
    // from them must not use its hooks after the fixture is gone. A missing key comes back as
    // nullopt, not as an empty string.
    ProfilesStoreHooks hooks() {
        ProfilesStoreHooks h;
        h.getItem = [this](const std::string& key) -> std::optional<std::string> {
            auto it = storage.find(key);
            return it == storage.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        h.setItem = [this](const std::string& key, const std::string& value) { storage[key] = value; };
        h.interfaceLanguage = [this] { return uiLanguage; };
        h.pruneChatProfiles = [this](const std::vector<std::int64_t>& ids) { chatIds = ids; };
        h.selectChatProfile = [this](std::optional<std::int64_t> id) { chatSelected = id; };
        h.updateTrayProfiles = [this](const json& args) {
            // Recorded before the throw, so a failing push still leaves its arguments here.
            trayPushes.push_back(args);
            if (trayFails)
                throw std::runtime_error("tray state not initialized");
        };
        h.publish = [this](const json& s) { snapshots.push_back(s); };
        return h;
    }

    std::map<std::string, std::string> storage;
    std::string uiLanguage = "ru";
    std::vector<std::int64_t> chatIds;
    std::optional<std::int64_t> chatSelected;
    std::vector<json> trayPushes, snapshots;
    bool trayFails = false;
};

TEST_F(ProfilesStoreTest, LoadPicksTheStoredOrTheFirstProfile) {
    const auto en = addProfile("en", "B1");
    const auto de = addProfile("de", "A2");
    struct Case {
        std::optional<std::string> stored;
        std::int64_t expected;
    };
    // A missing key, an id that no profile has and text that is not a number all fall back to the
    // first profile. The case for de has to stay last, because the checks after the loop read its
    // final push and snapshot.
    for (const auto& c :
         std::vector<Case>{{std::nullopt, en}, {"7", en}, {"garbage", en}, {std::to_string(de), de}}) {
        storage.clear();
        if (c.stored)
            storage[kActiveProfileKey] = *c.stored;
        ProfilesStore profiles(store, hooks());
        EXPECT_FALSE(profiles.ready());
        profiles.load();
        EXPECT_TRUE(profiles.ready());
        EXPECT_EQ(profiles.id(), c.expected);
        EXPECT_EQ(storage[kActiveProfileKey], std::to_string(c.expected)); // a stale key is overwritten
        EXPECT_EQ(chatIds, (std::vector<std::int64_t>{en, de}));
        EXPECT_EQ(chatSelected, c.expected);
    }
    EXPECT_EQ(trayPushes.back(),
              (json{{"profiles", json::array({{{"id", en}, {"langCode", "en"}, {"level", "B1"}},
                                              {{"id", de}, {"langCode", "de"}, {"level", "A2"}}})},
                    {"activeId", de}}));
    EXPECT_EQ(snapshots.back()["llmProfile"],
              (json{{"langCode", "de"}, {"level", "A2"}, {"explanationLang", "ru"}}));
}

TEST_F(Profiles, ListIsOldestFirstAcrossTimeForms) {
    // Compared as plain text, the 'T' form would sort after both forms with a space and give en,
    // fr, de. The expected order follows the real times 11:00, 12:00 and 13:00, so the list has to
    // treat both forms as times.
    store.db().execute("INSERT INTO language_profiles (lang_code, level, created_at) VALUES "
                       "('de', 'B1', '2024-01-01T12:00:00.000Z'), ('en', 'B1', '2024-01-01 11:00:00'), "
                       "('fr', 'B1', '2024-01-01 13:00:00')");
    std::vector<std::string> order;
    for (const auto& p : listProfiles(store))
        order.push_back(p.langCode);
    EXPECT_EQ(order, (std::vector<std::string>{"en", "de", "fr"}));
}

TEST(StoreOpen, CreatesTheDirectoryAndMigratesOnFirstUse) {
    test::ScratchDir dir;
    // Nothing here creates config or sub, so opening must make the whole path. The latest schema
    // version shows that the migrations ran, and the equal addresses show that repeated db() calls
    // return the same object.
    Store store(dir.file("config/sub/lumetra.db"));
    EXPECT_EQ(store.db().schemaVersion(), latestSchemaVersion());
    EXPECT_EQ(&store.db(), &store.db());
}

TEST_F(ProfilesStoreTest, EmptyDatabaseHasNoActiveProfile) {
    ProfilesStore profiles(store, hooks());
    profiles.load();
    // Having no profile is a loaded state, not an error. No key is written, yet the tray still
    // gets an empty list with a null activeId.
    EXPECT_TRUE(profiles.ready());
    EXPECT_FALSE(profiles.id());
    EXPECT_FALSE(profiles.llmProfile());
    EXPECT_EQ(storage.count(kActiveProfileKey), 0u);
    EXPECT_EQ(trayPushes.back(), (json{{"profiles", json::array()}, {"activeId", nullptr}}));
}

TEST_F(ProfilesStoreTest, ChangesKeepTrayChatAndKeyInStep) {
    ProfilesStore profiles(store, hooks());
    profiles.load();
    const auto first = profiles.addProfile("en", "B1");
    EXPECT_FALSE(profiles.id()); // adding never switches; the caller does
    EXPECT_EQ(trayPushes.back()["profiles"].size(), 1u);
    profiles.switchProfile(first);
    // The interface language is read when a profile is added, so the second gets 'en' while the
    // first keeps 'ru'.
    uiLanguage = "en";
    const auto second = profiles.addProfile("fr", "A1");
    EXPECT_EQ(listProfiles(store).back().explanationLang, "en");
    EXPECT_EQ(listProfiles(store).front().explanationLang, "ru");

    profiles.switchProfile(second);
    EXPECT_EQ(profiles.id(), second);
    EXPECT_EQ(storage[kActiveProfileKey], std::to_string(second));
    EXPECT_EQ(chatSelected, second);
    const auto pushes = trayPushes.size();
    profiles.switchProfile(999); // unknown: ignored
    EXPECT_EQ(profiles.id(), second);
    EXPECT_EQ(trayPushes.size(), pushes);

    profiles.editProfile(second, "B2");
    EXPECT_EQ(profiles.current()->level, "B2");
    EXPECT_EQ(trayPushes.back()["profiles"][1]["level"], "B2");

    trayFails = true; // a failing tray never fails the operation
    // Removing the active profile falls back to the remaining one. The key, chat list and chat
    // selection follow although the tray hook throws, and the error only reaches the log.
    profiles.removeProfile(second);
    EXPECT_EQ(profiles.id(), first);
    EXPECT_EQ(storage[kActiveProfileKey], std::to_string(first));
    EXPECT_EQ(chatIds, (std::vector<std::int64_t>{first}));
    EXPECT_EQ(chatSelected, first);
    EXPECT_TRUE(logged("[profile] tray sync skipped: tray state not initialized"));
    EXPECT_THROW(profiles.removeProfile(first), StoreError);
}

} // namespace
} // namespace lumetra::store::testing
