// Two devices of one learner against the cloud emulator, with a relay in between that loses answers,
// cuts the link and slows it: nothing is stored twice, nothing reaches another account, deletions travel
// and the newer edit wins whichever device syncs last.
#include "account_test_support.hpp"
#include "core/account/sync_tables.hpp"
#include "core/store/profiles_repository.hpp"
#include "testing/cloud/relay.hpp"

#include <gtest/gtest.h>

namespace lumetra::account::testing {
namespace {

using lumetra::test::run;
using lumetra::test::waitUntil;

// Every test begins with an emptied cloud. The helpers mostly write to a device's tables with
// plain SQL, which lets a test choose exact values such as edit times, but also means that the
// helper has to set whatever the sync relies on, as editLevel does with the status.
class TwoDevices : public ::testing::Test {
protected:
    void SetUp() override { cloud().reset(); }

    // The default condition counts every row, including the tombstones of deleted ones. Both
    // arguments are pasted into the SQL, so they must be literals or the result of ownerIs.
    static std::int64_t cloudCount(const std::string& table, const std::string& where = "true") {
        return cloud()
            .sql("SELECT count(*) AS n FROM " + table + " WHERE " + where)[0]["n"]
            .get<std::int64_t>();
    }
    // Builds a condition for cloudCount that finds the account's id by its email. The email is put
    // between quotes as it stands and must not contain one.
    static std::string ownerIs(const std::string& email) {
        return "owner = (SELECT id FROM auth.users WHERE email = '" + email + "')";
    }

    // One row in every synchronised table: a profile, a correction with its error and a suggestion, a
    // saved word, a practice card of the error with its progress and one answer.
    static void addOneOfEach(Device& d) {
        // The order follows the references: each row needs the id of a parent inserted before it.
        const auto profile = d.addProfile("de");
        const auto correction = d.addCorrection(profile, "Ich goed nach Hause");
        d.db().execute(
            "INSERT INTO correction_suggestions (correction_id, text) VALUES ($1, 'Ich ging heim')",
            {correction});
        d.db().execute(
            "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
            "VALUES ($1, 'das Haus', 'de', 'the house', 'en')",
            {profile});
        // The query has no filter, so this helper suits a device that holds no other correction
        // error.
        const auto error = d.db().selectOne("SELECT id FROM correction_errors")["id"];
        const auto material =
            d.db()
                .execute(
                    "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
                    "VALUES ($1, 'correction_error', $2, 'past tense', '[\"Ich ging.\"]')",
                    {profile, error})
                .lastInsertId;
        d.db().execute("INSERT INTO exercise_progress (profile_id, material_id) VALUES ($1, $2)",
                       {profile, material});
        d.db().execute(
            "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
            "correct_answer, is_correct, response_time_ms) "
            "VALUES ($1, $2, 'translate', 'I went.', 'Ich ging.', 'Ich ging.', 1, 900)",
            {material, profile});
    }

    // Syncs until a run ends without an error (each lost answer fails one run).
    static void syncUntilClean(Device& d, int runs) {
        // The state is checked before each run, so a device that is already clean does not sync
        // again, and exact run counts stay meaningful. Pending rows count as unfinished even when
        // the last run reported no error. The loop also ends at the limit, which is why callers
        // check the error afterwards.
        for (int i = 0; i < runs && (d.account->sync().snapshot().lastError ||
                                     d.account->sync().snapshot().pendingCount > 0);
             ++i)
            d.sync();
    }

