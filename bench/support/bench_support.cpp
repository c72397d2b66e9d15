/*
 * Stateless helpers for the benchmarks: time conversion, a median, a constant key, a blocking wait
 * for a coroutine and profile hooks backed by a plain map.
 */
#include "bench/support/bench_support.hpp"

#include <QEventLoop>
#include <algorithm>

namespace lumetra::bench {

double wallSeconds(WallClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Four sorted values 1, 2, 3, 4 give index 2, so the result is 3, with no averaging.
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
    // The task may already have finished here; its quit() then hit a loop not yet running, and
    // exec() would never return.
    if (!done)
        loop.exec();
}

store::ProfilesStoreHooks memoryProfileHooks(std::map<std::string, std::string>& storage) {
    store::ProfilesStoreHooks hooks;
    // The hooks hold the map by reference, so it must outlive them.
    hooks.getItem = [&storage](const std::string& k) -> std::optional<std::string> {
        auto it = storage.find(k);
        return it == storage.end() ? std::nullopt : std::optional(it->second);
    };
    hooks.setItem = [&storage](const std::string& k, const std::string& v) { storage[k] = v; };
    hooks.interfaceLanguage = [] { return std::string("en"); };
    return hooks;
}

} // namespace lumetra::bench
