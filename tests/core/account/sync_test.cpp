// The sync between two devices (two data folders) and one cloud, and the account boundary.
#include "account_test_support.hpp"
#include "core/store/corrections_repository.hpp"

#include <gtest/gtest.h>

namespace lumetra::account::testing {
namespace {

using lumetra::test::run;
using lumetra::test::waitUntil;

// The cloud is shared through cloud() and emptied before each test, so the exact counts below
// start from nothing. Devices are created inside the tests, and every one signed in with the same
// email stands for another data folder of the same learner.
class Sync : public ::testing::Test {
protected:
    void SetUp() override { cloud().reset(); }
    // Counts the rows of the whole table, whoever owns them. The name is pasted into the SQL, so
    // it has to be a plain table name.
    std::int64_t cloudCount(const std::string& table) {
        return cloud().sql("SELECT count(*) AS n FROM " + table)[0]["n"].get<std::int64_t>();
    }
};

TEST_F(Sync, OneDevicesDataReachesTheOtherAndASecondSyncChangesNothing) {
    Device a;
    const auto profile = a.addProfile("en");
    a.addProfile("es");
    for (int i = 0; i < 10; ++i)
        a.addCorrection(profile, "I goed home " + std::to_string(i));
    a.signInByCode("learner@example.com");
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    // Two profiles, ten corrections and one error per correction make 22 uploads.
    EXPECT_EQ(a.account->sync().lastStats().pushed, 2 + 10 + 10);
    EXPECT_EQ(a.meta("synced_user_id"), *a.account->auth().userId());
    EXPECT_EQ(a.account->sync().snapshot().pendingCount, 0);
    EXPECT_EQ(cloudCount("corrections"), 10);

    a.sync();
    // Zero on both sides matters: rows the device has just uploaded must not come back to it as
    // news from the cloud.
    EXPECT_EQ(a.account->sync().lastStats().pushed, 0);
    EXPECT_EQ(a.account->sync().lastStats().pulled, 0);

    Device b;
    b.signInByCode("learner@example.com");
    EXPECT_FALSE(b.account->sync().snapshot().lastError);
    EXPECT_EQ(b.count("language_profiles"), 2);
    EXPECT_EQ(b.count("corrections"), 10);
    EXPECT_EQ(b.count("correction_errors"), 10);
    // Foreign keys point at B's own rows.
    EXPECT_EQ(b.db().selectOne(
                  "SELECT count(*) AS n FROM corrections c JOIN language_profiles p ON p.id = c.profile_id "
                  "WHERE p.lang_code = 'en'")["n"],
              10);
    // Another account sees none of it: the database itself refuses.
    Device c;
    c.signInByCode("stranger@example.com");
    EXPECT_EQ(c.count("corrections"), 0);
}

TEST_F(Sync, RowsTravelSeveralAtATimeButEachTableOnlyAfterThePreviousOne) {
    Device a;
    const auto en = a.addProfile("en");
    const auto es = a.addProfile("es");
    // Odd numbers go to the English profile and even ones to the Spanish, 15 each, so the
    // corrections depend on two different parents.
    for (int i = 0; i < 30; ++i)
        a.addCorrection(i % 2 ? en : es, "I goed out " + std::to_string(i));
    a.signInByCode("order@example.com");
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().lastStats().pushed, 2 + 30 + 30);
    // One upload per row, and the tables one after another in the list's order.
    std::vector<std::string> tables;
    int uploads = 0;
    for (const auto& r : cloud().requests()) {
        const std::string path = r["path"];
        // With position 0, rfind is a starts-with test. Reads and requests outside the table API
        // are skipped, leaving the uploads.
        if (r["method"] != "POST" || path.rfind("/rest/v1/", 0) != 0)
            continue;
        ++uploads;
        // The prefix "/rest/v1/" has 9 characters, so substr(9) is the table name. A name is added
        // only when it differs from the last one, so a table that was returned to after another
        // had started would appear twice and fail the comparison below.
        if (tables.empty() || tables.back() != path.substr(9))
            tables.push_back(path.substr(9));
    }
    EXPECT_EQ(uploads, 62);
    EXPECT_EQ(tables, (std::vector<std::string>{"language_profiles", "corrections", "correction_errors"}));
    // Every child points at a parent the cloud holds.
    EXPECT_EQ(cloud().sql("SELECT count(*) AS n FROM correction_errors e JOIN corrections c ON c.id = "
                          "e.correction_id JOIN language_profiles p ON p.id = c.profile_id")[0]["n"],
              30);
}

TEST_F(Sync, ALocalProfileFindsTheCloudsByNaturalKey) {
    Device a;
    a.addProfile("de");
    a.signInByCode("nk@example.com");
    Device b;
    b.addProfile("de", "A2");
    // B's guest profile is adopted into the account and updates A's cloud row.
    b.signInByCode("nk@example.com");
    EXPECT_FALSE(b.account->sync().snapshot().lastError);
    // Two rows here would mean that B's profile was inserted beside A's instead of being matched
    // by its language.
    EXPECT_EQ(cloudCount("language_profiles"), 1);
    EXPECT_EQ(cloud().sql("SELECT level FROM language_profiles")[0]["level"], "A2");
}

TEST_F(Sync, ChildrenWaitForPendingParentsAndOrphansAreMarkedSynced) {
    Device a;
    // Signing in before there are rows means the sign-in's own sync has nothing to upload, so the
    // fault below meets the correction's first upload.
    a.signInByCode("fk@example.com");
    const auto profile = a.addProfile("en");
    const auto correction = a.addCorrection(profile, "I goed there");
    // The parent correction cannot travel this run (its upload is refused), so its error waits.
    cloud().fault({{"path", "/rest/v1/corrections"},
                   {"method", "POST"},
                   {"status", 500},
                   {"body", {{"code", "XX000"}, {"message", "boom"}}}});
    a.sync();
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().snapshot().lastError->kind, "server");
    EXPECT_EQ(a.db().selectOne("SELECT sync_status FROM correction_errors")["sync_status"], "pending");
    // The fault was used up by the failed run, so this one succeeds without a reset and sends
    // first the correction, then the error that waited for it.
    a.sync();
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(cloudCount("correction_errors"), 1);

