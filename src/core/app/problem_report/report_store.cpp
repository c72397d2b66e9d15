/*
 * Holds the state of the problem-report dialog and posts the finished report to the proxy under
 * the signed-in account. The page's commands change the fields, and the store answers most of them
 * by publishing a full snapshot. A send gathers the draft, the log attachment and the device facts
 * into one JSON body, then ends as an error code on the form or as the success face. A run counter
 * ties a send to the dialog it was started from: closing or deferring raises it, so an outcome
 * that comes later changes nothing on the page.
 */
#include "core/app/problem_report/report_store.hpp"

#include "core/net/network_access.hpp"

#include "core/app/problem_report/logs_attachment.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace lumetra::report {

namespace {

const Logger kFeedback("feedback");
const Logger kProxy("proxy");

const char* faceName(Face face) {
    switch (face) {
    case Face::Form:
        return "form";
    case Face::Sending:
        return "sending";
    case Face::Success:
        break;
    }
    return "success";
}

// POSTs the report; answers the HTTP status. Throws AbortError when cancelled, runtime_error when the
// proxy cannot be reached.
QCoro::Task<int> post(QNetworkAccessManager& network, std::string url, std::string token, QByteArray body,
                      AbortSignalPtr signal) {
    // The caller may have waited for a token before this, so a cancel from that time stops here,
    // before anything is sent.
    signal->throwIfAborted();
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    // A redirect is not followed, so the token goes to no other address. A 302 comes back as a
    // plain status and ends as "failed".
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // deleteLater, because the coroutine can be resumed from the reply's own finished signal,
    // where deleting it at once would pull it from under its caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network.post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* raw = reply.get();
    // Aborting makes the reply finish, which resumes the wait below; the check after it then
    // throws AbortError instead of reporting a network error.
    AbortListener stop(signal, [raw] { raw->abort(); });
    co_await raw;
    signal->throwIfAborted();
    // The attribute is missing only when no HTTP answer arrived. A 404 or 500 has one and is
    // returned as a number, not thrown.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw std::runtime_error("feedback request failed: " + raw->errorString().toStdString());
    co_return status.toInt();
}

// The code of a failed answer the page shows a text for.
std::string failureOfStatus(int status) {
    if (status == 413)
        return "tooLarge";
    if (status == 429)
        return "rateLimited";
    // The same code deliver gives when there is no token, so a refused token and a missing one
    // look alike to the page.
    if (status == 401 || status == 403)
        return "signIn";
    kProxy.warn("feedback request failed: HTTP " + std::to_string(status));
    return "failed";
}

} // namespace

// The initializers read deps_, since deps has been moved from by then. This relies on deps_ being
// declared before network_ and ownsNetwork_.
ReportStore::ReportStore(ReportDeps deps)
    : deps_(std::move(deps)), network_(deps_.network ? deps_.network : new net::NetworkAccess()),
      ownsNetwork_(deps_.network == nullptr) {}

ReportStore::~ReportStore() {
    if (inFlight_)
        inFlight_->abort(AbortReason::User);
    if (ownsNetwork_)
        delete network_;
}

// The session is borrowed, never deleted here. The snapshot carries signedIn, hence the publish.
void ReportStore::setAccount(ai::AccountSession* session, std::function<std::optional<std::string>()> email) {
    session_ = session;
    accountEmail_ = std::move(email);
    publish();
}

nlohmann::json ReportStore::snapshot() const {
    return {{"isOpen", open_},           {"face", faceName(face_)},
            {"message", message_},       {"email", email_},
            {"attachLogs", attachLogs_}, {"error", error_ ? nlohmann::json(*error_) : nlohmann::json()},
            {"omitted", omitted_},       {"signedIn", session_ != nullptr && session_->signedIn()}};
}

void ReportStore::publish() {
    if (deps_.publish)
        deps_.publish(snapshot());
}

// The account's address fills only an empty field, so one typed earlier stays. Message and log
// choice are kept too; only the last outcome is cleared.
void ReportStore::open() {
    if (email_.empty() && session_ && session_->signedIn() && accountEmail_)
        if (auto address = accountEmail_())
            email_ = *address;
    error_.reset();
    omitted_ = false;
    face_ = Face::Form;
    open_ = true;
    publish();
}

// The counter goes up before the abort, because the abort may resume the waiting send at once, and
// that send must already find itself outdated.
void ReportStore::close() {
    ++counter_;
    if (inFlight_)
        inFlight_->abort(AbortReason::User);
    inFlight_.reset();
    open_ = false;
    publish();
}

void ReportStore::setDraft(std::optional<std::string> message, std::optional<std::string> email,
                           std::optional<bool> attachLogs) {
    // The page echoes what is typed; no snapshot goes back, so nothing overwrites newer keystrokes.
    if (message)
        message_ = std::move(*message);
    if (email)
        email_ = std::move(*email);
    if (attachLogs)
        attachLogs_ = *attachLogs;
}

void ReportStore::deferUntilSignIn() {
    ++counter_;
    resume_ = true;
    open_ = false;
    publish();
}

// Works once per deferral: the flag is cleared before opening, so a second call answers false and
// opens nothing.
bool ReportStore::takeResume() {
    if (!resume_)
        return false;
    resume_ = false;
    open();
    return true;
}

