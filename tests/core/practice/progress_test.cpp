// Grades, the idempotent progress ledger, suspension, repair and the queue, over a real database.
#include "practice_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/practice/materials.hpp"
#include "core/practice/progress.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// One sentence of three words whose wrong form differs in one of them, mora for moro. It expands
// to four exercises, and the counts in the queue tests build on that number.
json threeWords() {
    return json::array({sentence("Eu moro aqui.", "Eu mora aqui.", "I live here.")});
}

// The World is declared first because adding the profile needs it. token() asks the store at each
// call, so a test that wants an outdated token must keep a copy from before the change.
struct ProgressTest : ::testing::Test {
    World w;
    std::int64_t profile = w.addProfile();
    store::WriteToken token() { return w.store.currentWriteToken(); }
};

} // namespace

TEST(Grades, FromAnswersAndCards) {
    struct Case {
        bool correct;
        std::int64_t ms;
        int grade;
    };
    // The cases sit on both sides of each limit: below 5000 ms a right answer earns 5, from 5000
    // up to and including 15000 it earns 4, and beyond that 3. A wrong answer earns 0 however fast
    // it was.
    for (const auto& c : std::vector<Case>{{true, 0, 5},
                                           {true, 4999, 5},
                                           {true, 5000, 4},
                                           {true, 15000, 4},
                                           {true, 15001, 3},
                                           {false, 100, 0}})
        EXPECT_EQ(gradeFromAnswer(c.correct, c.ms), c.grade) << c.ms;
    EXPECT_EQ(gradeFromCardChoice(true), 4);
    EXPECT_EQ(gradeFromCardChoice(false), 0);
}

// The event id is what makes a repeat harmless. The same id with the same grade is accepted and
// changes nothing; the same id with another grade is an error and not a silent correction.
TEST_F(ProgressTest, AnEventAppliesOnceAndAnotherGradeUnderTheSameIdIsRefused) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    const auto progressId = w.progressOf(material)["id"].get<std::int64_t>();
    recordProgressEvent(w.store, "event-1", progressId, 0, token());
    recordProgressEvent(w.store, "event-1", progressId, 0, token());
    const json after = w.progressOf(material);
    EXPECT_EQ(after["state"], "learning");
    // A new row starts at 2.5, and a grade of 0 lowers it once by 0.8: 2.5 + 0.1 - 5 * (0.08 + 5 *
    // 0.02) = 1.7. Had the repeated event been applied as well, the value would be lower still.
    EXPECT_DOUBLE_EQ(after["easiness"].get<double>(), 1.7);
    EXPECT_EQ(after["interval"], 1);
    EXPECT_EQ(after["repetitions"], 0);
    EXPECT_EQ(w.count("practice_progress_events"), 1);
    EXPECT_THROW(recordProgressEvent(w.store, "event-1", progressId, 5, token()),
                 store::LocalWriteRejectedError);

    // Another account's database refuses the write.
    w.store.db().execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'acct-1')");
    // The event id is new, so this refusal comes from the owner row just inserted and not from the
    // ledger's check for repeats.
    EXPECT_THROW(recordProgressEvent(w.store, "event-2", progressId, 5, token()),
                 store::LocalWriteRejectedError);
}

TEST_F(ProgressTest, AStaleTokenIsRefusedBeforeWriting) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    const auto progressId = w.progressOf(material)["id"].get<std::int64_t>();
    // Taken before the store moves to another account, as a slow task would hold it. The empty
    // ledger afterwards shows that the check comes before the insert.
    const auto old = token();
    w.store.setCurrentWriteToken({std::string("acct-2"), 1});
    EXPECT_THROW(recordProgressEvent(w.store, "event-1", progressId, 5, old), store::LocalWriteRejectedError);
    EXPECT_EQ(w.count("practice_progress_events"), 0);
}

