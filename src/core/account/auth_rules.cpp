/*
 * Decides, without keeping state, what sign-in input and backend errors mean. Callback URLs are
 * first checked for their exact address, then reduced to either a code or an error kind, plus a
 * key for telling repeats apart. Error texts are sorted by case-insensitive patterns tried in a
 * fixed order, so the order of the tests is part of the result. The PKCE helpers make a random
 * verifier and derive the challenge sent in its place.
 */
#include "core/account/auth_rules.hpp"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace lumetra::account {

namespace {

// The pattern may match anywhere in the text, so "otp" is found in "invalid-otp" as well.
bool matches(const QString& text, const char* pattern) {
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

// A missing parameter gives nullopt, while one present without a value, as in "code=", gives an
// empty string.
std::optional<QString> queryValue(const QString& query, const QString& name) {
    const QUrlQuery parsed(query);
    if (!parsed.hasQueryItem(name))
        return std::nullopt;
    // Decoded the way a browser's URLSearchParams reads it: '+' is a space, invalid bytes become U+FFFD.
    QString raw = parsed.queryItemValue(name, QUrl::FullyEncoded);
    // Has to happen before percent-decoding, or an encoded plus would be lost too: "a+b%2Bc"
    // becomes "a b+c".
    raw.replace('+', ' ');
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

std::optional<QString> param(const QUrl& url, const QString& name) {
    // Presence decides, not content: an empty value in the query still wins over a filled one in
    // the fragment.
    if (auto v = queryValue(url.query(QUrl::FullyEncoded), name))
        return v;
    return queryValue(url.fragment(QUrl::FullyEncoded), name);
}

} // namespace

const char* toString(AuthErrorKind kind) {
    switch (kind) {
    case AuthErrorKind::ExpiredOrUsed:
        return "expired-or-used";
    case AuthErrorKind::Invalid:
        return "invalid";
    case AuthErrorKind::ProviderDenied:
        return "provider-denied";
    case AuthErrorKind::RateLimited:
        return "rate-limited";
    case AuthErrorKind::Incomplete:
        return "incomplete";
    case AuthErrorKind::ExchangeFailed:
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a valid name.
        break;
    }
    return "exchange-failed";
}

std::string normaliseEmail(const std::string& email) {
    return QString::fromStdString(email).trimmed().toLower().toStdString();
}

bool isOtpCode(const std::string& code) {
    if (code.size() < 6 || code.size() > 10)
        return false;
    // Compared as bytes, so digits of other scripts fail, whatever the locale.
    for (char c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The first match wins. "otp_expired" must meet the expired test before the broad "otp" one, and
// status 400 counts only after the more specific codes: "access_denied" with 400 is
// ProviderDenied, an empty code with 400 is Invalid. Status 429 overrides any code.
AuthErrorKind classifyAuthError(const std::string& code, int status) {
    const QString c = QString::fromStdString(code);
    if (matches(c, "rate.?limit|over_email_send_rate_limit") || status == 429)
        return AuthErrorKind::RateLimited;
    if (matches(c, "expired|already_used|otp_expired"))
        return AuthErrorKind::ExpiredOrUsed;
    if (matches(c, "access_denied|provider_disabled|signup_disabled"))
        return AuthErrorKind::ProviderDenied;
    if (matches(c, "invalid|otp") || status == 400)
        return AuthErrorKind::Invalid;
    return AuthErrorKind::ExchangeFailed;
}

std::optional<std::string> callbackParam(const std::string& url, const std::string& name) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    if (auto v = param(parsed, QString::fromStdString(name)))
        return v->toStdString();
    return std::nullopt;
}

std::optional<CallbackLink> parseCallbackUrl(const std::string& url, const std::string& webSite) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    // port() is -1 only when the URL names none, so even an explicit :443 is turned down.
    if (!u.isValid() || u.port() != -1 || !u.userName().isEmpty() || !u.password().isEmpty())
        return std::nullopt;
    const QUrl site(QString::fromStdString(webSite));
    const bool deepLink = u.scheme() == QLatin1String("lumetra") && u.host() == QLatin1String("auth") &&
                          u.path() == "/callback";
    // The empty-host test keeps a missing or unreadable webSite from matching a URL that has no
    // host either.
    const bool webCallback = u.scheme() == QLatin1String("https") && !site.host().isEmpty() &&
                             u.host() == site.host() && u.path() == "/auth/callback";
    if (!deepLink && !webCallback)
        return std::nullopt;

    CallbackLink link;
    // Errors are looked for before the code, so a link carrying both is an error. error_code is
    // preferred to error: "error_code=otp_expired&error=access_denied" gives ExpiredOrUsed.
    auto errorValue = param(u, "error_code");
    if (!errorValue)
        errorValue = param(u, "error");
    if (errorValue) {
        if (matches(*errorValue, "expired|already_used|otp_expired"))
            link.error = AuthErrorKind::ExpiredOrUsed;
        else if (matches(*errorValue, "rate.?limit|over_email_send_rate_limit"))
            link.error = AuthErrorKind::RateLimited;
        else if (matches(*errorValue, "access_denied|provider_disabled|signup_disabled|denied"))
            link.error = AuthErrorKind::ProviderDenied;
        else
            link.error = AuthErrorKind::Invalid;
        // The original value is part of the key, so two different errors of the same kind stay
        // distinct.
        link.key = std::string("error:") + toString(*link.error) + ":" + errorValue->toStdString();
        return link;
    }
    // An empty code is no code: exchanging it could only fail.
    if (auto code = param(u, "code"); code && !code->trimmed().isEmpty()) {
        // U+FFFD marks bytes that were not valid UTF-8, so the code cannot be what was issued. The
        // length is counted in UTF-16 units: 4096 pass, 4097 do not.
        if (code->contains(QChar(0xFFFD)) ||
            static_cast<std::size_t>(code->size()) > kMaxCallbackCodeLength) {
            link.error = AuthErrorKind::Invalid;
            link.key = "invalid-code";
        } else {
            link.code = code->toStdString();
            link.key = *link.code;
        }
        return link;
    }
    link.error = AuthErrorKind::Incomplete;
    link.key = "incomplete";
    return link;
}

std::string pkceChallenge(const std::string& verifier) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
    // The digest's 32 bytes make 43 characters once the padding is left off.
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

PkcePair makePkcePair() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::string verifier;
    // sizeof counts the terminating NUL, so 1 is taken off: 67 - 1 = 66, and the index runs from 0
    // to 65.
    for (int i = 0; i < 43; ++i)
        verifier += kAlphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(kAlphabet) - 1))];
    return {verifier, pkceChallenge(verifier)};
}

} // namespace lumetra::account