    // Sets the edit time explicitly, so which edit is newer depends on the arguments and not on
    // the clock. Without the pending status the change would not be queued for upload.
    static void editLevel(Device& d, const std::string& level, const std::string& at) {
        d.db().execute("UPDATE language_profiles SET level = $1, updated_at = $2, sync_status = 'pending' "
                       "WHERE lang_code = 'de'",
                       {level, at});
    }
    static std::string level(Device& d) {
        return d.db().selectOne("SELECT level FROM language_profiles WHERE lang_code = 'de'")["level"];
    }
};

TEST_F(TwoDevices, ALostAnswerLeavesExactlyOneRowOfEveryTableEverywhere) {
    lumetra::testing::Relay relay(cloud().port());
    Device a;
    // Set before the sign-in, so that the first sync already goes through the relay.
    a.projectUrl = relay.url();
    addOneOfEach(a);
    // The server stores each first upload, but the device never hears of it.
    for (const auto& table : syncTables())
        relay.dropReplies("POST", "/rest/v1/" + table.name + "?");
    a.signInByCode("lost@example.com");
    // A lost answer fails the run that waited for it; nothing repeats the request behind its back.
    ASSERT_TRUE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().snapshot().lastError->kind, "network");
    // The sign-in's run fails on the first table. Each later run repeats the upload whose answer
    // was lost and then loses the answer of the next table. With eight tables that makes eight
    // failed runs and a ninth that is clean, so the limit of 12 is not reached.
    syncUntilClean(a, 12);
    ASSERT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().snapshot().pendingCount, 0);
    EXPECT_EQ(relay.droppedReplies(), 8);
    EXPECT_EQ(a.account->sync().runCount(), 1 + 8) << "one failed run per lost answer, then a clean one";

    Device b;
    b.signInByCode("lost@example.com");
    ASSERT_FALSE(b.account->sync().snapshot().lastError);
    for (const auto& table : syncTables()) {
        EXPECT_EQ(a.count(table.name), 1) << table.name;
        // The cloud received this row twice, so a count of one shows that the repeat landed on the
        // row stored the first time.
        EXPECT_EQ(cloudCount(table.name), 1) << table.name;
        EXPECT_EQ(b.count(table.name), 1) << table.name;
        // The lost one and the next run's.
        const auto posts =
            std::count_if(relay.forwarded().begin(), relay.forwarded().end(), [&](const auto& line) {
                // The question mark closes the table name, so a longer name with the same
                // beginning is not counted.
                return line.rfind("POST /rest/v1/" + table.name + "?", 0) == 0;
            });
        EXPECT_EQ(posts, 2) << table.name;
    }
}

TEST_F(TwoDevices, ALinkCutMidUploadStoresNothingTwice) {
    lumetra::testing::Relay relay(cloud().port());
    Device a;
    a.projectUrl = relay.url();
    a.signInByCode("outage@example.com");
    const auto profile = a.addProfile("de");
    for (int i = 0; i < 10; ++i)
        a.addCorrection(profile, "Ich goed " + std::to_string(i));
    // Several uploads are in flight when the link goes.
    relay.cutAfter("POST", "/rest/v1/corrections?", 4);
    // The link goes while corrections are being sent, so the device cannot tell which of them the
    // cloud stored and has to send the unanswered ones again.
    a.sync();
    ASSERT_TRUE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().snapshot().lastError->kind, "network");
    // The cut lasts until this call; without it the following runs would fail as well.
    relay.restore();
    syncUntilClean(a, 3);
    ASSERT_FALSE(a.account->sync().snapshot().lastError);
    // Exactly ten: fewer would mean a lost correction, more would mean a repeat stored as a new
    // row.
    EXPECT_EQ(cloudCount("corrections"), 10);
    EXPECT_EQ(cloudCount("correction_errors"), 10);
    EXPECT_EQ(a.count("corrections"), 10);
}

