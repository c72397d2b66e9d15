/*
 * Builds HTTP requests for the auth and table services and turns their answers into sessions or
 * JSON rows. The public calls only choose path, query and body; they all go through one send
 * coroutine, which adds the headers, waits for the reply and throws CloudError unless the status
 * is 2xx. Auth calls that yield a session share a second step that parses it, while table calls
 * check that the answer is an array. No session is kept here, so callers pass the access token
 * with each call that needs one.
 */
#include "core/account/cloud_client.hpp"

#include "core/net/network_access.hpp"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace lumetra::account {

namespace {

// A missing member, a member of another type and a value that is no object all give an empty
// string, so callers need one check only.
std::string textMember(const nlohmann::json& object, const char* name) {
    if (object.is_object() && object.contains(name) && object[name].is_string())
        return object[name].get<std::string>();
    return {};
}

// Auth answers come in the dated shape ({code: text, message}) or the legacy one ({code: number,
// error_code, msg}); table answers as {code, message, details, hint}.
CloudError errorFrom(int status, const std::string& body, bool invalidToken) {
    // With exceptions off, a body that is not JSON parses to a discarded value. The lookups below
    // then find nothing, and an HTML page sent with status 502 becomes the message "HTTP 502".
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    // error_code goes first because the legacy shape has a number in code, which textMember reads
    // as empty.
    std::string code = textMember(parsed, "error_code");
    if (code.empty())
        code = textMember(parsed, "code");
    std::string message;
    for (const char* name : {"msg", "message", "error_description", "error"}) {
        message = textMember(parsed, name);
        if (!message.empty())
            break;
    }
    if (message.empty())
        message = "HTTP " + std::to_string(status);
    // The sync engine renews the token and repeats a call once when this flag is set, so it must
    // stay limited to token failures.
    return CloudError(status, code, message, invalidToken || code == "PGRST301" || code == "PGRST303");
}

std::string percentEncoded(const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// Request bodies are built outside the coroutines: g++ 12 rejects braced literals inside them.
nlohmann::json otpBody(const std::string& email, const std::string& challenge) {
    nlohmann::json body{{"email", email}, {"create_user", true}};
    // Without a challenge both PKCE fields are left out, rather than sent empty.
    if (!challenge.empty()) {
        body["code_challenge"] = challenge;
        body["code_challenge_method"] = "s256";
    }
    return body;
}
nlohmann::json verifyBody(const std::string& email, const std::string& code) {
    return {{"type", "email"}, {"email", email}, {"token", code}};
}
nlohmann::json pkceBody(const std::string& authCode, const std::string& verifier) {
    return {{"auth_code", authCode}, {"code_verifier", verifier}};
}
nlohmann::json refreshBody(const std::string& token) {
    return {{"refresh_token", token}};
}
// The first preference makes the POST update rows that already exist; the second makes the stored
// rows come back, which upsert relies on.
std::vector<std::pair<std::string, std::string>> upsertHeaders() {
    return {{"Prefer", "resolution=merge-duplicates,return=representation"}};
}

} // namespace

nlohmann::json Session::toJson() const {
    return {{"access_token", accessToken},
            {"refresh_token", refreshToken},
            {"expires_at", expiresAt},
            {"user", {{"id", user.id}, {"email", user.email}}}};
}

// Only the access token and the user id are required. A missing refresh token stays empty and a
// missing expiry stays 0, and the session is still returned.
std::optional<Session> Session::fromJson(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    Session s;
    s.accessToken = textMember(value, "access_token");
    s.refreshToken = textMember(value, "refresh_token");
    // Unix seconds up to the year 9999; anything else is no expiry time (the session is refreshed at once),
    // never a number out of range of the arithmetic on it.
    constexpr double kLatestExpiry = 253402300799;
    if (value.contains("expires_at") && value["expires_at"].is_number()) {
        const double at = value["expires_at"].get<double>();
        // The range is checked before the cast, since converting a double that does not fit the
        // integer is undefined. 1e30 leaves expiresAt at 0; 1700000000.9 is cut to 1700000000.
        if (at >= 0 && at <= kLatestExpiry)
            s.expiresAt = static_cast<std::int64_t>(at);
    }
    if (value.contains("user")) {
        s.user.id = textMember(value["user"], "id");
        s.user.email = textMember(value["user"], "email");
    }
    if (s.accessToken.empty() || s.user.id.empty())
        return std::nullopt;
    return s;
}

// A network passed in is borrowed and must outlive the client; otherwise the client owns its own.
// ownNetwork_ is declared before network_, so it is already set when its pointer is read here.
CloudClient::CloudClient(std::function<CloudEndpoints()> endpoints, net::NetworkAccess* network)
    : endpoints_(std::move(endpoints)), ownNetwork_(network ? nullptr : new net::NetworkAccess),
      network_(network ? network : ownNetwork_.get()) {}

// Defined here because the header only forward-declares NetworkAccess, and unique_ptr needs the
// complete type to delete it.
CloudClient::~CloudClient() = default;

// The arguments are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<CloudClient::Answer> CloudClient::send(std::string method, std::string path, std::string query,
                                                   nlohmann::json body, std::string accessToken,
                                                   std::vector<std::pair<std::string, std::string>> headers) {
    // Read once per call, so the address and the key of one request come from the same pair.
    const CloudEndpoints endpoints = endpoints_();
    std::string url = endpoints.projectUrl + path;
    if (!query.empty())
        url += "?" + query;
    // Strict mode does not repair a malformed address, so path and query must arrive already
    // encoded.
    QNetworkRequest request{QUrl(QString::fromStdString(url), QUrl::StrictMode)};
    request.setRawHeader("apikey", QByteArray::fromStdString(endpoints.publishableKey));
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("Accept", "application/json");
    if (!accessToken.empty())
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + accessToken));
    for (const auto& [name, value] : headers)
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Redirects are not followed: a 302 reaches the status check below and is thrown like other
    // answers outside 2xx.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Milliseconds: the request is aborted after 30 seconds without any bytes transferred.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = nullptr;
    if (method == "GET") {
        reply = network_->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // A null body goes out as no bytes at all; dumping it would send the text "null". logout
        // depends on this.
        reply = network_->sendCustomRequest(request, QByteArray::fromStdString(method),
                                            body.is_null() ? QByteArray()
                                                           : QByteArray::fromStdString(body.dump()));
    }
    // The reply is released on every way out, throws included. deleteLater is needed because the
    // coroutine may resume from inside the reply's own finished signal, where deleting it directly
    // would be unsafe.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived. classifySyncError looks for the words "failed to
    // fetch" to report a network error, so keep them in the message.
    if (!status.isValid())
        throw CloudError(0, "", "Failed to fetch: " + reply->errorString().toStdString());
    Answer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll().toStdString();
    answer.wwwAuthenticate = reply->rawHeader("WWW-Authenticate").toStdString();
    if (answer.status < 200 || answer.status >= 300)
        throw errorFrom(answer.status, answer.body,
                        answer.status == 401 &&
                            answer.wwwAuthenticate.find("invalid_token") != std::string::npos);
    co_return answer;
}

