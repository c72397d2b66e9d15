/*
 * Runs structured model tasks against an HTTP emulator and checks three views of each outcome: the
 * returned variant, the requests the emulator received and the diagnostic records in the captured
 * log. Replies are scripted before the task runs. Two kinds of repetition are told apart:
 * transport retries under the policy set on the client, and one corrective request when a reply
 * does not fit the schema. Failed calls and rejected input or output come back as values, while
 * aborts leave as exceptions. Usage is also followed into journal rows, where a failed save must
 * not disturb the caller.
 */
#include "ai_test_support.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "support/test_support.hpp"

#include <QTimer>
#include <gtest/gtest.h>

using namespace lumetra::ai;
using lumetra::AbortController;
using lumetra::AbortError;
using lumetra::AbortReason;
using lumetra::testing::LlmEmulator;
using nlohmann::json;

namespace {

const std::vector<std::string> kCategories = {"grammar", "word-choice", "style", "meaning", "punctuation"};

// The default on suggestions lets a reply omit that member and still validate. Category is nested
// inside the errors array, which is what gives a failure there the path errors.category, without
// an index.
Schema correctionSchema() {
    return Schema::object({
        {"corrected", Schema::string()},
        {"errors", Schema::array(Schema::object({{"original", Schema::string()},
                                                 {"fixed", Schema::string()},
                                                 {"category", Schema::enumeration(kCategories)},
                                                 {"explanation", Schema::string()}}))},
        {"suggestions", Schema::array(Schema::string()).withDefault(json::array())},
    });
}

// Leaves out suggestions on purpose, so that a successful run also shows the schema default being
// filled in.
const json kValid = {{"corrected", "Eu gosto."},
                     {"errors", json::array({{{"original", "gosta"},
                                              {"fixed", "gosto"},
                                              {"category", "grammar"},
                                              {"explanation", "verb agreement"}}})}};

// Works on a copy, as kValid is shared by the tests. The result is well-formed JSON that fails the
// schema at a field whose path may be reported.
json missingCategory() {
    json reply = kValid;
    reply["errors"][0].erase("category");
    return reply;
}

class RunnerTest : public ::testing::Test {
protected:
    // The emulator is shared between tests, so scripts, recorded requests and settings of an
    // earlier one have to go first. The policy allows two retries after the first request, with a
    // back-off of 10 ms to keep the tests quick.
    void SetUp() override {
        test::emulator().reset();
        client.setPolicy(RetryPolicy{2, 10, 60000});
    }

    TaskRequest request(Mode mode = Mode::Check) {
        TaskRequest r;
        r.model =
            ModelHandle{"vendor/model", test::emulator().openRouterBaseUrl(), "sk-test", Transport::Direct};
        r.mode = mode;
        // The prompts hold distinctive words on purpose: the success test searches the log for
        // them to prove that prompt text stays out.
        r.systemPrompt = "SYSTEM PROMPT SECRET";
        r.userPrompt = "Correct the following text:\n\neu gosta";
        r.schema = correctionSchema();
        return r;
    }

    // Takes its own copy and moves that into the runner, so a test can alter the same request and
    // run it a second time.
    TaskResult run(TaskRequest r) { return lumetra::test::run(runner.runStructuredTask(std::move(r))); }

    // Keeps the log's order, so index 0 of the attempts is the first attempt and index 1 the
    // corrective one.
    std::vector<json> recordsWhere(const std::string& kind) const {
        std::vector<json> out;
        for (const auto& record : log.records())
            if (record["kind"] == kind)
                out.push_back(record);
        return out;
    }

    test::CapturedLog log;
    ModelClient client;
    // Has to stay below client and log: members are initialised in the order of declaration, and
    // the runner is built from both.
    TaskRunner runner{client, log.sink()};
};

} // namespace

