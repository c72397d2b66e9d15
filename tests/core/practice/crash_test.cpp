// Crash safety with a real process: a child test process practises in a database, is killed with
// SIGKILL at the named point, and the next session in the same database completes its work once.
#include "practice_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/practice/journal.hpp"
#include "core/practice/progress.hpp"
#include "core/store/corrections_repository.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// Checks that work committed before a SIGKILL is completed once, and only once, by the next
// session on the same database. The parent fills a database, then starts its own test binary again
// with only the child test selected, passing the step, the directory and the emulator's address in
// environment variables. The child commits its work, prints a marker and sleeps until it is
// killed. The parent then opens the same directory and counts what the next session settles or
// saves.
constexpr const char* kStepEnv = "LUMETRA_CRASH_STEP";
constexpr const char* kDirEnv = "LUMETRA_CRASH_DIR";

json threeWords() {
    return json::array({sentence("Eu moro aqui.", "Eu mora aqui.", "I live here.")});
}

// Runs the child step in `dir`, waits for it to report that it reached the crash point, kills it.
void crashChildAt(const std::string& step, const std::string& dir) {
    QProcess child;
    // The child inherits the parent's environment, and the additions go to this copy, so the
    // parent's own variables stay unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kStepEnv, QString::fromStdString(step));
    env.insert(kDirEnv, QString::fromStdString(dir));
    // The child talks to the parent's emulator, so a reply scripted in the parent before the start
    // is the one the child receives.
    env.insert(kModelServiceEnv, QString::fromStdString(emulator().baseUrl()));
    child.setProcessEnvironment(env);
    // Only the error channel is forwarded. Standard output has to stay readable here, because the
    // marker arrives on it.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=*DISABLED_CrashChild.Step"});
    ASSERT_TRUE(child.waitForStarted(10000));
    std::string out;
    // Output is collected across reads, since the marker may arrive in pieces or after the test
    // runner's own lines.
    while (out.find("CRASH-POINT") == std::string::npos) {
        // A child that exits early or stays silent for 20 seconds fails here with its output, so
        // the loop cannot wait forever.
        ASSERT_TRUE(child.waitForReadyRead(20000)) << "child output so far: " << out;
        out += child.readAllStandardOutput().toStdString();
    }
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    // Qt reports a process ended by a signal as a crash. A normal exit would mean that the child
    // had finished by itself.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

// The flush matters: standard output is a pipe here, and an unflushed marker would never reach the
// parent. The endless sleep keeps destructors from running, so the kill finds the database still
// open.
void reachedCrashPoint() {
    std::cout << "CRASH-POINT" << std::endl;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

// The child's half; run only by crashChildAt.
TEST(DISABLED_CrashChild, Step) {
    // A missing variable becomes an empty step, which matches neither branch and ends in the
    // failure at the bottom.
    const std::string step = std::getenv(kStepEnv) ? std::getenv(kStepEnv) : "";
    World w(std::getenv(kDirEnv) ? std::getenv(kDirEnv) : "");
    const auto profile = *w.profiles.id();
    if (step == "graded") {
        // A judged answer is committed; the session would settle it only when finishing.
        w.run(w.session().open(Launch{1, std::nullopt}));
        ASSERT_EQ(w.session().snapshot()["phase"], "exercise");
        // The answer's text does not matter, because the scripted reply judges it as equivalent.
        w.session().setAnswer("nada a ver");
        w.run(w.session().handleSubmit());
        ASSERT_EQ(w.session().snapshot()["phase"], "feedback");
        // Pins the crash point between the two stages: the grade is stored, but the material's
        // progress has not been touched.
        ASSERT_EQ(w.store.db().selectOne("SELECT status FROM practice_attempts")["status"], "graded");
        reachedCrashPoint();
    }
    if (step == "captured") {
        // A wrong answer with a new mistake is committed, and its correction reached the database,
        // but the capture was never acknowledged.
        const auto token = w.store.currentWriteToken();
        const Exercise e = buildQueue(w.store, profile, 1)[0];
        const auto snapshot = loadMaterialSnapshot(w.store, profile, e.materialId, token);
        const std::string id = newUuid();
        recordAttempt(w.store,
                      AttemptRecord{id, "s", exerciseKey(0, e), profile, e, snapshot->pattern,
                                    snapshot->sentences, "Eu vivo aqui", 900},
                      token);
        CapturePayload capture{"Eu vivo aqui",
                               json{{"perceived", ""},
                                    {"corrected", "Eu moro aqui"},
                                    {"confidence", nullptr},
                                    {"errors", json::array({judgeError("vivo", "moro", "word-choice")})}}};
        commitAttempt(w.store, id, false, 0, capture, token);
        store::SaveCorrectionOptions options;
        options.sourceApp = store::kSourcePracticeJudge;
        // The attempt's id links the correction to its attempt, so a later retry can find this row
        // and need not add another.
        options.sourceEventId = id;
        // The correction is saved directly and not through the session, so nothing records on the
        // commit that the capture was stored.
        ASSERT_GT(store::saveCorrection(w.store, capture.learnerText,
                                        capture.result.get<text::CorrectionResult>(), profile, options),
                  0);
        reachedCrashPoint();
    }
    FAIL() << "unknown step " << step;
}

TEST(CrashSafety, AGradeCommittedBeforeACrashIsAppliedOnceAtTheNextStart) {
    lumetra::test::ScratchDir dir;
    std::int64_t material = 0;
    {
        // The inner scope destroys this World, so the setup is finished before the child opens the
        // same directory.
        World setup(dir.path());
        const auto profile = setup.addProfile();
        material = setup.addSentenceMaterial(profile, threeWords());
    }
    emulator().reset();
    emulator().script(json::array({{{"content", judgeReply("equivalent").dump()}}}));
    crashChildAt("graded", dir.path());

    World after(dir.path());
    // Read before any session is opened: creating a World does not settle the attempt, opening a
    // session does.
    EXPECT_EQ(after.progressOf(material)["repetitions"], 0) << "nothing settled before the crash";
    after.run(after.session().open(std::nullopt));
    EXPECT_EQ(after.store.db().selectOne("SELECT status FROM practice_attempts")["status"], "settled");
    EXPECT_EQ(after.progressOf(material)["repetitions"], 1);
    // Ending, practising again and ending once more gives the settled attempt further chances to
    // be applied. Both the repetition count and the event count must stay at 1.
    after.run(after.session().endEarly());
    after.run(after.session().handlePracticeAgain());
    after.run(after.session().endEarly());
    EXPECT_EQ(after.progressOf(material)["repetitions"], 1) << "applied once";
    EXPECT_EQ(after.count("practice_progress_events"), 1);
}

TEST(CrashSafety, ACaptureCommittedBeforeACrashIsStoredOnce) {
    lumetra::test::ScratchDir dir;
    {
        World setup(dir.path());
        const auto profile = setup.addProfile();
        setup.addSentenceMaterial(profile, threeWords());
    }
    crashChildAt("captured", dir.path());

    World after(dir.path());
    // This one row is the child's own save, counted before the new session can retry it.
    EXPECT_EQ(after.count("corrections"), 1);
    after.run(after.session().open(std::nullopt));
    const json st = after.session().snapshot();
    ASSERT_EQ(st["mistakeCandidates"].size(), 1u) << "the new mistake is offered again";
    EXPECT_EQ(st["mistakeCandidates"][0]["saveState"], "saved");
    EXPECT_EQ(after.count("corrections"), 1) << "the retry found the crashed save's correction";
    // A stored correction id is the acknowledgement the child never got to write.
    EXPECT_FALSE(
        after.store.db()
            .selectOne("SELECT capture_correction_id FROM practice_attempt_commits")["capture_correction_id"]
            .is_null());
    // Resetting and opening again stands for one more start, now with the capture acknowledged.
    after.session().reset();
    after.run(after.session().open(std::nullopt));
    EXPECT_TRUE(after.session().snapshot()["mistakeCandidates"].empty())
        << "acknowledged captures are not offered";
    EXPECT_EQ(after.count("corrections"), 1);
}
