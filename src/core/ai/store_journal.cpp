/*
 * Translates a request record into the store's own usage and token types and saves it through the
 * corrections repository, passing its return value on.
 */
#include "core/ai/store_journal.hpp"

#include "core/store/corrections_repository.hpp"

namespace lumetra::ai {

std::int64_t StoreRequestJournal::saveLlmRequest(const LlmRequestRecord& record) {
    // Filled by position, so the order must match the members of LlmUsage.
    const store::LlmUsage usage{record.promptTokens, record.completionTokens, record.totalTokens,
                                record.costUsd, record.durationMs};
    const store::WriteToken token{record.writeToken.accountId, record.writeToken.accountEpoch};
    return store::saveLlmRequest(store_, record.model, usage, record.status, record.profileId, token);
}

} // namespace lumetra::ai
