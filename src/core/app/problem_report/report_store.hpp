#pragma once
// The problem-report dialog of the main window and the send behind it: the draft kept until a report went
// out, the signed-out face with its deferral, the send to the hosted proxy under the account, and its
// failures as codes the page turns into texts.
#include "core/ai/providers.hpp"
#include "core/base/abort.hpp"
#include "core/ipc/registry.hpp"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::net {
class NetworkAccess; // the application's network access: no POST is sent twice
}

namespace lumetra::report {

inline constexpr std::size_t kMaxMessageBytes = 16384;
inline constexpr int kSendTimeoutMs = 30000;

// A fact about the device; none (or a throw) when it cannot be told.
using Probe = std::function<std::optional<std::string>()>;

struct ReportDeps {
    std::function<std::optional<std::string>()> readLogs; // none when the log cannot be read
    std::function<std::string()> proxyBaseUrl;            // …/v1
    Probe appVersion, os, osVersion, deviceModel, activeModel;
    std::function<std::string()> locale; // the interface language
    std::function<void(const nlohmann::json&)> publish;
    net::NetworkAccess* network = nullptr; // none: the store makes its own
    int timeoutMs = kSendTimeoutMs;
};

enum class Face { Form, Sending, Success };

class ReportStore {
public:
    explicit ReportStore(ReportDeps deps);
    ~ReportStore();
    ReportStore(const ReportStore&) = delete;
    ReportStore& operator=(const ReportStore&) = delete;

    // The signed-in account reports go out under (none: signed out), and its e-mail address.
    void setAccount(ai::AccountSession* session, std::function<std::optional<std::string>()> email);

    void open();
    // Closing also cancels a send in flight; its outcome is then ignored.
    void close();
    void setDraft(std::optional<std::string> message, std::optional<std::string> email,
                  std::optional<bool> attachLogs);
    QCoro::Task<void> send();
    // Closes and remembers to open again once the user has signed in.
    void deferUntilSignIn();
    // Whether a reopening was remembered (forgotten now); opens the dialog when it was.
    bool takeResume();

    nlohmann::json snapshot() const;

private:
    void publish();
    nlohmann::json metadata() const;
    // The POST under the account; none on success, else the failure's code (tooLarge, rateLimited, signIn,
    // failed). Throws AbortError when cancelled.
    QCoro::Task<std::optional<std::string>> deliver(nlohmann::json body, AbortSignalPtr signal);

    ReportDeps deps_;
    ai::AccountSession* session_ = nullptr;
    std::function<std::optional<std::string>()> accountEmail_;
    net::NetworkAccess* network_;
    bool ownsNetwork_;

    bool open_ = false;
    Face face_ = Face::Form;
    std::string message_;
    std::string email_;
    bool attachLogs_ = true;
    std::optional<std::string> error_;
    bool omitted_ = false;
    bool resume_ = false;
    int counter_ = 0;
    std::shared_ptr<AbortController> inFlight_;
};

// report.getState, report.open, report.close, report.setDraft, report.send, report.deferUntilSignIn,
// report.takeResume (main window).
void registerReportCommands(ipc::CommandRegistry& registry, ReportStore& store);

} // namespace lumetra::report
