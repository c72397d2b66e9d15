#pragma once
// Pieces the benchmarks share: wall-clock stamps comparable with the emulator's request times, medians, the
// timing of a repeated call, a fixed own API key, running a task to its end, and profiles kept in memory.
#include "core/ai/providers.hpp"
#include "core/store/profiles_store.hpp"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumetra::bench {

using WallClock = std::chrono::system_clock;

// Seconds since the epoch, the unit of the emulator's request log.
double wallSeconds(WallClock::time_point t);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// The median and 99th percentile, in milliseconds, of RUNS calls of BODY.
struct Stats {
    double median, p99;
};
Stats measure(int runs, const std::function<void()>& body);

// An own API key that is always there.
class FixedApiKey : public ai::ApiKeyStore {
public:
    QCoro::Task<std::optional<std::string>> getApiKey() override;
};

// Runs a task to its end on a nested event loop.
void runToEnd(QCoro::Task<void> task);

// Profile hooks whose web storage is STORAGE and whose interface language is English; the chat, tray and
// publish hooks are left empty for the caller to set.
store::ProfilesStoreHooks memoryProfileHooks(std::map<std::string, std::string>& storage);

} // namespace lumetra::bench
