/*
 * Sends chat requests to an OpenAI-style endpoint, retries the failures worth retrying and lists a
 * server's models. complete() drives the work: each attempt is one POST through once(), whose
 * reply goes to parseChatCompletion, and each failure arrives as a ModelCallError that carries its
 * cause, status and connection code. Those fields decide whether to wait and try again, with
 * retryDelayMs weighing the server's wish against the exponential backoff. For a local server the
 * final error is first enriched with an explanation, which may need a second request for the model
 * list. Aborts travel separately from call errors and are not retried.
 */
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

ModelCallError::ModelCallError(Cause cause, std::string message, std::optional<int> statusCode,
                               std::string errorCode)
    : std::runtime_error(std::move(message)), cause_(cause), statusCode_(statusCode),
      errorCode_(std::move(errorCode)) {}

// Connection failures are retried by code, so the strings must match those of connectionCode.
// ENOTFOUND, tls and EINVAL are absent from the list and fail at once, as does a missing
// credential. Http errors with status 200, raised for unusable bodies, are not retried either.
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

// The millisecond header wins over the standard one, which may hold seconds or a date: "1500" in
// the first gives 1500, "2" in the second gives 2000. A date in the past gives a negative delay,
// which retryDelayMs then ignores. No usable header gives none.
std::optional<int> serverRetryDelayMs(const std::string& retryAfterMs, const std::string& retryAfter,
                                      std::chrono::system_clock::time_point now) {
    auto parseNumber = [](const std::string& text) -> std::optional<double> {
        if (text.empty())
            return std::nullopt;
        try {
            std::size_t used = 0;
            const double value = std::stod(text, &used);
            // The whole text must be a number. stod alone would accept the leading digits of a
            // longer text, and it throws when there are none, which is why the handler below also
            // answers none.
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
        // The format below has no zone, so the suffix is cut off first and the parsed time is then
        // declared to be UTC. Without that step it would be read as local time and the delay would
        // be wrong by the zone's offset.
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

// The retry count starts at 0, so an initial delay of 1000 ms gives 1000, 2000, 4000. A server
// delay is followed when it is below the policy's maximum or shorter than the backoff. With a
// maximum of 60000 and a backoff of 2000, a wish for 5000 is followed, while one for 90000 is
// dropped and the wait is 2000.
int retryDelayMs(const RetryPolicy& policy, int retry, std::optional<int> serverDelayMs) {
    const double computed = double(policy.initialDelayMs) * std::pow(2.0, retry);
    // Capped while still a double, because a high retry count would overflow the int.
    const int backoff = int(std::min(computed, 1e9));
    if (serverDelayMs && *serverDelayMs >= 0 &&
        (*serverDelayMs < policy.maxServerDelayMs || *serverDelayMs < backoff))
        return *serverDelayMs;
    return backoff;
}

// A null network makes the client create one and delete it in its destructor; one passed in must
// outlive the client.
ModelClient::ModelClient(net::NetworkAccess* network, RetryPolicy policy)
    : network_(network ? network : new net::NetworkAccess()), ownsNetwork_(network == nullptr),
      policy_(policy) {}

ModelClient::~ModelClient() {
    if (ownsNetwork_)
        delete network_;
}

namespace {

// These codes are a contract inside this file: retryable() and explainLocalFailure() compare them
// literally. An unlisted network error becomes "fetch failed", which counts as retryable.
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

// The service's own message, when the body has the usual error shape (or Ollama's native one, a bare text).
std::string serviceMessage(const QByteArray& body, int status) {
    // Bad JSON gives a discarded value instead of an exception, so an HTML error page simply falls
    // through to the plain status text.
    auto parsed = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const auto& error = parsed["error"];
        if (error.contains("message") && error["message"].is_string())
            return error["message"].get<std::string>();
    }
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
        return parsed["error"].get<std::string>();
    return "HTTP " + std::to_string(status);
}

bool mentions(const std::string& text, const char* word) {
    return QString::fromStdString(text).contains(QLatin1String(word), Qt::CaseInsensitive);
}

// The code goes into both the message and errorCode, as in "fetch failed (ETIMEDOUT)"; the bare
// "fetch failed" is not repeated in brackets.
ModelCallError connectionError(QNetworkReply::NetworkError error) {
    const std::string code = connectionCode(error);
    return ModelCallError(ModelCallError::Cause::Connection,
                          code == "fetch failed" ? "fetch failed" : "fetch failed (" + code + ")",
                          std::nullopt, code);
}

// Only HTTP(S): the address of a local server is typed by the user, and the network manager would also read
// file: and data: URLs.
QUrl httpUrl(const std::string& text) {
    QUrl url(QString::fromStdString(text));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ModelCallError(ModelCallError::Cause::Connection, "fetch failed (unsupported address)",
                             std::nullopt, "EINVAL");
    return url;
}

void setBearer(QNetworkRequest& request, const std::string& credential) {
    // A local server may need no key; an empty bearer would be refused by one that checks.
    if (!credential.empty())
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + credential));
}

// A header that is not there gives an empty text, which serverRetryDelayMs takes as absent.
std::string header(const QNetworkReply& reply, const char* name) {
    return reply.rawHeader(QByteArray(name)).trimmed().toStdString();
}

} // namespace

