/*
 * Turns failed model calls and failed route lookups into failure reasons, keys and texts, and runs
 * the balance check before a paid call and the journal row and balance refresh after it.
 */
#include "core/ai/paid_call.hpp"

#include "core/base/detach.hpp"

namespace lumetra::ai {

namespace {

// The parameters are taken by value because the task runs detached: references could dangle once
// the caller returned. The credit store is only pointed to and must outlive the refresh.
QCoro::Task<void> refreshQuietly(CreditStore* credits, LogSink log, std::string channel) {
    try {
        co_await credits->refresh(true);
    } catch (const std::exception&) {
        logLine(log, LogLevel::Debug, channel, "failed to refresh credits");
    }
}

} // namespace

CallFailure callFailureOf(const CallError& error, Transport transport) {
    // Tested before the kind, so a 402 through the proxy means empty credits whatever kind the
    // error has; on another route it goes on to the checks below.
    if (error.statusCode == 402 && transport == Transport::Proxy)
        return CallFailure::CreditsEmpty;
    if (error.kind == CallErrorKind::Network)
        return CallFailure::Network;
    return CallFailure::Service;
}

std::string generationErrorKey(const CallError& error, Transport transport) {
    if (error.statusCode == 402)
        return transport == Transport::Proxy ? "credits" : "provider_credits";
    return callErrorKindName(error.kind);
}

TextRef credentialFailureText(ProviderResolution::Status status) {
    switch (status) {
    case ProviderResolution::Status::KeyringError:
        return keyringUnavailableText();
    case ProviderResolution::Status::NoSession:
        return noSessionText();
    // Ok is no failure, so it merely shares the missing-key text.
    case ProviderResolution::Status::Ok:
    case ProviderResolution::Status::NoApiKey:
        break;
    }
    return noApiKeyText();
}

void refreshCreditsInBackground(CreditStore* credits, const LogSink& log, const std::string& channel) {
    if (!credits)
        return;
    detach(refreshQuietly(credits, log, channel), "credit refresh"); // runs on; nobody waits for it
}

QCoro::Task<std::optional<CallFailure>> PaidCall::gate(Transport transport) const {
    if (!credits_)
        co_return std::nullopt;
    co_return co_await creditGate(*credits_, transport);
}

void PaidCall::succeeded(const LlmRequestRecord& record) const {
    journal(record);
    refreshCredits();
}

void PaidCall::journal(const LlmRequestRecord& record) const {
    journalRequest(journal_, record, log_, channel_);
}

} // namespace lumetra::ai
