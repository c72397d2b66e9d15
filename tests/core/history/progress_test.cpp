// Mistakes per 100 words per week, from a history seeded with known weeks.
#include "core/history/progress.hpp"
#include "core/store/progress_repository.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace lumetra::history {
namespace {

using nlohmann::json;
namespace chr = std::chrono;

// Wednesday; its week starts on Monday 2026-12-28.
const chr::sys_days kToday = store::parseDay("2026-12-30").value();

// One correction to seed. Only the number of words matters, so the text is generated from it; the
// time is stored as given, in either of the two formats the database holds.
struct Written {
    int profile; // 1 or 2
    std::string at;
    int words;
    std::vector<std::string> mistakes; // one category per mistake
};

// The rates are JSON values so that null, for a week without words, stays different from 0.0, for
// a week with words and no mistakes. A category left out of the map is simply not checked.
struct WeekFigures {
    int corrections, words;
    json rate;                         // overall, null without words
    std::map<std::string, json> rates; // the categories checked
};

// weekCount is the length of the whole range, while weeks lists only the ones to check, so a case
// can leave out the quiet weeks between them.
struct Case {
    const char* why;
    std::vector<Written> history;
    ProgressRange range;
    std::size_t weekCount;
    std::map<std::string, WeekFigures> weeks; // by Monday
};

// Makes a text with exactly this many words: 3 gives "word word word" and 0 gives an empty text.
// The seeded rows carry no word count, so the figures have to come from the text itself.
std::string textOf(int words) {
    std::string text;
    for (int i = 0; i < words; ++i)
        text += i ? " word" : "word";
    return text;
}

// Both profiles get fixed ids that match Written::profile. A second call on the same database
// would insert the same ids again, so every test seeds a fresh one.
void seed(store::Store& store, const std::vector<Written>& history) {
    auto& db = store.db();
    db.execute(
        "INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1'), (2, 'de', 'A2')");
    for (const auto& w : history) {
        const auto id =
            db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived, created_at) "
                       "VALUES ($1, $2, 'c', 'p', $3)",
                       {w.profile, textOf(w.words), w.at})
                .lastInsertId;
        // The id returned by the insert ties each mistake to its text. A category listed twice
        // becomes two rows and counts twice.
        for (const auto& category : w.mistakes)
            db.execute(
                "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
                "explanation) VALUES ($1, 'a', 'b', $2, 'x')",
                {id, category});
    }
}

// Returns a pointer into the given progress, so that object has to outlive its use. Null means the
// week is not in the range.
const json* weekAt(const json& progress, const std::string& monday) {
    for (const auto& week : progress["weeks"])
        if (week["start"] == monday)
            return &week;
    return nullptr;
}

