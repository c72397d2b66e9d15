// The "model on this computer" route: resolution, the local server's dialect, the JSON-mode fallback and
// the failures a user can act on, over a real HTTP emulator of Ollama / llama-server.
#include "ai_test_support.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/providers_local.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/store_local_json_mode.hpp"
#include "core/ai/texts.hpp"
#include "support/test_support.hpp"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace lumetra::ai;
using lumetra::AbortController;
using lumetra::AbortError;
using lumetra::testing::LlmEmulator;
using nlohmann::json;
using Status = ProviderResolution::Status;

namespace {

// Satisfies replySchema, so a task that receives it ends in a TaskOutput.
const json kReply = {{"corrected", "Eu gosto."}};

Schema replySchema() {
    return Schema::object({{"corrected", Schema::string()}});
}

// A server of its own: the shared emulator speaks the hosted proxy's dialect on the same /v1 routes.
class LocalServerTest : public ::testing::Test {
protected:
    // One server serves the whole suite; SetUp resets it so that scripts, settings and recorded
    // requests do not leak from one test into the next.
    static void SetUpTestSuite() { server_ = std::make_unique<LlmEmulator>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server().reset();
        // These two models are the installed ones. Asking for another, such as mistral:7b, gets
        // the server's missing-model answer.
        server().config({{"dialect", "local"}, {"localModels", {"llama3.2:latest", "qwen2.5:7b"}}});
        // Two retries mean that a call which keeps failing with a retryable error reaches the
        // server three times, a number the failure table below relies on.
        client.setPolicy(RetryPolicy{2, 10, 60000});
    }

    static LlmEmulator& server() { return *server_; }

    // The empty credential stands for a server started without a key: requests then carry no
    // Authorization header. Tests that need a key or another address change the returned copy.
    ModelHandle handle(std::string model = "llama3.2:latest") const {
        return ModelHandle{std::move(model), server().localBaseUrl(), "", Transport::Local};
    }

    TaskRequest request(ModelHandle model) const {
        TaskRequest r;
        r.model = std::move(model);
        r.mode = Mode::Check;
        r.systemPrompt = "SYSTEM";
        r.userPrompt = "eu gosta";
        r.schema = replySchema();
        return r;
    }

    // Waits until the task has ended. Call and validation failures come back inside the
    // TaskResult, while a stopped task leaves as an AbortError exception.
    TaskResult run(TaskRequest r) { return lumetra::test::run(runner.runStructuredTask(std::move(r))); }

    static std::string formatOf(const json& chatRequest) {
        return chatRequest["body"]["response_format"]["type"].get<std::string>();
    }
    static std::string systemOf(const json& chatRequest) {
        return chatRequest["body"]["messages"][0]["content"].get<std::string>();
    }

    test::CapturedLog log;
    ModelClient client;
    // Built from client and log, so it has to stay declared after both.
    TaskRunner runner{client, log.sink()};

private:
    // Static because it outlives the single fixture objects; TearDownTestSuite releases it once
    // the last test of the suite is done.
    static inline std::unique_ptr<LlmEmulator> server_;
};

} // namespace