TEST_F(RunnerTest, SuccessSendsTheWireFormatAndReturnsValidatedOutput) {
    // The script gives no total; the 150 expected below is the sum of 120 prompt and 30 completion
    // tokens.
    test::emulator().script(
        {{{"content", kValid}, {"usage", {{"prompt", 120}, {"completion", 30}}}, {"cost", 0.0015}}});
    TaskRequest r = request();
    r.history = {{"user", "earlier question"}, {"assistant", "earlier answer"}};
    const TaskResult result = run(r);

    ASSERT_TRUE(std::holds_alternative<TaskOutput>(result));
    const auto& out = std::get<TaskOutput>(result);
    EXPECT_EQ(out.output["suggestions"], json::array()); // default applied
    EXPECT_EQ(out.output["corrected"], "Eu gosto.");
    EXPECT_EQ(out.usage.inputTokens, 120);
    EXPECT_EQ(out.usage.outputTokens, 30);
    EXPECT_EQ(out.usage.totalTokens, 150);
    EXPECT_EQ(out.usage.costUsd, 0.0015);

    const json requests = test::emulator().chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["authorization"], "Bearer sk-test");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    // The whole body is compared, so an extra member fails the test just as a missing one does.
    // History belongs between the system prompt and the new user message, in its given order. The
    // response format is dumped and parsed again to compare it as plain json.
    const json expected = {
        {"model", "vendor/model"},
        {"messages",
         {{{"role", "system"}, {"content", "SYSTEM PROMPT SECRET"}},
          {{"role", "user"}, {"content", "earlier question"}},
          {{"role", "assistant"}, {"content", "earlier answer"}},
          {{"role", "user"}, {"content", "Correct the following text:\n\neu gosta"}}}},
        {"response_format", json::parse(correctionSchema().responseFormat().dump())},
    };
    EXPECT_EQ(requests[0]["body"], expected); // no max_tokens or frequency_penalty unless set

    const auto records = log.records();
    // The exact count matters: start, attempt, the model_call phase and terminal. A successful
    // validation adds no line of its own.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["kind"], "start");
    EXPECT_EQ(records[0]["path"], "llm_check");
    EXPECT_EQ(records[1]["kind"], "attempt");
    EXPECT_EQ(records[1]["retryOrdinal"], 0);
    EXPECT_EQ(records[2]["status"], "succeeded");
    EXPECT_EQ(records[2]["phase"], "model_call");
    EXPECT_EQ(records[3]["kind"], "terminal");
    EXPECT_EQ(records[3]["status"], "succeeded");
    EXPECT_EQ(records[3]["finishReason"], "stop");
    EXPECT_EQ(records[3]["usage"],
              json({{"inputTokens", 120}, {"outputTokens", 30}, {"totalTokens", 150}, {"costUsd", 0.0015}}));
    // One operation id ties the lines of a task together; without it, lines of tasks running side
    // by side could not be separated.
    for (const auto& record : records)
        EXPECT_EQ(record["operationId"], records[0]["operationId"]);
    // No prompt, learner text or reply ever reaches the log.
    for (const char* secret : {"SYSTEM PROMPT", "eu gosta", "gosto", "earlier"})
        EXPECT_EQ(log.all().find(secret), std::string::npos) << secret;
}

TEST_F(RunnerTest, OptionalParametersAndDiagnosticContext) {
    test::emulator().script({LlmEmulator::reply(kValid)});
    TaskRequest r = request(Mode::Explain);
    r.maxOutputTokens = 768;
    r.frequencyPenalty = 0.5;
    // The context replaces both the operation id and the path that the runner would otherwise
    // derive from the mode, so the task's lines join those of the surrounding flow.
    r.diagnosticContext = DiagnosticContext{"3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d", "practice_answer_check"};
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(r)));
    const json body = test::emulator().chatRequests()[0]["body"];
    EXPECT_EQ(body["max_tokens"], 768);
    EXPECT_EQ(body["frequency_penalty"], 0.5);
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["kind"], "attempt"); // a flow's context means no start record of the runner
    for (const auto& record : records) {
        EXPECT_EQ(record["operationId"], "3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d");
        EXPECT_EQ(record["path"], "practice_answer_check");
    }
}

