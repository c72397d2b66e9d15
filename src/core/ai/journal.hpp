#pragma once
// The request journal: one llm_requests row per model call, written by the calling flow after the task.
// The store implements the guarded insert; this module only shapes the record.
#include "core/ai/log.hpp"
#include "core/ai/types.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace lumetra::ai {

// The account boundary a flow captured when it started; the store rejects the write when it moved.
struct JournalWriteToken {
    std::optional<std::string> accountId;
    std::int64_t accountEpoch = 0;
};

struct LlmRequestRecord {
    std::string model; // the configured model id, whichever transport was used
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::int64_t totalTokens = 0;
    std::optional<double> costUsd; // null when the provider reported none
    std::int64_t durationMs = 0;
    std::string status; // success or error
    std::optional<std::int64_t> profileId;
    JournalWriteToken writeToken;
};

class RequestJournal {
public:
    virtual ~RequestJournal() = default;
    // Inserts the row and returns its id; throws when the write fails or the account guard rejects it.
    virtual std::int64_t saveLlmRequest(const LlmRequestRecord& record) = 0;
};

// A successful operation: its usage.
LlmRequestRecord successRecord(const std::string& model, const Usage& usage,
                               std::optional<std::int64_t> profileId, JournalWriteToken token);
// An operation that threw (abort, unexpected failure): all zero.
LlmRequestRecord errorRecord(const std::string& model, std::optional<std::int64_t> profileId,
                             JournalWriteToken token);

// Writes the row without ever failing the flow: a failure is logged ("failed to save llm request: …").
std::optional<std::int64_t> journalRequest(RequestJournal* journal, const LlmRequestRecord& record,
                                           const LogSink& log, const std::string& channel = "llm") noexcept;

} // namespace lumetra::ai