TEST_F(ProgressTest, TheQueueTakesEveryNonSuspendedMaterialUpToTheLimit) {
    // Seven exercises: translate, fix, fill_gap, word_order of one sentence and three of a two-word one.
    const auto a = w.addSentenceMaterial(profile, threeWords());
    const auto b = w.addSentenceMaterial(profile, json::array({sentence("Eu moro.", "eu moro", "I live.")}));
    EXPECT_EQ(buildQueue(w.store, profile, 20).size(), 7u);
    // The limit counts exercises, not materials: 3 of the 7 are taken, and 0 gives an empty queue.
    EXPECT_EQ(buildQueue(w.store, profile, 3).size(), 3u);
    EXPECT_TRUE(buildQueue(w.store, profile, 0).empty());
    // An empty source list differs from no list at all. Without one every source is allowed; with
    // an empty one none is.
    EXPECT_TRUE(buildQueue(w.store, profile, 20, std::vector<SourceRef>{}).empty());

    // A review due in the future does not keep a material out.
    w.store.db().execute("UPDATE exercise_progress SET next_review = '2999-01-01T00:00:00.000Z'");
    EXPECT_EQ(buildQueue(w.store, profile, 20).size(), 7u);

    // Suspended after a grade of 0, still out.
    const auto pa = w.progressOf(a)["id"].get<std::int64_t>();
    recordProgressEvent(w.store, "e", pa, 0, token());
    suspendProgress(w.store, pa, token());
    const auto queue = buildQueue(w.store, profile, 20);
    // The suspended material takes all four of its exercises out of the seven, which leaves the
    // three of the two-word sentence.
    ASSERT_EQ(queue.size(), 3u);
    for (const auto& e : queue)
        EXPECT_EQ(e.materialId, b);
    // A later grade changes the numbers, never the state.
    recordProgressEvent(w.store, "f", pa, 5, token());
    EXPECT_EQ(w.progressOf(a)["state"], "suspended");
}

// The sentence is the same in its correct and incorrect form, so comparing the two would find no
// word to blank. The mistake's fix, moro, has to pick it, which turns "Eu moro em Lisboa." into
// "Eu [___] em Lisboa.".
TEST_F(ProgressTest, TheGapOfAMistakesMaterialBlanksItsFixedFragment) {
    const auto error = w.addCorrectionError(profile, "mora", "moro");
    const std::string remote = newUuid();
    w.store.db().execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, kind, "
        "remote_id) VALUES ($1, 'correction_error', $2, $3, $4, 'sentence', $5)",
        {profile, error, "grammar: With eu the verb morar takes the form moro",
         json::array({sentence("Eu moro em Lisboa.", "Eu moro em Lisboa.", "I live in Lisbon.")}).dump(),
         remote});
    std::vector<std::string> gaps;
    for (const auto& e : buildQueue(w.store, profile, 20))
        if (e.type == "fill_gap")
            gaps.push_back(e.prompt);
    EXPECT_EQ(gaps, (std::vector<std::string>{"Eu [___] em Lisboa."}));
}

// Both materials carry the same sentence, so only their gaps tell them apart. The four exercises
// returned must come from the second one.
TEST_F(ProgressTest, TheQueueCanBeLimitedToSources) {
    w.addSentenceMaterial(profile, threeWords());
    const auto b = w.addSentenceMaterial(profile, threeWords());
    const auto gap =
        w.store.db().selectOne("SELECT source_id FROM exercise_materials WHERE id = $1", {b})["source_id"];
    const auto queue =
        buildQueue(w.store, profile, 20, std::vector<SourceRef>{{"vocabulary_gap", gap.get<std::int64_t>()}});
    ASSERT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue[0].materialId, b);
    EXPECT_EQ(queue[0].sourceType, "vocabulary_gap");
}

TEST_F(ProgressTest, RepairAddsRowsOnlyForLocalMaterialWhoseSourceExists) {
    const auto gap = w.addGap(profile, "casa", "house");
    // Writes straight into exercise_materials and not through the ingest table, so the rows arrive
    // without the progress row that a normal insert brings. A null remote id is bound as SQL NULL,
    // which marks a row that was made locally.
    const auto insert = [&](const std::string& type, std::int64_t source, const char* remote) {
        return w.store.db()
            .execute(
                "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences, "
                "sync_status, remote_id) VALUES ($1, $2, $3, 'p', '[]', 'pending', $4)",
                {profile, type, source, remote ? json(remote) : json()})
            .lastInsertId;
    };
    insert("vocabulary_gap", gap, nullptr);            // legacy local row: repaired
    insert("vocabulary_gap", gap + 100, nullptr);      // its source is gone
    insert("vocabulary_gap", gap, "from-the-cloud-1"); // came down from the cloud
    // The return value is the number of rows added. Of the three materials one qualifies, and the
    // second run finds nothing left to do, so the repair can be repeated freely.
    EXPECT_EQ(repairProgressRows(w.store, profile, std::nullopt, token()), 1);
    EXPECT_EQ(repairProgressRows(w.store, profile, std::nullopt, token()), 0);
}