TEST_F(RunnerTest, InputLimitIsCountedInUtf16Units) {
    // One code point, but four bytes in UTF-8. The 250 copies below make 1000 bytes, 250 code
    // points and 500 UTF-16 units, so counting bytes would wrongly refuse the text at the limit.
    const std::string emoji = "\xF0\x9F\x98\x80"; // two code units
    std::string atLimit;
    for (int i = 0; i < 250; ++i)
        atLimit += emoji;
    test::emulator().script({LlmEmulator::reply(kValid)});
    TaskRequest r = request(Mode::Ask);
    r.rawInput = atLimit;
    EXPECT_TRUE(std::holds_alternative<TaskOutput>(run(r)));
    EXPECT_EQ(test::emulator().chatRequests().size(), 1u);

    // Drops the terminal record of the accepted run, so that the count of one below refers to the
    // rejected run.
    log.entries.clear();
    // One more unit gives 501 against the limit of 500. Counted in code points it would be 251 and
    // pass.
    r.rawInput = atLimit + "a";
    const TaskResult result = run(r);
    ASSERT_TRUE(std::holds_alternative<ValidationError>(result));
    const auto& error = std::get<ValidationError>(result);
    EXPECT_EQ(error.kind, ValidationErrorKind::SizeExceeded);
    EXPECT_EQ(error.actual, 501u);
    EXPECT_EQ(error.limit, 500u);
    EXPECT_EQ(test::emulator().chatRequests().size(), 1u); // nothing sent
    const auto terminal = recordsWhere("terminal");
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0]["status"], "input_rejected");
    EXPECT_EQ(terminal[0]["errorCategory"], "input");
    EXPECT_EQ(terminal[0]["path"], "llm_ask");

    // Without rawInput the user prompt is measured.
    TaskRequest prompt = request(Mode::Check);
    // Each letter is a single unit, so this makes 1001 units, over the limit of the Check mode.
    prompt.userPrompt = std::string(1001, 'a');
    EXPECT_TRUE(std::holds_alternative<ValidationError>(run(prompt)));
}

TEST_F(RunnerTest, CorrectiveRetryInstructions) {
    struct Case {
        const char* name;
        json firstReply;
        std::string instruction;
        std::optional<std::string> fieldPath;
    };
    // The three cases differ in how much the retry may say. Text that is not JSON gets a general
    // request for a JSON object, and a known path such as errors.category is named. The last reply
    // lacks the required corrected member; that path is not reported, so neither the instruction
    // nor the record mentions it.
    const std::vector<Case> cases = {
        {"not json",
         {{"content", "Sure! Here is your JSON"}},
         "Return one valid JSON object matching the required response schema.",
         std::nullopt},
        {"missing category", LlmEmulator::reply(missingCategory()),
         "Return a response that satisfies the required response schema. Check the errors.category field in "
         "particular.",
         "errors.category"},
        {"unreportable field", LlmEmulator::reply(json{{"errors", json::array()}}),
         "Return a response that satisfies the required response schema.", std::nullopt},
    };
    for (const auto& c : cases) {
        // Without a reset, the requests and log lines of the previous case would be counted into
        // this one.
        test::emulator().reset();
        log.entries.clear();
        test::emulator().script({c.firstReply, LlmEmulator::reply(kValid)});
        ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(request()))) << c.name;
        const json requests = test::emulator().chatRequests();
        ASSERT_EQ(requests.size(), 2u) << c.name;
        // The correction is added to the system prompt after a blank line. The user message is
        // checked next and must be sent unchanged, so the learner's text is not mixed with
        // instructions.
        EXPECT_EQ(requests[1]["body"]["messages"][0]["content"], "SYSTEM PROMPT SECRET\n\n" + c.instruction)
            << c.name;
        EXPECT_EQ(requests[1]["body"]["messages"][1], requests[0]["body"]["messages"][1]) << c.name;

        const auto attempts = recordsWhere("attempt");
        ASSERT_EQ(attempts.size(), 2u);
        EXPECT_EQ(attempts[1]["retryOrdinal"], 1);
        // Every attempt needs a request id of its own, or log lines could not be matched to one
        // particular request.
        EXPECT_NE(attempts[0]["requestId"], attempts[1]["requestId"]);
        // The checks in the loop run only for matching records. If none were logged, they would
        // pass without testing anything, hence the flag.
        bool sawSchemaFailed = false;
        for (const auto& record : log.records())
            if (record["phase"] == "validate" && record["status"] == "schema_failed") {
                sawSchemaFailed = true;
                EXPECT_EQ(record["code"], "invalid_model_output");
                // Presence is compared in both directions: a path must be there when one is
                // expected and absent when it is not.
                EXPECT_EQ(record.contains("fieldPath"), c.fieldPath.has_value()) << c.name;
                if (c.fieldPath) {
                    EXPECT_EQ(record["fieldPath"], *c.fieldPath);
                }
            }
        EXPECT_TRUE(sawSchemaFailed) << c.name;
    }
}

