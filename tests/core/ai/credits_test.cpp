/*
 * Drives CreditStore, creditGate and creditStateFrom, the store against an HTTP emulator, and
 * checks both what was sent and what the store remembers. The fixture resets the emulator and
 * signs a fake session in before each test; makeStore then wires a store to the fixture's clock,
 * log, page opener and snapshot list. Tests change the emulator's answer with config, move the
 * clock by hand and count balance requests to tell a cached answer from a fetched one. Stores
 * point into the fixture, so they have to be gone before it is.
 */
#include "ai_test_support.hpp"
#include "core/ai/credits.hpp"
#include "support/test_support.hpp"

#include <QTimer>
#include <gtest/gtest.h>

using namespace lumetra::ai;
using nlohmann::json;
using Status = RefreshResult::Status;

namespace {

class CreditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::emulator().reset();
        // Two tokens are accepted so that a test can change account and still get an answer.
        test::emulator().config({{"tokens", {"access-1", "access-2"}}, {"balance", 250}});
        session.signIn("user-1", "access-1");
    }

    // The callbacks capture the fixture and the store keeps a pointer to session, so a store must
    // not outlive the test. The listener appends a copy of each snapshot, which lets a test look
    // back at passing states such as loading.
    std::unique_ptr<CreditStore> makeStore(CreditStoreOptions options = {}) {
        auto store = std::make_unique<CreditStore>(
            &session, [] { return test::emulator().proxyBaseUrl(); },
            [this](const std::string& url) { opened.push_back(url); }, log.sink(), nullptr, options,
            [this] { return clockMs; });
        store->setListener([this](const BalanceSnapshot& s) { snapshots.push_back(s); });
        return store;
    }

    RefreshResult refresh(CreditStore& store, bool force = false) {
        return lumetra::test::run(store.refresh(force));
    }

    // Counts by route because the emulator records checkout requests in the same list.
    std::size_t balanceRequests() {
        std::size_t n = 0;
        for (const auto& r : test::emulator().requests())
            if (r["route"] == "balance")
                ++n;
        return n;
    }

    test::FakeSession session;
    test::CapturedLog log;
    std::vector<std::string> opened;
    std::vector<BalanceSnapshot> snapshots;
    // The time the store sees. It stands still unless a test adds to it, so throttle limits can be
    // hit to the millisecond.
    std::int64_t clockMs = 1000000;
};

} // namespace

TEST_F(CreditsTest, RefreshFetchesTheBalanceWithTheAccessToken) {
    auto store = makeStore();
    const auto r = refresh(*store);
    EXPECT_EQ(r.status, Status::Available);
    EXPECT_EQ(r.balance, 250);
    EXPECT_EQ(store->snapshot().balance, 250);
    EXPECT_FALSE(store->snapshot().loading);
    const json requests = test::emulator().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/v1/balance");
    EXPECT_EQ(requests[0]["authorization"], "Bearer access-1");
    // At least one notification announces the loading and one the result; the exact number is left
    // open.
    ASSERT_GE(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots.front().loading);
    EXPECT_EQ(
        store->snapshot().toJson(),
        json({{"balance", 250}, {"loading", false}, {"checkoutLoading", false}, {"lastError", nullptr}}));
}

TEST_F(CreditsTest, ThrottleAndForce) {
    auto store = makeStore();
    refresh(*store);
    // One millisecond short of the 30000 ms throttle window, so the store still answers 250
    // although the server now says 10.
    clockMs += 29999;
    test::emulator().config({{"balance", 10}});
    EXPECT_EQ(refresh(*store).balance, 250); // cached
    EXPECT_EQ(balanceRequests(), 1u);
    EXPECT_EQ(refresh(*store, true).balance, 10);
    EXPECT_EQ(balanceRequests(), 2u);
    // Exactly 30000 ms after the forced fetch a plain refresh asks the server again: the limit
    // itself is already outside the window.
    clockMs += 30000;
    refresh(*store);
    EXPECT_EQ(balanceRequests(), 3u);
    // Another account is not served from the cache.
    session.signIn("user-2", "access-2");
    // The clock has not moved since the last fetch, so the change of user alone causes this
    // request.
    refresh(*store);
    EXPECT_EQ(balanceRequests(), 4u);
}

