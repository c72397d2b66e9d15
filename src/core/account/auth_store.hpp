#pragma once
// The signed-in session and the sign-in operations. The session's tokens and the PKCE verifier are
// secrets: they live in the platform key store, never in a plain file. The store refreshes the access
// token while it runs and reports every session change with its event name.
#include "core/account/auth_rules.hpp"
#include "core/account/cloud_client.hpp"
#include "core/ai/log.hpp"
#include "core/ai/providers.hpp"
#include "core/platform/platform.hpp"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumetra::account {

inline constexpr const char* kSessionKeyAccount = "cloud-session";
inline constexpr const char* kVerifierKeyAccount = "cloud-pkce-verifier";

struct AuthSnapshot {
    std::optional<CloudUser> user;
    bool initializing = true;
    std::optional<AuthErrorKind> callbackError;
    std::optional<std::string> pendingEmail;
    std::string cooldownEmail; // normalised
    std::int64_t cooldownUntil = 0;
    bool openDialog = false; // a callback error asked for the sign-in dialog; cleared when shown
    nlohmann::json toJson() const;
};

namespace detail {
// One token refresh that several callers await.
class RefreshFlight : public QObject {
    Q_OBJECT
public:
    std::optional<std::string> error; // set when it failed
Q_SIGNALS:
    void finished();
};
} // namespace detail

struct AuthStoreOptions {
    // The access token is renewed this long before it expires.
    std::int64_t refreshMarginMs = 60'000;
    // After a refresh failed for want of an answer, the next try comes this much later.
    int retryAfterFailureMs = 30'000;
};

class AuthStore : public ai::AccountSession {
public:
    using NowMs = std::function<std::int64_t()>;
    // event: INITIAL_SESSION, SIGNED_IN, SIGNED_OUT, TOKEN_REFRESHED.
    using SessionListener = std::function<void(const std::string& event)>;

    // keys may be null (no key store): the session then lasts as long as the process. redirectUrl is
    // the web page the e-mail link opens (https://<site>/auth/callback).
    AuthStore(CloudClient& cloud, platform::KeyStore* keys, std::function<std::string()> redirectUrl,
              ai::LogSink log = {}, NowMs now = {}, AuthStoreOptions options = {});
    ~AuthStore() override;

    // Reads the stored session (renewing it when it has expired) and reports INITIAL_SESSION.
    QCoro::Task<void> init();
    QCoro::Task<void> signInWithMagicLink(std::string email);
    QCoro::Task<void> verifyOtp(std::string code);
    void clearPendingEmail();
    QCoro::Task<void> handleAuthCallback(std::string url);
    void reportAuthCallbackError(AuthErrorKind kind);
    void clearAuthCallbackError();
    void acknowledgeDialog();
    QCoro::Task<void> signOut();
    std::int64_t passwordlessRetryAtFor(const std::string& email) const;

    // The current access token, renewed first when it expires soon or when force is set (a table
    // call was refused with an expired token). Throws CloudError when it cannot be renewed.
    QCoro::Task<std::string> validAccessToken(bool force = false);

    // ai::AccountSession
    bool signedIn() const override { return session_.has_value(); }
    std::optional<std::string> userId() const override;
    QCoro::Task<std::optional<std::string>> accessToken() override;

    const AuthSnapshot& snapshot() const { return snapshot_; }
    void onChanged(std::function<void(const AuthSnapshot&)> listener) { changed_ = std::move(listener); }
    void onSessionEvent(SessionListener listener) { sessionEvent_ = std::move(listener); }

private:
    QCoro::Task<void> setSession(std::optional<Session> session, std::string event);
    QCoro::Task<void> refresh();
    void scheduleRefresh(std::int64_t delayMs);
    void failWith(AuthErrorKind kind);
    void notify();
    void log(LogLevel level, const std::string& channel, const std::string& message) const;
    QCoro::Task<std::optional<std::string>> readSecret(const char* account);
    QCoro::Task<void> writeSecret(const char* account, std::string value);

    CloudClient& cloud_;
    platform::KeyStore* keys_;
    std::function<std::string()> redirectUrl_;
    ai::LogSink log_;
    NowMs now_;
    AuthStoreOptions options_;
    std::optional<Session> session_;
    AuthSnapshot snapshot_;
    std::shared_ptr<detail::RefreshFlight> refreshing_;
    QTimer refreshTimer_;
    std::function<void(const AuthSnapshot&)> changed_;
    SessionListener sessionEvent_;
};

} // namespace lumetra::account
