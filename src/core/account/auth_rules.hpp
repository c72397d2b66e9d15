#pragma once
// The pure rules of passwordless sign-in: address normalisation, the code format, error kinds,
// callback links and the PKCE pair.
#include <cstdint>
#include <optional>
#include <string>

namespace lumetra::account {

// How long another e-mail to the same address is refused after a request.
inline constexpr std::int64_t kResendCooldownMs = 60'000;
// Longest code accepted from a callback link.
inline constexpr std::size_t kMaxCallbackCodeLength = 4096;

// The error kinds shown by the sign-in forms (dictionary keys auth.callbackError.<kind>).
enum class AuthErrorKind { ExpiredOrUsed, Invalid, ProviderDenied, RateLimited, Incomplete, ExchangeFailed };
const char* toString(AuthErrorKind kind);

// Trimmed and lower-cased.
std::string normaliseEmail(const std::string& email);
// 6 to 10 decimal digits, nothing else.
bool isOtpCode(const std::string& code);
// A backend error by its text code (may be empty) and HTTP status (0 when none).
AuthErrorKind classifyAuthError(const std::string& code, int status);

// A sign-in callback: a key for de-duplication and either a code or an error kind.
struct CallbackLink {
    std::string key;
    std::optional<std::string> code;
    std::optional<AuthErrorKind> error;
};
// None when the URL is not a sign-in callback (lumetra://auth/callback, or https on the web site's
// host with the path /auth/callback; no port, user or password). webSite is e.g. "https://lumetra.dev".
std::optional<CallbackLink> parseCallbackUrl(const std::string& url, const std::string& webSite);
// The value of a parameter of a URL: the query first, then the fragment read as a query.
std::optional<std::string> callbackParam(const std::string& url, const std::string& name);

struct PkcePair {
    std::string verifier;  // 43 unreserved characters from a secure random source
    std::string challenge; // base64url(SHA-256(verifier)) without padding
};
PkcePair makePkcePair();
std::string pkceChallenge(const std::string& verifier);

} // namespace lumetra::account