TEST(LocalProviderResolution, TheLocalServerTakesTheOwnKeysPlace) {
    struct Case {
        const char* name;
        std::string provider;
        bool preferOwnKey;
        bool signedIn;
        Transport transport;
    };
    // A signed-in account wins unless preferOwnKey is set; in the remaining cases the provider
    // setting decides. So "local" with a signed-in user and preferOwnKey false resolves to Proxy,
    // and the same settings signed out resolve to Local.
    const std::vector<Case> cases = {
        {"local, signed out", "local", false, false, Transport::Local},
        {"local chosen over the account", "local", true, true, Transport::Local},
        {"the account chosen over local", "local", false, true, Transport::Proxy},
        {"own key, signed out", "openrouter", false, false, Transport::Direct},
    };
    for (const auto& c : cases) {
        ProviderSettings settings;
        settings.provider = c.provider;
        settings.preferOwnKey = c.preferOwnKey;
        settings.localBaseUrl = "http://127.0.0.1:8080/v1";
        settings.localModel = "qwen2.5:7b";
        settings.localTimeoutSeconds = 300;
        test::FakeKeyStore keys;
        // A key is stored in every case, so the local cases show that it is left alone and not
        // merely absent.
        keys.key = "sk-or-1";
        test::FakeSession session;
        if (c.signedIn)
            session.signIn("user-1", "access-1");
        // The resolver gets its settings through a callable that reads the local variable, and
        // holds on to keys and session, so all three are declared before it.
        ProviderResolver resolver([&] { return settings; }, keys, &session,
                                  [] { return std::string("https://router.test/api/v1"); },
                                  [] { return std::string("https://proxy.test/v1"); });
        const auto r = lumetra::test::run(resolver.resolveModel("vendor/model"));
        ASSERT_EQ(r.status, Status::Ok) << c.name;
        EXPECT_EQ(r.transport(), c.transport) << c.name;
        const bool local = c.transport == Transport::Local;
        // The local timeout is set in seconds and replaces the caller's value: 300 becomes 300000
        // ms. Other routes keep the 30000 passed in.
        EXPECT_EQ(resolver.timeoutMs(30000), local ? 300000 : 30000) << c.name;
        // The local route also ignores the model the caller asked for and uses the one from the
        // settings.
        EXPECT_EQ(resolver.effectiveModel("vendor/model"), local ? "qwen2.5:7b" : "vendor/model") << c.name;
        if (local) {
            EXPECT_EQ(r.model.modelId, "qwen2.5:7b");
            EXPECT_EQ(r.model.baseUrl, "http://127.0.0.1:8080/v1");
            EXPECT_EQ(r.model.credential, "") << "the OpenRouter key never goes to another server";
            // Beyond not being sent, the stored key is not even read for a local route.
            EXPECT_EQ(keys.reads, 0);
        }
    }
}

TEST(LocalProviderResolution, TheOptionalKeyComesFromTheKeyStoreAndItsFailureIsNotFatal) {
    class Keys : public test::FakeKeyStore {
    public:
        std::optional<std::string> localKey;
        bool fail = false;
        QCoro::Task<std::optional<std::string>> getLocalServerKey() override {
            // As this is a coroutine, the exception is kept in the task and reaches the resolver
            // when it awaits the result, not at the call.
            if (fail)
                throw std::runtime_error("keyring locked");
            auto value = localKey;
            co_return value;
        }
    } keys;
    ProviderSettings settings;
    settings.provider = "local";
    test::CapturedLog log;
    ProviderResolver resolver([&] { return settings; }, keys, nullptr, [] { return std::string(); },
                              [] { return std::string(); }, log.sink());

    // Spaces around the key are trimmed, as are those around the address below, which also loses
    // its trailing slash.
    keys.localKey = " local-secret ";
    settings.localBaseUrl = " http://127.0.0.1:8080/v1/ ";
    auto r = lumetra::test::run(resolver.resolveModel("vendor/model"));
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.model.credential, "local-secret");
    EXPECT_EQ(r.model.baseUrl, "http://127.0.0.1:8080/v1");

    // The key is still set, but reading it now throws. Resolution must succeed all the same with
    // an empty credential, because many local servers need no key.
    keys.fail = true;
    r = lumetra::test::run(resolver.resolveModel("vendor/model"));
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.model.credential, "");
    EXPECT_TRUE(log.has(lumetra::ai::LogLevel::Warn, "local", "local server key unreadable"));
    // The warning names the problem without repeating the key store's own message.
    EXPECT_EQ(log.all().find("keyring locked"), std::string::npos);
}