TEST_F(RunnerTest, ValidSecondReplyUsageCoversBothAttempts) {
    // The first reply is broken JSON but was still generated and charged, so its usage counts.
    // Input adds up to 100 + 110 = 210, output to 3 + 40 = 43, and the total to 253. Reporting the
    // second reply alone would understate the cost.
    test::emulator().script({{{"content", "{"},
                              {"usage", {{"prompt", 100}, {"completion", 3}}},
                              {"cost", 0.001},
                              {"delayMs", 60}},
                             {{"content", kValid},
                              {"usage", {{"prompt", 110}, {"completion", 40}}},
                              {"cost", 0.002},
                              {"delayMs", 60}}});
    const TaskResult result = run(request());
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(result));
    const Usage usage = std::get<TaskOutput>(result).usage;
    EXPECT_EQ(usage.inputTokens, 210);
    EXPECT_EQ(usage.outputTokens, 43);
    EXPECT_EQ(usage.totalTokens, 253);
    ASSERT_TRUE(usage.costUsd.has_value());
    // The sum of two decimal fractions held in binary need not equal 0.003 exactly, so a tiny
    // tolerance is allowed.
    EXPECT_NEAR(*usage.costUsd, 0.003, 1e-12);
    EXPECT_GE(usage.durationMs, 120); // both server delays lie inside the measured span
    const auto terminal = recordsWhere("terminal");
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0]["retryOrdinal"], 1);
    // The log and the returned usage must report the same span, covering both attempts and not
    // just the last.
    EXPECT_EQ(terminal[0]["durationMs"], usage.durationMs);
}

TEST_F(RunnerTest, TwoInvalidRepliesFailWithoutAThirdAttempt) {
    // The third, valid reply is bait. A runner that tried once more would return a TaskOutput and
    // make the test fail.
    test::emulator().script(
        {{{"content", "nope"}}, LlmEmulator::reply(missingCategory()), LlmEmulator::reply(kValid)});
    const TaskResult result = run(request());
    ASSERT_TRUE(std::holds_alternative<ValidationError>(result));
    const auto& error = std::get<ValidationError>(result);
    EXPECT_EQ(error.kind, ValidationErrorKind::StructuredOutputFailed);
    ASSERT_TRUE(error.diagnostic.has_value());
    EXPECT_EQ(error.diagnostic->code, "invalid_model_output");
    EXPECT_EQ(error.diagnostic->retryOrdinal, 1);
    EXPECT_EQ(error.diagnostic->fieldPath, "errors.category"); // the second failure's path
    EXPECT_EQ(test::emulator().chatRequests().size(), 2u);

    const auto attempts = recordsWhere("attempt");
    ASSERT_EQ(attempts.size(), 2u);
    // The diagnostic in the returned error points to the second attempt, so whoever holds the
    // error can find the matching log lines by these two ids.
    EXPECT_EQ(error.diagnostic->requestId, attempts[1]["requestId"]);
    EXPECT_EQ(error.diagnostic->operationId, attempts[1]["operationId"]);
    const auto terminal = recordsWhere("terminal");
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0]["status"], "schema_failed");
    EXPECT_EQ(terminal[0]["errorCategory"], "schema");
    EXPECT_EQ(terminal[0]["fieldPath"], "errors.category");
    EXPECT_EQ(validationErrorText(error.kind).key, "errors.validation.structured_output_failed");
}

