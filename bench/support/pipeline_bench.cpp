/*
 * Wires a complete correction pipeline around a fake desktop and the model emulator. The
 * constructor creates the long-lived services, and build() then selects a profile and creates the
 * steps and the pipeline, which refer to those services. Chat hooks and platform parts can
 * therefore be set between the two calls. Members are initialised in the order the struct declares
 * them, and later ones depend on earlier ones.
 */
#include "bench/support/pipeline_bench.hpp"

namespace lumetra::bench {

namespace {

// The callbacks are looked up when a hook fires, not when it is created, so a flow may set them
// after construction; an unset one is skipped. The hooks refer to the bench itself, which must
// stay at its address.
store::ProfilesStoreHooks benchProfileHooks(PipelineBench& b) {
    auto hooks = memoryProfileHooks(b.storage);
    hooks.pruneChatProfiles = [&b](const std::vector<std::int64_t>& ids) {
        if (b.onPruneProfiles)
            b.onPruneProfiles(ids);
    };
    hooks.selectChatProfile = [&b](std::optional<std::int64_t> id) {
        if (b.onSelectProfile)
            b.onSelectProfile(id);
    };
    return hooks;
}

} // namespace

// The emulator is captured by reference and must outlive the bench. The sink is copied into the
// runner and moved only into the log, which is declared after it; moving it earlier would leave
// the other one empty.
PipelineBench::PipelineBench(testing::LlmEmulator& emulator, ai::LogSink sink)
    : platform(fake.platform()),
      tray(
          fake.tray, fake.windows, [this](std::string e, nlohmann::json v) { bus.emit(e, v); },
          app::TrayController::Options{0, 0, [](int, std::function<void()>) {}, [] {}}),
      keepAlive([] {}), settings(dir.path().toStdString()), store(dir.filePath("lumetra.db").toStdString()),
      profiles(store, benchProfileHooks(*this)), runner(client, sink),
      providers([] { return ai::ProviderSettings{}; }, keys, nullptr,
                [&emulator] { return emulator.openRouterBaseUrl(); },
                [&emulator] { return emulator.proxyBaseUrl(); }),
      journal(store), popup(bus), log(std::move(sink)) {
    tray.initialize();
    client.setPolicy(ai::RetryPolicy{0, 10, 60000});
}

void PipelineBench::build(hotkey::StepsOptions options) {
    profiles.load();
    profiles.switchProfile(profiles.addProfile("pt-PT", "B1"));
    // The steps come first because the pipeline holds a reference to them. They are also declared
    // first, so the pipeline is destroyed before them.
    steps = std::make_unique<hotkey::FlowSteps>(hotkey::StepsDeps{.platform = platform,
                                                                  .tray = tray,
                                                                  .settings = settings,
                                                                  .translator = translator,
                                                                  .bus = bus,
                                                                  .profiles = profiles,
                                                                  .providers = providers,
                                                                  .log = log},
                                                options);
    pipeline = std::make_unique<correction::CorrectionPipeline>(
        correction::PipelineDeps{.steps = *steps,
                                 .platform = platform,
                                 .keepAlive = keepAlive,
                                 .settings = settings,
                                 .translator = translator,
                                 .bus = bus,
                                 .store = store,
                                 .model = {.runner = runner, .providers = providers, .journal = &journal},
                                 .practice = practice,
                                 .popup = popup,
                                 .flow = flow,
                                 .log = log});
}

} // namespace lumetra::bench
