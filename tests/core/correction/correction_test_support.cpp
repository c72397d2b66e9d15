/*
 * Builds the world in which one hotkey correction can run in a test process, and turns what the
 * run left behind into plain vectors that a test compares. A test adjusts the public state,
 * scripts the emulator and starts a correction; the first start builds the flow steps and the
 * pipeline from that state, so options have to be set before it. The run then drives the fake
 * desktop, the database and the event bus, while the log sink and the bus sink append to two
 * lists. The query methods read those lists and the two tables afterwards, and the free functions
 * at the end shape the model's scripted replies.
 */
#include "correction_test_support.hpp"

#include "testing/llm/shared_emulator.hpp"

#include <gtest/gtest.h>

namespace lumetra::correction::test {

lumetra::testing::LlmEmulator& emulator() {
    return lumetra::testing::sharedEmulator();
}

std::vector<json> CapturedLog::records() const {
    std::vector<json> out;
    // The space belongs to the prefix, so magic.size() is also the offset at which the JSON
    // begins. json::parse throws on a malformed record, which fails the test instead of dropping
    // the record.
    const std::string magic = std::string(ai::kDiagnosticMagic) + " ";
    for (const auto& entry : entries)
        if (entry.message.rfind(magic, 0) == 0)
            out.push_back(json::parse(entry.message.substr(magic.size())));
    return out;
}

// Matches the start of a message in any channel; the same words further inside a line do not
// count.
bool CapturedLog::has(const std::string& prefix) const {
    for (const auto& entry : entries)
        if (entry.message.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::vector<std::string> CapturedLog::trayStatuses() const {
    const std::string prefix = "status \u2192 ";
    std::vector<std::string> out;
    // The prefix is cut off, so "status → success" on the correction channel comes out as
    // "success". Other channels are skipped even if their text looks alike.
    for (const auto& entry : entries)
        if (entry.channel == "correction" && entry.message.rfind(prefix, 0) == 0)
            out.push_back(entry.message.substr(prefix.size()));
    return out;
}

std::string CapturedLog::all() const {
    std::string out;
    for (const auto& entry : entries)
        out += "[" + entry.channel + "] " + entry.message + "\n";
    return out;
}

// There is no co_await inside, so the read finishes within the call. An exception is kept in the
// task and reaches the caller when it awaits the result, not at the call.
QCoro::Task<std::optional<std::string>> TestKeys::getApiKey() {
    // Runs ahead of the failure check, so a test also observes reads that go on to fail.
    if (onRead)
        onRead();
    if (failure)
        throw std::runtime_error(*failure);
    auto value = key;
    co_return value;
}

// Members are initialised in the order the header declares them, not in the order of this list.
// Several lambdas and both log sinks keep pointers into this object, so a World has to stay where
// it was built.
World::World()
    : tray(
          fake.tray, fake.windows, [this](std::string event, json payload) { bus.emit(event, payload); },
          app::TrayController::Options{0, 0, [](int, std::function<void()>) {}, [] {}}),
      keepAlive([this] { ++pings; }), settings(dir.path()), store(dir.file("lumetra.db")),
      profiles(store, store::ProfilesStoreHooks{
                          .getItem = [this](const std::string& key) -> std::optional<std::string> {
                              // find is used because operator[] would create an entry for a key
                              // that was merely asked for.
                              auto it = storage.find(key);
                              return it == storage.end() ? std::nullopt : std::optional(it->second);
                          },
                          .setItem = [this](const std::string& key,
                                            const std::string& value) { storage[key] = value; },
                          .interfaceLanguage = [] { return std::string("en"); },
                          .pruneChatProfiles =
                              [this](const std::vector<std::int64_t>& ids) {
                                  // Calling an empty std::function throws std::bad_function_call,
                                  // so a test that sets no hook needs this check.
                                  if (onPruneProfiles)
                                      onPruneProfiles(ids);
                              },
                          .selectChatProfile =
                              [this](std::optional<std::int64_t> id) {
                                  if (onSelectProfile)
                                      onSelectProfile(id);
                              }}),
      runner(client, log.sink()), providers([this] { return providerSettings; }, keys, nullptr,
                                            [] { return emulator().openRouterBaseUrl(); },
                                            [] { return emulator().proxyBaseUrl(); }, log.sink()),
      journal(store), popup(bus) {
    // The emulator outlives the tests. Without the reset, scripts and counted requests of an
    // earlier world would leak into this one; for the same reason a test must script it after
    // constructing its World.
    emulator().reset();
    client.setPolicy(ai::RetryPolicy{0, 10, 60000});
    // Registered before the tray and the profiles start up, so events from those two steps are
    // recorded as well.
    bus.addSink([this](const std::string& name, const json& payload) { events.emplace_back(name, payload); });
    tray.initialize();
    profiles.load();
    // The fake application fetches a paste at once: no quiet period to wait for after it.
    options.pasteQuietMs = 0;
}

World::~World() = default;

// The steps come first because the pipeline is constructed from *steps. Options and the run
// timeout are handed over here.
void World::build() {
    steps = std::make_unique<hotkey::FlowSteps>(hotkey::StepsDeps{.platform = fake.platform(),
                                                                  .tray = tray,
                                                                  .settings = settings,
                                                                  .translator = translator,
                                                                  .bus = bus,
                                                                  .profiles = profiles,
                                                                  .providers = providers,
                                                                  .log = log.sink()},
                                                options);
    pipeline = std::make_unique<CorrectionPipeline>(
        PipelineDeps{.steps = *steps,
                     .platform = fake.platform(),
                     .keepAlive = keepAlive,
                     .settings = settings,
                     .translator = translator,
                     .bus = bus,
                     .store = store,
                     .model = {.runner = runner, .providers = providers, .journal = &journal},
                     .practice = practice,
                     .popup = popup,
                     .flow = flow,
                     .log = log.sink()},
        runTimeoutMs);
}

// The model name must be the same on both sides. The provider resolver asks for providerSettings
// through a lambda, so the change also reaches a resolver that already exists.
void World::useLocalServer() {
    emulator().config({{"dialect", "local"}, {"localModels", {"llama3.2:latest"}}});
    providerSettings.provider = "local";
    providerSettings.localBaseUrl = emulator().localBaseUrl();
    providerSettings.localModel = "llama3.2:latest";
}

// The ids come back in the order of the list. The list must not be empty, because front() of an
// empty vector is undefined.
std::vector<std::int64_t> World::addProfiles(const std::vector<std::pair<std::string, std::string>>& list) {
    std::vector<std::int64_t> ids;
    for (const auto& [code, level] : list)
        ids.push_back(profiles.addProfile(code, level));
    profiles.switchProfile(ids.front());
    return ids;
}

// The pipeline is kept between calls, so a second start meets the flow state of a run still going
// on. The coroutine starts at the call and returns at its first suspension; the caller has to run
// the task to its end.
QCoro::Task<void> World::startCorrect() {
    if (!pipeline)
        build();
    // Both optionals are dereferenced unchecked: a profile must be active, which addProfiles sees
    // to.
    co_await pipeline->correctSelection(*profiles.id(), *profiles.llmProfile());
}

void World::correct() {
    lumetra::test::run(startCorrect());
}

std::vector<std::string> World::eventNames() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
        // Snapshots, the keep-alive and the hidden popup's staged card are not what the flow emits to the
        // pages.
        if (name.rfind("state:", 0) != 0 && name != "keepalive-ping" && name != "popup-stage")
            out.push_back(name);
    return out;
}

std::vector<json> World::journalRows() {
    return store.db().select(
        "SELECT model, status, prompt_tokens, completion_tokens, total_tokens, profile_id "
        "FROM llm_requests ORDER BY id");
}

std::vector<json> World::corrections() {
    return store.db().select(
        "SELECT id, original, corrected, profile_id, source_app FROM corrections ORDER BY id");
}

// Returns the bodies and checks the common title on the way. It uses EXPECT because an ASSERT
// returns void and cannot stand in a function with a result.
std::vector<std::string> World::notifications() const {
    std::vector<std::string> out;
    for (const auto& n : fake.notifications.posted()) {
        EXPECT_EQ(n.title, "Lumetra");
        out.push_back(n.body);
    }
    return out;
}

// The confidence is fixed at 0.9, the number the tests look for on the popup card.
json correctionReply(const std::string& corrected, const json& errors, const json& suggestions,
                     const std::string& perceived) {
    return json{{"perceived", perceived},
                {"corrected", corrected},
                {"errors", errors},
                {"confidence", 0.9},
                {"suggestions", suggestions}};
}

json mistake(const std::string& original, const std::string& fixed, const std::string& category,
             const std::string& explanation) {
    return json{
        {"original", original}, {"fixed", fixed}, {"category", category}, {"explanation", explanation}};
}

} // namespace lumetra::correction::test
