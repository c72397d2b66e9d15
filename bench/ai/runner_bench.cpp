// Runner overhead per call, excluding the model's time: request building, schema validation, diagnostic
// records and the journal row, measured as (runner call) − (bare HTTP call of the same body) against the
// emulator with zero latency, and directly without the network; then the same through a model server on this
// computer (the emulator's local dialect, no key, the JSON-mode memory in a database file as in the app),
// whose overhead should stay within 1 ms of the OpenRouter route's. Prints medians in microseconds.
#include "core/ai/diagnostics.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/store_local_json_mode.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace lumetra::ai;
using nlohmann::json;

namespace {

template <class T> T await(QCoro::Task<T>&& task) {
    // The measured tasks do not throw; a local loop keeps the bench free of test helpers.
    std::optional<T> out;
    QEventLoop loop;
    // The lambda has a name because a coroutine reaches its captures through the lambda object; a
    // temporary would be gone when the task resumes after a suspension.
    auto wrapper = [&]() -> QCoro::Task<void> {
        out = co_await std::move(task);
        loop.quit();
    };
    auto running = wrapper();
    // A QCoro task starts running as soon as it is called, so one that never suspends has already
    // filled out by now. Its quit() came before exec() and does not affect a later one, so
    // entering the loop would wait forever.
    if (!out)
        loop.exec();
    return std::move(*out);
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: 300 samples give index 150, the 151st smallest. It needs at
// least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Schema correctionSchema() {
    const std::vector<std::string> categories = {"grammar", "word-choice", "style", "meaning", "punctuation"};
    return Schema::object({
        {"perceived", Schema::string()},
        {"corrected", Schema::string()},
        {"errors", Schema::array(Schema::object({{"original", Schema::string()},
                                                 {"fixed", Schema::string()},
                                                 {"category", Schema::enumeration(categories)},
                                                 {"explanation", Schema::string()}}))},
        {"confidence", Schema::number()},
        {"suggestions", Schema::array(Schema::string()).withDefault(json::array())},
    });
}

json correctionReply() {
    json errors = json::array();
    for (int i = 0; i < 4; ++i)
        errors.push_back({{"original", "eu gosta de"},
                          {"fixed", "eu gosto de"},
                          {"category", "grammar"},
                          {"explanation", "The verb «gostar» agrees with «eu»: «gosto», not «gosta»."}});
    return {{"perceived", "I like going to the beach on weekends with my friends."},
            {"corrected", "Eu gosto de ir à praia nos fins de semana com os meus amigos."},
            {"errors", errors},
            {"confidence", 0.93},
            {"suggestions", {"Aos fins de semana, gosto de ir à praia com os meus amigos."}}};
}

// Hands out the ids 1, 2, 3 and so on and drops the record, so the timed spans include making the
// journal record but no database write for it.
class NullJournal : public RequestJournal {
public:
    std::int64_t saveLlmRequest(const LlmRequestRecord&) override { return ++rows; }
    std::int64_t rows = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    lumetra::testing::LlmEmulator emulator;
    const json reply = correctionReply();
    const int rounds = 300;
    emulator.rules({{{"match", ""}, {"reply", {{"content", reply}, {"cost", 0.0001}}}}});

    ModelClient client;
    std::size_t lines = 0;
    // The sink only counts lines, which keeps terminal output out of the timings. It holds lines
    // by reference, so that counter is declared before the runner and outlives it.
    TaskRunner runner(client, [&lines](LogLevel, const std::string&, const std::string&) { ++lines; });
    NullJournal journal;
    TaskRequest request;
    request.model = ModelHandle{"vendor/model", emulator.openRouterBaseUrl(), "sk-bench", Transport::Direct};
    request.systemPrompt = std::string(4000, 's');
    request.userPrompt =
        "Correct the following text:\n\neu gosta de ir a praia nos fim de semana com meus amigo";
    request.schema = correctionSchema();

