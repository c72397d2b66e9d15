// Sending a problem report to the hosted proxy (the emulator on loopback) under a signed-in account.
#include "core/ai/diagnostics.hpp"
#include "core/app/log_file.hpp"
#include "core/app/problem_report/report_store.hpp"
#include "core/base/time.hpp"

#include "support/test_support.hpp"
#include "testing/llm/shared_emulator.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::report;
using json = nlohmann::json;
using lumetra::testing::sharedEmulator;

namespace {

// An account held in memory. The signed-in flag and the token are separate, so a test can have a
// user who is signed in but gets no token.
class FakeSession : public ai::AccountSession {
public:
    bool isSignedIn = true;
    // This matches the one token that SetUp tells the emulator to accept.
    std::optional<std::string> token = "token-1";
    bool signedIn() const override { return isSignedIn; }
    std::optional<std::string> userId() const override {
        return isSignedIn ? std::optional<std::string>("user-1") : std::nullopt;
    }
    QCoro::Task<std::optional<std::string>> accessToken() override {
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the member.
        co_return std::optional<std::string>(token);
    }
};

// The store keeps a pointer to session and callbacks that capture the fixture. It is declared last
// so that it is destroyed first, while everything it refers to still exists.
struct ReportTest : ::testing::Test {
    test::ScratchDir logs;
    FakeSession session;
    // An empty string is a log that was read and had nothing in it; nullopt would stand for a
    // failed read.
    std::optional<std::string> logText = std::string();
    std::vector<json> published;
    // The value is handed over when the store is built, so changing it has no effect until make()
    // runs again.
    int timeoutMs = kSendTimeoutMs;
    std::unique_ptr<ReportStore> store;

    // The emulator is shared between tests, so it is reset before each one. Otherwise requests and
    // configured answers from an earlier test would upset the counts and results here.
    void SetUp() override {
        sharedEmulator().reset();
        sharedEmulator().config({{"tokens", {"token-1"}}});
        make();
    }
    void make() {
        // The architecture probe throws on purpose, so each report sent in these tests also shows
        // that a failing probe does not stop it. The log is read through a callback, which lets a
        // test assign logText after the store exists.
        store = std::make_unique<ReportStore>(ReportDeps{
            [this] { return logText; }, [] { return sharedEmulator().proxyBaseUrl(); },
            [] { return std::optional<std::string>("0.7.1"); },
            [] { return std::optional<std::string>("linux"); },
            [] { return std::optional<std::string>("12"); },
            []() -> std::optional<std::string> { throw std::runtime_error("no architecture"); },
            [] { return std::optional<std::string>("vendor/model"); }, [] { return std::string("ru"); },
            [this](const json& s) { published.push_back(s); }, nullptr, timeoutMs});
        store->setAccount(&session, [] { return std::optional<std::string>("learner@example.test"); });
    }
    json state() const { return store->snapshot(); }
    // Only requests on the feedback route count, so other traffic to the emulator cannot change
    // the totals.
    json feedbackRequests() {
        json out = json::array();
        for (const auto& r : sharedEmulator().requests())
            if (r["route"] == "feedback")
                out.push_back(r);
        return out;
    }
    // Runs the send to its end, so the state can be checked straight after the call.
    void send(const std::string& message, std::optional<bool> attachLogs = std::nullopt) {
        store->open();
        store->setDraft(message, std::nullopt, attachLogs);
        test::run(store->send());
    }
};

TEST_F(ReportTest, SendsTheReportUnderTheAccountAndShowsSuccess) {
    store->open();
    EXPECT_EQ(state()["email"], "learner@example.test");
    EXPECT_EQ(state()["face"], "form");
    EXPECT_EQ(state()["signedIn"], true);
    // The spaces and the line break around both fields are there to be trimmed, as the body
    // checked below shows. The typed address also replaces the one filled in from the account.
    store->setDraft("  The popup stayed empty.\n", "  me@example.test ", false);
    test::run(store->send());

    EXPECT_EQ(state()["face"], "success");
    // Only a delivered report clears the message. The failure tests below expect it to be kept.
    EXPECT_EQ(state()["message"], "");
    EXPECT_EQ(state()["error"], nullptr);
    const json requests = feedbackRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["authorization"], "Bearer token-1");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    const json body = requests[0]["body"];
    EXPECT_EQ(body["message"], "The popup stayed empty.");
    EXPECT_EQ(body["email"], "me@example.test");
    EXPECT_FALSE(body.contains("logs"));
    const json meta = body["metadata"];
    EXPECT_EQ(meta["appVersion"], "0.7.1");
    EXPECT_EQ(meta["os"], "linux");
    EXPECT_EQ(meta["osVersion"], "12");
    EXPECT_EQ(meta["locale"], "ru");
    EXPECT_EQ(meta["activeModel"], "vendor/model");
    // A failing probe leaves its fact out and nothing else.
    EXPECT_FALSE(meta.contains("deviceModel"));
    EXPECT_TRUE(parseTime(meta["timestamp"].get<std::string>()).has_value());
    // 24 characters is the length of a UTC time with milliseconds, such as
    // 2025-03-01T09:05:07.000Z.
    EXPECT_EQ(meta["timestamp"].get<std::string>().size(), 24u);
    // Sending the logs was off: nothing is reported missing.
    EXPECT_EQ(state()["omitted"], false);
}