// No access token is sent, as these calls are what obtains one. A 2xx answer without a usable
// session also throws, so a CloudError may carry status 200.
QCoro::Task<Session> CloudClient::sessionCall(std::string path, std::string query, nlohmann::json body) {
    const Answer answer = co_await send("POST", std::move(path), std::move(query), std::move(body), {}, {});
    auto session = Session::fromJson(nlohmann::json::parse(answer.body, nullptr, false));
    if (!session)
        throw CloudError(answer.status, "", "the answer holds no session");
    co_return *session;
}

QCoro::Task<void> CloudClient::requestEmailOtp(std::string email, std::string codeChallenge,
                                               std::string redirectTo) {
    co_await send("POST", "/auth/v1/otp", "redirect_to=" + percentEncoded(redirectTo),
                  otpBody(email, codeChallenge), {}, {});
}

QCoro::Task<Session> CloudClient::verifyEmailOtp(std::string email, std::string code) {
    co_return co_await sessionCall("/auth/v1/verify", {}, verifyBody(email, code));
}

QCoro::Task<Session> CloudClient::exchangeCode(std::string authCode, std::string codeVerifier) {
    // The code exchange and the refresh post to the same path; grant_type in the query tells them
    // apart.
    co_return co_await sessionCall("/auth/v1/token", "grant_type=pkce", pkceBody(authCode, codeVerifier));
}

QCoro::Task<Session> CloudClient::refreshSession(std::string refreshToken) {
    co_return co_await sessionCall("/auth/v1/token", "grant_type=refresh_token", refreshBody(refreshToken));
}

QCoro::Task<void> CloudClient::logout(std::string accessToken) {
    co_await send("POST", "/auth/v1/logout", "scope=local", nullptr, std::move(accessToken), {});
}

QCoro::Task<nlohmann::json> CloudClient::select(std::string table, std::vector<Filter> filters,
                                                std::string orderBy, std::string accessToken) {
    // Only fixed table and column names reach the path; every value is percent-encoded ('+' included).
    std::string query = "select=*";
    // Each filter adds one condition: synced_at, gt and "2024-05-01T10:00:00+00:00" give
    // "&synced_at=gt.2024-05-01T10%3A00%3A00%2B00%3A00". Column and operator are not encoded, so
    // they must not come from user input.
    for (const auto& f : filters)
        query += "&" + f.column + "=" + f.op + "." + percentEncoded(f.value);
    if (!orderBy.empty())
        query += "&order=" + orderBy + ".asc";
    const Answer answer =
        co_await send("GET", "/rest/v1/" + table, query, nullptr, std::move(accessToken), {});
    auto rows = nlohmann::json::parse(answer.body, nullptr, false);
    // A body that is not JSON fails this check too, while an empty array is a valid result with no
    // matches.
    if (!rows.is_array())
        throw CloudError(answer.status, "", "the answer is not a list of rows");
    co_return rows;
}

QCoro::Task<nlohmann::json> CloudClient::upsert(std::string table, nlohmann::json rows,
                                                std::string accessToken) {
    // The result may be an empty array although the call succeeded; the sync engine takes that as
    // the cloud keeping its newer row, so callers must check before reading the first element.
    const Answer answer = co_await send("POST", "/rest/v1/" + table, "on_conflict=id", std::move(rows),
                                        std::move(accessToken), upsertHeaders());
    auto stored = nlohmann::json::parse(answer.body, nullptr, false);
    if (!stored.is_array())
        throw CloudError(answer.status, "", "the answer is not a list of rows");
    co_return stored;
}

} // namespace lumetra::account
