#pragma once
// The cloud backend over HTTP: the e-mail sign-in calls of its auth service and the table interface.
// Every failure is thrown as CloudError with the backend's status, error code and message.
#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::net {
class NetworkAccess; // the application's network access: no POST is sent twice
}

namespace lumetra::account {

// status 0: the request never got an answer (its message then says so, "Failed to fetch: …").
class CloudError : public std::runtime_error {
public:
    CloudError(int status, std::string code, const std::string& message, bool invalidToken = false)
        : std::runtime_error(message), status(status), code(std::move(code)), invalidToken(invalidToken) {}
    int status;
    std::string code;
    bool invalidToken; // the answer said the access token is expired or invalid
};

struct CloudUser {
    std::string id;
    std::string email;
    bool operator==(const CloudUser&) const = default;
};

struct Session {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0; // unix seconds
    CloudUser user;
    nlohmann::json toJson() const;
    // None when the object lacks a token or a user id.
    static std::optional<Session> fromJson(const nlohmann::json& value);
};

struct CloudEndpoints {
    std::string projectUrl;     // https://<project>.supabase.co
    std::string publishableKey; // sent with every request
};

// One filter of a table read: column, operator (eq, gt, …) and the value as text.
struct Filter {
    std::string column;
    std::string op;
    std::string value;
};

class CloudClient {
public:
    // endpoints is read at every call, so a replaced endpoint takes effect at once.
    explicit CloudClient(std::function<CloudEndpoints()> endpoints, net::NetworkAccess* network = nullptr);
    ~CloudClient();
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    // Auth service.
    QCoro::Task<void> requestEmailOtp(std::string email, std::string codeChallenge, std::string redirectTo);
    QCoro::Task<Session> verifyEmailOtp(std::string email, std::string code);
    QCoro::Task<Session> exchangeCode(std::string authCode, std::string codeVerifier);
    QCoro::Task<Session> refreshSession(std::string refreshToken);
    QCoro::Task<void> logout(std::string accessToken);

    // Tables: the rows matching every filter, ordered by orderBy ascending when given.
    QCoro::Task<nlohmann::json> select(std::string table, std::vector<Filter> filters, std::string orderBy,
                                       std::string accessToken);
    // Upsert with conflict target id; the stored rows come back.
    QCoro::Task<nlohmann::json> upsert(std::string table, nlohmann::json rows, std::string accessToken);

private:
    struct Answer {
        int status = 0;
        std::string body;
        std::string wwwAuthenticate;
    };
    QCoro::Task<Answer> send(std::string method, std::string path, std::string query, nlohmann::json body,
                             std::string accessToken,
                             std::vector<std::pair<std::string, std::string>> headers);
    QCoro::Task<Session> sessionCall(std::string path, std::string query, nlohmann::json body);

    std::function<CloudEndpoints()> endpoints_;
    std::unique_ptr<net::NetworkAccess> ownNetwork_;
    net::NetworkAccess* network_;
};

} // namespace lumetra::account
