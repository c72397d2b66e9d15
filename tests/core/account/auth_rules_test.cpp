// The pure sign-in rules: error kinds, callback links, the code format, addresses, PKCE.
#include "core/account/auth_rules.hpp"

#include <gtest/gtest.h>

namespace lumetra::account {
namespace {

const std::string kSite = "https://lumetra.dev";

// Several rows fit more than one rule, and those pin the order: "otp_expired" mentions otp but
// counts as expired, and "refresh_token_already_used" comes with a 400 yet is not merely Invalid.
TEST(ClassifyAuthError, FollowsTheOrderOfTheRules) {
    struct Case {
        const char* why;
        std::string code;
        // 0 stands for no HTTP answer; a telling code still decides, as "invalid-otp" with 0
        // shows.
        int status;
        AuthErrorKind kind;
    };
    const Case cases[] = {
        {"e-mail send limit", "over_email_send_rate_limit", 429, AuthErrorKind::RateLimited},
        {"429 without a code", "", 429, AuthErrorKind::RateLimited},
        {"per-IP limit", "over_request_rate_limit", 429, AuthErrorKind::RateLimited},
        {"rate limit beats expired in the order", "rate_limit_expired", 400, AuthErrorKind::RateLimited},
        {"wrong or used code", "otp_expired", 403, AuthErrorKind::ExpiredOrUsed},
        {"used refresh token", "refresh_token_already_used", 400, AuthErrorKind::ExpiredOrUsed},
        {"expired PKCE flow", "flow_state_expired", 422, AuthErrorKind::ExpiredOrUsed},
        {"signups off", "signup_disabled", 422, AuthErrorKind::ProviderDenied},
        {"invalid code text", "invalid-otp", 0, AuthErrorKind::Invalid},
        {"otp disabled mentions otp", "otp_disabled", 422, AuthErrorKind::Invalid},
        {"plain 400", "bad_code_verifier", 400, AuthErrorKind::Invalid},
        {"unknown flow state is 404", "flow_state_not_found", 404, AuthErrorKind::ExchangeFailed},
        {"no answer", "", 0, AuthErrorKind::ExchangeFailed},
        {"server error", "unexpected_failure", 500, AuthErrorKind::ExchangeFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyAuthError(c.code, c.status), c.kind) << c.why;
}

// Two outcomes are kept apart: a link that is no callback gives no value at all, while a callback
// that can't be used gives a value carrying an error. An error parameter beats a code, and the
// query beats the fragment.
TEST(ParseCallbackUrl, ReadsCodesAndErrorsAndIgnoresOtherLinks) {
    struct Case {
        const char* why;
        std::string url;
        // Whether the link counts as a callback; when false, the fields after it are not compared.
        bool callback;
        std::optional<std::string> code;
        std::optional<AuthErrorKind> error;
        // The link's identity as text: the code itself, or "error:", the kind and the reason. The
        // reason is error_code when present, otherwise error, so access_denied with otp_expired
        // ends in "otp_expired". Incomplete links and unacceptable codes share fixed keys.
        std::string key;
    };
    // One character over the longest code accepted; the check after the loop covers 4096, the
    // other side of the limit.
    const std::string longCode(4097, 'a');
    // The refused links each differ from a good one in a single part, such as scheme, host, port,
    // user name or path. Even :443, the default for https, is refused when written out. In the
    // blank code, "+" and "%20" both decode to spaces, which count as no code, hence Incomplete
    // and not Invalid.
    const Case cases[] = {
        {"deep link with a code", "lumetra://auth/callback?code=abc-123", true, "abc-123", {}, "abc-123"},
        {"web page with a code", "https://lumetra.dev/auth/callback?code=xyz", true, "xyz", {}, "xyz"},
        {"code in the fragment", "lumetra://auth/callback#code=frag", true, "frag", {}, "frag"},
        {"query before fragment", "lumetra://auth/callback?code=q#code=f", true, "q", {}, "q"},
        {"expired link in the fragment",
         "lumetra://auth/callback#error=access_denied&error_code=otp_expired",
         true,
         {},
         AuthErrorKind::ExpiredOrUsed,
         "error:expired-or-used:otp_expired"},
        {"error without error_code",
         "lumetra://auth/callback?error=access_denied",
         true,
         {},
         AuthErrorKind::ProviderDenied,
         "error:provider-denied:access_denied"},
        {"rate limit",
         "lumetra://auth/callback?error_code=over_email_send_rate_limit",
         true,
         {},
         AuthErrorKind::RateLimited,
         "error:rate-limited:over_email_send_rate_limit"},
        {"other error",
         "lumetra://auth/callback?error=server_error",
         true,
         {},
         AuthErrorKind::Invalid,
         "error:invalid:server_error"},
        {"error wins over code",
         "lumetra://auth/callback?code=c&error=denied",
         true,
         {},
         AuthErrorKind::ProviderDenied,
         "error:provider-denied:denied"},
        {"no parameter", "lumetra://auth/callback", true, {}, AuthErrorKind::Incomplete, "incomplete"},
        {"empty code", "lumetra://auth/callback?code=", true, {}, AuthErrorKind::Incomplete, "incomplete"},
        {"blank code",
         "lumetra://auth/callback#code=+%20",
         true,
         {},
         AuthErrorKind::Incomplete,
         "incomplete"},
        {"code of 4097 characters",
         "lumetra://auth/callback?code=" + longCode,
         true,
         {},
         AuthErrorKind::Invalid,
         "invalid-code"},
        {"code that is not UTF-8",
         "lumetra://auth/callback?code=%FF%FE",
         true,
         {},
         AuthErrorKind::Invalid,
         "invalid-code"},
        {"explicit port on the site", "https://lumetra.dev:443/auth/callback?code=x", false, {}, {}, ""},
        {"port on the deep link", "lumetra://auth:9/callback?code=x", false, {}, {}, ""},
        {"user name", "https://me@lumetra.dev/auth/callback?code=x", false, {}, {}, ""},
        {"other host", "https://evil.example/auth/callback?code=x", false, {}, {}, ""},
        {"plain http", "http://lumetra.dev/auth/callback?code=x", false, {}, {}, ""},
        {"other path", "lumetra://auth/other?code=x", false, {}, {}, ""},
        {"other host of the scheme", "lumetra://practice/callback?code=x", false, {}, {}, ""},
    };
    for (const auto& c : cases) {
        const auto link = parseCallbackUrl(c.url, kSite);
        // ASSERT ends the test at the first wrong verdict, so past this point a missing link is an
        // expected one.
        ASSERT_EQ(link.has_value(), c.callback) << c.why;
        if (!link)
            continue;
        EXPECT_EQ(link->code, c.code) << c.why;
        EXPECT_EQ(link->error, c.error) << c.why;
        EXPECT_EQ(link->key, c.key) << c.why;
    }
    // Exactly 4096 characters still yield a code.
    EXPECT_TRUE(parseCallbackUrl("lumetra://auth/callback?code=" + std::string(4096, 'a'), kSite)->code);
}

TEST(SignInRules, CodeFormatAddressesAndPkce) {
    // The shortest and longest forms, six and ten digits; the second also shows that a leading
    // zero is fine.
    for (const char* good : {"123456", "0123456789"})
        EXPECT_TRUE(isOtpCode(good)) << good;
    // Five and eleven digits fall just outside the range. Surrounding space is not trimmed here,
    // and the full-width digits show that only ASCII ones count, although there are six of them.
    for (const char* bad : {"12345", "12345678901", "12345a", " 123456", "１２３４５６", ""})
        EXPECT_FALSE(isOtpCode(bad)) << bad;
    EXPECT_EQ(normaliseEmail("  Ana@Example.COM "), "ana@example.com");
    // The capital É takes two bytes in UTF-8, so lowering ASCII letters alone would leave it
    // unchanged.
    EXPECT_EQ(normaliseEmail("ÉLODIE@x.fr"), "élodie@x.fr");
    // The published example pair.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two pairs, to show that each call makes a fresh verifier.
    const PkcePair a = makePkcePair(), b = makePkcePair();
    // 43 is the shortest verifier PKCE allows, and the length of 32 bytes in base64url without
    // padding.
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    // The server recomputes the challenge from the verifier sent at the exchange, so a pair that
    // disagrees could never sign in.
    EXPECT_EQ(a.challenge, pkceChallenge(a.verifier));
}

} // namespace
} // namespace lumetra::account
