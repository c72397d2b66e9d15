// The practice engine's own work (medians):
//   (a) buildQueue over 5 000 materials that expand into 25 000 exercises, limit 20;
//   (b) a locally matched answer end to end: submit → graded → feedback (no journal, no model);
//   (c) a judged answer's own overhead: the whole judged submit minus the bare model task for the same
//       reply from the emulator, measured alternately.
// Usage: bench_practice [RUNS]   (default 200 runs of (b) and (c), 20 of (a))
#include "bench/support/bench_support.hpp"
#include "core/ai/store_journal.hpp"
#include "core/base/uuid.hpp"
#include "core/practice/practice_service.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

using namespace lumetra;
using namespace lumetra::practice;
using bench::median;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a system time adjustment during a run cannot distort a sample, and
// keeps fractions of a millisecond.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The ratio is value divided by target, so above 1 means too slow: 60 ms against 50 prints 1.20.
// The result is only printed and does not change the exit code.
void report(const char* name, double value, double target) {
    std::printf("%-44s median %8.3f ms  target %6.1f ms  ratio %5.2f\n", name, value, target, value / target);
}

json sentence(const std::string& correct, const std::string& incorrect) {
    return {{"correct", correct}, {"incorrect", incorrect}, {"translation", "We live near the old harbour."}};
}

