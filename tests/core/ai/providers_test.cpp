/*
 * Checks how a resolver picks the route and credential for a model: the stored key with the direct
 * endpoint, or the account's token with the proxy. The fixture owns the settings and the fake key
 * store, session and log; a test prepares these and then calls the helper, which builds a new
 * resolver over them. Counters in the fakes show which source was asked. Missing credentials come
 * back as a status, whereas a session query that fails raises an exception.
 */
#include "ai_test_support.hpp"
#include "core/ai/providers.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra::ai;
using Status = ProviderResolution::Status;

namespace {

class ProvidersTest : public ::testing::Test {
protected:
    // The settings callback copies the fixture member at the moment it is called, so a change made
    // between two calls takes effect. withSession may be null, which stands for running without
    // account support.
    ProviderResolution resolve(AccountSession* withSession) {
        ProviderResolver resolver([this] { return settings; }, keys, withSession,
                                  [] { return std::string("https://router.test/api/v1"); },
                                  [] { return std::string("https://proxy.test/v1"); }, log.sink());
        return lumetra::test::run(resolver.resolveModel("vendor/model"));
    }
    ProviderResolution resolve() { return resolve(&session); }

    ProviderSettings settings;
    test::FakeKeyStore keys;
    test::FakeSession session;
    test::CapturedLog log;
};

} // namespace

TEST_F(ProvidersTest, SignedOutUsesTheOwnKey) {
    keys.key = "sk-or-1";
    const auto r = resolve();
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.transport(), Transport::Direct);
    EXPECT_EQ(r.model.baseUrl, "https://router.test/api/v1");
    EXPECT_EQ(r.model.credential, "sk-or-1");
    EXPECT_EQ(r.model.modelId, "vendor/model");
    EXPECT_TRUE(r.accountId.empty());
    // Without any account support the route is the same.
    EXPECT_EQ(resolve(nullptr).status, Status::Ok);
}

TEST_F(ProvidersTest, OwnKeyFailures) {
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::optional<std::string> failure;
        Status status;
    };
    // Two situations must stay distinct: nothing usable is stored, be it absent, empty or just
    // spaces, or the store itself cannot be read. In the second case the store's own message is
    // carried into the result's error.
    const std::vector<Case> cases = {
        {"no key stored", std::nullopt, std::nullopt, Status::NoApiKey},
        {"empty key", std::string(""), std::nullopt, Status::NoApiKey},
        {"blank key", std::string("  "), std::nullopt, Status::NoApiKey},
        {"key store failing", std::nullopt, std::string("Cannot autolaunch D-Bus"), Status::KeyringError},
    };
    for (const auto& c : cases) {
        keys.key = c.key;
        keys.failure = c.failure;
        const auto r = resolve();
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.failure) {
            EXPECT_EQ(r.error, *c.failure) << c.name;
        }
    }
    EXPECT_EQ(resolutionStatusName(Status::NoApiKey), "no_api_key");
    EXPECT_EQ(resolutionStatusName(Status::KeyringError), "keyring_error");
}

TEST_F(ProvidersTest, SignedInUsesTheProxyUnlessOwnKeyIsPreferred) {
    session.signIn("user-1", "access-1");
    keys.key = "sk-or-1";
    auto r = resolve();
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.transport(), Transport::Proxy);
    EXPECT_EQ(r.model.baseUrl, "https://proxy.test/v1");
    EXPECT_EQ(r.model.credential, "access-1");
    EXPECT_EQ(r.accountId, "user-1");
    // A stored key exists here, so zero reads show that the account route is chosen before the key
    // store is touched.
    EXPECT_EQ(keys.reads, 0);

    settings.preferOwnKey = true;
    // The resolution above may have counted token queries. Starting again from zero makes the
    // later check speak for the direct route alone.
    session.tokenQueries = 0;
    r = resolve();
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.transport(), Transport::Direct);
    EXPECT_EQ(r.model.credential, "sk-or-1");
    EXPECT_EQ(session.tokenQueries, 0);
}

TEST_F(ProvidersTest, ProxyWithoutUsableSession) {
    // Signed in but without a token. The other gap follows below: a token was issued, but the user
    // is gone. Both give NoSession.
    session.signIn("user-1", "");
    EXPECT_EQ(resolve().status, Status::NoSession);
    session.signIn("user-1", "access-1");
    session.user.reset();
    EXPECT_EQ(resolve().status, Status::NoSession);
    keys.key = "sk-or-1"; // a stored key does not replace the account route
    EXPECT_EQ(resolve().status, Status::NoSession);
}

TEST_F(ProvidersTest, AccountChangingWhileTheHandleIsBuilt) {
    session.signIn("user-1", "access-1");
    // The hook switches accounts while the token is being fetched, so the token of user-1 could
    // end up paired with user-2. The result must be NoSession and carry no credential.
    session.duringTokenQuery = [this] { session.user = "user-2"; };
    const auto r = resolve();
    EXPECT_EQ(r.status, Status::NoSession);
    EXPECT_TRUE(r.model.credential.empty());
}

TEST_F(ProvidersTest, FailingSessionQueryIsLoggedAndRaised) {
    session.signIn("user-1", "access-1");
    // An exception from the query is not turned into a status such as NoSession; it reaches the
    // caller after a warning is logged.
    session.failQuery = true;
    EXPECT_THROW(resolve(), std::runtime_error);
    EXPECT_TRUE(log.has(LogLevel::Warn, "proxy", "getSession failed"));
}

TEST_F(ProvidersTest, HandlesAreBuiltPerTask) {
    keys.key = "sk-old";
    // One resolver is kept for all three calls, unlike in the fixture's helper. A key or route
    // remembered from an earlier call would show up as sk-old or Direct in a later one.
    ProviderResolver resolver([this] { return settings; }, keys, &session,
                              [] { return std::string("https://router.test/api/v1"); },
                              [] { return std::string("https://proxy.test/v1"); });
    EXPECT_EQ(lumetra::test::run(resolver.resolveModel("m")).model.credential, "sk-old");
    keys.key = "sk-new";
    EXPECT_EQ(lumetra::test::run(resolver.resolveModel("m")).model.credential, "sk-new");
    session.signIn("user-1", "access-1");
    EXPECT_EQ(lumetra::test::run(resolver.resolveModel("m")).transport(), Transport::Proxy);
}
