#include "core/ai/model_client.hpp"

#include "core/net/network_access.hpp"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

namespace lumetra::ai {

std::string transportName(Transport transport) {
    return transport == Transport::Proxy ? "proxy" : "direct";
}

ModelCallError::ModelCallError(Cause cause, std::string message, std::optional<int> statusCode,
                               std::string errorCode)
    : std::runtime_error(std::move(message)), cause_(cause), statusCode_(statusCode),
      errorCode_(std::move(errorCode)) {}

bool ModelCallError::retryable() const {
    if (cause_ == Cause::Http && statusCode_) {
        const int status = *statusCode_;
        return status == 408 || status == 409 || status == 429 || status >= 500;
    }
    if (cause_ == Cause::Connection)
        return errorCode_ == "ECONNRESET" || errorCode_ == "ECONNREFUSED" || errorCode_ == "ETIMEDOUT" ||
               errorCode_ == "EPIPE" || errorCode_ == "fetch failed";
    return false;
}

std::optional<int> serverRetryDelayMs(const std::string& retryAfterMs, const std::string& retryAfter,
                                      std::chrono::system_clock::time_point now) {
    auto parseNumber = [](const std::string& text) -> std::optional<double> {
        if (text.empty())
            return std::nullopt;
        try {
            std::size_t used = 0;
            const double value = std::stod(text, &used);
            if (used != text.size() || !std::isfinite(value))
                return std::nullopt;
            return value;
        } catch (...) {
            return std::nullopt;
        }
    };
    if (auto ms = parseNumber(retryAfterMs))
        return int(std::lround(std::clamp(*ms, -1e9, 1e9)));
    if (auto seconds = parseNumber(retryAfter))
        return int(std::lround(std::clamp(*seconds * 1000.0, -1e9, 1e9)));
    if (!retryAfter.empty()) {
        // HTTP date, e.g. "Wed, 21 Oct 2015 07:28:00 GMT".
        QString text = QString::fromStdString(retryAfter).trimmed();
        if (text.endsWith(" GMT"))
            text.chop(4);
        QDateTime when = QLocale::c().toDateTime(text, "ddd, dd MMM yyyy HH:mm:ss");
        if (when.isValid()) {
            when.setTimeSpec(Qt::UTC);
            const auto nowMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
            const qint64 delta = when.toMSecsSinceEpoch() - nowMs;
            return int(std::clamp<qint64>(delta, -1000000000, 1000000000));
        }
    }
    return std::nullopt;
}

int retryDelayMs(const RetryPolicy& policy, int retry, std::optional<int> serverDelayMs) {
    const double computed = double(policy.initialDelayMs) * std::pow(2.0, retry);
    const int backoff = int(std::min(computed, 1e9));
    if (serverDelayMs && *serverDelayMs >= 0 &&
        (*serverDelayMs < policy.maxServerDelayMs || *serverDelayMs < backoff))
        return *serverDelayMs;
    return backoff;
}

ModelClient::ModelClient(net::NetworkAccess* network, RetryPolicy policy)
    : network_(network ? network : new net::NetworkAccess()), ownsNetwork_(network == nullptr),
      policy_(policy) {}

ModelClient::~ModelClient() {
    if (ownsNetwork_)
        delete network_;
}

namespace {

std::string connectionCode(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return "ECONNREFUSED";
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: // closed before the answer; the resend was refused
        return "ECONNRESET";
    case QNetworkReply::TimeoutError:
        return "ETIMEDOUT";
    case QNetworkReply::HostNotFoundError:
        return "ENOTFOUND";
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return "tls";
    default:
        return "fetch failed";
    }
}

// The service's own message, when the body has the usual error shape.
std::string serviceMessage(const QByteArray& body, int status) {
    auto parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const auto& error = parsed["error"];
        if (error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
    }
    return "HTTP " + std::to_string(status);
}

std::string header(const QNetworkReply& reply, const char* name) {
    return reply.rawHeader(QByteArray(name)).trimmed().toStdString();
}

} // namespace