TEST_F(TwoDevices, AnAccountSwitchDuringARunningSyncUploadsNothingIntoTheOtherAccount) {
    lumetra::testing::Relay relay(cloud().port());
    Device a;
    a.projectUrl = relay.url();
    // Signed in before the rows exist, so the profile and the 24 corrections with their errors are
    // still to be uploaded when the run below starts.
    a.signInByCode("first@example.com");
    const auto profile = a.addProfile("de");
    for (int i = 0; i < 24; ++i)
        a.addCorrection(profile, "Ich goed " + std::to_string(i));
    // Table requests are slow; the second sign-in is not.
    relay.setDelayMs(200, "/rest/v1/");
    auto running = a.account->sync().runSync();
    // Waits until a correction has gone out, so the switch falls in the middle of the run: the
    // profile has been sent and other rows are still due.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(relay.forwarded().begin(), relay.forwarded().end(),
                           [](const auto& line) { return line.rfind("POST /rest/v1/corrections?", 0) == 0; });
    }));
    // Another account signs in on top of the first, with no sign-out.
    a.signInByCode("second@example.com");
    // The interrupted run has to finish first. The wait after it covers any run that the second
    // sign-in led to, so the checks see a settled state.
    run(std::move(running));
    ASSERT_TRUE(waitUntil([&] { return !a.account->sync().snapshot().isSyncing; }, 20000));

    EXPECT_TRUE(a.logged("[sync] sync stopped: the signed-in account changed"));
    for (const auto& table : syncTables())
        EXPECT_EQ(cloudCount(table.name, ownerIs("second@example.com")), 0) << table.name;
    // An upper limit and not an exact number, because how many corrections got through before the
    // run stopped depends on timing.
    EXPECT_LE(cloudCount("corrections", ownerIs("first@example.com")), 24);

    // The first account's changes that never reached its cloud are not thrown away unasked.
    const auto held = a.account->sync().snapshot().heldForSwitch;
    // The test stops here if there is no question pending, since the next lines dereference the
    // number.
    ASSERT_TRUE(held);
    EXPECT_GT(*held, 0);
    EXPECT_EQ(*held, a.account->sync().unsyncedChanges());
    EXPECT_FALSE(a.account->sync().snapshot().lastError) << "a question, not an error";
    // While the question is open the first account's rows stay on the device, yet local data
    // access is refused because they belong to someone else.
    EXPECT_EQ(a.count("corrections"), 24);
    EXPECT_FALSE(a.account->sync().prepareLocalDataAccess());
    // Agreed: the device empties for the second account, whose cloud still holds nothing of the first.
    a.account->sync().confirmAccountSwitch();
    // The local rows are checked after this run, once the confirmation has taken effect.
    a.sync();
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.count("corrections"), 0);
    EXPECT_EQ(a.meta("synced_user_id"), *a.account->auth().userId());
    for (const auto& table : syncTables())
        EXPECT_EQ(cloudCount(table.name, ownerIs("second@example.com")), 0) << table.name;
}

TEST_F(TwoDevices, SigningOutFirstUploadsWhatIsPendingWithProgress) {
    lumetra::testing::Relay relay(cloud().port());
    std::vector<std::int64_t> progress; // outlives the device that reports to it
    Device a;
    a.projectUrl = relay.url();
    a.signInByCode("leaving@example.com");
    const auto profile = a.addProfile("de");
    for (int i = 0; i < 40; ++i)
        a.addCorrection(profile, "Ich goed " + std::to_string(i));
    // Equal values in a row are recorded once, so events that change something other than the
    // upload count leave no trace here.
    a.bus.listen("state:sync", [&](const nlohmann::json& s) {
        if (progress.empty() || progress.back() != s["uploaded"].get<std::int64_t>())
            progress.push_back(s["uploaded"]);
    });
    relay.setDelayMs(20);
    // With false, signing out first uploads what is pending and goes ahead only if that leaves
    // nothing unsynced.
    run(a.account->signOut(false));
    EXPECT_FALSE(a.account->auth().signedIn());
    EXPECT_EQ(cloudCount("corrections", ownerIs("leaving@example.com")), 40);
    EXPECT_EQ(cloudCount("correction_errors", ownerIs("leaving@example.com")), 40);
    EXPECT_EQ(a.account->sync().unsyncedChanges(), 0);
    // Needed before the next line, where end() - 1 would be undefined for an empty list.
    ASSERT_FALSE(progress.empty());
    // The last value is the reset and is left out: in 0, 1, 2, up to 81, then 0, the part before
    // the final 0 must be sorted.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1)) << "it counts up, then resets";
    // One profile, 40 corrections and 40 errors make 81. The maximum is used because the last
    // value is the reset.
    EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 1 + 40 + 40);
}

