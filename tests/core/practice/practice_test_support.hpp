#pragma once
// The practice tests' world: a real database in a scratch folder, the profiles store, the model
// emulator over HTTP behind the real runner and provider resolution, and the practice service.
#include "core/ai/store_journal.hpp"
#include "core/practice/practice_service.hpp"
#include "support/test_support.hpp"
#include "testing/llm/llm_emulator.hpp"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::practice::test {

using nlohmann::json;

lumetra::testing::LlmEmulator& emulator();

// A child test process uses its parent's emulator, named by this variable, instead of starting its own.
inline constexpr const char* kModelServiceEnv = "LUMETRA_TEST_MODEL_SERVICE";
std::string modelServiceBase();

struct LogEntry {
    ai::LogLevel level;
    std::string channel, message;
};

class TestKeys : public ai::ApiKeyStore {
public:
    std::optional<std::string> key = std::string("sk-test");
    QCoro::Task<std::optional<std::string>> getApiKey() override;
};

// The signed-in account for the hosted-proxy route; signed out unless a test signs in.
class TestSession : public ai::AccountSession {
public:
    std::optional<std::string> user;
    bool signedIn() const override { return user.has_value(); }
    std::optional<std::string> userId() const override { return user; }
    QCoro::Task<std::optional<std::string>> accessToken() override;
};

// A sentence of generated material.
json sentence(const std::string& correct, const std::string& incorrect, const std::string& translation);

struct World {
    explicit World(std::string dataDir = {});
    ~World();

    std::unique_ptr<lumetra::test::ScratchDir> dir;
    std::string path;
    store::Store store;
    std::map<std::string, std::string> storage;
    std::string interfaceLanguage = "en"; // the explanation language of every model task
    store::ProfilesStore profiles;
    std::vector<LogEntry> log;
    ai::LogSink sink;
    ai::ModelClient client;
    ai::TaskRunner runner;
    TestKeys keys;
    TestSession account;
    ai::ProviderSettings providerSettings;
    ai::ProviderResolver providers;
    ai::CreditStore credits;
    ai::StoreRequestJournal journal;
    std::vector<std::pair<std::string, json>> events;
    std::vector<json> published;
    SessionOptions options;
    std::unique_ptr<PracticeService> service;

    PracticeService& practice();
    // Every task goes to the emulator speaking a local server's dialect, with the model llama3.2:latest.
    void useLocalServer();
    PracticeSession& session() { return practice().session(); }

    std::int64_t addProfile(const std::string& langCode = "pt-PT", const std::string& level = "B1");
    // A sentence material of a fresh chat-source gap, with its progress row; returns the material id.
    std::int64_t addSentenceMaterial(std::int64_t profileId, const json& sentences,
                                     const std::string& pattern = "grammar: verbs");
    std::int64_t addGap(std::int64_t profileId, const std::string& query, const std::string& translation,
                        const json& context = json::object());
    // A stored correction with one error; returns the error id.
    std::int64_t addCorrectionError(std::int64_t profileId, const std::string& original,
                                    const std::string& fixed, const std::string& category = "grammar");
    json progressOf(std::int64_t materialId);
    std::int64_t count(const std::string& table);
    bool logged(const std::string& prefix) const;

    void run(QCoro::Task<void>&& task) { lumetra::test::run(std::move(task)); }
    template <class T> T run(QCoro::Task<T>&& task) { return lumetra::test::run(std::move(task)); }
};

// A judge reply of the model.
json judgeReply(const std::string& verdict, const json& errors = json::array(),
                const json& deviation = json(), const json& advice = json());
json judgeError(const std::string& original, const std::string& fixed,
                const std::string& category = "grammar",
                const std::string& explanation = "The verb needs its first-person form.");

} // namespace lumetra::practice::test