TEST_F(CreditsTest, ConcurrentRefreshesShareOneRequest) {
    auto store = makeStore();
    // The delay keeps the first request in flight while the second refresh starts. Both are
    // forced, so the throttle cannot be what saves the second request.
    test::emulator().config({{"balanceStep", {{"delayMs", 100}}}});
    // The store is a parameter, not a capture, because a coroutine does not keep its lambda's
    // captures alive.
    auto both = [](CreditStore& s) -> QCoro::Task<std::pair<RefreshResult, RefreshResult>> {
        // A QCoro task starts running when it is called, so both refreshes are under way before
        // the first co_await. Awaiting one before calling the other would run them in turn.
        auto first = s.refresh(true);
        auto second = s.refresh(true);
        auto a = co_await std::move(first);
        auto b = co_await std::move(second);
        co_return std::make_pair(a, b);
    };
    const auto [a, b] = lumetra::test::run(both(*store));
    EXPECT_EQ(a.status, Status::Available);
    EXPECT_EQ(b.status, Status::Available);
    EXPECT_EQ(b.balance, 250);
    EXPECT_EQ(balanceRequests(), 1u);
}

TEST_F(CreditsTest, TimeoutIsCachedAsUnavailable) {
    // The second option is the request timeout: 100 ms against an answer that takes 2000 ms.
    auto store = makeStore({30000, 100});
    test::emulator().config({{"balanceStep", {{"delayMs", 2000}}}});
    const auto r = refresh(*store);
    EXPECT_EQ(r.status, Status::Unavailable);
    EXPECT_EQ(r.error, "Balance request timed out");
    EXPECT_EQ(store->snapshot().lastError, "Balance request timed out");
    EXPECT_FALSE(store->snapshot().loading);
    EXPECT_TRUE(log.has(LogLevel::Warn, "credits", "balance fetch failed"));
    // The server could answer normally from here on, yet an unforced refresh repeats the stored
    // failure without a request. Failures are throttled like successes.
    test::emulator().config({{"balanceStep", nullptr}});
    const auto cached = refresh(*store);
    EXPECT_EQ(cached.status, Status::Unavailable);
    EXPECT_EQ(cached.error, "Balance request timed out");
    EXPECT_EQ(balanceRequests(), 1u);
    EXPECT_EQ(refresh(*store, true).status, Status::Available);
    EXPECT_FALSE(store->snapshot().lastError.has_value());
}

TEST_F(CreditsTest, FailedAnswers) {
    struct Case {
        const char* name;
        json step;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"server error", {{"status", 500}}, "balance HTTP 500"},
        {"unauthorised", {{"status", 401}}, "balance HTTP 401"},
        {"not json", {{"raw", "<html>"}}, "invalid balance response"},
        {"credits not a number", {{"raw", R"({"credits":"lots"})"}}, "invalid balance response"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh store: the clock stands still, so a shared one would answer
        // later cases with the first cached failure.
        auto store = makeStore();
        test::emulator().config({{"balanceStep", c.step}});
        const auto r = refresh(*store);
        EXPECT_EQ(r.status, Status::Unavailable) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // An unknown balance stays empty instead of becoming 0, which would read as no credits
        // left.
        EXPECT_FALSE(store->snapshot().balance.has_value()) << c.name;
    }
    EXPECT_TRUE(log.has(LogLevel::Warn, "proxy", "balance request failed"));
}

TEST_F(CreditsTest, SignedOutResets) {
    auto store = makeStore();
    refresh(*store);
    session.signOut();
    EXPECT_EQ(refresh(*store).status, Status::SignedOut);
    // The 250 fetched before the sign-out must not linger, so the snapshot equals a default one
    // again.
    EXPECT_EQ(store->snapshot(), BalanceSnapshot{});
}

TEST_F(CreditsTest, LateAnswersAreStale) {
    // Signed out (and reset) while the request is in flight.
    auto store = makeStore();
    test::emulator().config({{"balanceStep", {{"delayMs", 300}}}});
    // Fires 50 ms into the 300 ms answer, while the refresh below is still waiting.
    QTimer::singleShot(50, Qt::PreciseTimer, [&] {
        session.signOut();
        store->reset();
    });
    EXPECT_EQ(refresh(*store, true).status, Status::Stale);
    EXPECT_EQ(store->snapshot(), BalanceSnapshot{});

    // The account changed while the request was in flight: nothing is changed or cached.
    session.signIn("user-1", "access-1");
    auto other = makeStore();
    // Changes the user id without calling reset, so the store has to notice by itself that the
    // account is no longer the one it asked for.
    QTimer::singleShot(50, Qt::PreciseTimer, [&] { session.user = "user-2"; });
    EXPECT_EQ(refresh(*other, true).status, Status::Stale);
    EXPECT_FALSE(other->snapshot().balance.has_value());
    // Loading ends even though the answer is thrown away; otherwise the store would look busy for
    // good.
    EXPECT_FALSE(other->snapshot().loading);
}