TEST_F(TwoDevices, ASignOutWhoseUploadFailsStaysSignedInUntilAskedToSignOutAnyway) {
    Device a;
    a.signInByCode("stuck@example.com");
    const auto profile = a.addProfile("de");
    a.addCorrection(profile, "Ich goed");
    // The fault repeats, so a further upload attempt during the sign-out cannot slip through.
    cloud().fault({{"path", "/rest/v1/corrections"}, {"method", "POST"}, {"status", 503}, {"times", 100}});
    try {
        run(a.account->signOut(false));
        // Reached only if no exception was thrown. It records the failure and lets the test go on.
        ADD_FAILURE() << "the sign-out went ahead";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kUnsyncedChanges);
    }
    EXPECT_TRUE(a.account->auth().signedIn());
    // The profile is not counted because its upload was accepted; the correction was refused and
    // its error waits for it.
    EXPECT_EQ(a.account->sync().unsyncedChanges(), 2) << "the correction and its error";
    // "Sign out anyway": the rows stay on the device, for this account's next sign-in.
    run(a.account->signOut(true));
    EXPECT_FALSE(a.account->auth().signedIn());
    EXPECT_EQ(a.count("corrections"), 1);
    cloud().reset();
}

TEST_F(TwoDevices, ADeletionReachesTheOtherDeviceAndStaysDeleted) {
    Device a;
    const auto de = a.addProfile("de");
    a.addProfile("en");
    a.addCorrection(de, "Ich goed heim");
    const auto gone = a.addCorrection(de, "Ich goed weg");
    a.signInByCode("delete@example.com");
    Device b;
    b.signInByCode("delete@example.com");
    ASSERT_EQ(b.count("corrections"), 2);

    // A plain SQL delete, without a repository call, must be enough for the sync to pass the
    // deletion on.
    a.db().execute("DELETE FROM corrections WHERE id = $1", {gone});
    store::deleteProfile(a.store,
                         a.db()
                             .selectOne("SELECT id FROM language_profiles WHERE lang_code = 'en'")["id"]
                             .get<std::int64_t>());
    // A goes first to bring the deletions to the cloud; B can learn of them only from there.
    a.sync();
    ASSERT_FALSE(a.account->sync().snapshot().lastError);
    b.sync();
    ASSERT_FALSE(b.account->sync().snapshot().lastError);
    EXPECT_EQ(b.count("corrections"), 1);
    EXPECT_EQ(b.count("correction_errors"), 1) << "the deleted correction's error went with it";
    EXPECT_EQ(b.count("language_profiles"), 1);
    // The cloud keeps the deletions as tombstones for devices that sync later.
    EXPECT_EQ(cloudCount("corrections", "deleted_at IS NOT NULL"), 1);
    EXPECT_EQ(cloudCount("language_profiles", "deleted_at IS NOT NULL"), 1);

    // The other device edits what is left; nothing deleted comes back anywhere.
    b.db().execute("UPDATE language_profiles SET level = 'C1', sync_status = 'pending'");
    // B uploads its edit before A pulls it. The third device then starts from an empty folder and
    // must not receive the deleted rows from the cloud.
    b.sync();
    a.sync();
    Device c;
    c.signInByCode("delete@example.com");
    for (Device* d : {&a, &b, &c}) {
        EXPECT_EQ(d->count("corrections"), 1);
        EXPECT_EQ(d->count("language_profiles"), 1);
        EXPECT_EQ(level(*d), "C1");
    }
}

