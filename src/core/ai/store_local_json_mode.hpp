#pragma once
// The local servers (and models) that need JSON mode, kept in the local database so a restarted app does not
// spend a refused request on each of them again.
#include "core/ai/log.hpp"
#include "core/ai/runner.hpp"
#include "core/store/store.hpp"

namespace lumetra::ai {

class StoreJsonModeMemory : public JsonModeMemory {
public:
    explicit StoreJsonModeMemory(store::Store& store, LogSink log = {})
        : store_(store), log_(std::move(log)) {}

    // A database that cannot be read or written is logged and costs only the memory: the runner still
    // remembers the fallback for this run.
    bool needsJsonMode(const std::string& baseUrl, const std::string& modelId) override;
    void rememberJsonMode(const std::string& baseUrl, const std::string& modelId) override;

private:
    store::Store& store_;
    LogSink log_;
};

} // namespace lumetra::ai