TEST_F(LocalServerTest, EveryTaskGoesOutWithTheSchemaAndWithoutAuthorisation) {
    server().script(LlmEmulator::reply(kReply));
    const TaskResult result = run(request(handle()));
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(result));
    EXPECT_EQ(std::get<TaskOutput>(result).output["corrected"], "Eu gosto.");
    const json sent = server().chatRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"], "local");
    EXPECT_EQ(sent[0]["authorization"], nullptr);
    // Dumping and parsing compares the content alone, whatever JSON type responseFormat returns.
    EXPECT_EQ(sent[0]["body"]["response_format"], json::parse(replySchema().responseFormat().dump()));
    EXPECT_EQ(systemOf(sent[0]), "SYSTEM");

    // A server started with a key gets it as a bearer; without it, it refuses.
    server().config({{"apiKeys", {"local-secret"}}});
    ModelHandle keyed = handle();
    keyed.credential = "local-secret";
    server().script(LlmEmulator::reply(kReply));
    EXPECT_TRUE(std::holds_alternative<TaskOutput>(run(request(keyed))));
    EXPECT_EQ(server().chatRequests().back()["authorization"], "Bearer local-secret");
    // The same request without the key must end as an AuthError, which shows that the success
    // above depended on the bearer.
    const TaskResult refused = run(request(handle()));
    ASSERT_TRUE(std::holds_alternative<CallError>(refused));
    EXPECT_EQ(std::get<CallError>(refused).kind, CallErrorKind::AuthError);
}

TEST_F(LocalServerTest, ARefusedSchemaFallsBackToJsonModeOnceAndIsRememberedPerServerAndModel) {
    // The emulator turns down requests that carry a schema before it looks at the script, so a
    // refusal uses up none of the scripted replies.
    server().config({{"jsonSchema", "refuse"}});
    server().script({LlmEmulator::reply(kReply), LlmEmulator::reply(kReply), LlmEmulator::reply(kReply)});

    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    json sent = server().chatRequests();
    // Both requests belong to the one task: the refused one and its repeat in JSON mode.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(formatOf(sent[0]), "json_schema");
    EXPECT_EQ(formatOf(sent[1]), "json_object");
    // The schema the server could not take travels in the system message instead.
    EXPECT_EQ(systemOf(sent[1]).rfind("SYSTEM\n\nReply with one JSON object and nothing else.", 0), 0u);
    EXPECT_NE(systemOf(sent[1]).find(replySchema().responseFormat()["json_schema"]["schema"].dump()),
              std::string::npos);
    EXPECT_TRUE(runner.usesJsonMode(handle()));

    // The next task asks in JSON mode straight away; another model on the server is tried with the schema.
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    sent = server().chatRequests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(formatOf(sent[2]), "json_object");
    EXPECT_FALSE(runner.usesJsonMode(handle("qwen2.5:7b")));

    // The refused request is recorded as a failed call, then the same attempt is made again.
    const auto records = log.records();
    ASSERT_GE(records.size(), 5u);
    // Index 2 is the outcome of the refused request and index 3 the start of its repeat. A
    // retryOrdinal of 0 there means that the change of mode is not charged to the retries.
    EXPECT_EQ(records[2]["status"], "transport_failed");
    EXPECT_EQ(records[2]["statusCode"], 400);
    EXPECT_EQ(records[3]["kind"], "attempt");
    EXPECT_EQ(records[3]["retryOrdinal"], 0);
}

TEST_F(LocalServerTest, TheFallbackIsKeptAcrossRestartsPerServerAndModel) {
    lumetra::test::ScratchDir dir;
    server().config({{"jsonSchema", "refuse"}});
    {
        // The inner block destroys the first store and memory before the same file is opened
        // again, as a real restart would.
        lumetra::store::Store store(dir.file("lumetra.db"));
        StoreJsonModeMemory memory(store, log.sink());
        runner.keepJsonModeIn(&memory);
        server().script(LlmEmulator::reply(kReply));
        ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
        // The runner is a fixture member and keeps a bare pointer, so it has to let go of the
        // memory before the block ends.
        runner.keepJsonModeIn(nullptr);
    }
    ASSERT_EQ(server().chatRequests().size(), 2u); // the refusal, then JSON mode

    // A restarted core: a new runner over the same database file asks that server and model in JSON mode
    // at once, and the others with the schema.
    lumetra::store::Store store(dir.file("lumetra.db"));
    StoreJsonModeMemory memory(store, log.sink());
    // A new runner has nothing remembered from earlier tasks, so its JSON mode can come from the
    // database alone.
    TaskRunner restarted{client, log.sink()};
    restarted.keepJsonModeIn(&memory);
    server().script({LlmEmulator::reply(kReply), LlmEmulator::reply(kReply)});
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(
        lumetra::test::run(restarted.runStructuredTask(request(handle())))));
    json sent = server().chatRequests();
    // Two requests from before the restart plus one: no schema was tried and refused again.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(formatOf(sent[2]), "json_object");

    // The same model at another address is a separate entry. The lookup sends nothing, so no
    // server has to listen there.
    ModelHandle otherServer = handle();
    otherServer.baseUrl = "http://127.0.0.1:1/v1";
    EXPECT_FALSE(restarted.usesJsonMode(handle("qwen2.5:7b")));
    EXPECT_FALSE(restarted.usesJsonMode(otherServer));
    // One row for the one pair of server and model that refused; the second run did not add
    // another.
    EXPECT_EQ(store.db().selectOne("SELECT COUNT(*) AS n FROM local_server_json_mode")["n"], 1);
}

