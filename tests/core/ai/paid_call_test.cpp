/*
 * Checks the rules around a paid model call: how an error and its transport become a failure name,
 * when the account balance is looked up before a call, and what is journalled and refreshed after
 * one. The fixture joins a resolver, a credit store and a runner to a shared emulator, an
 * in-memory journal and a captured log, so the tests can judge by requests, rows and log lines.
 * SetUp resets the emulator and signs in before each fixture test, which lets the tests compare
 * total request counts. The mapping test works on plain functions and needs none of this.
 */
#include "ai_test_support.hpp"
#include "core/ai/paid_call.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace lumetra::ai;

namespace {

// Keeps the rows in memory in the order they were written. The id handed back is the new row
// count, so the first row gets 1.
class RecordingJournal : public RequestJournal {
public:
    std::int64_t saveLlmRequest(const LlmRequestRecord& record) override {
        rows.push_back(record);
        return std::int64_t(rows.size());
    }
    std::vector<LlmRequestRecord> rows;
};

class PaidCallTest : public ::testing::Test {
protected:
    // The emulator is one object shared by the tests of the process, so it is reset before each.
    // The token it is given has to be the one the session signs in with.
    void SetUp() override {
        test::emulator().reset();
        test::emulator().config({{"tokens", {"access-1"}}, {"balance", 250}});
        session.signIn("user-1", "access-1");
    }

    // Goes through the emulator's request log and counts by route. The result is a running total
    // for the test, so an unchanged number after a step means that the step sent no balance
    // request.
    std::size_t balanceRequests() {
        std::size_t n = 0;
        for (const auto& r : test::emulator().requests())
            if (r["route"] == "balance")
                ++n;
        return n;
    }

    ProviderSettings settings;
    test::FakeKeyStore keys;
    test::FakeSession session;
    test::CapturedLog log;
    // Members are built in declaration order, so the settings, keys, session and log that this
    // takes must stay above it. The settings are read through a callback, so a test may change
    // them after construction.
    ProviderResolver providers{[this] { return settings; },
                               keys,
                               &session,
                               [] { return std::string("https://router.test/api/v1"); },
                               [] { return test::emulator().proxyBaseUrl(); },
                               log.sink()};
    // Holds the session's address, so it must stay below the session, which is then also destroyed
    // after it.
    CreditStore credits{&session, [] { return test::emulator().proxyBaseUrl(); }, [](const std::string&) {},
                        log.sink()};
    RecordingJournal journal;
    ModelClient client;
    TaskRunner runner{client};
};

} // namespace

TEST(PaidCallRules, FailureMapping) {
    // The kind is Unknown on purpose: the 402 status alone has to be enough to recognise missing
    // credits.
    const CallError credits{CallErrorKind::Unknown, 402, "x"};
    const CallError network{CallErrorKind::Network, std::nullopt, "x"};
    const CallError server{CallErrorKind::ServerError, 503, "x"};
    const CallError limited{CallErrorKind::RateLimit, 429, "x"};
    // The same 402 means different things by transport. Over the proxy it is the account's own
    // balance, hence CreditsEmpty and "credits"; on a direct or local route it is the provider's
    // matter, hence Service and "provider_credits". The network error maps alike on both
    // transports tried.
    const struct {
        CallError error;
        Transport transport;
        CallFailure failure;
        std::string generationKey;
    } cases[] = {
        {credits, Transport::Proxy, CallFailure::CreditsEmpty, "credits"},
        {credits, Transport::Direct, CallFailure::Service, "provider_credits"},
        {credits, Transport::Local, CallFailure::Service, "provider_credits"},
        {network, Transport::Proxy, CallFailure::Network, "network"},
        {network, Transport::Local, CallFailure::Network, "network"},
        {server, Transport::Proxy, CallFailure::Service, "server_error"},
        {limited, Transport::Direct, CallFailure::Service, "rate_limit"},
    };
    // The cases have no names, so the index in the message is what tells a failing row apart.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(callFailureOf(cases[i].error, cases[i].transport), cases[i].failure) << "case " << i;
        EXPECT_EQ(generationErrorKey(cases[i].error, cases[i].transport), cases[i].generationKey)
            << "case " << i;
    }

    // The names are what the pages and the diagnostic records read.
    EXPECT_EQ(callFailureName(CallFailure::CreditsEmpty), "credits_empty");
    EXPECT_EQ(callFailureName(CallFailure::CreditsUnavailable), "credits_unavailable");
    EXPECT_EQ(callFailureName(CallFailure::Credentials), "credentials");
    EXPECT_EQ(callFailureName(CallFailure::Network), "network");
    EXPECT_EQ(callFailureName(CallFailure::Service), "service");
    EXPECT_EQ(callFailureName(CallFailure::InvalidResponse), "invalid_response");
    EXPECT_EQ(callFailureName(CallFailure::IncompleteResponse), "incomplete_response");
    // The names fold into coarser categories: what the user can put right is "input", a failed
    // exchange is "transport", and an answer that arrived but cannot be used is "schema".
    EXPECT_EQ(callFailureCategory(CallFailure::Credentials), "input");
    EXPECT_EQ(callFailureCategory(CallFailure::CreditsEmpty), "input");
    EXPECT_EQ(callFailureCategory(CallFailure::Network), "transport");
    EXPECT_EQ(callFailureCategory(CallFailure::Service), "transport");
    EXPECT_EQ(callFailureCategory(CallFailure::InvalidResponse), "schema");
    EXPECT_EQ(callFailureCategory(CallFailure::IncompleteResponse), "schema");

    using S = ProviderResolution::Status;
    // Compared with the shared text functions and not with literals, so the wording can change
    // without touching this test.
    EXPECT_EQ(credentialFailureText(S::NoApiKey), noApiKeyText());
    EXPECT_EQ(credentialFailureText(S::KeyringError), keyringUnavailableText());
    EXPECT_EQ(credentialFailureText(S::NoSession), noSessionText());
}

