// The answer journal: every step is one guarded, idempotent statement keyed by the attempt id.
#include "practice_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/practice/journal.hpp"
#include "core/practice/progress.hpp"
#include "core/store/corrections_repository.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// Each member is built from those above it, so their order matters: the profile, its only
// material, the exercise drawn from that material, then the token that guards the journal calls.
struct JournalTest : ::testing::Test {
    World w;
    std::int64_t profile = w.addProfile();
    std::int64_t material = w.addSentenceMaterial(
        profile, json::array({sentence("Eu moro aqui.", "Eu mora aqui.", "I live here.")}));
    Exercise exercise = buildQueue(w.store, profile, 1)[0];
    store::WriteToken token = w.store.currentWriteToken();

    // Loads the snapshot afresh on each call, so two records with the same id are equal only while
    // the material is unchanged. A test that alters the material keeps an earlier record instead
    // of calling this again.
    AttemptRecord record(const std::string& id) {
        const auto snapshot = loadMaterialSnapshot(w.store, profile, material, token);
        EXPECT_TRUE(snapshot);
        return AttemptRecord{id,       "session-1",       exerciseKey(0, exercise), profile,
                             exercise, snapshot->pattern, snapshot->sentences,      "eu vivo aqui",
                             1200};
    }
    // A capture pairs the learner's text with the judge's correction of it, here "vivo" to "moro".
    // Passing another learner text gives a payload that conflicts with the default one.
    CapturePayload capture(const std::string& learner = "Eu vivo aqui") {
        return {learner, json{{"perceived", ""},
                              {"corrected", "Eu moro aqui"},
                              {"confidence", nullptr},
                              {"errors", json::array({judgeError("vivo", "moro", "word-choice")})}}};
    }
    // Reads the table directly, without a token, so it still works after the account has changed.
    std::string status(const std::string& id) {
        return w.store.db().selectOne("SELECT status FROM practice_attempts WHERE attempt_id = $1",
                                      {id})["status"];
    }
};

} // namespace

TEST_F(JournalTest, PendingGradedSettledExactlyOnce) {
    const std::string id = newUuid();
    recordAttempt(w.store, record(id), token);
    recordAttempt(w.store, record(id), token); // unchanged: accepted
    EXPECT_EQ(status(id), "pending");
    EXPECT_EQ(listPendingAttempts(w.store, profile, token).size(), 1u);

    commitAttempt(w.store, id, true, 5, std::nullopt, token);
    commitAttempt(w.store, id, true, 5, std::nullopt, token); // a repeat is accepted
    EXPECT_EQ(status(id), "graded");
    // Two commits leave one review, so the repeat was accepted without writing again.
    EXPECT_EQ(w.count("exercise_reviews"), 1);
    const auto graded = listGradedAttempts(w.store, profile, token);
    ASSERT_EQ(graded.size(), 1u);
    EXPECT_EQ(graded[0].grade, 5);

    settleAttempt(w.store, id, token);
    settleAttempt(w.store, id, token);
    EXPECT_EQ(status(id), "settled");
    // Settling twice moves the schedule once: repetitions is 1 and not 2, and there is a single
    // progress event.
    const json progress = w.progressOf(material);
    EXPECT_EQ(progress["repetitions"], 1);
    EXPECT_EQ(progress["interval"], 1);
    EXPECT_EQ(w.count("practice_progress_events"), 1);
}

TEST_F(JournalTest, ReJournallingIsRefusedOnceTheMaterialOrTheAttemptChanged) {
    const std::string id = newUuid();
    const AttemptRecord first = record(id);
    recordAttempt(w.store, first, token);
    // The same id with a different answer is a conflict and not a repeat, so it is refused.
    AttemptRecord other = first;
    other.userAnswer = "eu estou aqui";
    EXPECT_THROW(recordAttempt(w.store, other, token), store::LocalWriteRejectedError);
    // The purge rewrote the material's sentences in between.
    w.store.db().execute("UPDATE exercise_materials SET sentences = '[]' WHERE id = $1", {material});
    // The record itself is unchanged, but its sentences no longer match the stored material, and
    // even a plain repeat is refused.
    EXPECT_THROW(recordAttempt(w.store, first, token), store::LocalWriteRejectedError);
    // A new attempt on a changed material is not journalled either.
    EXPECT_THROW(recordAttempt(w.store,
                               AttemptRecord{first.attemptId + "x", "s", "k", profile, exercise,
                                             first.materialPattern, first.materialSentences, "a", 1},
                               token),
                 store::LocalWriteRejectedError);
}