TEST_F(ProgressTest, EligibilityNeedsARecurringPatternKey) {
    struct Case {
        const char* why;
        int occurrences;
        std::string original, fixed;
        bool eligible;
    };
    // A typo needs one occurrence more than a real mistake before it counts as recurring. gsoto
    // for gosto merely swaps letters, so two are not enough and three are, while vai for vou
    // qualifies at two.
    const std::vector<Case> cases = {
        {"once is noise", 1, "vai", "vou", false},
        {"twice recurs", 2, "vai", "vou", true},
        {"a typo twice is still noise", 2, "gsoto", "gosto", false},
        {"a typo three times recurs", 3, "gsoto", "gosto", true},
    };
    for (const auto& c : cases) {
        // Occurrences are counted over a whole profile, so each case gets its own database;
        // otherwise the two vai of the second case would add to the one of the first.
        World fresh;
        const auto p = fresh.addProfile();
        for (int i = 0; i < c.occurrences; ++i)
            fresh.addCorrectionError(p, c.original, c.fixed);
        // The listing holds every occurrence, recurring or not. The choice is made afterwards by
        // selectEligibleSources with the counts, which is why the size is checked before it.
        const auto candidates = listCorrectionErrorSources(fresh.store, p, false);
        ASSERT_EQ(candidates.size(), static_cast<std::size_t>(c.occurrences)) << c.why;
        EXPECT_EQ(selectEligibleSources(candidates, patternKeyCounts(fresh.store, p)).empty(), !c.eligible)
            << c.why;
    }
}

// Paging must not change the outcome. The 40 typos occur twice each, which makes 80 rows that are
// listed but do not qualify, and fazi occurs once; a listing that stopped after its first page
// would miss the four vai behind them.
TEST_F(ProgressTest, ThePagedListingTakesWhatTheWholeListingWouldPastPagesOfNoise) {
    // More typos recurring only twice than one page holds, then errors that do recur.
    for (int i = 0; i < 40; ++i)
        for (int twice = 0; twice < 2; ++twice)
            w.addCorrectionError(profile, "gsoto " + std::to_string(i), "gosto " + std::to_string(i));
    w.addCorrectionError(profile, "fazi", "fiz");
    std::vector<std::int64_t> recurring;
    for (int i = 0; i < 4; ++i)
        recurring.push_back(w.addCorrectionError(profile, "vai", "vou"));
    const auto counts = patternKeyCounts(w.store, profile);
    const auto ids = [](const std::vector<ExerciseSource>& sources) {
        std::vector<std::int64_t> out;
        for (const auto& s : sources)
            out.push_back(s.sourceId);
        return out;
    };
    // The paged result is compared twice: with the selection from the whole listing, and with the
    // ids in the order they were stored. The second check would notice if both listings were wrong
    // in the same way.
    for (std::size_t wanted : {1u, 3u}) {
        const auto paged = recurringCorrectionErrorSources(w.store, profile, false, counts, wanted);
        EXPECT_EQ(ids(paged), ids(selectEligibleSources(listCorrectionErrorSources(w.store, profile, false),
                                                        counts, wanted)));
        EXPECT_EQ(ids(paged), std::vector<std::int64_t>(recurring.begin(), recurring.begin() + long(wanted)));
    }
    // Errors that already have material are passed over, unless everything is asked for.
    w.store.db().execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, "
                         "sentences) VALUES ($1, 'correction_error', $2, 'p', '[]')",
                         {profile, recurring[0]});
    EXPECT_EQ(ids(recurringCorrectionErrorSources(w.store, profile, false, counts, 1)),
              std::vector<std::int64_t>{recurring[1]});
    // With true in this place the sources that already have material are included again, so the
    // first vai is back at the front.
    EXPECT_EQ(ids(recurringCorrectionErrorSources(w.store, profile, true, counts, 1)),
              std::vector<std::int64_t>{recurring[0]});
}