TEST_F(RunnerTest, ServiceFailuresAreClassified) {
    struct Case {
        const char* name;
        json steps;
        CallErrorKind kind;
        std::optional<int> status;
        std::size_t requests;
        // Empty marks the case that is expected to succeed; its kind, status and category are then
        // not looked at.
        std::string textKey;
        std::string category;
    };
    // Scripts the same step several times. For failures that are not retried, the unused steps
    // stay behind, and the request count shows that the client stopped after the first.
    const auto times = [](int n, const json& step) {
        json steps = json::array();
        for (int i = 0; i < n; ++i)
            steps.push_back(step);
        return steps;
    };
    // 429 and 503 are sent three times, the first request plus two retries, while 403 and 402 end
    // after one. A 402 has the kind Unknown but a text of its own, so the message depends on the
    // status as well as the kind. The error object inside a 200 is not retried although its code
    // is 502, and the status reported stays 200.
    const std::vector<Case> cases = {
        {"429 after two retries", times(3, LlmEmulator::failure(429)), CallErrorKind::RateLimit, 429, 3,
         "errors.ai.rate_limit", "rate_limit"},
        {"403 is not retried", times(3, LlmEmulator::failure(403)), CallErrorKind::AuthError, 403, 1,
         "errors.ai.auth_error", "auth"},
        {"503 after two retries", times(3, LlmEmulator::failure(503)), CallErrorKind::ServerError, 503, 3,
         "errors.ai.server_error", "server"},
        {"402 out of credits", times(3, LlmEmulator::failure(402)), CallErrorKind::Unknown, 402, 1,
         "errors.outOfCredits", "unknown"},
        {"error object in a 200",
         json::array({{{"bodyError", {{"code", 502}, {"message", "provider down"}}}}}),
         CallErrorKind::Unknown, 200, 1, "errors.ai.unknown", "unknown"},
        {"malformed body", json::array({{{"raw", "<html>oops"}}}), CallErrorKind::Unknown, 200, 1,
         "errors.ai.unknown", "unknown"},
        {"recovers on the last try",
         json::array({LlmEmulator::failure(500), LlmEmulator::failure(502), LlmEmulator::reply(kValid)}),
         CallErrorKind::Unknown, std::nullopt, 3, "", ""},
    };
    for (const auto& c : cases) {
        test::emulator().reset();
        log.entries.clear();
        test::emulator().script(c.steps);
        const TaskResult result = run(request());
        EXPECT_EQ(test::emulator().chatRequests().size(), c.requests) << c.name;
        if (c.textKey.empty()) {
            EXPECT_TRUE(std::holds_alternative<TaskOutput>(result)) << c.name;
            // The checks below read an error and dereference the expected status, and this case
            // has neither.
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CallError>(result)) << c.name;
        const auto& error = std::get<CallError>(result);
        EXPECT_EQ(error.kind, c.kind) << c.name;
        EXPECT_EQ(error.statusCode, c.status) << c.name;
        EXPECT_EQ(callErrorText(error).key, c.textKey) << c.name;
        const auto terminal = recordsWhere("terminal");
        ASSERT_EQ(terminal.size(), 1u) << c.name;
        EXPECT_EQ(terminal[0]["status"], "transport_failed") << c.name;
        EXPECT_EQ(terminal[0]["errorCategory"], c.category) << c.name;
        EXPECT_EQ(terminal[0]["statusCode"], *c.status) << c.name;
        // "provider down" is the message scripted in the error object case; for the other cases
        // this check holds trivially.
        EXPECT_EQ(log.all().find("provider down"), std::string::npos) << c.name; // raw errors stay out
    }
}

TEST_F(RunnerTest, CallerRetryOverrideAndMissingCredential) {
    test::emulator().script({LlmEmulator::failure(503), LlmEmulator::reply(kValid)});
    TaskRequest r = request();
    // Zero overrides the client policy's two retries. The valid reply is still waiting in the
    // script, so a retry would turn the failure into a success.
    r.maxRetries = 0;
    const TaskResult result = run(r);
    ASSERT_TRUE(std::holds_alternative<CallError>(result));
    EXPECT_EQ(std::get<CallError>(result).kind, CallErrorKind::ServerError);
    EXPECT_EQ(test::emulator().chatRequests().size(), 1u);

    TaskRequest noKey = request();
    // An empty credential is refused before sending: the request count stays at 1 from the run
    // above, and there is no status code because no server answered. The kind is still AuthError,
    // as for a key the server rejects.
    noKey.model.credential.clear();
    const TaskResult missing = run(noKey);
    ASSERT_TRUE(std::holds_alternative<CallError>(missing));
    EXPECT_EQ(std::get<CallError>(missing).kind, CallErrorKind::AuthError);
    EXPECT_EQ(std::get<CallError>(missing).statusCode, std::nullopt);
    EXPECT_EQ(test::emulator().chatRequests().size(), 1u);

    // The emulator checks the bearer: a wrong key is a 401.
    test::emulator().config({{"apiKeys", {"sk-right"}}});
    const TaskResult rejected = run(request());
    ASSERT_TRUE(std::holds_alternative<CallError>(rejected));
    EXPECT_EQ(std::get<CallError>(rejected).statusCode, 401);
}