    // A child whose parent row is gone is marked synced without being sent.
    a.db().execute("PRAGMA foreign_keys = OFF");
    a.db().execute("DELETE FROM corrections WHERE id = $1", {correction});
    a.db().execute("PRAGMA foreign_keys = ON");
    // The row is made pending again with changed text, so the run has a real reason to send it and
    // must decide against that because the parent is missing.
    a.db().execute("UPDATE correction_errors SET sync_status = 'pending', original_fragment = 'changed'");
    a.sync();
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().lastStats().orphaned, 1);
    EXPECT_EQ(a.db().selectOne("SELECT sync_status FROM correction_errors")["sync_status"], "synced");
    EXPECT_EQ(cloudCount("correction_errors"), 1);
}

TEST_F(Sync, ACloudRowNewerByAMillisecondReplacesTheLocalOneAnEqualOneDoesNot) {
    Device a;
    a.addProfile("en", "B1");
    a.signInByCode("lww@example.com");
    const std::string stamp = "2030-01-01T00:00:00.000Z";
    struct Case {
        const char* why;
        const char* offset;
        const char* expected;
    };
    // The local level is C1 and the cloud's is A1 in both cases. At 0 ms the times tie and the
    // local C1 stays; at 1 ms the cloud row is newer and A1 replaces it.
    for (const Case c : {Case{"equal time", "0 ms", "C1"}, Case{"newer by 1 ms", "1 ms", "A1"}}) {
        // Another device changed the cloud row at the stamp plus the offset; here the row was edited at the
        // stamp.
        cloud().sql("UPDATE language_profiles SET level = 'A1', updated_at = %s::timestamptz + %s::interval",
                    {stamp, c.offset});
        // Marked as synced, the local row is not waiting for upload, so the result depends on the
        // comparison made while pulling.
        a.db().execute("UPDATE language_profiles SET level = 'C1', updated_at = $1, sync_status = 'synced'",
                       {stamp});
        // Without the stored watermark the run cannot pass over the cloud row as already seen.
        a.db().execute("DELETE FROM sync_meta WHERE key = 'last_sync_at'");
        a.sync();
        EXPECT_EQ(a.db().selectOne("SELECT level FROM language_profiles")["level"], c.expected) << c.why;
    }
}

TEST_F(Sync, AnotherAccountWipesEverythingButTheOwnerRow) {
    Device a;
    const auto profile = a.addProfile("en");
    a.addCorrection(profile, "I goed away");
    a.signInByCode("first@example.com");
    // Read before the switch because the wipe empties the table; the last check needs it to show
    // that ids are not reused.
    const auto lastId = a.db().selectOne("SELECT max(id) AS id FROM corrections")["id"].get<std::int64_t>();
    a.signOut();
    // The corrections were uploaded during the first sign-in, so no unsynced change holds up the
    // switch and the device is wiped without a question.
    a.signInByCode("second@example.com");
    for (const char* table : {"language_profiles", "corrections", "correction_errors", "llm_requests"})
        EXPECT_EQ(a.count(table), 0) << table;
    const auto keys = a.db().select("SELECT key, value FROM sync_meta ORDER BY key");
    const std::string second = *a.account->auth().userId();
    EXPECT_EQ(a.meta("local_write_owner"), second);
    EXPECT_EQ(a.meta("synced_user_id"), second);
    for (const auto& k : keys)
        EXPECT_NE(k["value"], "first") << k.dump();
    // Ids continue after the old ones.
    const auto again = a.addProfile("fr");
    EXPECT_GT(a.addCorrection(again, "I goed back"), lastId);
}

