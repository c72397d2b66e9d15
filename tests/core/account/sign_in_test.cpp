// Signing in against the cloud emulator: by code, by link through the callback dispatcher, the
// cooldown, the session in the key store, its refresh, and signing out.
#include "account_test_support.hpp"
#include "core/app/api_key.hpp"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

namespace lumetra::account::testing {
namespace {

using lumetra::test::run;
using lumetra::test::waitUntil;

class SignIn : public ::testing::Test {
protected:
    void SetUp() override { cloud().reset(); }
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const auto& r : cloud().requests())
            n += r["path"] == path;
        return n;
    }
};

TEST_F(SignIn, ByCodePropagatesTheAccountAndKeepsTheSessionInTheKeyStore) {
    Device device;
    ASSERT_FALSE(device.account->auth().signedIn());
    device.signInByCode("  Ana@Example.com");
    auto& auth = device.account->auth();
    ASSERT_TRUE(auth.signedIn());
    EXPECT_EQ(auth.snapshot().user->email, "ana@example.com");
    EXPECT_FALSE(auth.snapshot().pendingEmail);
    // The chat store, the write token and every window learn the new account with one epoch step.
    EXPECT_EQ(device.chat.accountId(), auth.userId());
    EXPECT_EQ(device.store.currentWriteToken(),
              (store::WriteToken{auth.userId(), device.chat.accountEpoch()}));
    ASSERT_EQ(device.accountResets.size(), 1u);
    EXPECT_EQ(device.accountResets[0]["accountEpoch"], device.chat.accountEpoch());
    // The tokens are in the key store, not in any file of the data folder.
    const auto stored = device.keys.stored(app::kApiKeyService, kSessionKeyAccount);
    ASSERT_TRUE(stored);
    const auto session = Session::fromJson(nlohmann::json::parse(*stored, nullptr, false));
    ASSERT_TRUE(session) << *stored;
    EXPECT_EQ(session->user.id, *auth.userId());
    EXPECT_EQ(lumetra::test::readFile(device.dir.file("lumetra.db")).find(session->refreshToken),
              std::string::npos);

    // A second start of the same device finds the session again.
    AccountService again(AccountDeps{device.store,
                                     device.chat,
                                     device.bus,
                                     &device.keys,
                                     [] {
                                         return CloudEndpoints{cloud().baseUrl(), cloud().publishableKey()};
                                     },
                                     [] { return kSite; },
                                     {},
                                     {},
                                     {}});
    again.start();
    ASSERT_TRUE(waitUntil([&] { return !again.auth().snapshot().initializing; }));
    EXPECT_EQ(again.auth().userId(), auth.userId());
    waitUntil([&] { return !again.sync().snapshot().isSyncing; });

    device.signOut();
    EXPECT_FALSE(auth.signedIn());
    EXPECT_FALSE(device.chat.accountId());
    EXPECT_EQ(device.store.currentWriteToken().accountId, std::nullopt);
    EXPECT_EQ(device.accountResets.size(), 2u);
    EXPECT_EQ(*device.keys.stored(app::kApiKeyService, kSessionKeyAccount), "");
}

TEST_F(SignIn, CooldownRefusesTheSameAddressLocallyAndWrongCodesAreClassified) {
    Device device;
    auto& auth = device.account->auth();
    run(auth.signInWithMagicLink(" Ana@Example.com"));
    EXPECT_EQ(auth.snapshot().pendingEmail, " Ana@Example.com");
    const std::int64_t retryAt = auth.passwordlessRetryAtFor("ana@example.com");
    EXPECT_GT(retryAt, 0);
    EXPECT_EQ(auth.passwordlessRetryAtFor("other@example.com"), 0);
    EXPECT_THROW(run(auth.signInWithMagicLink("ana@example.com")), std::runtime_error);
    EXPECT_EQ(auth.snapshot().callbackError, AuthErrorKind::RateLimited);
    EXPECT_EQ(requestsTo("/auth/v1/otp"), 1);

    // A code that does not look like one is refused without asking the backend; a wrong one by it.
    EXPECT_THROW(run(auth.verifyOtp("12345")), std::runtime_error);
    EXPECT_EQ(auth.snapshot().callbackError, AuthErrorKind::Invalid);
    EXPECT_EQ(requestsTo("/auth/v1/verify"), 0);
    const std::string code = cloud().mails().back()["code"];
    const std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_THROW(run(auth.verifyOtp(wrong)), CloudError);
    EXPECT_EQ(auth.snapshot().callbackError, AuthErrorKind::ExpiredOrUsed);
    EXPECT_FALSE(auth.signedIn());

    // Closing the dialog forgets the address: a late code has nothing to be checked for.
    auth.clearPendingEmail();
    EXPECT_THROW(run(auth.verifyOtp(code)), std::runtime_error);
    EXPECT_EQ(auth.snapshot().callbackError, AuthErrorKind::Incomplete);
}

TEST_F(SignIn, BackendRateLimitStartsTheCooldownToo) {
    Device device;
    cloud().fault({{"path", "/auth/v1/otp"}, {"status", 429}, {"body", nlohmann::json::object()}});
    EXPECT_THROW(run(device.account->auth().signInWithMagicLink("b@example.com")), CloudError);
    EXPECT_EQ(device.account->auth().snapshot().callbackError, AuthErrorKind::RateLimited);
    EXPECT_FALSE(device.account->auth().snapshot().pendingEmail);
    EXPECT_GT(device.account->auth().passwordlessRetryAtFor("B@example.com"), 0);
}