TEST_F(RunnerTest, ServerRetryDelaysAreHonoured) {
    // Our own back-off is a minute here: only the server's short delays let the task finish before the guard.
    client.setPolicy(RetryPolicy{2, 60000, 60000});
    // Two header forms are covered: retry-after counts in seconds, retry-after-ms in milliseconds.
    // The waits asked for are therefore 0 s and 20 ms.
    test::emulator().script({LlmEmulator::failure(429, {{"retry-after", "0"}}),
                             LlmEmulator::failure(503, {{"retry-after-ms", "20"}}),
                             LlmEmulator::reply(kValid)});
    AbortController guard;
    // If the server's delays were ignored, the run would wait for a minute. The guard aborts it
    // after ten seconds instead, and the resulting exception fails the test.
    guard.abortAfter(10000);
    TaskRequest r = request();
    r.abortSignal = guard.signal();
    EXPECT_TRUE(std::holds_alternative<TaskOutput>(run(r)));
    EXPECT_EQ(test::emulator().chatRequests().size(), 3u);

    // A server delay beyond a minute is ignored in favour of the (short) back-off.
    client.setPolicy(RetryPolicy{2, 10, 60000});
    test::emulator().reset();
    // 120 seconds is over the one-minute bound. Honouring it would run into the guard below, while
    // the 10 ms back-off finishes well before.
    test::emulator().script(
        {LlmEmulator::failure(429, {{"retry-after", "120"}}), LlmEmulator::reply(kValid)});
    AbortController guard2;
    guard2.abortAfter(10000);
    // The first guard's ten seconds have been running since the first part, so the reused request
    // needs a fresh signal.
    r.abortSignal = guard2.signal();
    EXPECT_TRUE(std::holds_alternative<TaskOutput>(run(r)));
}

TEST_F(RunnerTest, ConnectionFailuresAreNetworkErrors) {
    TaskRequest r = request();
    r.model.baseUrl = "http://127.0.0.1:1/api/v1"; // nothing listens there
    const TaskResult refused = run(r);
    ASSERT_TRUE(std::holds_alternative<CallError>(refused));
    EXPECT_EQ(std::get<CallError>(refused).kind, CallErrorKind::Network);
    // No HTTP answer arrived, so there is no status to report; this separates a network failure
    // from a server error.
    EXPECT_EQ(std::get<CallError>(refused).statusCode, std::nullopt);
    EXPECT_EQ(callErrorText(std::get<CallError>(refused)).key, "errors.ai.network");

    // The emulator records a request even when it drops the connection. Two drops and one answer
    // thus give three requests, which uses up both retries.
    test::emulator().script({{{"close", true}}, {{"close", true}}, LlmEmulator::reply(kValid)});
    EXPECT_TRUE(std::holds_alternative<TaskOutput>(run(request()))); // dropped connections are retried
    EXPECT_EQ(test::emulator().chatRequests().size(), 3u);
}

TEST_F(RunnerTest, EachAttemptIsExactlyOneRequest) {
    // A connection dropped before the answer must not be resent silently: every request may be billed.
    struct Case {
        // Replies are consumed one per request, so a hidden resend would show up twice: in the
        // count and in whether the valid reply at the end is reached.
        json steps;
        bool succeeds;
        std::size_t requests;
    };
    const json drop = {{"close", true}};
    // In the first case three drops exhaust the first request and its two retries, leaving the
    // valid fourth reply unused. The third case shows that a 503 and a dropped connection draw on
    // the same allowance, and the last one that different status codes do too.
    for (const Case& c :
         {Case{json::array({drop, drop, drop, LlmEmulator::reply(kValid)}), false, 3},
          Case{json::array({drop, LlmEmulator::reply(kValid)}), true, 2},
          Case{json::array({LlmEmulator::failure(503), drop, LlmEmulator::reply(kValid)}), true, 3},
          Case{json::array({LlmEmulator::failure(429), LlmEmulator::failure(500), LlmEmulator::failure(502),
                            LlmEmulator::reply(kValid)}),
               false, 3}}) {
        test::emulator().reset();
        test::emulator().script(c.steps);
        const TaskResult result = run(request());
        EXPECT_EQ(std::holds_alternative<TaskOutput>(result), c.succeeds) << c.steps.dump();
        EXPECT_EQ(test::emulator().chatRequests().size(), c.requests) << c.steps.dump();
    }
}