    using Clock = std::chrono::steady_clock;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    // The runner call and the bare call of the same body, alternated so both see the same machine.
    auto measure = [&](const TaskRequest& r, std::vector<double>& full, std::vector<double>& bare) {
        for (int i = 0; i < 20; ++i) // warm-up
            (void)await(runner.runStructuredTask(r));
        for (int i = 0; i < rounds; ++i) {
            auto t0 = Clock::now();
            TaskResult result = await(runner.runStructuredTask(r));
            // std::get throws if the task ended in anything but a TaskOutput, so a failed call
            // stops the bench instead of adding a sample. The journal call lies before t1 and
            // counts towards the runner's span.
            journalRequest(&journal,
                           successRecord(r.model.modelId, std::get<TaskOutput>(result).usage, 1, {}), {});
            auto t1 = Clock::now();
            (void)await(client.complete(r.model, buildChatRequest(r, r.systemPrompt), nullptr));
            auto t2 = Clock::now();
            full.push_back(us(t1 - t0));
            bare.push_back(us(t2 - t1));
        }
    };
    std::vector<double> full, bare, local;
    measure(request, full, bare);

    lumetra::testing::LlmEmulator localServer;
    localServer.config({{"dialect", "local"}, {"localModels", {"llama3.2:latest"}}});
    localServer.rules({{{"match", ""}, {"reply", {{"content", reply}}}}});
    // Prompts and schema stay the same and only the model handle changes, so the two routes are
    // asked for the same work.
    TaskRequest viaLocal = request;
    viaLocal.model = ModelHandle{"llama3.2:latest", localServer.localBaseUrl(), "", Transport::Local};
    QTemporaryDir dir;
    lumetra::store::Store store(dir.filePath(QStringLiteral("lumetra.db")).toStdString());
    StoreJsonModeMemory memory(store);
    runner.keepJsonModeIn(&memory);
    std::vector<double> localFull, localBare;
    measure(viaLocal, localFull, localBare);
    // The runner was given a plain pointer to memory, which is declared later and so destroyed
    // first; clearing it leaves no dangling pointer behind.
    runner.keepJsonModeIn(nullptr);
    const std::string content = reply.dump();
    for (int i = 0; i < rounds; ++i) {
        // Does by hand the work around a model call: body built and serialised, reply parsed and
        // validated, four diagnostic records and one journal record. The reply text was serialised
        // before the loop and is not in the time.
        auto t0 = Clock::now();
        auto body = buildChatRequest(request, request.systemPrompt).dump();
        auto parsed = json::parse(content);
        auto validated = request.schema.validate(parsed);
        for (int k = 0; k < 4; ++k)
            logDiagnosticEvent([](LogLevel, const std::string&, const std::string&) {},
                               {{"version", 1},
                                {"kind", "phase"},
                                {"operationId", "3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d"},
                                {"path", "llm_check"},
                                {"phase", "model_call"},
                                {"durationMs", 12}});
        journalRequest(&journal, successRecord("vendor/model", Usage{}, 1, {}), {});
        auto t1 = Clock::now();
        // Tested after t1, so the check is not timed. A reply that does not fit the schema ends
        // the bench before its sample is stored.
        if (!validated.ok() || body.empty())
            return 1;
        local.push_back(us(t1 - t0));
    }
    std::printf("runner call, emulator zero latency: median %.0f us\n", median(full));
    std::printf("bare HTTP call, same body:          median %.0f us\n", median(bare));
    // This is the difference of two medians, not the median of the 300 paired differences: medians
    // of 900 and 700 us print as 200.
    std::printf("runner overhead (difference):       median %.0f us\n", median(full) - median(bare));
    std::printf("local work without network:         median %.0f us (target < 2000 us)\n", median(local));
    const double openRouterOverhead = median(full) - median(bare);
    const double localOverhead = median(localFull) - median(localBare);
    std::printf("model on this computer, runner call: median %.0f us\n", median(localFull));
    // The second figure keeps its sign: an overhead of 250 us against 200 prints +50, and a
    // negative one means the local route costs less. The targets are only printed; the exit code
    // does not depend on them.
    std::printf("model on this computer, overhead:    median %.0f us (%+.0f us against OpenRouter's; target "
                "within 1000 us)\n",
                localOverhead, localOverhead - openRouterOverhead);
    return 0;
}
