#pragma once
// The correction tests' world: a fake desktop, a real database and settings in a scratch folder, the model
// emulator over HTTP, and everything the pipeline is built from, with the log lines captured.
#include "core/ai/diagnostics.hpp"
#include "core/ai/store_journal.hpp"
#include "core/app/keepalive.hpp"
#include "core/app/settings_store.hpp"
#include "core/app/tray_controller.hpp"
#include "core/correction/pipeline.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "support/test_support.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <QCoreApplication>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::correction::test {

using nlohmann::json;

// One emulator for the whole binary, stopped before the event loop ends.
lumetra::testing::LlmEmulator& emulator();

struct LogEntry {
    ai::LogLevel level;
    std::string channel;
    std::string message;
};

struct CapturedLog {
    std::vector<LogEntry> entries;
    ai::LogSink sink() {
        return [this](ai::LogLevel level, const std::string& channel, const std::string& message) {
            entries.push_back({level, channel, message});
        };
    }
    std::vector<json> records() const;
    // The flow's own records (the runner's carry a request id).
    bool has(const std::string& prefix) const;
    // The statuses sent to the tray, in order.
    std::vector<std::string> trayStatuses() const;
    std::string all() const;
};

class TestKeys : public ai::ApiKeyStore {
public:
    std::optional<std::string> key = std::string("sk-test");
    std::optional<std::string> failure;
    // Called at each read: lets a test see what else had happened by then.
    std::function<void()> onRead;
    QCoro::Task<std::optional<std::string>> getApiKey() override;
};

class TestPractice : public hotkey::PracticeGuard {
public:
    bool active = false;
    bool hasActivePractice() const override { return active; }
    bool isFinalizing() const override { return false; }
};

// Builds the shared steps and the pipeline on fresh state; call build() after adjusting the options.
struct World {
    World();
    ~World();

    lumetra::test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    ipc::EventBus bus;
    std::vector<std::pair<std::string, json>> events;
    app::TrayController tray;
    int pings = 0;
    app::KeepAlive keepAlive;
    app::SettingsStore settings;
    app::Translator translator;
    store::Store store;
    std::map<std::string, std::string> storage;
    // The chat store's hooks, for flows that keep a conversation origin.
    std::function<void(const std::vector<std::int64_t>&)> onPruneProfiles;
    std::function<void(std::optional<std::int64_t>)> onSelectProfile;
    store::ProfilesStore profiles;
    CapturedLog log;
    ai::ModelClient client;
    ai::TaskRunner runner;
    TestKeys keys;
    ai::ProviderSettings providerSettings;
    ai::ProviderResolver providers;
    ai::StoreRequestJournal journal;
    TestPractice practice;
    hotkey::PopupState popup;
    hotkey::FlowState flow;
    hotkey::StepsOptions options;
    int runTimeoutMs = hotkey::kRunTimeoutMs;
    std::unique_ptr<hotkey::FlowSteps> steps;
    std::unique_ptr<CorrectionPipeline> pipeline;

    void build();
    // Every task goes to the emulator speaking a local server's dialect, with the model llama3.2:latest.
    void useLocalServer();
    // Adds the profiles (the first becomes active) and returns their ids.
    std::vector<std::int64_t> addProfiles(const std::vector<std::pair<std::string, std::string>>& profiles);
    // Runs one correction with the active profile to its end.
    void correct();
    QCoro::Task<void> startCorrect();
    // The other application's selection, reached through the copy path.
    void select(const std::string& text) { fake.keyboard.setSelection(text); }

    std::vector<std::string> eventNames() const;
    std::vector<json> journalRows();
    std::vector<json> corrections();
    std::vector<std::string> notifications() const;
};

// A correction reply of the model.
json correctionReply(const std::string& corrected, const json& errors = json::array(),
                     const json& suggestions = json::array(),
                     const std::string& perceived = "Eu gosto de Lisboa.");
json mistake(const std::string& original, const std::string& fixed, const std::string& category = "grammar",
             const std::string& explanation = "«a» → «b»: the rule.");

using lumetra::test::waitUntil;

} // namespace lumetra::correction::test
