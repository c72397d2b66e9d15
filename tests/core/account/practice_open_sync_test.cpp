// Opening Practice reconciles the database with the account and syncs: another device's new word and
// its progress arrive, and a database of a signed-out account keeps the session closed.
#include "account_test_support.hpp"
#include "core/base/uuid.hpp"

#include <gtest/gtest.h>

namespace lumetra::account::testing {
namespace {

using lumetra::test::waitUntil;

class PracticeOpenSync : public ::testing::Test {
protected:
    void SetUp() override { cloud().reset(); }

    // A word with its card and the card's progress, as practising leaves them.
    static void addPractisedWord(Device& d, std::int64_t profile, const std::string& word, int repetitions) {
        const auto gap = d.db()
                             .execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, "
                                      "translation, target_lang) VALUES ($1, $2, 'ru', 'tree', 'en')",
                                      {profile, word})
                             .lastInsertId;
        const auto material =
            d.db()
                .execute(
                    "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, "
                    "sentences, kind, remote_id) VALUES ($1, 'vocabulary_gap', $2, $3, '[]', 'card', $4)",
                    {profile, gap, "word: " + word, lumetra::newUuid()})
                .lastInsertId;
        d.db().execute(
            "INSERT INTO exercise_progress (profile_id, material_id, state, repetitions, interval) "
            "VALUES ($1, $2, 'learning', $3, 6)",
            {profile, material, repetitions});
    }

    // Opens Practice and waits for the sync it started; the answer says whether the session may open.
    static bool openPractice(Device& d) {
        const int runs = d.account->sync().runCount();
        const bool allowed = d.account->sync().onPracticeOpened();
        EXPECT_TRUE(waitUntil(
            [&] { return d.account->sync().runCount() > runs && !d.account->sync().snapshot().isSyncing; },
            20000));
        return allowed;
    }
};

TEST_F(PracticeOpenSync, AnotherDevicesWordAndProgressArriveWhenPracticeOpens) {
    Device a;
    const auto profile = a.addProfile("ru");
    a.signInByCode("practice@example.com");
    Device b;
    b.signInByCode("practice@example.com");
    ASSERT_EQ(b.count("language_profiles"), 1);

    addPractisedWord(a, profile, "дерево", 3);
    a.sync();
    ASSERT_FALSE(a.account->sync().snapshot().lastError);

    EXPECT_TRUE(openPractice(b));
    EXPECT_FALSE(b.account->sync().snapshot().lastError);
    const auto row = b.db().selectOne(
        "SELECT g.query_text, g.translation, p.state, p.repetitions, p.interval, p.sync_status, "
        "lp.lang_code FROM exercise_progress p JOIN exercise_materials m ON m.id = p.material_id "
        "JOIN vocabulary_gaps g ON g.id = m.source_id JOIN language_profiles lp ON lp.id = p.profile_id");
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["query_text"], "дерево");
    EXPECT_EQ(row["translation"], "tree");
    EXPECT_EQ(row["state"], "learning");
    EXPECT_EQ(row["repetitions"], 3);
    EXPECT_EQ(row["interval"], 6);
    EXPECT_EQ(row["sync_status"], "synced");
    EXPECT_EQ(row["lang_code"], "ru");

    // B's own practice on the word travels back to A the same way.
    b.db().execute("UPDATE exercise_progress SET repetitions = 4, sync_status = 'pending'");
    EXPECT_TRUE(openPractice(b));
    EXPECT_TRUE(openPractice(a));
    EXPECT_EQ(a.db().selectOne("SELECT repetitions FROM exercise_progress")["repetitions"], 4);
}

TEST_F(PracticeOpenSync, TheSessionOpensOnlyOnDataTheSignedInAccountMayUse) {
    // A guest database is the learner's own.
    Device guest;
    guest.addProfile("en");
    EXPECT_TRUE(openPractice(guest));
    EXPECT_EQ(guest.meta("synced_user_id"), "");

    // Signed out of the account that owns it: closed, and the sync says why nothing travelled.
    Device d;
    const auto profile = d.addProfile("en");
    d.signInByCode("owner@example.com");
    d.signOut();
    addPractisedWord(d, profile, "tree", 1);
    EXPECT_FALSE(openPractice(d));
    ASSERT_TRUE(d.account->sync().snapshot().lastError);
    EXPECT_EQ(d.account->sync().snapshot().lastError->kind, "auth");
    EXPECT_EQ(d.count("vocabulary_gaps"), 1);
    EXPECT_EQ(cloud().sql("SELECT count(*) AS n FROM vocabulary_gaps")[0]["n"], 0);

    // Another account signing in on it first asks about the word that never reached the cloud: closed
    // until then; agreed, it takes an emptied database and opens.
    d.signInByCode("other@example.com");
    EXPECT_FALSE(openPractice(d));
    EXPECT_EQ(d.account->sync().snapshot().heldForSwitch, 3) << "the word, its card and the card's progress";
    EXPECT_EQ(d.count("vocabulary_gaps"), 1);
    d.account->sync().confirmAccountSwitch();
    EXPECT_TRUE(openPractice(d));
    EXPECT_EQ(d.count("vocabulary_gaps"), 0);
    EXPECT_EQ(d.meta("synced_user_id"), *d.account->auth().userId());
}

} // namespace
} // namespace lumetra::account::testing