// Blocks the caller on QCoro::waitFor, which spins a nested event loop until the task ends, so it
// needs the QCoreApplication that main creates first.
template <class T> T wait(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
// Overload resolution prefers this non-template version for a Task<void>.
void wait(QCoro::Task<void>&& task) {
    QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 in atoi and is raised to 3, so there are always a few
    // samples to take a median of.
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 200;
    QTemporaryDir dir;
    testing::LlmEmulator emulator;

    // The store is declared after the scratch folder, so it is destroyed before the folder is
    // removed.
    store::Store store(dir.filePath("lumetra.db").toStdString());
    // The profile hooks keep a reference to this map, so it has to outlive the profiles store.
    std::map<std::string, std::string> storage;
    store::ProfilesStore profiles(store, bench::memoryProfileHooks(storage));
    profiles.load();
    const auto profile = profiles.addProfile("pt-PT", "B1");
    profiles.switchProfile(profile);
    // A separate profile keeps the few small materials of (b) and (c) apart from the 5 000 that
    // (a) inserts.
    const auto practiceProfile = profiles.addProfile("es", "B1");

    // (a) 5 000 materials: 3 750 with one sentence (4 exercises), 1 250 with two (8).
    store.db().execute("BEGIN");
    // One transaction spans all the inserts; otherwise SQLite would commit each statement on its
    // own and the set-up would take far longer.
    for (int i = 0; i < 5000; ++i) {
        // The gap goes in first because its row id becomes the source_id of the material below.
        const auto gap =
            store.db()
                .execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
                         "target_lang, context) VALUES ($1, $2, 'en', 'x', 'pt-PT', '{\"chatSource\":true}')",
                         {profile, "phrase " + std::to_string(i)})
                .lastInsertId;
        json sentences = json::array({sentence("Nós moramos perto do porto antigo " + std::to_string(i) + ".",
                                               "Nós mora perto do porto antigo " + std::to_string(i) + ".")});
        // True for i = 0, 4, ... 4996, which is 1 250 materials. Together that makes 3 750 × 4 + 1
        // 250 × 8 = 25 000 exercises.
        if (i % 4 == 0)
            sentences.push_back(
                sentence("Eles vivem perto do porto antigo.", "Eles vive perto do porto antigo."));
        store.db().execute(
            "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
            "sentences, kind, remote_id) VALUES ($1, 'vocabulary_gap', $2, 'grammar: agreement', $3, "
            "'sentence', $4)",
            {profile, gap, sentences.dump(), newUuid()});
    }
    // Committed before the timing starts, so the measured reads do not run inside the open write
    // transaction.
    store.db().execute("COMMIT");
    std::vector<double> queueTimes;
    std::size_t expanded = 0;
    // A queue build is much heavier than one answer, so it gets a tenth of the runs but at least
    // 5: 200 gives 20, and 30 gives 5.
    for (int i = 0; i < std::max(5, runs / 10); ++i) {
        const auto start = Clock::now();
        const auto queue = buildQueue(store, profile, 20);
        queueTimes.push_back(msSince(start));
        expanded = queue.size();
    }
    report("(a) buildQueue 5000 materials / 25000 exercises", median(queueTimes), 50);
    // With 25 000 exercises to choose from, the limit of 20 should be filled. Another size means
    // the times above measured different work, so it is reported, but the benchmark goes on.
    if (expanded != 20)
        std::printf("unexpected queue size %zu\n", expanded);

    // The session for (b) and (c) practises the second profile: many small materials.
    profiles.switchProfile(practiceProfile);
    // One material for each run, and the same number is passed to both launches of the session
    // below.
    for (int i = 0; i < runs; ++i) {
        const auto gap =
            store.db()
                .execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
                         "target_lang, context) VALUES ($1, $2, 'en', 'x', 'es', '{\"chatSource\":true}')",
                         {practiceProfile, "frase " + std::to_string(i)})
                .lastInsertId;
        store.db().execute(
            "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, "
            "kind, "
            "remote_id) VALUES ($1, 'vocabulary_gap', $2, 'grammar: agreement', $3, 'sentence', $4)",
            {practiceProfile, gap,
             json::array({{{"correct", "Vivimos cerca del puerto."},
                           {"incorrect", "Vivimos cerca el puerto."},
                           {"translation", "We live near the harbour."}}})
                 .dump(),
             newUuid()});
    }

    ai::ModelClient client;
    ai::TaskRunner runner(client);
    bench::FixedApiKey keys;
    ai::ProviderResolver providers([] { return ai::ProviderSettings{}; }, keys, nullptr,
                                   [&] { return emulator.openRouterBaseUrl(); },
                                   [&] { return emulator.proxyBaseUrl(); });
    ai::StoreRequestJournal journal(store);
    // The callbacks capture the profiles store by reference and ask it at call time, so the
    // session sees the profile switched to above. The store, runner, providers and journal are
    // declared earlier and therefore outlive the session. Texts resolve to their own keys, which
    // leaves translation out of the timing.
    SessionDeps deps{.store = store,
                     .activeProfileId = [&] { return profiles.id(); },
                     .llmProfile = [&] { return profiles.llmProfile(); },
                     .profileExists = [](std::int64_t) { return true; },
                     .switchProfile = [&](std::int64_t id) { profiles.switchProfile(id); },
                     .model = {.runner = runner, .providers = providers, .journal = &journal},
                     .modelId = [] { return std::string("bench/model"); },
                     .text = [](const ai::TextRef& r) { return r.key; }};
    PracticeSession session(deps);

    // (b) local matches.
    wait(session.open(Launch{runs, std::nullopt}));
    std::vector<double> local;
    // The session decides when the loop ends: handleNext must bring it back to the Exercise phase
    // for another turn, so the number of samples is the number of exercises served.
    while (session.phase() == Phase::Exercise) {
        // The exercise's own correct answer is submitted, so grading can settle it locally; no
        // reply is scripted on the emulator for this part.
        session.setAnswer(session.current()->correctAnswer);
        const auto start = Clock::now();
        wait(session.handleSubmit());
        // Taken before handleNext, so moving on to the next exercise is not counted.
        local.push_back(msSince(start));
        wait(session.handleNext());
    }
    report("(b) local-match answer end to end", median(local), 2);

    // (c) judged answers against the bare task with the same reply.
    const json reply = {{"verdict", "equivalent"},
                        {"errors", json::array()},
                        {"advice", json::array()},
                        {"deviation", nullptr}};
    // The same session object serves both parts, so it is reset before it is opened again.
    session.reset();
    wait(session.open(Launch{runs, std::nullopt}));
    std::vector<double> judged, bare;
    // The bare task uses the emulator address and key that the session's resolver is given, so
    // both calls of a pair travel the same way.
    const ai::ModelHandle model{"bench/model", emulator.openRouterBaseUrl(), "sk-bench",
                                ai::Transport::Direct};
    while (session.phase() == Phase::Exercise) {
        // A copy, so the input of the bare task does not depend on what the session does with its
        // current exercise.
        const Exercise exercise = *session.current();
        // Two identical replies for each turn: the bare task takes the first and the submit takes
        // the second. This order must match the order of the two calls below.
        emulator.script(json::array({{{"content", reply.dump()}}, {{"content", reply.dump()}}}));
        auto start = Clock::now();
        // Called directly on the runner, without the session or its journal, so the difference to
        // the submit is the engine's own work. Running the pair in every turn spreads slow drift
        // of the machine over both series.
        wait(checkPracticeAnswer(runner, model, *profiles.llmProfile(),
                                 buildCheckInput(exercise, "una respuesta distinta"), nullptr, 0,
                                 std::nullopt));
        bare.push_back(msSince(start));
        // The same text as in the bare task, and different from the stored sentences, so the
        // answer goes to the model for judgement.
        session.setAnswer("una respuesta distinta");
        start = Clock::now();
        wait(session.handleSubmit());
        judged.push_back(msSince(start));
        // Without feedback the submit was not a complete judged answer, so measuring stops. Both
        // samples of this turn are already stored, the two series stay equally long, and the
        // medians are still printed.
        if (session.phase() != Phase::Feedback) {
            std::printf("judged answer did not reach feedback\n");
            break;
        }
        wait(session.handleNext());
    }
    // This is the difference of two medians, not the median of the paired differences: 12.5 ms
    // judged and 9.0 ms bare give 3.5 ms. Noise can make a very small overhead come out negative.
    report("(c) judged answer overhead (excl. model)", median(judged) - median(bare), 5);
    std::printf("    judged submit %.3f ms, bare model task %.3f ms\n", median(judged), median(bare));
    return 0;
}