TEST_F(RunnerTest, AbortsPropagateAndAreRecordedByReason) {
    struct Case {
        const char* name;
        AbortReason reason;
        std::string status;
        std::string category;
    };
    const std::vector<Case> cases = {
        {"time-out", AbortReason::Timeout, "timed_out", "timeout"},
        {"newer request", AbortReason::NewRequest, "cancelled", "cancelled"},
        {"stop button", AbortReason::User, "cancelled", "cancelled"},
    };
    for (const auto& c : cases) {
        test::emulator().reset();
        log.entries.clear();
        // The emulator never answers this request, so the abort is what ends the run.
        test::emulator().script({{{"hang", true}}});
        AbortController controller;
        // abortAfter is what produces the Timeout reason. The other reasons are raised by hand
        // from a Qt timer, which needs a running event loop and so fires while run() is processing
        // events. The controller is captured by reference and must outlive the run.
        if (c.reason == AbortReason::Timeout)
            controller.abortAfter(50);
        else
            QTimer::singleShot(50, Qt::PreciseTimer,
                               [&controller, reason = c.reason] { controller.abort(reason); });
        TaskRequest r = request();
        r.abortSignal = controller.signal();
        try {
            run(r);
            // A normal return would otherwise skip the catch block and go on to the log checks
            // with no sign that the abort was lost.
            ADD_FAILURE() << c.name << ": no abort";
        } catch (const AbortError& error) {
            EXPECT_EQ(error.reason(), c.reason) << c.name;
        }
        const auto records = log.records();
        // Stops here if there are too few records, because size() - 2 is unsigned and would wrap
        // around to a huge index.
        ASSERT_GE(records.size(), 2u) << c.name;
        // The interrupted model call is closed first and the operation last, so these are the
        // final two lines. Both carry the same status.
        const json phase = records[records.size() - 2];
        const json terminal = records.back();
        EXPECT_EQ(phase["kind"], "phase") << c.name;
        EXPECT_EQ(phase["phase"], "model_call") << c.name;
        EXPECT_EQ(phase["status"], c.status) << c.name;
        EXPECT_EQ(terminal["kind"], "terminal") << c.name;
        EXPECT_EQ(terminal["status"], c.status) << c.name;
        EXPECT_EQ(terminal["errorCategory"], c.category) << c.name;
    }
}

TEST_F(RunnerTest, AbortDuringBackOffAndOnTheRetry) {
    // Cancelled while waiting to retry a 503.
    client.setPolicy(RetryPolicy{2, 60000, 60000});
    test::emulator().script({LlmEmulator::failure(503)});
    AbortController controller;
    QTimer::singleShot(100, Qt::PreciseTimer, [&controller] { controller.abort(AbortReason::User); });
    TaskRequest r = request();
    r.abortSignal = controller.signal();
    EXPECT_THROW(run(r), AbortError);
    EXPECT_EQ(test::emulator().chatRequests().size(), 1u);

    // Timed out on the structured-output retry: the records carry retryOrdinal 1.
    client.setPolicy(RetryPolicy{2, 10, 60000});
    test::emulator().reset();
    log.entries.clear();
    // The text x is not JSON, so the runner sends its corrective request, and that one hangs. The
    // 300 ms leave time for the first reply before the abort strikes the second attempt.
    test::emulator().script({{{"content", "x"}}, {{"hang", true}}});
    AbortController timer;
    timer.abortAfter(300);
    // The earlier controller has already aborted; keeping its signal would carry that abort into
    // this run.
    r.abortSignal = timer.signal();
    EXPECT_THROW(run(r), AbortError);
    const json terminal = log.records().back();
    EXPECT_EQ(terminal["status"], "timed_out");
    EXPECT_EQ(terminal["retryOrdinal"], 1);
}

TEST_F(RunnerTest, NoReportedCostMeansNullJournalCost) {
    test::emulator().script({LlmEmulator::reply(kValid, 12, 4)}); // no cost member
    const TaskResult result = run(request());
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(result));
    const Usage usage = std::get<TaskOutput>(result).usage;
    // An absent cost must stay absent. Zero would claim that the request was free.
    EXPECT_EQ(usage.costUsd, std::nullopt);
    const json terminal = recordsWhere("terminal").at(0);
    // The log leaves the cost member out altogether, and the total is again a sum: 12 + 4 = 16.
    EXPECT_EQ(terminal["usage"], json({{"inputTokens", 12}, {"outputTokens", 4}, {"totalTokens", 16}}));

    // The 3 is the profile id, checked at the end. Token counts and duration are carried over from
    // the usage of the run above.
    const LlmRequestRecord row = successRecord("google/gemini-3-flash-preview", usage, 3, {});
    EXPECT_EQ(row.costUsd, std::nullopt);
    EXPECT_EQ(row.promptTokens, 12);
    EXPECT_EQ(row.completionTokens, 4);
    EXPECT_EQ(row.totalTokens, 16);
    EXPECT_EQ(row.durationMs, usage.durationMs);
    EXPECT_EQ(row.status, "success");
    EXPECT_EQ(row.profileId, 3);
}