TEST_F(LocalServerTest, ADatabaseThatCannotBeOpenedOnlyCostsTheMemoryAcrossRestarts) {
    lumetra::test::ScratchDir dir;
    lumetra::store::Store store(dir.path()); // a folder: the database never opens
    StoreJsonModeMemory memory(store, log.sink());
    // The unusable store must not make the tasks fail: the write error ends up in the log and the
    // runner falls back on what it holds in memory.
    runner.keepJsonModeIn(&memory);
    server().config({{"jsonSchema", "refuse"}});
    server().script({LlmEmulator::reply(kReply), LlmEmulator::reply(kReply)});
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    const json sent = server().chatRequests();
    // The refusal and its repeat for the first task, then a single JSON-mode request for the
    // second.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(formatOf(sent[2]), "json_object"); // still remembered for this run
    EXPECT_NE(log.all().find("could not keep the server in JSON mode for later runs"), std::string::npos);
    runner.keepJsonModeIn(nullptr);
}

TEST_F(LocalServerTest, AnIgnoredSchemaSendsTheCorrectiveRetryInJsonMode) {
    // The server accepts the schema but answers in prose, which shows that it does not enforce the
    // format. The first reply therefore fails to parse and sets off the corrective retry.
    server().script(
        {LlmEmulator::reply("Sure! Here is the corrected text: Eu gosto."), LlmEmulator::reply(kReply)});
    const TaskResult result = run(request(handle()));
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(result));
    const json sent = server().chatRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(formatOf(sent[0]), "json_schema");
    EXPECT_EQ(formatOf(sent[1]), "json_object");
    // Same corrective instruction as on any route, after the stated schema.
    EXPECT_NE(systemOf(sent[1]).find("Return one valid JSON object matching the required response schema."),
              std::string::npos);
    // An ignored schema is remembered in the same way as a refused one, so later tasks skip it.
    EXPECT_TRUE(runner.usesJsonMode(handle()));
}

TEST_F(LocalServerTest, InvalidJsonTwiceEndsWithTheValidationError) {
    server().config({{"jsonSchema", "refuse"}});
    // Truncated JSON and plain prose fail alike. After the refusal, the first reply earns one
    // corrective retry, and the second bad reply ends the task.
    server().script({LlmEmulator::reply("{\"corrected\": "), LlmEmulator::reply("not json")});
    const TaskResult result = run(request(handle()));
    ASSERT_TRUE(std::holds_alternative<ValidationError>(result));
    const auto& error = std::get<ValidationError>(result);
    EXPECT_EQ(error.kind, ValidationErrorKind::StructuredOutputFailed);
    EXPECT_EQ(validationErrorText(error.kind).key, "errors.validation.structured_output_failed");
    EXPECT_EQ(server().chatRequests().size(), 3u); // the refusal, the reply, the one corrective retry
}