TEST_F(ReportTest, MessageSizeLimitIsInUtf8Bytes) {
    std::string limit;
    for (int i = 0; i < 8192; ++i)
        limit += "\xC3\xA9"; // 8192 characters, 16384 bytes
    // One byte more makes 16385, which is refused before any request goes out. A limit counted in
    // characters would have let it through at 8193.
    send(limit + "a");
    EXPECT_EQ(state()["error"], "tooLarge");
    EXPECT_EQ(state()["face"], "form");
    EXPECT_EQ(feedbackRequests().size(), 0u);
    // Nothing was lost: the message is still there to be shortened.
    EXPECT_EQ(state()["message"], limit + "a");

    // Exactly 16384 bytes are accepted, and the earlier error does not block a new attempt from
    // the same store.
    send(limit);
    EXPECT_EQ(state()["face"], "success");
    ASSERT_EQ(feedbackRequests().size(), 1u);
    EXPECT_EQ(feedbackRequests()[0]["body"]["message"], limit);
}

TEST_F(ReportTest, LargeLogWithoutDiagnosticsSendsNoLogsAndSaysSo) {
    std::string log;
    while (log.size() < 200000)
        log += "[2026-12-01][10:00:00][lumetra][INFO] [app] an ordinary line of the log\n";
    logText = log;
    // Having no usable logs does not hold the report back. It goes without them, and the omitted
    // flag tells the user.
    send("Something broke.", true);
    EXPECT_EQ(state()["face"], "success");
    EXPECT_EQ(state()["omitted"], true);
    ASSERT_EQ(feedbackRequests().size(), 1u);
    EXPECT_FALSE(feedbackRequests()[0]["body"].contains("logs"));
}

// This takes the real path from end to end: LogFile writes, readLogs reads, and the store builds
// the attachment from that text. The sentence goes in twice, once in a plain line and once inside
// a diagnostic record, because the two are removed in different ways.
TEST_F(ReportTest, LearnerTextWrittenToTheLogNeverReachesTheReport) {
    const std::string sentence = "Eu gosta muito de morar em Lisboa com a minha familia";
    {
        app::LogFile file(logs.path());
        ASSERT_TRUE(file.write(LogLevel::Info, "lumetra", "[correction] selection read: " + sentence));
        // The record is a usable diagnostic apart from the extra "input" field. It must therefore
        // be kept, with only that field taken out.
        json record = {{"version", 1},
                       {"kind", "terminal"},
                       {"operationId", "3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d"},
                       {"path", "hotkey_correction"},
                       {"phase", "complete"},
                       {"status", "succeeded"},
                       {"input", sentence}};
        ASSERT_TRUE(file.write(LogLevel::Info, "lumetra", "[llm] LUMETRA_DIAG_V1 " + record.dump()));
    }
    auto read = app::readLogs(logs.path());
    ASSERT_TRUE(read);
    logText = read.value();
    send("The correction was odd.", true);
    ASSERT_EQ(feedbackRequests().size(), 1u);
    // Searching the raw body catches the text in whichever field it might turn up, not just in the
    // logs.
    const std::string raw = feedbackRequests()[0]["rawBody"].get<std::string>();
    EXPECT_EQ(raw.find("gosta"), std::string::npos) << raw;
    const json body = feedbackRequests()[0]["body"];
    ASSERT_TRUE(body.contains("logs"));
    // nlohmann::json sorts object keys, so the line in the file began with "input". Finding
    // "version" and then "kind" first shows that the record was written anew and not copied with a
    // piece cut out.
    EXPECT_TRUE(
        body["logs"].get<std::string>().starts_with("LUMETRA_DIAG_V1 {\"version\":1,\"kind\":\"terminal\""));
    EXPECT_EQ(state()["omitted"], true); // the plain line was removed
}