TEST_F(TwoDevices, WorkSavedUnderARowAfterItWasDeletedElsewhereKeepsTheRow) {
    Device a;
    a.addProfile("de");
    const auto en = a.addProfile("en");
    a.signInByCode("keep@example.com");
    Device b;
    b.signInByCode("keep@example.com");
    store::deleteProfile(a.store, en);
    // The deletion is in the cloud before B sends its new word, so B's run meets a profile that is
    // already marked as deleted.
    a.sync();
    // B had not heard of the deletion when it saved a word under the profile.
    const auto enOnB = b.db().selectOne("SELECT id FROM language_profiles WHERE lang_code = 'en'")["id"];
    b.db().execute(
        "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
        "VALUES ($1, 'the tree', 'en', 'der Baum', 'de')",
        {enOnB});
    b.sync();
    b.sync();
    // A syncs last, after B has had two runs to bring the profile and its word back to the cloud.
    a.sync();
    for (Device* d : {&a, &b}) {
        EXPECT_FALSE(d->account->sync().snapshot().lastError);
        EXPECT_EQ(d->count("language_profiles"), 2);
        EXPECT_EQ(d->db().selectOne("SELECT count(*) AS n FROM vocabulary_gaps g JOIN language_profiles p ON "
                                    "p.id = g.profile_id WHERE p.lang_code = 'en'")["n"],
                  1);
    }
    // Counting rows without a deletion mark shows that the profile was revived in the cloud too,
    // not just kept on B.
    EXPECT_EQ(cloudCount("language_profiles", "deleted_at IS NULL"), 2);
}

TEST_F(TwoDevices, TheNewerEditWinsWhicheverDeviceSyncsLast) {
    struct Case {
        const char* why;
        bool newerSyncsFirst;
    };
    for (const Case c : {Case{"the newer edit reaches the server first", true},
                         Case{"the older edit reaches the server last", false}}) {
        // SetUp runs once for the whole test, so the second case has to empty the cloud itself.
        // Both devices are new in each pass.
        cloud().reset();
        Device a;
        a.addProfile("de", "B1");
        a.signInByCode("levels@example.com");
        Device b;
        b.signInByCode("levels@example.com");
        // B set A1 a minute before A set C2; neither has synced since.
        editLevel(b, "A1", "2030-01-01 10:00:00.000");
        editLevel(a, "C2", "2030-01-01 10:01:00.000");
        // References, so the two orders share the same steps while a and b keep their meaning: A
        // holds the newer C2 and B the older A1.
        Device& first = c.newerSyncsFirst ? a : b;
        Device& last = c.newerSyncsFirst ? b : a;
        first.sync();
        last.sync();
        // The first device has not yet seen what the last one uploaded. When B goes first, this
        // run is what brings it C2.
        first.sync();
        for (Device* d : {&a, &b}) {
            EXPECT_FALSE(d->account->sync().snapshot().lastError) << c.why;
            EXPECT_EQ(level(*d), "C2") << c.why;
            // The device whose edit lost must not keep its row pending, or it would offer the old
            // level again.
            EXPECT_EQ(d->account->sync().snapshot().pendingCount, 0) << c.why;
        }
        EXPECT_EQ(cloud().sql("SELECT level FROM language_profiles")[0]["level"], "C2") << c.why;
    }
}

TEST_F(TwoDevices, RowLevelSecurityStaysAsStrict) {
    const auto tables =
        cloud().sql("SELECT c.relname, c.relrowsecurity, c.relforcerowsecurity, "
                    "(SELECT count(*) FROM pg_policy p WHERE p.polrelid = c.oid) AS policies, "
                    "has_table_privilege('authenticated', c.oid, 'DELETE') AS can_delete "
                    "FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r'");
    // The cloud's public tables must match the sync list in number, so a table added on one side
    // alone fails here.
    ASSERT_EQ(tables.size(), syncTables().size());
    for (const auto& t : tables) {
        EXPECT_TRUE(t["relrowsecurity"].get<bool>()) << t["relname"];
        // In PostgreSQL a table's owner bypasses row level security unless it is forced.
        EXPECT_TRUE(t["relforcerowsecurity"].get<bool>()) << t["relname"];
        // Permissive policies are combined with OR, so an additional one could widen access while
        // the checks above still pass.
        EXPECT_EQ(t["policies"], 1) << t["relname"];
        // Deletions travel as rows with deleted_at set, so signed-in users need no right to remove
        // rows.
        EXPECT_FALSE(t["can_delete"].get<bool>()) << t["relname"];
    }
}

} // namespace
} // namespace lumetra::account::testing
