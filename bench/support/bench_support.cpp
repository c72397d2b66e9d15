#include "bench/support/bench_support.hpp"

#include <QEventLoop>
#include <algorithm>

namespace lumetra::bench {

double wallSeconds(WallClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QCoro::Task<std::optional<std::string>> FixedApiKey::getApiKey() {
    co_return std::optional<std::string>("sk-bench");
}

namespace {

QCoro::Task<void> awaitThenQuit(QCoro::Task<void> task, bool& done, QEventLoop& loop) {
    co_await std::move(task);
    done = true;
    loop.quit();
}

} // namespace

void runToEnd(QCoro::Task<void> task) {
    bool done = false;
    QEventLoop loop;
    auto wrapper = awaitThenQuit(std::move(task), done, loop);
    // A task that finishes without suspending calls quit before the loop runs, which has no
    // effect; entering exec then would block forever.
    if (!done)
        loop.exec();
}

// The hooks hold a reference to the map, so the caller must keep it alive as long as they are
// used.
store::ProfilesStoreHooks memoryProfileHooks(std::map<std::string, std::string>& storage) {
    store::ProfilesStoreHooks hooks;
    hooks.getItem = [&storage](const std::string& k) -> std::optional<std::string> {
        auto it = storage.find(k);
        return it == storage.end() ? std::nullopt : std::optional(it->second);
    };
    hooks.setItem = [&storage](const std::string& k, const std::string& v) { storage[k] = v; };
    hooks.interfaceLanguage = [] { return std::string("en"); };
    return hooks;
}

Stats measure(int runs, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Needs at least one run. With 500 samples the p99 is index 495; with 50 it is index 49, the
    // slowest.
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

} // namespace lumetra::bench