ChatCompletion parseChatCompletion(const std::string& body) {
    auto fail = [](const std::string& message) {
        return ModelCallError(ModelCallError::Cause::Http, message, 200);
    };
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        throw fail("Invalid JSON response");
    auto errorMessage = [](const nlohmann::json& error) {
        if (error.is_object() && error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
        return std::string("service error");
    };
    if (parsed.contains("error") && !parsed["error"].is_null())
        throw fail(errorMessage(parsed["error"]));
    if (!parsed.contains("choices") || !parsed["choices"].is_array() || parsed["choices"].empty())
        throw fail("response has no choices");
    const auto& choice = parsed["choices"][0];
    if (!choice.is_object())
        throw fail("response has no choices");
    if (choice.contains("error") && !choice["error"].is_null())
        throw fail(errorMessage(choice["error"]));
    ChatCompletion out;
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
        out.finishReason = choice["finish_reason"].get<std::string>();
    if (out.finishReason == "error")
        throw fail("generation ended with an error");
    if (choice.contains("message") && choice["message"].is_object()) {
        const auto& message = choice["message"];
        if (message.contains("content") && message["content"].is_string())
            out.content = message["content"].get<std::string>();
    }
    if (parsed.contains("id") && parsed["id"].is_string())
        out.generationId = parsed["id"].get<std::string>();
    if (parsed.contains("usage") && parsed["usage"].is_object()) {
        const auto& usage = parsed["usage"];
        auto count = [&usage](const char* name) -> std::optional<std::int64_t> {
            if (usage.contains(name) && usage[name].is_number() && usage[name].get<double>() >= 0)
                return std::int64_t(std::llround(usage[name].get<double>()));
            return std::nullopt;
        };
        out.promptTokens = count("prompt_tokens");
        out.completionTokens = count("completion_tokens");
        if (usage.contains("cost") && usage["cost"].is_number() && std::isfinite(usage["cost"].get<double>()))
            out.cost = usage["cost"].get<double>();
    }
    return out;
}

QCoro::Task<ChatCompletion> ModelClient::once(const ModelHandle& handle, const QByteArray& body,
                                              const AbortSignalPtr& signal) {
    if (signal)
        signal->throwIfAborted();
    QNetworkRequest request(QUrl(QString::fromStdString(handle.baseUrl + "/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + handle.credential));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every model request may be billed: the network layer never sends it a second time by itself, so
    // the retry decision stays with complete(), one request per attempt.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_->post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    AbortListener stop(signal, [raw] { raw->abort(); });
    co_await raw;
    if (signal)
        signal->throwIfAborted();

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = raw->readAll();
    if (!statusAttribute.isValid()) {
        const std::string code = connectionCode(raw->error());
        throw ModelCallError(ModelCallError::Cause::Connection,
                             code == "fetch failed" ? "fetch failed" : "fetch failed (" + code + ")",
                             std::nullopt, code);
    }
    const int status = statusAttribute.toInt();
    if (status < 200 || status >= 300) {
        ModelCallError error(ModelCallError::Cause::Http, serviceMessage(data, status), status);
        error.retryAfterMs = serverRetryDelayMs(header(*raw, "retry-after-ms"), header(*raw, "retry-after"));
        throw error;
    }
    co_return parseChatCompletion(data.toStdString());
}

QCoro::Task<ChatCompletion> ModelClient::complete(ModelHandle handle, nlohmann::ordered_json body,
                                                  AbortSignalPtr signal, std::optional<int> maxRetries) {
    if (handle.credential.empty())
        throw ModelCallError(ModelCallError::Cause::MissingCredential,
                             handle.transport == Transport::Proxy ? "no active session" : "no API key");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const int retries = std::max(0, maxRetries.value_or(policy_.maxRetries));
    for (int attempt = 0;; ++attempt) {
        int delay = 0;
        try {
            co_return co_await once(handle, payload, signal);
        } catch (ModelCallError& error) {
            error.tries = attempt + 1;
            if (attempt >= retries || !error.retryable())
                throw;
            delay = retryDelayMs(policy_, attempt, error.retryAfterMs);
        }
        // A coroutine cannot await inside a handler, so the wait happens here.
        co_await sleepFor(delay, signal);
    }
}

} // namespace lumetra::ai
