#pragma once
// The account's credit balance: fetched from the hosted proxy, cached per account, throttled, and the
// purchase page. Also the credit rules of credit-spending background checks.
#include "core/ai/log.hpp"
#include "core/ai/model_client.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"

#include <QCoroTask>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::net {
class NetworkAccess; // the application's network access: no POST is sent twice
}

namespace lumetra::ai {

struct BalanceSnapshot {
    std::optional<double> balance;
    bool loading = false;
    bool checkoutLoading = false;
    std::optional<std::string> lastError;
    bool operator==(const BalanceSnapshot&) const = default;
    nlohmann::json toJson() const; // the state:credits payload
};

struct RefreshResult {
    enum class Status { SignedOut, Available, Unavailable, Stale };
    Status status = Status::SignedOut;
    double balance = 0;
    std::string error;
};
std::string refreshStatusName(RefreshResult::Status status); // signed_out, available, unavailable, stale

namespace detail {
// One balance request that several callers await.
class BalanceFlight : public QObject {
    Q_OBJECT
public:
    int number = 0;
    std::string accountId;
    std::optional<RefreshResult> result;
    AbortController abort;
Q_SIGNALS:
    void finished();
};
} // namespace detail

struct CreditStoreOptions {
    int throttleMs = 30000; // an unforced refresh reuses an answer younger than this
    int timeoutMs = 10000;  // a balance request is given up after this
};

class CreditStore {
public:
    using Options = CreditStoreOptions;
    using Opener = std::function<void(const std::string& url)>;
    using NowMs = std::function<std::int64_t()>;

    // proxyBaseUrl is the hosted proxy base (…/v1); balance and checkout live under it. The clock is
    // injectable.
    CreditStore(AccountSession* session, std::function<std::string()> proxyBaseUrl, Opener opener,
                LogSink log = {}, net::NetworkAccess* network = nullptr, Options options = {},
                NowMs now = {});
    ~CreditStore();
    CreditStore(const CreditStore&) = delete;
    CreditStore& operator=(const CreditStore&) = delete;

    QCoro::Task<RefreshResult> refresh(bool force = false);
    QCoro::Task<void> openCheckout();
    void reset();

    const BalanceSnapshot& snapshot() const { return snapshot_; }
    // Called after every change of the snapshot.
    void setListener(std::function<void(const BalanceSnapshot&)> listener) {
        listener_ = std::move(listener);
    }

private:
    struct Answer {
        std::optional<int> status; // none: no HTTP answer
        std::string body;
        std::string error;
    };
    QCoro::Task<RefreshResult> fetch(std::shared_ptr<detail::BalanceFlight> flight);
    QCoro::Task<Answer> request(std::string method, std::string path, AbortSignalPtr signal);
    void update(const std::function<void(BalanceSnapshot&)>& change);

    AccountSession* session_;
    std::function<std::string()> proxyBaseUrl_;
    Opener opener_;
    LogSink log_;
    net::NetworkAccess* network_;
    bool ownsNetwork_;
    Options options_;
    NowMs now_;
    std::function<void(const BalanceSnapshot&)> listener_;

    BalanceSnapshot snapshot_;
    int requestNumber_ = 0;
    std::shared_ptr<detail::BalanceFlight> inFlight_;
    std::optional<std::string> cachedAccount_;
    std::int64_t cachedAtMs_ = 0;
    std::optional<std::string> cachedError_;
};

// Credit state shown by credit-spending screens.
enum class CreditState { None, Zero, Unavailable };
// available → None (balance > 0) or Zero; unavailable → Unavailable; other results keep previous.
CreditState creditStateFrom(const RefreshResult& result, CreditState previous);

// Before a credit-spending check: only the proxy route is gated; none means go ahead.
QCoro::Task<std::optional<CallFailure>> creditGate(CreditStore& store, Transport transport);

} // namespace lumetra::ai
