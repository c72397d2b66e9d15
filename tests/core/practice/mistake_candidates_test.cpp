// The new mistakes of a session: merged by key, saved per attempt, their state for the page.
#include "practice_test_support.hpp"

#include "core/practice/mistake_candidates.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// Builds the key from the category and both fragments, so equal arguments give equal keys:
// mistake("mora", "moro") has the key "grammar|mora|moro" each time. The tests rely on this to let
// two attempts meet in one entry.
MistakeCandidate mistake(const std::string& original, const std::string& fixed) {
    MistakeCandidate c;
    c.key = "grammar|" + original + "|" + fixed;
    c.category = "grammar";
    c.original = original;
    c.fixed = fixed;
    c.explanation = "The verb agrees with its subject.";
    c.learnerContext = "Eu " + original + " aqui";
    c.correctedContext = "Eu " + fixed + " aqui";
    return c;
}

// Starts from an empty object at each call, so a field read from the result was written by this
// call and is no leftover of an earlier state.
json snapshotOf(const MistakeCandidates& candidates) {
    json out = json::object();
    candidates.addToSnapshot(out);
    return out;
}

} // namespace

TEST(MistakeCandidatesTest, AKeyIsListedOnceAndShowsTheWorstSaveStateOfItsAttempts) {
    World w;
    const auto profile = w.addProfile();
    int changes = 0;
    MistakeCandidates candidates(w.store, w.sink, [&] { ++changes; });
    const MistakeCandidate mora = mistake("mora", "moro");
    candidates.add("attempt-1", mora, profile);
    candidates.add("attempt-2", mora, profile);
    candidates.add("attempt-1", mora, profile); // the same attempt again: not counted twice
    candidates.add("attempt-3", mistake("vive", "vivo"), profile);

    // Four adds leave three pairs of attempt and key: mora under attempts 1 and 2, vive under
    // attempt 3. The list has one entry for each key, hence 2, while the unsaved count goes by
    // pairs, hence 3.
    json st = snapshotOf(candidates);
    ASSERT_EQ(st["mistakeCandidates"].size(), 2u);
    EXPECT_EQ(st["mistakeCandidates"][0]["key"], mora.key);
    EXPECT_EQ(st["mistakeCandidates"][0]["count"], 2);
    EXPECT_EQ(st["mistakeCandidates"][0]["saveState"], "idle");
    EXPECT_EQ(st["unsavedMistakeCandidateCount"], 3);
    // An unknown key reads as idle instead of failing, which is also why a forgotten key is idle
    // at the end.
    EXPECT_EQ(candidates.saveState("no-such-key"), SaveState::Idle);

    // An attempt the journal does not know refuses the acknowledgement: that save failed.
    candidates.save("attempt-2");
    // One failed save gives one change notice. Attempt 1 of the same key was not tried and is
    // still idle, yet the key shows the error, because the worse state wins.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(candidates.saveState(mora.key), SaveState::Error);
    EXPECT_TRUE(w.logged("saving a new mistake failed"));
    st = snapshotOf(candidates);
    EXPECT_EQ(st["failedMistakeCandidates"], json::array({mora.key}));
    EXPECT_EQ(st["mistakeCandidates"][1]["saveState"], "idle");
    EXPECT_EQ(st["savedMistakeCandidateCount"], 0);

    candidates.retry(mora.key); // both attempts of the key are tried
    // The retry adds one notice for each of the two attempts: 1 + 2 = 3.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(candidates.saveState(mora.key), SaveState::Error);

    candidates.forget();
    st = snapshotOf(candidates);
    EXPECT_TRUE(st["mistakeCandidates"].empty());
    EXPECT_EQ(st["unsavedMistakeCandidateCount"], 0);
    EXPECT_EQ(candidates.saveState(mora.key), SaveState::Idle);
}

TEST(MistakeCandidatesTest, SaveStateNamesAreWhatThePageReads) {
    const std::pair<SaveState, std::string> names[] = {{SaveState::Idle, "idle"},
                                                       {SaveState::Saving, "saving"},
                                                       {SaveState::Saved, "saved"},
                                                       {SaveState::Error, "error"}};
    for (const auto& [state, name] : names)
        EXPECT_EQ(saveStateName(state), name);
}
