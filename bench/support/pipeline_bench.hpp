#pragma once
// The correction pipeline as the flow benchmarks run it: a fake desktop, a database and settings in a scratch
// folder, the own API key, and the model emulator over loopback HTTP, without retries. Parts of `platform`
// and the profile hooks may be swapped before build().
#include "bench/support/bench_support.hpp"
#include "core/ai/store_journal.hpp"
#include "core/correction/pipeline.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::bench {

struct PipelineBench {
    PipelineBench(testing::LlmEmulator& emulator, ai::LogSink sink);

    QTemporaryDir dir;
    platform::fake::FakePlatform fake;
    platform::Platform platform;
    ipc::EventBus bus;
    app::TrayController tray;
    app::KeepAlive keepAlive;
    app::SettingsStore settings;
    app::Translator translator;
    store::Store store;
    std::map<std::string, std::string> storage;
    // The chat store's profile hooks, for flows that keep a conversation.
    std::function<void(const std::vector<std::int64_t>&)> onPruneProfiles;
    std::function<void(std::optional<std::int64_t>)> onSelectProfile;
    store::ProfilesStore profiles;
    ai::ModelClient client;
    ai::TaskRunner runner;
    FixedApiKey keys;
    ai::ProviderResolver providers;
    ai::StoreRequestJournal journal;
    hotkey::NoPracticeGuard practice;
    hotkey::PopupState popup;
    hotkey::FlowState flow;
    ai::LogSink log;
    std::unique_ptr<hotkey::FlowSteps> steps;
    std::unique_ptr<correction::CorrectionPipeline> pipeline;

    // Makes a European Portuguese B1 profile the current one and builds the shared steps and the pipeline.
    void build(hotkey::StepsOptions options = {});
};

} // namespace lumetra::bench