TEST_F(ProgressTest, AtMostThreeSourcesAndGapsAlwaysQualify) {
    std::vector<ExerciseSource> candidates;
    for (int i = 0; i < 5; ++i)
        candidates.push_back({"vocabulary_gap", i, "p"});
    // Put at the front, where it would be picked first if it qualified. The counts passed in are
    // empty, so an error has no recurrence to show, while gaps need none; three of the five gaps
    // fill the result.
    candidates.insert(candidates.begin(), ExerciseSource{"correction_error", 9, "grammar: x"});
    const auto picked = selectEligibleSources(candidates, {});
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].sourceType, "vocabulary_gap"); // the error has no key
}

TEST_F(ProgressTest, ALargeQueueIsAUniformSampleOfDistinctExercises) {
    // 60 materials of four exercises each: enough for the sample to be drawn without expanding all.
    std::set<std::int64_t> materials;
    // The number in each sentence makes the prompts differ between materials. In all there are 60
    // * 4 = 240 exercises, of which a queue takes 20.
    for (int i = 0; i < 60; ++i)
        materials.insert(w.addSentenceMaterial(
            profile, json::array({sentence("Eu moro aqui " + std::to_string(i) + " vezes.", "Eu mora aqui.",
                                           "I live here.")})));
    std::set<std::int64_t> seen;
    // The draws are random, so the number of runs keeps a false failure unlikely. One queue of 20
    // misses a given material with a chance of about 0.70; over 50 runs that falls to about 2 in
    // 100 million, and for all 60 materials together to between one and two in a million.
    for (int run = 0; run < 50; ++run) {
        const auto queue = buildQueue(w.store, profile, 20);
        ASSERT_EQ(queue.size(), 20u);
        std::set<std::string> distinct;
        for (const auto& e : queue) {
            // Material, type and prompt together identify an exercise, so a set smaller than 20
            // would mean that the sample drew one twice.
            distinct.insert(std::to_string(e.materialId) + e.type + e.prompt);
            seen.insert(e.materialId);
        }
        EXPECT_EQ(distinct.size(), 20u);
    }
    EXPECT_EQ(seen, materials) << "every material is drawn sooner or later";
}

// Counting is a separate path from expanding, and a sample drawn without expanding everything
// depends on the two agreeing. The lists therefore include the awkward shapes: a blank
// translation, a sentence of digits, an entry without a translation or a wrong form, and an object
// where a list is expected.
TEST(ExerciseCount, MatchesTheExpansion) {
    const std::vector<json> sentenceLists = {
        json::array({sentence("Eu moro aqui.", "Eu mora aqui.", "I live here.")}),
        json::array({sentence("Eu moro.", "eu moro", "I live.")}),
        json::array({sentence("Eu moro aqui.", "Eu mora aqui.", " "), sentence("123", "12", "n")}),
        json::array({json{{"correct", "Olá"}, {"ru", "Привет"}}}),
        json::object(),
    };
    for (const auto& sentences : sentenceLists) {
        // Shaped like a database row: the sentences are JSON text inside a string, as the column
        // holds them, not a nested value.
        const json row = {{"kind", "sentence"},
                          {"pattern", "p"},
                          {"sentences", sentences.dump()},
                          {"source_type", "vocabulary_gap"}};
        EXPECT_EQ(countMaterialExercises(row), expandMaterial(row).size()) << sentences.dump();
    }
    // A card keeps one object in the sentences column instead of a list, and counts as two
    // exercises.
    const json card = {
        {"kind", "card"},
        {"pattern", "casa → house"},
        {"source_type", "vocabulary_gap"},
        {"sentences",
         json{{"query", "casa"}, {"translation", "house"}, {"learningUnit", false}, {"targetLang", "pt-PT"}}
             .dump()}};
    EXPECT_EQ(countMaterialExercises(card), 2u);
}
