/*
 * Keeps one account's credit balance in step with the hosted proxy and opens the purchase page. A
 * refresh joins the running request, answers from the cache or starts a new flight, whose fetch
 * sends the request, judges the answer and updates both cache and snapshot. Each flight carries a
 * number, and an answer whose number or account is no longer current is reported as Stale and
 * changes neither the balance nor the cache. Display code follows the snapshot through the
 * listener, while creditGate and creditStateFrom turn a refresh result into a decision.
 */
#include "core/ai/credits.hpp"

#include "core/net/network_access.hpp"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <cmath>

namespace lumetra::ai {

nlohmann::json BalanceSnapshot::toJson() const {
    return {{"balance", balance ? nlohmann::json(*balance) : nlohmann::json(nullptr)},
            {"loading", loading},
            {"checkoutLoading", checkoutLoading},
            {"lastError", lastError ? nlohmann::json(*lastError) : nlohmann::json(nullptr)}};
}

std::string refreshStatusName(RefreshResult::Status status) {
    switch (status) {
    case RefreshResult::Status::SignedOut:
        return "signed_out";
    case RefreshResult::Status::Available:
        return "available";
    case RefreshResult::Status::Unavailable:
        return "unavailable";
    case RefreshResult::Status::Stale:
        break;
    }
    return "stale";
}

// Without a network argument the store creates its own and deletes it in the destructor; one
// passed in stays the caller's. The default clock is steady, so its values only serve to measure
// the age of the cache, and setting the system time does not disturb the throttle.
CreditStore::CreditStore(AccountSession* session, std::function<std::string()> proxyBaseUrl, Opener opener,
                         LogSink log, net::NetworkAccess* network, Options options, NowMs now)
    : session_(session), proxyBaseUrl_(std::move(proxyBaseUrl)), opener_(std::move(opener)),
      log_(std::move(log)), network_(network ? network : new net::NetworkAccess()),
      ownsNetwork_(network == nullptr), options_(options), now_(now ? std::move(now) : NowMs([] {
          return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
      })) {}

CreditStore::~CreditStore() {
    if (inFlight_)
        inFlight_->abort.abort(AbortReason::User);
    if (ownsNetwork_)
        delete network_;
}

// The change is applied to a copy and compared with the current snapshot, so the listener hears
// real changes only. The new snapshot is stored before the call, so a listener that reads
// snapshot() sees the same values it is given.
void CreditStore::update(const std::function<void(BalanceSnapshot&)>& change) {
    BalanceSnapshot next = snapshot_;
    change(next);
    if (next == snapshot_)
        return;
    snapshot_ = std::move(next);
    if (listener_) {
        try {
            listener_(snapshot_);
        } catch (...) {
            // A display listener must not break the store.
        }
    }
}

void CreditStore::reset() {
    // Raising the number outdates a running fetch: if flight 3 is open, the number becomes 4, and
    // the answer to 3 ends as Stale.
    ++requestNumber_;
    // The member is emptied before the abort, so the aborted fetch no longer finds itself in
    // inFlight_ and leaves the loading flag alone.
    if (auto flight = std::exchange(inFlight_, nullptr))
        flight->abort.abort(AbortReason::User);
    cachedAccount_.reset();
    cachedError_.reset();
    cachedAtMs_ = 0;
    update([](BalanceSnapshot& s) { s = BalanceSnapshot{}; });
}

// Failures come back in the answer's error with no status, including a token lookup that throws a
// standard exception. Any HTTP status, even 500, counts as an answer here; the callers judge it.
QCoro::Task<CreditStore::Answer> CreditStore::request(std::string method, std::string path,
                                                      AbortSignalPtr signal) {
    Answer answer;
    std::optional<std::string> token;
    try {
        // Not inside a conditional expression: g++ 12 mishandles co_await there.
        if (session_)
            token = co_await session_->accessToken();
    } catch (const std::exception& error) {
        answer.error = error.what();
        co_return answer;
    }
    if (!token || token->empty()) {
        answer.error = "no active session";
        co_return answer;
    }
    QNetworkRequest req(QUrl(QString::fromStdString(proxyBaseUrl_() + path)));
    req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + *token));
    // Redirects are not followed, so the bearer token stays with the proxy's address. A 302
    // reaches the callers as a status outside 200 to 299 and is treated as a failure.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (method == "POST") {
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        reply = network_->post(req, QByteArray("{}"));
    } else {
        reply = network_->get(req);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    {
        // The inner scope limits the listener to the wait: it is gone before the reply is read.
        AbortListener stop(signal, [reply] { reply->abort(); });
        co_await reply;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An aborted reply may already hold a status from headers that arrived; its body could be
    // incomplete, so it is reported as an error instead.
    if (status.isValid() && !(signal && signal->aborted())) {
        answer.status = status.toInt();
        answer.body = reply->readAll().toStdString();
    } else {
        answer.error = reply->errorString().toStdString();
    }
    co_return answer;
}

QCoro::Task<RefreshResult> CreditStore::fetch(std::shared_ptr<detail::BalanceFlight> flight) {
    update([](BalanceSnapshot& s) {
        s.loading = true;
        s.lastError.reset();
    });
    flight->abort.abortAfter(options_.timeoutMs);
    const Answer answer = co_await request("GET", "/balance", flight->abort.signal());

    std::optional<double> balance;
    std::string error;
    // The abort reason is read before the answer, because an aborted request also has no status
    // and would otherwise show the network layer's text rather than the timeout or cancellation.
    const AbortReason aborted = flight->abort.signal()->reason();
    if (aborted == AbortReason::Timeout) {
        error = "Balance request timed out";
    } else if (aborted != AbortReason::None) {
        error = "Balance request cancelled";
    } else if (!answer.status) {
        error = answer.error.empty() ? "balance request failed" : answer.error;
    } else if (*answer.status < 200 || *answer.status >= 300) {
        logLine(log_, LogLevel::Warn, "proxy",
                "balance request failed: HTTP " + std::to_string(*answer.status));
        error = "balance HTTP " + std::to_string(*answer.status);
    } else {
        // Parsing without exceptions yields a discarded value for bad JSON, which is not an object
        // and so ends as an invalid response.
        auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
        if (parsed.is_object() && parsed.contains("credits") && parsed["credits"].is_number() &&
            std::isfinite(parsed["credits"].get<double>()))
            balance = parsed["credits"].get<double>();
        else
            error = "invalid balance response";
    }

    RefreshResult result;
    // The account can change while the request is under way, so the number and the signed-in user
    // are both compared again before anything is stored.
    const bool current =
        flight->number == requestNumber_ && session_ && session_->userId() == flight->accountId;
    if (!current) {
        result.status = RefreshResult::Status::Stale;
    } else {
        // Failures are cached with the same timestamp as successes, so unforced refreshes do not
        // hammer a failing proxy.
        cachedAccount_ = flight->accountId;
        cachedAtMs_ = now_();
        if (balance) {
            cachedError_.reset();
            result.status = RefreshResult::Status::Available;
            result.balance = *balance;
            update([&](BalanceSnapshot& s) { s.balance = balance; });
        } else {
            cachedError_ = error;
            result.status = RefreshResult::Status::Unavailable;
            result.error = error;
            // Only the error is set; the last known balance stays in the snapshot.
            update([&](BalanceSnapshot& s) { s.lastError = error; });
        }
    }
    // A flight that was replaced must not clear the loading flag, which by then belongs to the
    // newer one.
    if (inFlight_ == flight) {
        inFlight_.reset();
        update([](BalanceSnapshot& s) { s.loading = false; });
    }
    co_return result;
}

QCoro::Task<RefreshResult> CreditStore::refresh(bool force) {
    const std::optional<std::string> account =
        session_ && session_->signedIn() ? session_->userId() : std::optional<std::string>{};
    if (!account) {
        reset();
        co_return RefreshResult{RefreshResult::Status::SignedOut, 0, {}};
    }

    std::shared_ptr<detail::BalanceFlight> flight;
    bool mine = false;
    // Even a forced refresh joins a request already running for the same account, so force skips
    // the cache but does not double the traffic.
    if (inFlight_ && inFlight_->accountId == *account) {
        // With a throttle of 30000 ms and an answer stored at 100000, a call at 129999 reuses it
        // and one at 130000 fetches again.
        flight = inFlight_;
    } else if (!force && cachedAccount_ == account && now_() - cachedAtMs_ < options_.throttleMs) {
        if (cachedError_)
            co_return RefreshResult{RefreshResult::Status::Unavailable, 0, *cachedError_};
        co_return RefreshResult{RefreshResult::Status::Available, snapshot_.balance.value_or(0), {}};
    } else {
        flight = std::make_shared<detail::BalanceFlight>();
        flight->number = ++requestNumber_;
        flight->accountId = *account;
        // A flight found here belongs to another account. The number was raised above, so its
        // answer is already Stale when the abort reaches it.
        if (inFlight_)
            inFlight_->abort.abort(AbortReason::NewRequest);
        inFlight_ = flight;
        mine = true;
    }

    RefreshResult result;
    if (mine) {
        result = co_await fetch(flight);
        // The result is stored before the signal, because the callers resumed by it read
        // flight->result straight away.
        flight->result = result;
        Q_EMIT flight->finished();
    } else {
        if (!flight->result)
            co_await qCoro(flight.get(), &detail::BalanceFlight::finished);
        result = *flight->result;
    }
    // Callers that joined stay silent, so one failed request gives one log line here.
    if (mine && result.status == RefreshResult::Status::Unavailable)
        logLine(log_, LogLevel::Warn, "credits", "balance fetch failed: " + result.error);
    co_return result;
}

QCoro::Task<void> CreditStore::openCheckout() {
    // The checkoutLoading flag also acts as the lock: a second click while the first request runs
    // does nothing.
    if (!session_ || !session_->signedIn() || snapshot_.checkoutLoading)
        co_return;
    update([](BalanceSnapshot& s) {
        s.checkoutLoading = true;
        s.lastError.reset();
    });
    const Answer answer = co_await request("POST", "/checkout", nullptr);
    std::string error;
    if (!answer.status) {
        error = answer.error.empty() ? "checkout request failed" : answer.error;
    } else if (*answer.status < 200 || *answer.status >= 300) {
        logLine(log_, LogLevel::Warn, "proxy",
                "checkout request failed: HTTP " + std::to_string(*answer.status));
        error = "checkout HTTP " + std::to_string(*answer.status);
    } else {
        auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
        std::string url;
        if (parsed.is_object() && parsed.contains("url") && parsed["url"].is_string())
            url = parsed["url"].get<std::string>();
        // Only a web page is handed to the system opener, never a file or another scheme.
        const QUrl parsedUrl(QString::fromStdString(url), QUrl::StrictMode);
        if (!parsedUrl.isValid() || (parsedUrl.scheme() != "https" && parsedUrl.scheme() != "http") ||
            parsedUrl.host().isEmpty()) {
            error = "checkout response has no valid url";
        } else {
            try {
                if (opener_)
                    opener_(url);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        }
    }
    if (!error.empty()) {
        logLine(log_, LogLevel::Warn, "credits", "checkout failed: " + error);
        update([&](BalanceSnapshot& s) { s.lastError = error; });
    }
    update([](BalanceSnapshot& s) { s.checkoutLoading = false; });
}

// Stale and SignedOut say nothing about the balance, so the screen keeps what it showed before.
CreditState creditStateFrom(const RefreshResult& result, CreditState previous) {
    switch (result.status) {
    case RefreshResult::Status::Available:
        return result.balance > 0 ? CreditState::None : CreditState::Zero;
    case RefreshResult::Status::Unavailable:
        return CreditState::Unavailable;
    default:
        return previous;
    }
}

QCoro::Task<std::optional<CallFailure>> creditGate(CreditStore& store, Transport transport) {
    if (transport != Transport::Proxy)
        co_return std::nullopt;
    // Forced, so that a check is not let through on a cached balance that may have been spent
    // since.
    const RefreshResult result = co_await store.refresh(true);
    // Stale also ends as CreditsUnavailable: without a confirmed balance the check does not run.
    if (result.status != RefreshResult::Status::Available)
        co_return result.status == RefreshResult::Status::SignedOut ? CallFailure::Credentials
                                                                    : CallFailure::CreditsUnavailable;
    if (result.balance <= 0)
        co_return CallFailure::CreditsEmpty;
    co_return std::nullopt;
}

} // namespace lumetra::ai