// Follows the e-mail's link the way a browser would and answers the callback URL it ends on.
std::string followLink(const std::string& link) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(QString::fromStdString(link))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto* reply = manager.get(request);
    waitUntil([&] { return reply->isFinished(); });
    const std::string location = reply->rawHeader("Location").toStdString();
    reply->deleteLater();
    // The web page hands the link's query on to the application.
    const auto query = location.find('?');
    return "lumetra://auth/callback" + (query == std::string::npos ? std::string() : location.substr(query));
}

TEST_F(SignIn, TheLinkSignsInOnceEvenWhenDeliveredTwice) {
    Device device;
    run(device.account->auth().signInWithMagicLink("link@example.com"));
    const std::string url = followLink(cloud().mails().back()["link"]);
    ASSERT_NE(url.find("code="), std::string::npos);
    // At start-up and again by a second launch.
    device.bus.emit("deep-link", url);
    device.bus.emit("deep-link", nlohmann::json::array({url}));
    ASSERT_TRUE(waitUntil([&] { return device.account->auth().signedIn(); }));
    ASSERT_TRUE(waitUntil([&] { return !device.account->dispatcher().busy(); }));
    EXPECT_EQ(device.account->auth().snapshot().user->email, "link@example.com");
    EXPECT_EQ(requestsTo("/auth/v1/token"), 1);
    EXPECT_EQ(device.shown, 1);

    // While signed in, no link opens the sign-in dialog or signs anyone in: a stale one is logged and
    // ignored, and a fresh code is never exchanged.
    device.bus.emit("deep-link", "lumetra://auth/callback#error=access_denied&error_code=otp_expired");
    device.bus.emit("deep-link", "lumetra://auth/callback?code=another-accounts-code");
    ASSERT_TRUE(waitUntil([&] {
        return device.logged("[app] auth callback ignored: an account is signed in") &&
               !device.account->dispatcher().busy();
    }));
    EXPECT_TRUE(device.logged("[app] auth callback ignored while signed in: expired-or-used"));
    EXPECT_FALSE(device.account->auth().snapshot().callbackError);
    EXPECT_FALSE(device.account->auth().snapshot().openDialog);
    EXPECT_EQ(device.shown, 1);
    EXPECT_EQ(requestsTo("/auth/v1/token"), 1);

    // Signed out, an expired link opens the dialog with its kind and brings the window forward.
    device.signOut();
    device.bus.emit("deep-link", "lumetra://auth/callback#error=access_denied&error_code=link_expired");
    ASSERT_TRUE(waitUntil([&] { return device.shown == 2; }));
    EXPECT_EQ(device.account->auth().snapshot().callbackError, AuthErrorKind::ExpiredOrUsed);
    EXPECT_TRUE(device.account->auth().snapshot().openDialog);
}

TEST_F(SignIn, ALinkWithoutItsVerifierFailsAsExchangeFailed) {
    Device device;
    run(device.account->auth().signInWithMagicLink("other-device@example.com"));
    const std::string url = followLink(cloud().mails().back()["link"]);
    // Another device never had this verifier.
    run(device.keys.write(app::kApiKeyService, kVerifierKeyAccount,
                          "not-the-verifier-of-that-request-000000000"));
    device.bus.emit("deep-link", url);
    ASSERT_TRUE(waitUntil([&] { return device.shown == 1; }));
    EXPECT_FALSE(device.account->auth().signedIn());
    EXPECT_EQ(device.account->auth().snapshot().callbackError, AuthErrorKind::ExchangeFailed);
}

TEST_F(SignIn, AnExpiredAccessTokenIsRenewedOnceAndTheTableCallRepeated) {
    for (const char* code : {"PGRST301", "PGRST303"}) {
        cloud().reset();
        Device device;
        device.signInByCode("renew@example.com");
        const int refreshes = requestsTo("/auth/v1/token");
        cloud().fault(
            {{"path", "/rest/v1/language_profiles"},
             {"method", "POST"},
             {"status", 401},
             {"headers",
              {{"WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWT expired\""}}},
             {"body",
              {{"code", code}, {"message", "JWT expired"}, {"details", nullptr}, {"hint", nullptr}}}});
        device.addProfile("fr");
        device.sync();
        EXPECT_FALSE(device.account->sync().snapshot().lastError) << code;
        EXPECT_EQ(requestsTo("/auth/v1/token"), refreshes + 1) << code;
        EXPECT_EQ(cloud().sql("SELECT count(*) AS n FROM language_profiles")[0]["n"], 1) << code;
    }
    // Twice in a row is an auth failure: the row stays pending.
    cloud().reset();
    Device device;
    device.signInByCode("expired@example.com");
    for (int i = 0; i < 2; ++i)
        cloud().fault({{"path", "/rest/v1/language_profiles"},
                       {"method", "POST"},
                       {"status", 401},
                       {"body", {{"code", "PGRST303"}, {"message", "JWT expired"}}}});
    device.addProfile("fr");
    device.sync();
    ASSERT_TRUE(device.account->sync().snapshot().lastError);
    EXPECT_EQ(device.account->sync().snapshot().lastError->kind, "auth");
    EXPECT_EQ(device.account->sync().snapshot().pendingCount, 1);
}

TEST_F(SignIn, SigningOutOfAnEndedSessionStillSignsOut) {
    Device device;
    device.signInByCode("ended@example.com");
    cloud().fault({{"path", "/auth/v1/logout"},
                   {"status", 403},
                   {"body", {{"code", "session_not_found"}, {"message", "Session not found"}}}});
    device.signOut();
    EXPECT_FALSE(device.account->auth().signedIn());
    // Without an answer the session is kept and the error reaches the caller.
    device.signInByCode("kept@example.com");
    cloud().fault({{"path", "/auth/v1/logout"}, {"close", true}, {"times", 2}});
    EXPECT_THROW(device.signOut(), CloudError);
    EXPECT_TRUE(device.account->auth().signedIn());
}

} // namespace
} // namespace lumetra::account::testing