TEST_F(LocalServerTest, FailuresTellTheUserWhatToDo) {
    struct Case {
        const char* name;
        json config;
        // Null leaves the emulator to its normal behaviour; any other value is the scripted answer
        // for each attempt.
        json step;
        std::string model;
        std::string baseUrl; // empty: the emulator
        TextRef text;
        std::size_t requests; // chat requests the emulator saw
    };
    // A missing model or a too long context ends after one request, since asking again cannot
    // help, while the 500 is tried three times. To name the installed models the client also
    // fetches the list, from /v1/models or else /api/tags; those requests are not chat requests
    // and do not count here.
    const std::vector<Case> cases = {
        {"nothing listens",
         json::object(),
         nullptr,
         "llama3.2:latest",
         "http://127.0.0.1:1/v1",
         {"localModel.errors.unreachable", {{"address", "127.0.0.1:1"}}},
         0},
        {"not an http address",
         json::object(),
         nullptr,
         "llama3.2:latest",
         "file:///etc/hostname",
         {"errors.ai.network"},
         0},
        {"model not pulled",
         json::object(),
         nullptr,
         "mistral:7b",
         "",
         {"localModel.errors.modelMissing",
          {{"model", "mistral:7b"}, {"models", "llama3.2:latest, qwen2.5:7b"}}},
         1},
        {"model not pulled, list only from /api/tags",
         {{"openaiModels", false}},
         nullptr,
         "mistral:7b",
         "",
         {"localModel.errors.modelMissing",
          {{"model", "mistral:7b"}, {"models", "llama3.2:latest, qwen2.5:7b"}}},
         1},
        {"a server without models",
         {{"openaiModels", false}, {"tags", false}},
         nullptr,
         "mistral:7b",
         "",
         {"localModel.errors.noModels", {{"model", "mistral:7b"}}},
         1},
        {"context too long",
         json::object(),
         {{"status", 400},
          {"error", {{"code", 400}, {"message", "the request exceeds the available context size"}}}},
         "llama3.2:latest",
         "",
         {"localModel.errors.contextTooLong"},
         1},
        {"other server failure",
         json::object(),
         {{"status", 500}, {"error", {{"code", 500}, {"message", "CUDA out of memory"}}}},
         "llama3.2:latest",
         "",
         {"errors.ai.server_error"},
         3},
    };
    for (const auto& c : cases) {
        server().reset();
        json config = {{"dialect", "local"}, {"localModels", {"llama3.2:latest", "qwen2.5:7b"}}};
        // Replaces or adds top-level keys, so a case lists just what differs from the normal local
        // server.
        config.update(c.config);
        server().config(config);
        // Three copies cover the first attempt and both retries of the 500 case. In the context
        // case two stay unused until the next reset.
        if (!c.step.is_null())
            server().script({c.step, c.step, c.step});
        ModelHandle model = handle(c.model);
        if (!c.baseUrl.empty())
            model.baseUrl = c.baseUrl;
        // Without this, a message logged by an earlier case could satisfy the search at the end of
        // the loop.
        log.entries.clear();
        const TaskResult result = run(request(model));
        ASSERT_TRUE(std::holds_alternative<CallError>(result)) << c.name;
        EXPECT_EQ(callErrorText(std::get<CallError>(result)), c.text) << c.name;
        EXPECT_EQ(server().chatRequests().size(), c.requests) << c.name;
        // The server's own words go to the log only.
        if (!c.step.is_null()) {
            EXPECT_NE(log.all().find(c.step["error"]["message"].get<std::string>()), std::string::npos)
                << c.name;
        }
    }
}

TEST_F(LocalServerTest, SlowRepliesAreAwaitedAndStopAbortsTheRequest) {
    // A local model may take its time, so a reply after 1.5 seconds is still a normal success.
    server().script({{{"content", kReply}, {"delayMs", 1500}}});
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));

    server().script({{{"content", kReply}, {"delayMs", 60000}}});
    AbortController stop;
    TaskRequest r = request(handle());
    r.abortSignal = stop.signal();
    // Stops the task 200 ms into a 60 second answer. If the stop did not reach the open request,
    // the test would hang on for the whole delay.
    QTimer::singleShot(200, [&] { stop.abort(lumetra::AbortReason::User); });
    // A stop is thrown instead of being returned as a CallError, so it cannot be mistaken for a
    // failure of the server.
    EXPECT_THROW(run(r), AbortError);
    const auto records = log.records();
    EXPECT_EQ(records.back()["status"], "cancelled");
}