TEST_F(CreditsTest, CheckoutOpensTheReturnedPage) {
    auto store = makeStore();
    lumetra::test::run(store->openCheckout());
    EXPECT_EQ(opened, std::vector<std::string>{"https://pay.example.test/checkout/1"});
    const json request = test::emulator().requests().back();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/checkout");
    EXPECT_EQ(request["contentType"], "application/json");
    EXPECT_EQ(request["rawBody"], "{}");
    EXPECT_EQ(request["authorization"], "Bearer access-1");
    EXPECT_FALSE(store->snapshot().checkoutLoading);
    EXPECT_EQ(balanceRequests(), 0u); // no automatic refresh after a purchase
}

TEST_F(CreditsTest, CheckoutFailures) {
    struct Case {
        const char* name;
        json step;
        std::string error;
    };
    // A well-formed address that is not a web page is refused just like a missing one, so it does
    // not reach the page opener.
    const std::vector<Case> cases = {
        {"server error", {{"status", 503}}, "checkout HTTP 503"},
        {"no url", {{"raw", "{}"}}, "checkout response has no valid url"},
        {"not a web page",
         {{"raw", R"({"url":"file:///etc/passwd"})"}},
         "checkout response has no valid url"},
    };
    for (const auto& c : cases) {
        auto store = makeStore();
        test::emulator().config({{"checkoutStep", c.step}});
        lumetra::test::run(store->openCheckout());
        // The list is not cleared between cases, so one page opened by an earlier case would fail
        // here too.
        EXPECT_TRUE(opened.empty()) << c.name;
        EXPECT_EQ(store->snapshot().lastError, c.error) << c.name;
        EXPECT_FALSE(store->snapshot().checkoutLoading) << c.name;
    }
    EXPECT_TRUE(log.has(LogLevel::Warn, "credits", "checkout failed"));
    EXPECT_TRUE(log.has(LogLevel::Warn, "proxy", "checkout request failed"));

    session.signOut();
    auto store = makeStore();
    // The failed cases above have already left requests behind, so the count is compared with this
    // value and not with zero.
    const auto before = test::emulator().requests().size();
    lumetra::test::run(store->openCheckout());
    EXPECT_EQ(test::emulator().requests().size(), before); // signed out: nothing happens
}

TEST_F(CreditsTest, CreditGate) {
    auto store = makeStore();
    // An empty result lets the call go ahead. Direct calls do not spend account credits, so the
    // balance is not even asked for.
    EXPECT_EQ(lumetra::test::run(creditGate(*store, Transport::Direct)), std::nullopt);
    EXPECT_EQ(balanceRequests(), 0u);
    EXPECT_EQ(lumetra::test::run(creditGate(*store, Transport::Proxy)), std::nullopt);
    // The clock has not moved since 250 was fetched, so a throttled refresh would still let the
    // call through. The gate has to force one.
    test::emulator().config({{"balance", 0}});
    EXPECT_EQ(lumetra::test::run(creditGate(*store, Transport::Proxy)),
              CallFailure::CreditsEmpty); // forced
    // A balance that cannot be read blocks the call too, but with a failure of its own, distinct
    // from an empty account.
    test::emulator().config({{"balanceStep", {{"status", 500}}}});
    EXPECT_EQ(lumetra::test::run(creditGate(*store, Transport::Proxy)), CallFailure::CreditsUnavailable);
    session.signOut();
    EXPECT_EQ(lumetra::test::run(creditGate(*store, Transport::Proxy)), CallFailure::Credentials);
}

TEST(CreditRules, StatesAndStatusNames) {
    using R = RefreshResult;
    EXPECT_EQ(creditStateFrom(R{Status::Available, 5, {}}, CreditState::Zero), CreditState::None);
    EXPECT_EQ(creditStateFrom(R{Status::Available, 0, {}}, CreditState::None), CreditState::Zero);
    // A negative balance counts as used up, like 0.
    EXPECT_EQ(creditStateFrom(R{Status::Available, -1, {}}, CreditState::None), CreditState::Zero);
    EXPECT_EQ(creditStateFrom(R{Status::Unavailable, 0, "x"}, CreditState::None), CreditState::Unavailable);
    // A stale or signed-out result says nothing about the balance, so the state passed in as the
    // second argument comes back unchanged.
    EXPECT_EQ(creditStateFrom(R{Status::Stale, 0, {}}, CreditState::Zero), CreditState::Zero);
    EXPECT_EQ(creditStateFrom(R{Status::SignedOut, 0, {}}, CreditState::Unavailable),
              CreditState::Unavailable);

    EXPECT_EQ(refreshStatusName(Status::Stale), "stale");
}
