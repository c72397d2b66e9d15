// The look-up flow's own work against the model emulator, without the model's time and without the waits the
// behaviour prescribes (there are none on the copy path of the fake desktop):
//   hotkey release → request received by the emulator, and answer read → look-up card published (medians).
// Usage: bench_lookup [RUNS]   (default 200 timed runs after 5 warm-up runs)
#include "bench/support/pipeline_bench.hpp"
#include "core/ask/lookup.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace lumetra;
using bench::median;
using bench::runToEnd;
using bench::WallClock;
using bench::wallSeconds;
using nlohmann::json;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number makes atoi return 0, which max lifts to 1, so at least one sample
    // reaches median().
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    double answeredAt = 0;
    // Stamps the first successful model_call record of a run; 0 means none seen yet, so the loop
    // has to zero answeredAt before each run. The search is for literal JSON text without spaces
    // after the colons, so a change in how records are serialised would leave the stamp at 0 and
    // fail the run.
    ai::LogSink sink = [&](ai::LogLevel, const std::string&, const std::string& message) {
        if (answeredAt == 0 && message.find("\"phase\":\"model_call\"") != std::string::npos &&
            message.find("\"status\":\"succeeded\"") != std::string::npos)
            answeredAt = wallSeconds(WallClock::now());
    };
    testing::LlmEmulator emulator;
    bench::PipelineBench world(emulator, sink);
    double publishedAt = 0;
    // Unlike answeredAt, this stamp has no guard: if a run publishes several result events, the
    // last one counts.
    world.bus.addSink([&](const std::string& name, const json&) {
        if (name == ask::kLookupResultEvent)
            publishedAt = wallSeconds(WallClock::now());
    });
    ask::ChatStore chat([] { return std::int64_t(0); });
    world.onPruneProfiles = [&](const std::vector<std::int64_t>& ids) { chat.pruneProfiles(ids); };
    world.onSelectProfile = [&](std::optional<std::int64_t> id) { chat.selectProfile(id); };
    world.build();
    auto& fake = world.fake;
    auto& profiles = world.profiles;
    // The flow gets the same sink as the bench world, so a model_call record logged through either
    // one sets answeredAt.
    ask::LookupFlow lookup(ask::LookupDeps{
        .steps = *world.steps,
        .flow = world.flow,
        .chat = chat,
        .profiles = profiles,
        .store = world.store,
        .model = {.runner = world.runner, .providers = world.providers, .journal = &world.journal},
        .keepAlive = world.keepAlive,
        .practice = world.practice,
        .popup = world.popup,
        .translator = world.translator,
        .bus = world.bus,
        .panel = world.platform.popup,
        .windows = world.platform.windows,
        .log = sink});

    const std::string selection = "Depois do almoço gosto de tirar uma soneca no sofá da sala";
    const json reply = {
        {"content",
         {{"operation", "lookup"},
          {"selection", selection},
          {"reply", "After lunch the speaker likes to take a nap on the living-room sofa."},
          {"translation", "After lunch I like to take a nap on the living-room sofa."},
          {"variants", json::array({{{"text", "Vou tirar uma soneca."},
                                     {"translation", "I'm going to take a nap."},
                                     {"formality", "neutral"}}})},
          {"practiceCandidates", json::array({{{"text", "tirar uma soneca"}, {"meaning", "to take a nap"}},
                                              {{"text", "almoço"}, {"meaning", "lunch"}},
                                              {{"text", "sofá"}, {"meaning", "sofa"}}})}}}};

    std::vector<double> toRequest, toCard;
    for (int i = 0; i < runs + 5; ++i) {
        // Each run starts with an empty request list and one scripted reply; the check for exactly
        // one request below relies on this.
        emulator.reset();
        emulator.script(reply);
        answeredAt = publishedAt = 0;
        fake.keyboard.setSelection(selection);
        const auto released = WallClock::now();
        runToEnd(lookup.lookupSelection(*profiles.id(), *profiles.llmProfile()));
        const json requests = emulator.requests();
        // A run that sent no request or more than one, or that lacks either stamp, ends the bench
        // with 1, since its spans would be meaningless.
        if (requests.size() != 1 || publishedAt == 0 || answeredAt == 0) {
            std::fprintf(stderr, "run %d did not complete\n", i);
            return 1;
        }
        // The loop makes runs + 5 passes and skips the first five: 200 runs mean 205 passes and
        // 200 samples.
        if (i >= 5) {
            // The emulator's receive time and wallSeconds() must both be seconds on the same
            // clock, as they are subtracted directly: received at 100.254 and released at 100.250
            // gives 4 ms.
            toRequest.push_back((requests[0]["time"].get<double>() - wallSeconds(released)) * 1000.0);
            toCard.push_back((publishedAt - answeredAt) * 1000.0);
        }
    }
    // A ratio of at most 1 meets the target: a median of 2.5 ms against 5 ms prints 0.50.
    std::printf("%-34s median %7.3f ms  target %5.1f ms  ratio %5.2f\n", "look-up release -> request",
                median(toRequest), 5.0, median(toRequest) / 5.0);
    std::printf("%-34s median %7.3f ms  target %5.1f ms  ratio %5.2f\n", "model answer -> card published",
                median(toCard), 5.0, median(toCard) / 5.0);
    return 0;
}
