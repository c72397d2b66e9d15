#pragma once
// The steps every flow takes around one paid model call: the route for the model setting, the balance gate
// of the account route, the reason a failed call ends with, and after an answer the journal row and the
// balance refresh. Each flow keeps its own checks of whether it is still current between the steps.
#include "core/ai/credits.hpp"
#include "core/ai/journal.hpp"
#include "core/ai/log.hpp"
#include "core/ai/providers.hpp"
#include "core/ai/runner.hpp"
#include "core/ai/texts.hpp"
#include "core/ai/types.hpp"

#include <QCoroTask>
#include <optional>
#include <string>

namespace lumetra::ai {

// A 402 on the account route means the credits ran out; a failed connection is Network, anything else
// Service. (A 402 on the own-key route is the provider's own billing: Service.)
CallFailure callFailureOf(const CallError& error, Transport transport);
// The practice generation error key: credits (proxy 402), provider_credits (direct 402), else the kind.
std::string generationErrorKey(const CallError& error, Transport transport);
// What the user is told when no route could be resolved (status other than ok).
TextRef credentialFailureText(ProviderResolution::Status status);

// Refreshes the balance without anyone waiting for it; a failure only reaches the log (debug, on channel).
void refreshCreditsInBackground(CreditStore* credits, const LogSink& log, const std::string& channel);

// What a flow holds to reach the model: the runner, the routes, and the account's balance and journal.
struct ModelAccess {
    TaskRunner& runner;
    ProviderResolver& providers;
    CreditStore* credits = nullptr;    // none: nothing is gated or refreshed
    RequestJournal* journal = nullptr; // none: nothing is journalled
};

class PaidCall {
public:
    // channel names the flow in the log lines of the journal and the refresh.
    PaidCall(const ModelAccess& model, LogSink log, std::string channel)
        : providers_(model.providers), credits_(model.credits), journal_(model.journal), log_(std::move(log)),
          channel_(std::move(channel)) {}

    // The route for the model setting, resolved now.
    QCoro::Task<ProviderResolution> resolve(std::string modelId) const {
        return providers_.resolveModel(modelId);
    }
    // On the account route (with a credit store): a forced balance refresh; none means go ahead.
    QCoro::Task<std::optional<CallFailure>> gate(Transport transport) const;
    // After an answer: its journal row, then the balance refresh in the background.
    void succeeded(const LlmRequestRecord& record) const;
    // The journal row alone: of a call that threw, or where the refresh follows later or not at all.
    void journal(const LlmRequestRecord& record) const;
    void refreshCredits() const { refreshCreditsInBackground(credits_, log_, channel_); }

private:
    ProviderResolver& providers_;
    CreditStore* credits_;
    RequestJournal* journal_;
    LogSink log_;
    std::string channel_;
};

} // namespace lumetra::ai