TEST_F(LocalServerTest, AnAnswerCutMidwayIsRetriedLikeADroppedConnection) {
    // The first answer breaks off partway. It is repeated as a transport failure, without a
    // corrective instruction, and the second reply completes the task.
    server().script({{{"content", kReply}, {"closeMidAnswer", true}}, LlmEmulator::reply(kReply)});
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    EXPECT_EQ(server().chatRequests().size(), 2u);

    server().script({{{"content", kReply}, {"closeMidAnswer", true}}});
    TaskRequest once = request(handle());
    // Overrides the client's two retries for this one task, so that the error behind the retry
    // becomes visible.
    once.maxRetries = 0;
    const TaskResult cut = run(once);
    ASSERT_TRUE(std::holds_alternative<CallError>(cut));
    // The cut body counts as a network error, not as invalid JSON from the model.
    EXPECT_EQ(std::get<CallError>(cut).kind, CallErrorKind::Network);
}

TEST_F(LocalServerTest, TheModelListComesFromV1ModelsOrOllamasTags) {
    const std::vector<std::string> expected = {"llama3.2:latest", "qwen2.5:7b"};
    EXPECT_EQ(lumetra::test::run(client.listModels(server().localBaseUrl(), "", nullptr)), expected);
    // With the OpenAI-style list switched off, the same call has to find the same models through
    // Ollama's own route.
    server().config({{"openaiModels", false}});
    EXPECT_EQ(lumetra::test::run(client.listModels(server().localBaseUrl(), "", nullptr)), expected);
    json paths = json::array();
    for (const auto& entry : server().requests())
        paths.push_back(entry["path"]);
    // The first call needs one request. The second tries /v1/models again, then falls back to
    // /api/tags, which lies at the server's root and not below /v1.
    EXPECT_EQ(paths, json({"/v1/models", "/v1/models", "/api/tags"}));
}

TEST_F(LocalServerTest, TheTestButtonsCheckReportsEachStep) {
    // The check runs a small structured task of its own, whose expected answer this is.
    server().script(LlmEmulator::reply({{"ok", true}}));
    LocalServerCheck check = lumetra::test::run(checkLocalServer(client, runner, handle(), nullptr));
    EXPECT_TRUE(check.reached);
    EXPECT_TRUE(check.modelLoaded);
    EXPECT_TRUE(check.structuredOutput);
    EXPECT_FALSE(check.jsonMode);
    EXPECT_FALSE(check.problem);
    EXPECT_EQ(check.models, (std::vector<std::string>{"llama3.2:latest", "qwen2.5:7b"}));

    // The same runner now meets a refusal. Structured output still counts as working because JSON
    // mode delivers it, and jsonMode reports the detour.
    server().config({{"jsonSchema", "refuse"}});
    server().script(LlmEmulator::reply({{"ok", true}}));
    check = lumetra::test::run(checkLocalServer(client, runner, handle(), nullptr));
    EXPECT_TRUE(check.structuredOutput);
    EXPECT_TRUE(check.jsonMode);

    // The server answers, so reached stays true, but the model is not installed. The problem uses
    // the same text key as a failed task would.
    check = lumetra::test::run(checkLocalServer(client, runner, handle("mistral:7b"), nullptr));
    EXPECT_TRUE(check.reached);
    EXPECT_FALSE(check.modelLoaded);
    ASSERT_TRUE(check.problem);
    EXPECT_EQ(check.problem->key, "localModel.errors.modelMissing");

    // When the server cannot be reached, the problem names host and port, so the user can see
    // which address was tried.
    ModelHandle down = handle();
    down.baseUrl = "http://127.0.0.1:1/v1";
    check = lumetra::test::run(checkLocalServer(client, runner, down, nullptr));
    EXPECT_FALSE(check.reached);
    ASSERT_TRUE(check.problem);
    EXPECT_EQ(*check.problem, (TextRef{"localModel.errors.unreachable", {{"address", "127.0.0.1:1"}}}));
}