TEST_F(Sync, SignedOutOfTheOwnerNoCorrectionIsStored) {
    Device a;
    const auto profile = a.addProfile("en");
    a.signInByCode("owner@example.com");
    EXPECT_GT(a.addCorrection(profile, "I goed in"), 0);
    a.signOut();
    EXPECT_FALSE(a.account->sync().prepareLocalDataAccess());
    EXPECT_THROW(a.addCorrection(profile, "I goed out"), store::LocalWriteRejectedError);
    // Still one row: the rejected write left nothing behind.
    EXPECT_EQ(a.count("corrections"), 1);
}

TEST_F(Sync, ThePurgeRunsAfterASuccessfulSyncAndItsFailureDoesNotFailIt) {
    Device a;
    a.addProfile("en");
    int purges = 0;
    // The counter goes up before the throw, so it proves that the purge ran even though it failed.
    // The callback is set before signing in because the sign-in already runs a sync.
    a.purge = [&] {
        ++purges;
        throw std::runtime_error("purge broke");
    };
    a.signInByCode("purge@example.com");
    EXPECT_EQ(purges, 1);
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    // This fails the reading side of the sync; the other failures in these tests hit uploads.
    cloud().fault(
        {{"path", "/rest/v1/language_profiles"}, {"method", "GET"}, {"status", 503}, {"body", nullptr}});
    a.sync();
    EXPECT_TRUE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(purges, 1) << "no purge after a failed sync";
}

TEST_F(Sync, CallsDuringARunLeadToExactlyOneMore) {
    Device a;
    a.addProfile("en");
    a.signInByCode("coalesce@example.com");
    const int before = a.account->sync().runCount();
    // The first call starts a run and the three that arrive during it share one follow-up, so the
    // count rises by 2 and not by 4.
    auto first = a.account->sync().runSync();
    auto second = a.account->sync().runSync();
    auto third = a.account->sync().runSync();
    auto fourth = a.account->sync().runSync();
    run(std::move(first));
    // Waiting for the last caller as well means the follow-up run has ended before the count is
    // read.
    run(std::move(fourth));
    EXPECT_EQ(a.account->sync().runCount(), before + 2);
    (void)second;
    (void)third;
}

TEST_F(Sync, FailuresAreClassifiedAndLeaveRowsPending) {
    Device a;
    a.signInByCode("faults@example.com");
    // Added after the sign-in, so the profile is the one pending row. Each case fails its upload
    // and leaves it pending, which gives the next case something to send.
    a.addProfile("en");
    struct Case {
        const char* why;
        nlohmann::json fault;
        const char* kind;
    };
    const Case cases[] = {
        {"unknown column",
         {{"status", 400}, {"body", {{"code", "PGRST204"}, {"message", "Could not find the 'x' column"}}}},
         "schema"},
        // The network layer never repeats the upload by itself.
        {"dropped connection", {{"close", true}}, "network"},
        {"server error", {{"status", 503}, {"body", {{"message", "unavailable"}}}}, "server"},
    };
    for (const auto& c : cases) {
        // A case holds just the reply; the request it applies to is the same for each and is
        // filled in on a copy.
        nlohmann::json fault = c.fault;
        fault["path"] = "/rest/v1/language_profiles";
        fault["method"] = "POST";
        cloud().fault(fault);
        a.sync();
        ASSERT_TRUE(a.account->sync().snapshot().lastError) << c.why;
        EXPECT_EQ(a.account->sync().snapshot().lastError->kind, c.kind) << c.why;
        EXPECT_EQ(a.account->sync().snapshot().pendingCount, 1) << c.why;
        EXPECT_EQ(a.meta("last_sync_at") > "", true) << c.why; // the watermark of the sign-in's run stays
    }
    // A real unknown column: the schema lost one the device sends.
    cloud().sql("ALTER TABLE language_profiles DROP COLUMN explanation_lang");
    // Here the error comes from the cloud's own answer to a column it does not have, not from an
    // injected reply, and must be classified the same way.
    a.sync();
    EXPECT_EQ(a.account->sync().snapshot().lastError->kind, "schema");
    EXPECT_EQ(a.account->sync().snapshot().lastError->code, "PGRST204");
    cloud().sql("ALTER TABLE language_profiles ADD COLUMN explanation_lang text");
    // The row was still pending, so restoring the column is enough for the next run to send it and
    // clear the error.
    a.sync();
    EXPECT_FALSE(a.account->sync().snapshot().lastError);
    EXPECT_EQ(a.account->sync().snapshot().pendingCount, 0);
}

} // namespace
} // namespace lumetra::account::testing