namespace {
// Journal kept in memory. It returns the number of stored rows as the id, so the first save gives
// 1. With fail set it throws before storing, so rows keeps its earlier content.
class FailingJournal : public RequestJournal {
public:
    std::vector<LlmRequestRecord> rows;
    bool fail = false;
    std::int64_t saveLlmRequest(const LlmRequestRecord& record) override {
        if (fail)
            throw std::runtime_error("Local vocabulary write rejected by account boundary");
        rows.push_back(record);
        return std::int64_t(rows.size());
    }
};
} // namespace

TEST(RequestJournalRecords, ErrorRowsAreZeroAndFailuresOnlyLog) {
    test::CapturedLog log;
    FailingJournal journal;
    // No usage is passed for a failed request, which is why the token and duration columns are
    // expected to be zero. The 4 is the account epoch of the write token and must arrive in the
    // row unchanged.
    const auto row = errorRecord("m", std::nullopt, {"account-1", 4});
    EXPECT_EQ(journalRequest(&journal, row, log.sink()), 1);
    EXPECT_EQ(journal.rows[0].status, "error");
    EXPECT_EQ(journal.rows[0].totalTokens, 0);
    EXPECT_EQ(journal.rows[0].durationMs, 0);
    EXPECT_EQ(journal.rows[0].writeToken.accountEpoch, 4);
    journal.fail = true;
    // The journal's exception must not reach the caller: it becomes an empty result and a warning,
    // so a task's outcome does not depend on the journal.
    EXPECT_EQ(journalRequest(&journal, row, log.sink()), std::nullopt);
    EXPECT_TRUE(log.has(LogLevel::Warn, "llm", "failed to save llm request:"));
}

TEST_F(RunnerTest, ProxyRouteAndOutOfCredits) {
    test::emulator().config({{"tokens", {"access-1"}}, {"balance", 5}});
    TaskRequest r = request();
    r.model = ModelHandle{"vendor/model", test::emulator().proxyBaseUrl(), "access-1", Transport::Proxy};
    // The finish reason is spelled content_filter on the wire and content_filtered in the log, the
    // form that the diagnostic sanitizer accepts. A filtered reply that satisfies the schema still
    // counts as output.
    test::emulator().script({{{"content", kValid}, {"finishReason", "content_filter"}}});
    ASSERT_TRUE(std::holds_alternative<TaskOutput>(run(r)));
    const json sent = test::emulator().chatRequests().back();
    EXPECT_EQ(sent["path"], "/v1/chat/completions");
    EXPECT_EQ(sent["authorization"], "Bearer access-1");
    EXPECT_EQ(recordsWhere("terminal").at(0)["finishReason"], "content_filtered");

    // Changes the balance alone. The token list set above remains in force, as the next run gets a
    // 402 and not an authorization error.
    test::emulator().config({{"balance", 0}});
    const TaskResult result = run(r);
    ASSERT_TRUE(std::holds_alternative<CallError>(result));
    const auto& error = std::get<CallError>(result);
    EXPECT_EQ(error.statusCode, 402);
    EXPECT_EQ(error.kind, CallErrorKind::Unknown);
    // The kind is Unknown, so the special text has to be picked by the status 402. It must be the
    // same text that outOfCreditsText offers directly.
    EXPECT_EQ(callErrorText(error), outOfCreditsText());

    // The balance is still 0 here, so an AuthError shows that the token is judged before the
    // credits.
    r.model.credential = "expired-token";
    const TaskResult rejected = run(r);
    ASSERT_TRUE(std::holds_alternative<CallError>(rejected));
    EXPECT_EQ(std::get<CallError>(rejected).kind, CallErrorKind::AuthError);
}