TEST(LocalServerAddress, PrivacyFollowsWhereTheServerIs) {
    struct Case {
        const char* url;
        AddressPrivacy privacy;
    };
    // Stands for this machine's own network addresses. A server on one of them is local even
    // though the URL does not say localhost.
    const std::vector<std::string> own = {"192.168.1.20", "fe80::1"};
    for (const Case& c : {
             Case{"http://127.0.0.1:11434/v1", AddressPrivacy::ThisComputer},
             Case{"http://127.8.9.10:8080/v1", AddressPrivacy::ThisComputer},
             Case{"http://localhost:1234/v1", AddressPrivacy::ThisComputer},
             Case{"http://[::1]:8000/v1", AddressPrivacy::ThisComputer},
             Case{"http://192.168.1.20:11434/v1", AddressPrivacy::ThisComputer},
             Case{"http://192.168.1.21:11434/v1", AddressPrivacy::Unencrypted},
             Case{"http://gpu-box.lan:11434/v1", AddressPrivacy::Unencrypted},
             Case{"http://localhost.example.com/v1", AddressPrivacy::Unencrypted},
             Case{"https://gpu-box.lan/v1", AddressPrivacy::Encrypted},
             Case{"file:///etc/passwd", AddressPrivacy::Invalid},
             Case{"127.0.0.1:11434", AddressPrivacy::Invalid},
             Case{"", AddressPrivacy::Invalid},
         }) {
        EXPECT_EQ(addressPrivacy(c.url, own), c.privacy) << c.url;
    }
    EXPECT_EQ(serverAddress("http://127.0.0.1:11434/v1"), "127.0.0.1:11434");
    // A missing port is filled in from the scheme, 80 for http and 443 for https, and an IPv6 host
    // keeps its brackets.
    EXPECT_EQ(serverAddress("http://localhost/v1"), "localhost:80");
    EXPECT_EQ(serverAddress("https://[::1]/v1"), "[::1]:443");
}

TEST_F(LocalServerTest, TasksOnALocalServerAreReportedAsWorkingUntilTheyEndHoweverTheyEnd) {
    std::vector<bool> seen;
    runner.onLocalActivity([&](bool running) { seen.push_back(running); });
    server().script(LlmEmulator::reply(kReply));
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request(handle()))));
    // One true when the task starts and one false when it ends, however many requests lie between.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    server().script({{{"content", kReply}, {"delayMs", 60000}}});
    AbortController stop;
    TaskRequest stopped = request(handle());
    stopped.abortSignal = stop.signal();
    QTimer::singleShot(50, [&] { stop.abort(lumetra::AbortReason::User); });
    EXPECT_THROW(run(stopped), AbortError);
    // The stopped task left by exception and still sent its closing false; without it a display
    // would show work going on for good.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));

    // Other routes are not this computer's work.
    TaskRequest remote = request(handle());
    // Only the transport decides whether a task is reported. Nothing answers at this address, and
    // the result is dropped because just the listener matters here.
    remote.model.transport = Transport::Direct;
    remote.model.credential = "sk";
    remote.model.baseUrl = "http://127.0.0.1:1/api/v1";
    (void)run(remote);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(LocalActivityTicker, CountsTheSecondsOfOverlappingTasksAndClearsWhenTheLastEnds) {
    std::vector<std::optional<int>> shown;
    // The second argument shortens the tick to 10 ms, so the test does not have to wait for real
    // seconds.
    LocalActivityTicker ticker([&](std::optional<int> seconds) { shown.push_back(seconds); }, 10);
    ticker.update(true);
    // The count appears at once with 0, before the first tick.
    ASSERT_EQ(shown, (std::vector<std::optional<int>>{0}));
    ticker.update(true); // a second task while the first runs
    // Waits for ticks to come in, so the timer is known to be running before one of the two tasks
    // ends.
    ASSERT_TRUE(lumetra::test::waitUntil([&] { return shown.size() >= 3; }));
    ticker.update(false);
    // Taken after the first end. The list must keep growing past this size, as the ticker counts
    // running tasks and one is left.
    const std::size_t ticking = shown.size();
    ASSERT_TRUE(lumetra::test::waitUntil([&] { return shown.size() > ticking; })) << "one task still runs";
    EXPECT_TRUE(shown.back().has_value());
    ticker.update(false);
    // The last end clears the display within the call itself, without waiting for a tick.
    EXPECT_EQ(shown.back(), std::nullopt);
    const std::size_t ended = shown.size();
    // A spare end (a listener told twice) changes nothing and leaves no timer running.
    ticker.update(false);
    QTimer pause;
    pause.setSingleShot(true);
    // Long enough for five ticks of 10 ms, so a timer still running would have added entries by
    // then.
    pause.start(50);
    ASSERT_TRUE(lumetra::test::waitUntil([&] { return !pause.isActive(); }));
    EXPECT_EQ(shown.size(), ended);
}