TEST_F(ReportTest, AnswersOfTheProxyBecomeTheirTexts) {
    struct Case {
        const char* name;
        json step;
        const char* error;
    };
    // 401 and 403 share one text, since both ask the user to sign in. A 413 gives the same error
    // as the local size check, even for a message this short, and a dropped connection has no
    // status at all and counts as a general failure.
    const std::vector<Case> cases = {
        {"too large for the server", {{"status", 413}}, "tooLarge"},
        {"rate limited", {{"status", 429}}, "rateLimited"},
        {"session refused", {{"status", 401}}, "signIn"},
        {"forbidden", {{"status", 403}}, "signIn"},
        {"server failure", {{"status", 500}}, "failed"},
        {"connection dropped", {{"close", true}}, "failed"},
    };
    for (const auto& c : cases) {
        // The cases run on one store, so each send also has to replace the error left by the one
        // before.
        sharedEmulator().config({{"feedbackStep", c.step}});
        send("Short.");
        EXPECT_EQ(state()["error"], c.error) << c.name;
        EXPECT_EQ(state()["face"], "form") << c.name;
        EXPECT_EQ(state()["message"], "Short.") << c.name;
    }
}

TEST_F(ReportTest, WithoutASessionOrTokenNothingIsSent) {
    // The user still counts as signed in here, but no token can be had. The second send has no
    // session either. Both end in the same error, and the count at the end covers the two of them.
    session.token = std::nullopt;
    send("Short.");
    EXPECT_EQ(state()["error"], "signIn");
    session.isSignedIn = false;
    send("Short.");
    EXPECT_EQ(state()["error"], "signIn");
    EXPECT_EQ(state()["signedIn"], false);
    EXPECT_EQ(feedbackRequests().size(), 0u);
}

TEST_F(ReportTest, SlowSendTimesOutAndKeepsTheMessage) {
    timeoutMs = 300;
    // The store from SetUp was built with the default timeout, so a new one is needed to pick up
    // the 300 ms. The emulator answers after 3000 ms, which leaves a wide margin for the timeout
    // to come first.
    make();
    sharedEmulator().config({{"feedbackStep", {{"delayMs", 3000}}}});
    send("Slow.");
    EXPECT_EQ(state()["error"], "timeout");
    EXPECT_EQ(state()["face"], "form");
    EXPECT_EQ(state()["message"], "Slow.");
}

TEST_F(ReportTest, ClosingCancelsTheSendAndItsOutcomeIsIgnored) {
    sharedEmulator().config({{"feedbackStep", {{"delayMs", 3000}}}});
    store->open();
    store->setDraft("Closed before it went.", std::nullopt, false);
    // A QCoro task starts running at once, so the send is under way while the test keeps the task
    // to wait for later.
    auto sending = store->send();
    // Waiting until the emulator has the request makes sure that close() interrupts a send in
    // flight and not one that has yet to start.
    ASSERT_TRUE(test::waitUntil([&] { return feedbackRequests().size() == 1; }));
    EXPECT_EQ(state()["face"], "sending");
    store->close();
    // The task is run to its end before the checks, so a late outcome would have had its chance to
    // change the state. The null error shows that cancelling is not reported as a failure.
    test::run(std::move(sending));
    EXPECT_EQ(state()["isOpen"], false);
    EXPECT_EQ(state()["error"], nullptr);
    EXPECT_EQ(state()["message"], "Closed before it went.");
    // Opening again shows the form with the message kept.
    store->open();
    EXPECT_EQ(state()["face"], "form");
    EXPECT_EQ(state()["message"], "Closed before it went.");
}

TEST_F(ReportTest, SignedOutDialogDefersAndReopensAfterSignIn) {
    session.isSignedIn = false;
    store->open();
    store->setDraft("Kept across sign-in.", std::nullopt, std::nullopt);
    EXPECT_EQ(state()["signedIn"], false);
    EXPECT_EQ(state()["email"], "");
    // Being signed out is not enough to resume: the dialog must have been deferred first.
    EXPECT_FALSE(store->takeResume());
    store->deferUntilSignIn();
    EXPECT_EQ(state()["isOpen"], false);
    session.isSignedIn = true;
    // takeResume reopens the dialog by itself and uses up the mark, so the second call below
    // returns false and the dialog cannot pop up again on a later sign-in.
    EXPECT_TRUE(store->takeResume());
    EXPECT_EQ(state()["isOpen"], true);
    EXPECT_EQ(state()["message"], "Kept across sign-in.");
    // The address was empty while signed out, so it is filled in from the account when the dialog
    // reopens.
    EXPECT_EQ(state()["email"], "learner@example.test");
    EXPECT_FALSE(store->takeResume());
}

} // namespace