nlohmann::json ReportStore::metadata() const {
    nlohmann::json out = nlohmann::json::object();
    out["timestamp"] = toIso(now());
    // A fact that is absent, empty or throws is left out of the report with a debug line; it never
    // stops the send.
    auto probe = [&out](const char* key, const Probe& fact, const char* failure) {
        std::optional<std::string> value;
        try {
            if (fact)
                value = fact();
        } catch (...) {
            value.reset();
        }
        if (value && !value->empty())
            out[key] = *value;
        else
            kFeedback.debug(failure);
    };
    probe("appVersion", deps_.appVersion, "appVersion probe failed");
    probe("os", deps_.os, "os probe failed");
    probe("osVersion", deps_.osVersion, "osVersion probe failed");
    probe("deviceModel", deps_.deviceModel, "deviceModel probe failed");
    out["locale"] = deps_.locale ? deps_.locale() : std::string("en");
    probe("activeModel", deps_.activeModel, "activeModel probe failed");
    return out;
}

QCoro::Task<std::optional<std::string>> ReportStore::deliver(nlohmann::json body, AbortSignalPtr signal) {
    std::optional<std::string> token;
    // A signed-in session can still yield no token; both cases end as "signIn" without contacting
    // the proxy.
    if (session_ && session_->signedIn())
        token = co_await session_->accessToken();
    if (!token || token->empty())
        co_return std::string("signIn");
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const std::string url = deps_.proxyBaseUrl() + "/feedback";
    const int status = co_await post(*network_, url, *token, payload, signal);
    if (status >= 200 && status < 300)
        co_return std::nullopt;
    co_return failureOfStatus(status);
}

QCoro::Task<void> ReportStore::send() {
    // A blank message or a second call during a send returns without touching the state.
    const std::string message = trim(message_);
    if (message.empty() || face_ == Face::Sending)
        co_return;
    // Counts bytes after trimming: 16384 pass, 16385 do not. In UTF-8 a Cyrillic letter takes two,
    // so 8193 of them are already too many.
    if (message.size() > kMaxMessageBytes) {
        error_ = "tooLarge";
        publish();
        co_return;
    }
    // With run 5 in flight, close() makes the counter 6; the send then sees 5 against 6 and drops
    // its outcome.
    const int run = ++counter_;
    auto controller = std::make_shared<AbortController>();
    inFlight_ = controller;
    // The time limit starts here, so it also covers reading the log and getting the token.
    controller->abortAfter(deps_.timeoutMs);
    face_ = Face::Sending;
    error_.reset();
    publish();

    LogsAttachment logs;
    if (attachLogs_)
        logs = buildLogsAttachment(deps_.readLogs ? deps_.readLogs() : std::nullopt);
    if (run == counter_)
        omitted_ = logs.omitted;

    nlohmann::json body = {{"message", message}};
    if (const std::string email = trim(email_); !email.empty())
        body["email"] = email;
    body["metadata"] = metadata();
    if (logs.logs)
        body["logs"] = *logs.logs;

    std::optional<std::string> failure;
    try {
        failure = co_await deliver(std::move(body), controller->signal());
    } catch (const AbortError& e) {
        // A cancel by close() also gives "failed", but the counter check below discards it.
        failure = e.isTimeout() ? "timeout" : "failed";
    } catch (const std::exception& e) {
        kFeedback.warn(std::string("feedback send failed: ") + e.what());
        failure = "failed";
    }
    // A later send may have stored its own controller by now, and that one must stay cancellable.
    if (inFlight_ == controller)
        inFlight_.reset();
    if (run != counter_)
        co_return;
    // A failure leaves the draft for another try. Success clears only the message; the address and
    // the log choice stay for the next report.
    if (failure) {
        error_ = *failure;
        face_ = Face::Form;
    } else {
        message_.clear();
        face_ = Face::Success;
    }
    publish();
}

void registerReportCommands(ipc::CommandRegistry& registry, ReportStore& store) {
    using ipc::Args;
    using ipc::Json;
    registry.addSync("report.getState", ipc::kMainOnly,
                     [&store](const Args&) -> Json { return store.snapshot(); });
    registry.addSync("report.open", ipc::kMainOnly, [&store](const Args&) -> Json {
        store.open();
        return Json();
    });
    registry.addSync("report.close", ipc::kMainOnly, [&store](const Args&) -> Json {
        store.close();
        return Json();
    });
    registry.addSync("report.setDraft", ipc::kMainOnly, [&store](const Args& a) -> Json {
        store.setDraft(a.getOptional<std::string>("message"), a.getOptional<std::string>("email"),
                       a.getOptional<bool>("attachLogs"));
        return Json();
    });
    // Answers once the send has ended. Failures reach the page through the published state, not as
    // a command error.
    registry.add("report.send", ipc::kMainOnly, [&store](const Args&) -> QCoro::Task<Json> {
        co_await store.send();
        co_return Json();
    });
    registry.addSync("report.deferUntilSignIn", ipc::kMainOnly, [&store](const Args&) -> Json {
        store.deferUntilSignIn();
        return Json();
    });
    registry.addSync("report.takeResume", ipc::kMainOnly,
                     [&store](const Args&) -> Json { return store.takeResume(); });
}

} // namespace lumetra::report