TEST_F(PaidCallTest, GatesOnlyTheAccountRoute) {
    PaidCall paid({.runner = runner, .providers = providers, .credits = &credits, .journal = &journal},
                  log.sink(), "practice");
    // An empty result lets the call go ahead. These two routes must pass without even asking for
    // the balance, hence the count of 0 below.
    EXPECT_EQ(lumetra::test::run(paid.gate(Transport::Direct)), std::nullopt);
    EXPECT_EQ(lumetra::test::run(paid.gate(Transport::Local)), std::nullopt);
    EXPECT_EQ(balanceRequests(), 0u);
    // Changed after SetUp gave 250: the proxy gate has to fetch the balance itself to see the 0,
    // which takes the count from 0 to 1.
    test::emulator().config({{"balance", 0}});
    EXPECT_EQ(lumetra::test::run(paid.gate(Transport::Proxy)), CallFailure::CreditsEmpty);
    EXPECT_EQ(balanceRequests(), 1u);

    // With no credit store there is nothing to ask, so even the proxy route passes although the
    // emulator still holds a balance of 0, and the count stays at 1.
    PaidCall withoutCredits({.runner = runner, .providers = providers, .journal = &journal}, log.sink(),
                            "practice");
    EXPECT_EQ(lumetra::test::run(withoutCredits.gate(Transport::Proxy)), std::nullopt);
    EXPECT_EQ(balanceRequests(), 1u);
}

TEST_F(PaidCallTest, AnAnswerIsJournalledAndTheBalanceRefreshedInTheBackground) {
    PaidCall paid({.runner = runner, .providers = providers, .credits = &credits, .journal = &journal},
                  log.sink(), "ask");
    Usage usage;
    usage.totalTokens = 30;
    // The row must be there as soon as this returns, so it is checked without waiting; the balance
    // arrives later.
    paid.succeeded(successRecord("vendor/model", usage, 7, JournalWriteToken{"user-1", 2}));
    ASSERT_EQ(journal.rows.size(), 1u);
    EXPECT_EQ(journal.rows[0].model, "vendor/model");
    EXPECT_EQ(journal.rows[0].totalTokens, 30);
    EXPECT_EQ(journal.rows[0].profileId, 7);
    EXPECT_TRUE(credits.snapshot().loading); // under way, not awaited
    // An assertion and not an expectation, because the next line dereferences the balance.
    ASSERT_TRUE(lumetra::test::waitUntil([&] { return credits.snapshot().balance.has_value(); }));
    EXPECT_EQ(*credits.snapshot().balance, 250);

    // A call that threw leaves a row and no refresh; nothing at all without a journal or a credit store.
    paid.journal(errorRecord("vendor/model", 7, JournalWriteToken{"user-1", 2}));
    ASSERT_EQ(journal.rows.size(), 2u);
    EXPECT_EQ(journal.rows[1].status, "error");
    // Still the one request that the successful call caused.
    EXPECT_EQ(balanceRequests(), 1u);
    PaidCall bare({.runner = runner, .providers = providers}, log.sink(), "ask");
    bare.succeeded(successRecord("vendor/model", usage, 7, {}));
    EXPECT_EQ(balanceRequests(), 1u);
}

TEST_F(PaidCallTest, AFailingBackgroundRefreshOnlyReachesTheLog) {
    // Throws as soon as the user id is read, so the refresh fails before it can send a request. It
    // is signed in all the same, so that a missing sign-in is not what stops it.
    struct UnreadableSession : test::FakeSession {
        std::optional<std::string> userId() const override { throw std::runtime_error("session unreadable"); }
    } unreadable;
    unreadable.signIn("user-1", "access-1");
    CreditStore failing(
        &unreadable, [] { return test::emulator().proxyBaseUrl(); }, [](const std::string&) {}, log.sink());
    // The exception must not come out of this call. The store and the session are locals used by
    // the background work, so the test waits for the log line before it lets them go.
    refreshCreditsInBackground(&failing, log.sink(), "correction");
    ASSERT_TRUE(lumetra::test::waitUntil(
        [&] { return log.has(LogLevel::Debug, "correction", "failed to refresh credits"); }));
    EXPECT_EQ(balanceRequests(), 0u);
}
