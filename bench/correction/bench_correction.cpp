// The correction pipeline's own work against the model emulator, without the model's time:
//   hotkey release → request received by the emulator, and emulator answer → paste issued (medians),
//   and the resident memory growth over 1000 corrections in one process.
// "Request" is when the emulator received it; "answer" is when the runner had read the reply (its model_call
// record), so neither span holds the emulator's own answer time.
// Usage: bench_correction [RUNS] [--trace]   (default 200 timed runs; the memory run is always 1000;
//        --trace prints the log lines of the last timed run with their wall-clock times)
#include "bench/support/pipeline_bench.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace lumetra;
using bench::median;
using bench::runToEnd;
using bench::WallClock;
using bench::wallSeconds;
using nlohmann::json;

namespace {

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Records when the paste keystroke is issued.
class TimedKeyboard : public platform::Keyboard {
public:
    explicit TimedKeyboard(platform::Keyboard& inner) : inner_(inner) {}
    QCoro::Task<Result<void>> copy() override { return inner_.copy(); }
    QCoro::Task<Result<void>> copyInTerminal() override { return inner_.copyInTerminal(); }
    QCoro::Task<Result<void>> paste(std::function<void()> pressed) override {
        pastedAt = WallClock::now();
        return inner_.paste(std::move(pressed));
    }
    WallClock::time_point pastedAt;

private:
    platform::Keyboard& inner_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const bool trace = argc > 2 && std::string(argv[2]) == "--trace";
    // The runner logs its model_call record as soon as the reply has been read: that is "answer received".
    std::vector<std::pair<double, std::string>> lines;
    bool capturing = true;
    double answeredAt = 0;
    ai::LogSink sink = [&](ai::LogLevel, const std::string& channel, const std::string& message) {
        if (!capturing)
            return;
        const double now = wallSeconds(WallClock::now());
        if (answeredAt == 0 && message.find("\"phase\":\"model_call\"") != std::string::npos &&
            message.find("\"status\":\"succeeded\"") != std::string::npos)
            answeredAt = now;
        if (trace)
            lines.emplace_back(now, "[" + channel + "] " + message.substr(0, 100));
    };
    testing::LlmEmulator emulator;
    bench::PipelineBench world(emulator, sink);
    auto& fake = world.fake;
    TimedKeyboard keyboard(fake.keyboard);
    world.platform.keyboard = &keyboard;
    // The fake application fetches a paste at the keystroke: nothing to wait for after it.
    hotkey::StepsOptions options;
    options.pasteQuietMs = 0;
    world.build(options);
    auto& profiles = world.profiles;

    const std::string selection = "Eu gosta muito de morar em Lisboa com a minha familia";
    const json reply = {{"content",
                         {{"perceived", "Я очень люблю жить в Лиссабоне со своей семьёй."},
                          {"corrected", "Eu gosto muito de morar em Lisboa com a minha família"},
                          {"errors", json::array({{{"original", "gosta"},
                                                   {"fixed", "gosto"},
                                                   {"category", "grammar"},
                                                   {"explanation", "«gosta» → «gosto»: first person."}},
                                                  {{"original", "familia"},
                                                   {"fixed", "família"},
                                                   {"category", "grammar"},
                                                   {"explanation", "«familia» → «família»: accent."}}})},
                          {"confidence", 0.9},
                          {"suggestions", json::array({"Adoro viver em Lisboa com a minha família."})}}}};
    auto once = [&] {
        fake.keyboard.setSelection(selection);
        runToEnd(world.pipeline->correctSelection(*profiles.id(), *profiles.llmProfile()));
    };

    std::vector<double> toRequest, toPaste, emulatorAnswer;
    for (int i = 0; i < runs + 5; ++i) {
        emulator.reset();
        emulator.script(reply);
        lines.clear();
        answeredAt = 0;
        const auto released = WallClock::now();
        once();
        const json requests = emulator.requests();
        if (requests.size() != 1 || fake.keyboard.pasted().empty() || answeredAt == 0) {
            std::fprintf(stderr, "run %d did not complete\n", i);
            return 1;
        }
        const double received = requests[0]["time"].get<double>();
        if (i >= 5) { // warm-up runs are not counted
            toRequest.push_back((received - wallSeconds(released)) * 1000.0);
            toPaste.push_back((wallSeconds(keyboard.pastedAt) - answeredAt) * 1000.0);
            emulatorAnswer.push_back((answeredAt - received) * 1000.0);
        }
    }
    if (trace) {
        const double received = emulator.requests()[0]["time"].get<double>();
        for (const auto& [at, line] : lines)
            std::printf("%+9.3f ms  %s\n", (at - received) * 1000.0, line.c_str());
    }
    std::printf("%-34s median %7.3f ms  target %5.1f ms  ratio %5.2f\n", "hotkey release -> request",
                median(toRequest), 5.0, median(toRequest) / 5.0);
    std::printf("%-34s median %7.3f ms  target %5.1f ms  ratio %5.2f\n", "model answer -> paste issued",
                median(toPaste), 5.0, median(toPaste) / 5.0);
    std::printf("%-34s median %7.3f ms  (the emulator's own time, not the pipeline's)\n",
                "request -> answer received", median(emulatorAnswer));

    // Memory: the same correction 1000 times after a warm-up, the emulator answering from rules.
    capturing = false;
    emulator.reset();
    emulator.rules(json::array({{{"match", "Correct the following text"}, {"reply", reply}}}));
    for (int i = 0; i < 50; ++i)
        once();
    const double before = residentMb();
    for (int i = 0; i < 1000; ++i)
        once();
    const double after = residentMb();
    std::printf("%-34s %7.2f MB (%.1f -> %.1f MB)  target %5.1f MB  ratio %5.2f\n",
                "memory growth, 1000 corrections", after - before, before, after, 5.0,
                (after - before) / 5.0);
    return 0;
}
