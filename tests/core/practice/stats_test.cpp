// Practice figures from a seeded answer record and schedule.
#include "core/practice/stats.hpp"
#include "core/store/progress_repository.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace lumetra::practice {
namespace {

using nlohmann::json;

// Fixed so that both windows have known edges: thirty days back, counting this one, begin at
// 2026-12-01, and fourteen days forward end at 2027-01-12, across a year change. Moving this date
// means moving the dates in the tests below with it.
const auto kToday = store::parseDay("2026-12-30").value();

// Gives each test its own database file with two profiles whose ids are set to 1 and 2, so tests
// can name them as plain numbers. Profile 1 is the one measured; rows of profile 2 are there to
// show that the figures don't mix profiles.
class PracticeStats : public ::testing::Test {
protected:
    PracticeStats() : store(dir.file("lumetra.db")) {
        store.db().execute(
            "INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1'), (2, 'de', 'A2')");
    }
    // One practice item in a state, with its next review (or none).
    std::int64_t item(int profile, const std::string& state, const json& nextReview = nullptr) {
        auto& db = store.db();
        // The material goes in first because the progress row needs its generated id. Each call
        // makes a new material, so two calls with the same state count as two items.
        const auto material =
            db.execute(
                  "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
                  "VALUES ($1, 'correction_error', 1, 'p', '[{\"incorrect\":\"a b\",\"correct\":\"a c\"}]')",
                  {profile})
                .lastInsertId;
        // The default null JSON value goes in as the next review, which is how an item without a
        // schedule is made.
        db.execute("INSERT INTO exercise_progress (profile_id, material_id, state, next_review) VALUES ($1, "
                   "$2, $3, $4)",
                   {profile, material, state, nextReview});
        // This is the material's id, not the progress row's. Reviews are keyed by it, and a test
        // that needs the progress id has to look it up from here.
        return material;
    }
    // Writes a review row directly, with no grading, so the item's state and next review stay as
    // the test set them. The time is stored as the given text, which lets tests mix the form with
    // a space and the ISO form with T and Z.
    void answer(int profile, std::int64_t material, bool correct, const std::string& at) {
        store.db().execute(
            "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
            "correct_answer, is_correct, response_time_ms, created_at) "
            "VALUES ($1, $2, 'fix', 'p', 'u', 'c', $3, 900, $4)",
            {material, profile, correct ? 1 : 0, at});
    }
    static json dayOf(const json& list, const std::string& day) {
        for (const auto& entry : list)
            if (entry["day"] == day)
                return entry;
        // A missing day gives JSON null, so the comparison in the test fails and prints the
        // difference.
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the store opens its file there, and it outlives the store.
    test::ScratchDir dir;
    store::Store store;
};

TEST_F(PracticeStats, ReviewsPerDayCountTheAnswersAndTheOnesRightForEveryDayOfTheLastThirty) {
    const auto m = item(1, "learning", "2027-01-01T09:00:00.000Z");
    // Three answers on the last day, two of them right, in both time forms. The one at 23:59:59
    // checks that the day runs to its last second.
    answer(1, m, true, "2026-12-30 08:00:00");
    answer(1, m, false, "2026-12-30T21:15:00.000Z");
    answer(1, m, true, "2026-12-30 23:59:59");
    answer(1, m, true, "2026-12-01 12:00:00");              // the first of the thirty days
    answer(1, m, true, "2026-11-30 23:59:59");              // the day before them
    answer(2, item(2, "new"), true, "2026-12-30 10:00:00"); // another profile

    const auto stats = loadPracticeStats(store, 1, kToday);
    // The size is asserted, not just expected, because front() and back() on an empty array are
    // undefined. Only two days in the window have answers, so thirty entries also means that quiet
    // days are filled in.
    ASSERT_EQ(stats["reviews"].size(), 30u);
    EXPECT_EQ(stats["reviews"].front(), (json{{"day", "2026-12-01"}, {"reviews", 1}, {"correct", 1}}));
    EXPECT_EQ(stats["reviews"].back(), (json{{"day", "2026-12-30"}, {"reviews", 3}, {"correct", 2}}));
    EXPECT_EQ(dayOf(stats["reviews"], "2026-12-15"),
              (json{{"day", "2026-12-15"}, {"reviews", 0}, {"correct", 0}}));
}

// One mature and one suspended item give known 2. The learning item of profile 2 would raise
// learning from 1 to 2 if profiles were mixed.
TEST_F(PracticeStats, ItemsByStateCountMatureAndSetAsideItemsAsKnown) {
    item(1, "new");
    item(1, "new");
    item(1, "learning", "2026-12-31 00:00:00");
    item(1, "reviewing", "2027-01-10 00:00:00");
    item(1, "mature", "2027-03-01 00:00:00");
    item(1, "suspended", "2026-12-31 00:00:00");
    item(2, "learning", "2026-12-31 00:00:00");
    EXPECT_EQ(loadPracticeStats(store, 1, kToday)["states"],
              (json{{"new", 2}, {"learning", 1}, {"reviewing", 1}, {"known", 2}}));
}

TEST_F(PracticeStats, DueItemsFallOnTheirDayForTwoWeeksWithOverdueOnesToday) {
    item(1, "learning", "2026-12-20T10:00:00.000Z"); // overdue
    item(1, "learning", "2026-12-30 23:00:00");
    item(1, "reviewing", "2026-12-31T00:00:00.000Z");
    item(1, "reviewing", "2027-01-12 08:00:00"); // the fourteenth day
    item(1, "mature", "2027-01-13 00:00:00");    // the day after them
    item(1, "suspended", "2026-12-31 00:00:00"); // set aside: never due
    item(1, "new");                              // never graded: not scheduled
    item(2, "learning", "2026-12-31 00:00:00");  // another profile
    const auto due = loadPracticeStats(store, 1, kToday)["due"];
    ASSERT_EQ(due.size(), 14u);
    // The item overdue since 2026-12-20 and the one due at 23:00 make 2, so a review time later in
    // the day already counts for that day.
    EXPECT_EQ(due.front(), (json{{"day", "2026-12-30"}, {"items", 2}}));
    // The suspended item and the one of profile 2 carry this same date; counting either would give
    // 2 here, and both would give 3.
    EXPECT_EQ(due[1], (json{{"day", "2026-12-31"}, {"items", 1}}));
    EXPECT_EQ(due.back(), (json{{"day", "2027-01-12"}, {"items", 1}}));
    // The sum covers the eleven days not checked one by one. Of the eight items four are counted:
    // two today, one on the 31st and one on the fourteenth day.
    int total = 0;
    for (const auto& day : due)
        total += day["items"].get<int>();
    EXPECT_EQ(total, 4);
}

// Unlike the other tests, this one never inserts a review itself. The reviews it counts must come
// from the database's own reaction to the commit rows.
TEST_F(PracticeStats, AnswersGradedThroughTheAttemptJournalAreCountedOnTheirDay) {
    const auto m = item(1, "learning", "2027-01-05 00:00:00");
    const auto progress =
        store.db().selectOne("SELECT id FROM exercise_progress WHERE material_id = $1", {m})["id"];
    // Three judged answers, two right: each journalled, then graded (the commit writes the answer's review).
    for (const auto& [attempt, correct] :
         std::vector<std::pair<std::string, int>>{{"a1", 1}, {"a2", 0}, {"a3", 1}}) {
        // The first parameter is used twice, as attempt id and as exercise key, so each of the
        // three attempts has its own key within the one session.
        store.db().execute(
            "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
            "exercise_key, "
            "material_id, progress_id, exercise_type, source_type, source_id, source_snapshot, "
            "exercise_snapshot, "
            "material_pattern, material_sentences, user_answer, response_time_ms) VALUES ($1, 'guest', 1, "
            "'s1', $1, "
            "$2, $3, 'fix', 'correction_error', 1, '{}', '{\"prompt\":\"p\",\"correctAnswer\":\"c\"}', 'p', "
            "'[]', 'u', 1200)",
            {attempt, m, progress});
        // The attempt must already be there, since the commit row holds only its id, the verdict
        // and the grade; material, profile and answer text are in the attempt.
        store.db().execute(
            "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) VALUES ($1, $2, $3)",
            {attempt, correct, correct ? 5 : 0});
    }
    // The day the journal stamped them with, read back rather than taken from the clock.
    const auto stamped =
        store.db().selectOne("SELECT MIN(created_at) AS t FROM exercise_reviews")["t"].get<std::string>();
    const auto day = store::parseDay(stamped).value();
    // Passing the stamped day as today makes it the last of the thirty entries, which is why
    // back() is the entry to check.
    const auto stats = loadPracticeStats(store, 1, day);
    EXPECT_EQ(stats["reviews"].back(), (json{{"day", store::dayText(day)}, {"reviews", 3}, {"correct", 2}}));
}

TEST_F(PracticeStats, WithoutAProfileEveryCountIsZero) {
    // Profile 1 has an item due on this very day, so the zeros below show that a missing profile
    // doesn't fall back to an existing one or to all of them.
    item(1, "learning", "2026-12-30 10:00:00");
    const auto stats = loadPracticeStats(store, std::nullopt, kToday);
    // The result keeps its full shape without a profile: all four states are present with 0, and
    // the day lists still have their entries, so a reader needs no special case.
    EXPECT_EQ(stats["states"], (json{{"new", 0}, {"learning", 0}, {"reviewing", 0}, {"known", 0}}));
    EXPECT_EQ(stats["due"].front()["items"], 0);
    EXPECT_EQ(stats["reviews"].size(), 30u);
}

} // namespace
} // namespace lumetra::practice
