/*
 * Holds the signed-in session, keeps its access token fresh and runs the passwordless sign-in
 * steps. The session lives in memory and is mirrored to the key store; init() reads it back, and
 * from then on changes go through setSession, which sets the timer, tells the listeners and stores
 * the result. Callers that need a new token at the same moment share one refresh. Because the
 * coroutines suspend at each backend or key store call, the session may have changed or gone when
 * they resume, so the refresh checks it again.
 */
#include "core/account/auth_store.hpp"

#include "core/app/api_key.hpp"
#include "core/base/detach.hpp"

#include <QCoroSignal>
#include <QUrl>
#include <chrono>

namespace lumetra::account {

namespace {

// Wall-clock time, because it is compared with the session's expiry and must still make sense
// after a restart.
std::int64_t systemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An answer that means the session itself is over (as opposed to no answer, or a busy server).
bool sessionRejected(const CloudError& e) {
    // Other statuses, such as 0, 429 or 500, say nothing about the session, so it is kept and the
    // call can be tried again.
    return e.status == 400 || e.status == 401 || e.status == 403 || e.status == 404;
}

} // namespace

nlohmann::json AuthSnapshot::toJson() const {
    nlohmann::json out{
        {"initializing", initializing},
        {"isAuthenticated", user.has_value()},
        {"user", nullptr},
        {"callbackError", callbackError ? nlohmann::json(toString(*callbackError)) : nlohmann::json()},
        {"pendingEmail", pendingEmail ? nlohmann::json(*pendingEmail) : nlohmann::json()},
        {"cooldown", {{"email", cooldownEmail}, {"until", cooldownUntil}}},
        {"openDialog", openDialog}};
    // Only the id and the e-mail go out: the tokens stay in the session and never enter the
    // snapshot that windows receive.
    if (user)
        out["user"] = {{"id", user->id}, {"email", user->email}};
    return out;
}

AuthStore::AuthStore(CloudClient& cloud, platform::KeyStore* keys, std::function<std::string()> redirectUrl,
                     ai::LogSink log, NowMs now, AuthStoreOptions options)
    : cloud_(cloud), keys_(keys), redirectUrl_(std::move(redirectUrl)), log_(std::move(log)),
      now_(now ? std::move(now) : NowMs(systemNowMs)), options_(options) {
    refreshTimer_.setSingleShot(true);
    QObject::connect(&refreshTimer_, &QTimer::timeout, [this] {
        // The store owns the timer and outlives the refresh; a failure is handled inside.
        detach(validAccessToken(true), "session refresh");
    });
}

AuthStore::~AuthStore() = default;

void AuthStore::log(LogLevel level, const std::string& channel, const std::string& message) const {
    ai::logLine(log_, level, channel, message);
}

void AuthStore::notify() {
    // The user is copied from the session at this point only, so a change to session_ shows in the
    // snapshot after the next notify().
    snapshot_.user = session_ ? std::optional(session_->user) : std::nullopt;
    if (changed_)
        changed_(snapshot_);
}

std::optional<std::string> AuthStore::userId() const {
    if (!session_)
        return std::nullopt;
    return session_->user.id;
}

// An empty stored value counts as absent, which is how writeSecret with "" clears an entry. A
// failed read throws, so callers can tell it from nothing being stored; without a key store the
// result is simply nothing.
QCoro::Task<std::optional<std::string>> AuthStore::readSecret(const char* account) {
    if (!keys_)
        co_return std::nullopt;
    auto value = co_await keys_->read(app::kApiKeyService, account);
    if (!value)
        throw std::runtime_error(value.error());
    if (!value.value() || value.value()->empty())
        co_return std::nullopt;
    co_return *value.value();
}

QCoro::Task<void> AuthStore::writeSecret(const char* account, std::string value) {
    if (!keys_)
        co_return;
    auto written = co_await keys_->write(app::kApiKeyService, account, value);
    // A failed write is only logged: the session goes on working in memory, but the next start
    // will not find it.
    if (!written)
        log(LogLevel::Warn, "auth", "session could not be stored: " + written.error());
}

QCoro::Task<void> AuthStore::init() {
    try {
        std::optional<std::string> stored;
        try {
            stored = co_await readSecret(kSessionKeyAccount);
        } catch (const std::exception& e) {
            log(LogLevel::Warn, "auth", std::string("getSession failed: ") + e.what());
        }
        // Parsing with exceptions off turns damaged text into a discarded value, which is left to
        // fromJson to judge.
        if (stored)
            session_ = Session::fromJson(nlohmann::json::parse(*stored, nullptr, false));
        // expiresAt is in seconds, the clock and the margin in milliseconds. With a margin of
        // 60,000, a token that expires in 50 s leaves 50,000 and is renewed now; one with 100 s
        // left gets a timer for 40,000 ms.
        if (session_ && session_->expiresAt * 1000 - now_() < options_.refreshMarginMs) {
            try {
                // A rejected refresh signs out inside this call. After any other failure the
                // session is kept and a retry is already scheduled, so logging is enough here.
                co_await validAccessToken(true);
            } catch (const std::exception& e) {
                log(LogLevel::Warn, "auth", std::string("getSession failed: ") + e.what());
            }
        } else if (session_) {
            scheduleRefresh(session_->expiresAt * 1000 - now_() - options_.refreshMarginMs);
        }
    } catch (const std::exception& e) {
        log(LogLevel::Error, "auth", std::string("auth init failed: ") + e.what());
    }
    // Reached whether or not a session was read, so the windows do not stay in the initializing
    // state after a failure.
    snapshot_.initializing = false;
    notify();
    if (sessionEvent_)
        sessionEvent_("INITIAL_SESSION");
}

// The order matters: memory and timer first, then the snapshot, then the event, and the key store
// last. Listeners therefore already see the new session, and a slow or failing key store does not
// hold them up.
QCoro::Task<void> AuthStore::setSession(std::optional<Session> session, std::string event) {
    session_ = std::move(session);
    if (session_)
        scheduleRefresh(session_->expiresAt * 1000 - now_() - options_.refreshMarginMs);
    else
        refreshTimer_.stop();
    notify();
    if (sessionEvent_)
        sessionEvent_(event);
    // Not inside a conditional expression: g++ 12 destroys its temporary twice in a coroutine.
    std::string stored;
    // Signed out, the string stays empty, and writing it clears the stored session.
    if (session_)
        stored = session_->toJson().dump();
    co_await writeSecret(kSessionKeyAccount, std::move(stored));
}

void AuthStore::scheduleRefresh(std::int64_t delayMs) {
    // At least a second, so an expiry already past (a negative delay) does not refresh in a tight
    // loop; at most 24 hours, 86,400,000 ms, which fits an int. A token that lives longer is
    // simply renewed early, because the timer forces the refresh.
    refreshTimer_.start(static_cast<int>(std::clamp<std::int64_t>(delayMs, 1000, 24LL * 3600 * 1000)));
}

// Returns the current token while more than the margin remains, otherwise waits for a refresh. The
// first caller performs it; those that arrive meanwhile wait for its finished signal and take the
// same outcome.
QCoro::Task<std::string> AuthStore::validAccessToken(bool force) {
    if (!session_)
        throw CloudError(401, "", "Not authenticated");
    // Copies: QCoro's co_return moves from any lvalue it is given, members included.
    if (!force && session_->expiresAt * 1000 - now_() >= options_.refreshMarginMs) {
        std::string token = session_->accessToken;
        co_return token;
    }
    auto flight = refreshing_;
    if (!flight) {
        flight = std::make_shared<detail::RefreshFlight>();
        // Set before the first suspension below, so that a caller arriving during the request
        // finds this flight instead of using the refresh token a second time.
        refreshing_ = flight;
        // Remembered because the user may sign out or change account during the request; the
        // renewed session is then dropped, not put over the new state.
        const std::string account = session_->user.id;
        std::optional<CloudError> failure;
        try {
            Session renewed = co_await cloud_.refreshSession(session_->refreshToken);
            if (session_ && session_->user.id == account)
                co_await setSession(std::move(renewed), "TOKEN_REFRESHED");
        } catch (const CloudError& e) {
            // Kept for later because a catch block may not contain co_await, and ending the
            // session needs one.
            failure = e;
        }
        // The session ends only if the backend rejected it and the same account is still signed
        // in. A late rejection for a previous account leaves the present one alone.
        const bool ended = failure && sessionRejected(*failure) && session_ && session_->user.id == account;
        if (failure) {
            // Set before finished() is emitted, since the waiting callers look at it as soon as
            // they resume.
            flight->error = failure->what();
            if (!ended)
                scheduleRefresh(options_.retryAfterFailureMs);
        }
        // Cleared before the signal, so a caller that resumes and asks again starts a new refresh.
        // The local pointer keeps the flight alive while it emits.
        refreshing_.reset();
        Q_EMIT flight->finished();
        if (ended) {
            log(LogLevel::Warn, "auth", std::string("session ended: ") + failure->what());
            co_await setSession(std::nullopt, "SIGNED_OUT");
            // The caller that ran the refresh gets the backend's own error; those that waited get
            // its text with status 0.
            throw *failure;
        }
    } else {
        co_await qCoro(flight.get(), &detail::RefreshFlight::finished);
    }
    // Covers both the one that refreshed and those that waited. The session can be gone without an
    // error when the user signed out during the refresh.
    if (flight->error || !session_)
        throw CloudError(0, "", flight->error.value_or("Not authenticated"));
    std::string token = session_->accessToken; // a copy: the member must stay
    co_return token;
}

QCoro::Task<std::optional<std::string>> AuthStore::accessToken() {
    // Being signed out is an ordinary answer here, unlike in validAccessToken; a failed refresh
    // still throws.
    if (!session_)
        co_return std::nullopt;
    co_return co_await validAccessToken(false);
}

void AuthStore::failWith(AuthErrorKind kind) {
    snapshot_.callbackError = kind;
    notify();
}

QCoro::Task<void> AuthStore::signInWithMagicLink(std::string email) {
    const std::string normalised = normaliseEmail(email);
    if (normalised == snapshot_.cooldownEmail && now_() < snapshot_.cooldownUntil) {
        failWith(AuthErrorKind::RateLimited);
        throw std::runtime_error("passwordless-retry-cooldown");
    }
    snapshot_.pendingEmail = email;
    snapshot_.callbackError.reset();
    notify();
    // The link completes the sign-in only where it was asked for: the verifier stays on this device.
    const PkcePair pkce = makePkcePair();
    // Stored before the request goes out, so the verifier is in place however soon the link is
    // opened. It replaces that of an earlier request.
    co_await writeSecret(kVerifierKeyAccount, pkce.verifier);
    try {
        co_await cloud_.requestEmailOtp(email, pkce.challenge, redirectUrl_());
    } catch (const CloudError& e) {
        const AuthErrorKind kind = classifyAuthError(e.code, e.status);
        snapshot_.callbackError = kind;
        // Only a rate limit starts the wait on failure; after any other error the user may ask
        // again at once.
        if (kind == AuthErrorKind::RateLimited) {
            snapshot_.cooldownEmail = normalised;
            snapshot_.cooldownUntil = now_() + kResendCooldownMs;
        }
        snapshot_.pendingEmail.reset();
        log(LogLevel::Warn, "auth", std::string("passwordless request failed: ") + toString(kind));
        notify();
        throw;
    }
    snapshot_.cooldownEmail = normalised;
    snapshot_.cooldownUntil = now_() + kResendCooldownMs;
    notify();
}

QCoro::Task<void> AuthStore::verifyOtp(std::string code) {
    if (!snapshot_.pendingEmail) {
        failWith(AuthErrorKind::Incomplete);
        throw std::runtime_error("No pending email");
    }
    // A malformed code is turned away without a request. The pending address stays, here and after
    // a backend refusal, so another code can be entered.
    if (!isOtpCode(code)) {
        const AuthErrorKind kind = classifyAuthError("invalid-otp", 0);
        log(LogLevel::Warn, "auth", std::string("email OTP verification failed: ") + toString(kind));
        failWith(kind);
        throw std::runtime_error("invalid-otp");
    }
    Session session;
    try {
        session = co_await cloud_.verifyEmailOtp(normaliseEmail(*snapshot_.pendingEmail), code);
    } catch (const CloudError& e) {
        const AuthErrorKind kind = classifyAuthError(e.code, e.status);
        log(LogLevel::Warn, "auth", std::string("email OTP verification failed: ") + toString(kind));
        failWith(kind);
        throw;
    }
    // Cleared before setSession, whose notify() then publishes the new user and the finished form
    // in one snapshot.
    snapshot_.pendingEmail.reset();
    snapshot_.callbackError.reset();
    co_await setSession(std::move(session), "SIGNED_IN");
}

void AuthStore::clearPendingEmail() {
    snapshot_.pendingEmail.reset();
    notify();
}

QCoro::Task<void> AuthStore::handleAuthCallback(std::string url) {
    const auto code = callbackParam(url, "code");
    if (!code || code->empty()) {
        const QUrl u(QString::fromStdString(url));
        // Only the address's shape is logged, never its query.
        log(LogLevel::Warn, "auth",
            "auth callback without code: " + u.scheme().toStdString() + "://" + u.host().toStdString() +
                u.path().toStdString());
        failWith(AuthErrorKind::Incomplete);
        throw std::runtime_error("Auth callback is missing a code");
    }
    Session session;
    try {
        std::optional<std::string> verifier;
        try {
            verifier = co_await readSecret(kVerifierKeyAccount);
        } catch (const std::exception& e) {
            log(LogLevel::Warn, "auth", std::string("PKCE verifier unreadable: ") + e.what());
        }
        // An unreadable or absent verifier is sent as an empty string, leaving the backend to
        // answer; its error is then classified and shown like any other.
        session = co_await cloud_.exchangeCode(*code, verifier.value_or(""));
    } catch (const CloudError& e) {
        const AuthErrorKind kind = classifyAuthError(e.code, e.status);
        log(LogLevel::Warn, "auth", std::string("auth callback exchange failed: ") + toString(kind));
        failWith(kind);
        throw;
    }
    // Cleared only after a successful exchange; a failed one leaves the verifier stored for
    // another attempt.
    co_await writeSecret(kVerifierKeyAccount, "");
    co_await setSession(std::move(session), "SIGNED_IN");
}

void AuthStore::reportAuthCallbackError(AuthErrorKind kind) {
    // The sign-in dialog never opens over a signed-in account.
    if (session_)
        return;
    snapshot_.callbackError = kind;
    // Stays set in later snapshots until acknowledgeDialog() resets it.
    snapshot_.openDialog = true;
    notify();
}

void AuthStore::clearAuthCallbackError() {
    snapshot_.callbackError.reset();
    notify();
}

void AuthStore::acknowledgeDialog() {
    snapshot_.openDialog = false;
    notify();
}

QCoro::Task<void> AuthStore::signOut() {
    if (session_) {
        try {
            co_await cloud_.logout(session_->accessToken);
        } catch (const CloudError& e) {
            // A session the backend no longer knows (expired or revoked) is over anyway; only a failure
            // to reach the backend keeps it.
            if (!sessionRejected(e))
                throw;
            log(LogLevel::Info, "auth", "the session had already ended at the backend");
        }
    }
    // Also runs with no session, so listeners get SIGNED_OUT and the stored entry is cleared in
    // either case.
    co_await setSession(std::nullopt, "SIGNED_OUT");
}

std::int64_t AuthStore::passwordlessRetryAtFor(const std::string& email) const {
    // 0 means no wait is recorded for this address. The time returned may already have passed, so
    // callers compare it with the clock.
    return normaliseEmail(email) == snapshot_.cooldownEmail ? snapshot_.cooldownUntil : 0;
}

} // namespace lumetra::account