TEST(Progress, WeeklyRatesPer100WordsFromASeededHistory) {
    // A rate is mistakes × 100 / words of the week: four mistakes in 50 + 50 words give 4.0, and
    // one in 10 words gives 10.0. The recent range runs over twelve Mondays from 2026-10-12 to
    // 2026-12-28, so writing of Sunday 2026-10-11 falls just outside. For all time, Sunday
    // 2026-10-04 belongs to the week of 2026-09-28, which makes 14 weeks.
    const std::vector<Case> cases = {
        {"two texts of one week add their words before the rate is taken",
         {{1, "2026-12-28 09:00:00", 50, {"grammar", "grammar", "punctuation"}},
          {1, "2026-12-30T18:30:00.000Z", 50, {"grammar"}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-12-28", {2, 100, 4.0, {{"grammar", 3.0}, {"punctuation", 1.0}, {"meaning", 0.0}}}}}},
        {"a week without corrections has no rate, not a rate of zero",
         {{1, "2026-12-14 10:00:00", 20, {"meaning"}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-12-21", {0, 0, nullptr, {{"meaning", nullptr}}}},
          {"2026-12-14", {1, 20, 5.0, {{"meaning", 5.0}}}}}},
        {"one long text with few mistakes gives a low rate however many mistakes it has in count",
         {{1, "2026-12-07 08:00:00", 400, {"grammar", "grammar", "word-choice", "word-choice"}},
          {1, "2026-11-30 08:00:00", 10, {"grammar"}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-12-07", {1, 400, 1.0, {{"grammar", 0.5}, {"word-choice", 0.5}}}},
          {"2026-11-30", {1, 10, 10.0, {{"grammar", 10.0}}}}}},
        {"another profile's writing counts for that profile only",
         {{1, "2026-12-28 09:00:00", 100, {"grammar"}},
          {2, "2026-12-28 10:00:00", 10, {"grammar", "grammar"}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-12-28", {1, 100, 1.0, {{"grammar", 1.0}}}}}},
        {"Sunday late belongs to its week, Monday midnight to the next",
         {{1, "2026-12-27 23:59:59", 10, {"style"}}, {1, "2026-12-28 00:00:00", 10, {}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-12-21", {1, 10, 10.0, {{"style", 10.0}}}}, {"2026-12-28", {1, 10, 0.0, {{"style", 0.0}}}}}},
        {"twelve weeks leave out older writing",
         {{1, "2026-10-11 12:00:00", 10, {"grammar"}}, {1, "2026-10-12 12:00:00", 10, {"grammar"}}},
         ProgressRange::RecentWeeks,
         12,
         {{"2026-10-12", {1, 10, 10.0, {}}}}},
        {"all time starts at the first written week",
         {{1, "2026-10-04 12:00:00", 10, {"grammar"}}, {1, "2026-10-05 12:00:00", 20, {"grammar"}}},
         ProgressRange::AllTime,
         14,
         {{"2026-09-28", {1, 10, 10.0, {{"grammar", 10.0}}}}, {"2026-10-05", {1, 20, 5.0, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new directory for every case, because each one seeds the same profile ids and must not
        // see the writing of another.
        test::ScratchDir dir;
        store::Store store(dir.file("lumetra.db"));
        seed(store, c.history);
        // Today is passed in, so the weeks do not depend on the day the test runs.
        const auto progress = loadProgress(store, 1, c.range, kToday);
        ASSERT_EQ(progress["weeks"].size(), c.weekCount);
        // The range ends with the week of kToday even if nothing was written in it, as in the case
        // whose only text is from 2026-12-14.
        EXPECT_EQ(progress["weeks"].back()["start"], "2026-12-28");
        for (const auto& [monday, figures] : c.weeks) {
            SCOPED_TRACE(monday);
            const json* week = weekAt(progress, monday);
            // Has to stop the test here, since the checks below dereference the pointer.
            ASSERT_NE(week, nullptr);
            EXPECT_EQ((*week)["corrections"], figures.corrections);
            EXPECT_EQ((*week)["words"], figures.words);
            EXPECT_EQ((*week)["rate"], figures.rate);
            // A lookup in constant JSON cannot add a missing key, so a checked category must be
            // present even in a week without such mistakes.
            for (const auto& [category, rate] : figures.rates)
                EXPECT_EQ((*week)["byCategory"][category]["rate"], rate) << category;
        }
    }
}

TEST(Progress, TheChangeNamesTheCategoryThatMovedMostBetweenTheFirstAndLastWrittenWeek) {
    test::ScratchDir dir;
    store::Store store(dir.file("lumetra.db"));
    // 41 grammar mistakes in 1000 words, then 23 in 1000; meaning moves less (1.0 → 1.5).
    Written first{1, "2026-10-13 10:00:00", 1000, std::vector<std::string>(41, "grammar")};
    for (int i = 0; i < 10; ++i)
        first.mistakes.push_back("meaning");
    Written last{1, "2026-12-29 10:00:00", 1000, std::vector<std::string>(23, "grammar")};
    for (int i = 0; i < 15; ++i)
        last.mistakes.push_back("meaning");
    // The week in between has a grammar rate of 1.0 and must not affect the change, which compares
    // only the two ends. Profile 2 gets a single text for the check at the end.
    seed(store,
         {first, {1, "2026-11-10 10:00:00", 100, {"grammar"}}, last, {2, "2026-12-29 10:00:00", 10, {}}});
    // Grammar falls from 41 × 100 / 1000 = 4.1 to 2.3, a move of 1.8, while meaning moves by only
    // 0.5. "since" is the Monday of the first written week, not the day of the text.
    EXPECT_EQ(loadProgress(store, 1, ProgressRange::RecentWeeks, kToday)["change"],
              (json{{"category", "grammar"}, {"from", 4.1}, {"to", 2.3}, {"since", "2026-10-12"}}));

    // With one written week there is nothing to compare.
    EXPECT_EQ(loadProgress(store, 2, ProgressRange::RecentWeeks, kToday)["change"], nullptr);
}

TEST(Progress, NoCategoryMovesWhenTheRatesStayTheSame) {
    test::ScratchDir dir;
    store::Store store(dir.file("lumetra.db"));
    // The number of mistakes doubles from 2 to 4, but so do the words, so both weeks have a rate
    // of 2.0.
    seed(store, {{1, "2026-12-01 10:00:00", 100, {"grammar", "grammar"}},
                 {1, "2026-12-29 10:00:00", 200, {"grammar", "grammar", "grammar", "grammar"}}});
    // The change is still an object here, with a null category; it is null as a whole only when
    // there are no two written weeks to compare.
    EXPECT_EQ(loadProgress(store, 1, ProgressRange::RecentWeeks, kToday)["change"],
              (json{{"category", nullptr}, {"from", 2.0}, {"to", 2.0}, {"since", "2026-11-30"}}));
}

TEST(Progress, WithoutAProfileThereAreNoWeeksAndNothingIsRead) {
    test::ScratchDir dir;
    store::Store store(dir.file("lumetra.db"));
    const auto progress = loadProgress(store, std::nullopt, ProgressRange::AllTime, kToday);
    EXPECT_TRUE(progress["weeks"].empty());
    EXPECT_EQ(progress["change"], nullptr);
    // The categories are listed in a fixed order even without a profile, so they cannot come from
    // stored mistakes.
    EXPECT_EQ(progress["categories"], (json{"grammar", "word-choice", "style", "meaning", "punctuation"}));
    // Creating the store does not create the file, so its absence shows that the database was
    // never opened.
    EXPECT_FALSE(std::filesystem::exists(dir.file("lumetra.db")));
}

} // namespace
} // namespace lumetra::history