// A service can report a failure inside a 200 reply, so errors are looked for at the top level, in
// the first choice and in its finish reason before the content is accepted. Only the first choice
// is used. Missing content, id or usage is no error; those fields keep their defaults.
ChatCompletion parseChatCompletion(const std::string& body) {
    auto fail = [](const std::string& message) {
        // Status 200 marks the transport as successful and the body as unusable, which also keeps
        // complete() from paying for a repeat.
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
    // Some replies carry an explicit null error next to a good result, so null counts as no error.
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
        // A count that is missing, negative or not a number is left unset rather than taken as
        // zero; a fractional one is rounded, 12.6 to 13.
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

// Makes one attempt and throws on everything but a complete 2xx answer. The checks run in a fixed
// order: abort, no status at all, bad status, broken connection, then the body.
QCoro::Task<ChatCompletion> ModelClient::once(const ModelHandle& handle, const QByteArray& body,
                                              const AbortSignalPtr& signal) {
    if (signal)
        signal->throwIfAborted();
    QNetworkRequest request(httpUrl(handle.baseUrl + "/chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    setBearer(request, handle.credential);
    // Redirects are not followed, so the credential and the prompt go to the configured address
    // only; a 3xx answer ends as an Http error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every model request may be billed: the network layer never sends it a second time by itself, so
    // the retry decision stays with complete(), one request per attempt.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_->post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    // Declared after the reply and so destroyed before it: the listener cannot call abort on a
    // released reply.
    AbortListener stop(signal, [raw] { raw->abort(); });
    co_await raw;
    // Must precede the status check, since an aborted reply would otherwise look like a connection
    // failure and could be retried.
    if (signal)
        signal->throwIfAborted();

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = raw->readAll();
    // No status means that no HTTP answer arrived, so the network error is all there is to report.
    if (!statusAttribute.isValid())
        throw connectionError(raw->error());
    const int status = statusAttribute.toInt();
    if (status < 200 || status >= 300) {
        ModelCallError error(ModelCallError::Cause::Http, serviceMessage(data, status), status);
        // Read now because the reply is released when this coroutine ends; complete() needs the
        // delay later.
        error.retryAfterMs = serverRetryDelayMs(header(*raw, "retry-after-ms"), header(*raw, "retry-after"));
        throw error;
    }
    // A connection closed mid-answer leaves the status of the headers that arrived, and a cut body.
    if (raw->error() != QNetworkReply::NoError)
        throw connectionError(raw->error());
    co_return parseChatCompletion(data.toStdString());
}

// Follows the same steps as once() for a GET, in a single attempt: the retry loop belongs to
// complete(), and the wait headers are not read.
QCoro::Task<QByteArray> ModelClient::get(const std::string& url, const std::string& credential,
                                         const AbortSignalPtr& signal) {
    if (signal)
        signal->throwIfAborted();
    QNetworkRequest request(httpUrl(url));
    setBearer(request, credential);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    AbortListener stop(signal, [raw] { raw->abort(); });
    co_await raw;
    if (signal)
        signal->throwIfAborted();
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = raw->readAll();
    if (!statusAttribute.isValid())
        throw connectionError(raw->error());
    const int status = statusAttribute.toInt();
    if (status < 200 || status >= 300)
        throw ModelCallError(ModelCallError::Cause::Http, serviceMessage(data, status), status);
    co_return data;
}

// The arguments are taken by value because the coroutine still uses them after it has been
// suspended.
QCoro::Task<std::vector<std::string>> ModelClient::listModels(std::string baseUrl, std::string credential,
                                                              AbortSignalPtr signal) {
    try {
        co_return parseModelList((co_await get(baseUrl + "/models", credential, signal)).toStdString());
    } catch (const ModelCallError& error) {
        // Only a 404 means that the route does not exist and the other one is worth trying. A
        // connection failure has no status, compares as different from 404 and is passed on.
        if (error.statusCode() != 404)
            throw;
    }
    // Ollama's own list lives beside its /v1 routes, on the same server.
    std::string root = baseUrl;
    // Cuts a trailing "/v1" only, so a base address without it is used as it is.
    if (root.size() >= 3 && root.compare(root.size() - 3, 3, "/v1") == 0)
        root.resize(root.size() - 3);
    co_return parseModelList((co_await get(root + "/api/tags", credential, signal)).toStdString());
}

// Fills error.local when the failure fits one of three known problems and otherwise leaves the
// error untouched. classifyCallFailure later copies that field into its result.
QCoro::Task<void> ModelClient::explainLocalFailure(const ModelHandle& handle, ModelCallError& error,
                                                   const AbortSignalPtr& signal) {
    LocalServerProblem problem;
    problem.address = serverAddress(handle.baseUrl);
    const std::string& code = error.errorCode();
    // Only these codes say that the server could not be reached. A connection reset in the middle
    // of an answer does not, and gets no explanation.
    if (error.cause() == ModelCallError::Cause::Connection &&
        (code == "ECONNREFUSED" || code == "ENOTFOUND" || code == "ETIMEDOUT")) {
        problem.kind = LocalServerProblem::Kind::Unreachable;
    } else if (error.statusCode() == 404) {
        problem.kind = LocalServerProblem::Kind::ModelMissing;
        problem.model = handle.modelId;
        try {
            problem.models = co_await listModels(handle.baseUrl, handle.credential, signal);
        } catch (const AbortError&) {
            throw;
        } catch (...) {
            // The server's list is a help for the user; without it the text still names the model.
        }
    } else if (error.statusCode() && *error.statusCode() >= 400 && mentions(error.what(), "context")) {
        problem.kind = LocalServerProblem::Kind::ContextTooLong;
    } else {
        co_return;
    }
    error.local = std::move(problem);
}

// Runs attempts until one succeeds or a failure is final. With maxRetries 2, attempts 0, 1 and 2
// may be sent, three requests at most; a negative value counts as 0. The handle, body and signal
// are held by value, so they last through all the waits.
QCoro::Task<ChatCompletion> ModelClient::complete(ModelHandle handle, nlohmann::ordered_json body,
                                                  AbortSignalPtr signal, std::optional<int> maxRetries) {
    const bool local = handle.transport == Transport::Local;
    // Checked before anything is sent. A local server is exempt, since it may run without a key.
    if (handle.credential.empty() && !local)
        throw ModelCallError(ModelCallError::Cause::MissingCredential,
                             handle.transport == Transport::Proxy ? "no active session" : "no API key");
    // Serialised once, so that every attempt sends the same bytes.
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const int retries = std::max(0, maxRetries.value_or(policy_.maxRetries));
    for (int attempt = 0;; ++attempt) {
        int delay = 0;
        std::optional<ModelCallError> failed;
        try {
            co_return co_await once(handle, payload, signal);
        } catch (ModelCallError& error) {
            // Counts requests, not retries, so a failure on the first attempt reports 1.
            error.tries = attempt + 1;
            // A server on this computer that refuses the connection is not running; waiting will not
            // start it.
            const bool notRunning = local && error.errorCode() == "ECONNREFUSED";
            if (attempt >= retries || !error.retryable() || notRunning) {
                // Remote failures leave here with their original exception. A local one is copied
                // out, because it still needs an awaited explanation and the caught object does
                // not outlive the handler.
                if (!local)
                    throw;
                failed = error;
            } else {
                delay = retryDelayMs(policy_, attempt, error.retryAfterMs);
            }
        }
        // A coroutine cannot await inside a handler, so the waits happen here.
        if (failed) {
            co_await explainLocalFailure(handle, *failed, signal);
            throw *failed;
        }
        // The signal goes along with the wait, and once() checks it again before the next request
        // is sent.
        co_await sleepFor(delay, signal);
    }
}

// Accepts two shapes: "data" with an "id" per entry, as the OpenAI-style route gives, or "models"
// with a "name", as Ollama's own route does. Entries without a text under that key are skipped, so
// an empty result is valid, while a body of neither shape throws.
std::vector<std::string> parseModelList(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    std::vector<std::string> out;
    auto collect = [&out](const nlohmann::json& list, const char* idKey) {
        for (const auto& entry : list)
            if (entry.is_object() && entry.contains(idKey) && entry[idKey].is_string())
                out.push_back(entry[idKey].get<std::string>());
    };
    if (parsed.is_object() && parsed.contains("data") && parsed["data"].is_array())
        collect(parsed["data"], "id");
    else if (parsed.is_object() && parsed.contains("models") && parsed["models"].is_array())
        collect(parsed["models"], "name");
    else
        throw ModelCallError(ModelCallError::Cause::Http, "not a model list", 200);
    return out;
}

// Gives host and port for messages to the user, without scheme or path; an unusable address gives
// an empty text. The port is always spelled out, 443 for https and 80 otherwise when the address
// names none.
std::string serverAddress(const std::string& baseUrl) {
    const QUrl url(QString::fromStdString(baseUrl));
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    QString host = url.host();
    // A colon in the host means an IPv6 address, which needs brackets to set it apart from the
    // port.
    if (host.contains(':'))
        host = '[' + host + ']';
    return (host + ':' + QString::number(port)).toStdString();
}

} // namespace lumetra::ai