TEST_F(JournalTest, AMaterialWhoseSourceIsGoneCannotBeJournalled) {
    // The material was made from a vocabulary gap. With that row gone there is no snapshot, and so
    // nothing to build an attempt record from.
    w.store.db().execute("DELETE FROM vocabulary_gaps");
    EXPECT_FALSE(loadMaterialSnapshot(w.store, profile, material, token));
}

TEST_F(JournalTest, CaptureIntentsAreCheckedAndImmutable) {
    const std::string id = newUuid();
    recordAttempt(w.store, record(id), token);
    // Both refused commits must leave the attempt pending, because the valid commit that follows
    // still has to succeed.
    EXPECT_THROW(commitAttempt(w.store, id, true, 5, capture(), token), store::DbError)
        << "only wrong answers capture";
    EXPECT_THROW(commitAttempt(w.store, id, false, 0, capture("  "), token), store::DbError)
        << "a blank learner text";
    commitAttempt(w.store, id, false, 0, capture(), token);
    commitAttempt(w.store, id, false, 0, capture(), token);
    // Once stored, a capture cannot be replaced. The same payload is accepted again, while a
    // changed learner text is rejected.
    EXPECT_THROW(commitAttempt(w.store, id, false, 0, capture("Eu vivo lá"), token),
                 store::LocalWriteRejectedError);

    const auto unacked = listUnacknowledgedCaptures(w.store, profile, token);
    ASSERT_EQ(unacked.size(), 1u);
    EXPECT_EQ(unacked[0].captureOriginal, "Eu vivo aqui");

    // Only a practice-judge correction of this attempt acknowledges it, once.
    store::SaveCorrectionOptions options;
    // These two fields tie the correction to the attempt: the source app marks it as coming from
    // the practice judge, and the event id is the attempt id.
    options.sourceApp = store::kSourcePracticeJudge;
    options.sourceEventId = id;
    const auto correction = store::saveCorrection(
        w.store, "Eu vivo aqui", capture().result.get<text::CorrectionResult>(), profile, options);
    ASSERT_GT(correction, 0);
    // No correction has this id. The refusal must not mark the capture as acknowledged, and the
    // valid call that follows may be repeated.
    EXPECT_THROW(acknowledgeCapture(w.store, id, correction + 1, token), store::DbError);
    acknowledgeCapture(w.store, id, correction, token);
    acknowledgeCapture(w.store, id, correction, token);
    EXPECT_TRUE(listUnacknowledgedCaptures(w.store, profile, token).empty());
}

TEST_F(JournalTest, FailuresCountOnPendingAttempts) {
    const std::string id = newUuid();
    recordAttempt(w.store, record(id), token);
    recordFailure(w.store, id, "timeout", token);
    recordFailure(w.store, id, "unknown", token);
    // The latest failure code replaces the earlier one while the count adds up: "timeout" and then
    // "unknown" leave "unknown" and 2.
    const json row = w.store.db().selectOne("SELECT failure_code, retry_count FROM practice_attempts");
    EXPECT_EQ(row["failure_code"], "unknown");
    EXPECT_EQ(row["retry_count"], 2);
    // A failure does not end the attempt. It stays in the pending list and carries its retry
    // count.
    EXPECT_EQ(listPendingAttempts(w.store, profile, token)[0].retryCount, 2);
}

TEST_F(JournalTest, AnotherAccountSeesNothingAndWritesNothing) {
    const std::string id = newUuid();
    recordAttempt(w.store, record(id), token);
    commitAttempt(w.store, id, true, 5, std::nullopt, token);
    const store::WriteToken other{std::string("acct-9"), 3};
    w.store.setCurrentWriteToken(other);
    // The old token is refused because it is no longer the store's current one.
    EXPECT_THROW(settleAttempt(w.store, id, token), store::LocalWriteRejectedError) << "the token moved";
    EXPECT_TRUE(listGradedAttempts(w.store, profile, other).empty());
    // This token is current, but the attempt was recorded under the other account, so the write is
    // refused for a different reason.
    EXPECT_THROW(settleAttempt(w.store, id, other), store::LocalWriteRejectedError);
    EXPECT_EQ(status(id), "graded");
}
