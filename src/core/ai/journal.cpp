/*
 * Shapes the outcome of a model call into a request record and hands it to the journal. A flow
 * builds the record with successRecord or errorRecord, then passes it to journalRequest, which
 * turns a failed write into a warning and an empty id.
 */
#include "core/ai/journal.hpp"

namespace lumetra::ai {

LlmRequestRecord successRecord(const std::string& model, const Usage& usage,
                               std::optional<std::int64_t> profileId, JournalWriteToken token) {
    LlmRequestRecord record;
    record.model = model;
    record.promptTokens = usage.inputTokens;
    record.completionTokens = usage.outputTokens;
    record.totalTokens = usage.totalTokens;
    record.costUsd = usage.costUsd;
    record.durationMs = usage.durationMs;
    record.status = "success";
    record.profileId = profileId;
    record.writeToken = std::move(token);
    return record;
}

LlmRequestRecord errorRecord(const std::string& model, std::optional<std::int64_t> profileId,
                             JournalWriteToken token) {
    // The counts and duration keep their zero defaults, while costUsd stays null, so an unknown
    // cost is not recorded as a cost of 0.
    LlmRequestRecord record;
    record.model = model;
    record.status = "error";
    record.profileId = profileId;
    record.writeToken = std::move(token);
    return record;
}

std::optional<std::int64_t> journalRequest(RequestJournal* journal, const LlmRequestRecord& record,
                                           const LogSink& log, const std::string& channel) noexcept {
    // No journal gives the same empty id as a failed write, but without a log line.
    if (!journal)
        return std::nullopt;
    try {
        return journal->saveLlmRequest(record);
    } catch (const std::exception& error) {
        logLine(log, LogLevel::Warn, channel, std::string("failed to save llm request: ") + error.what());
    } catch (...) {
        // Needed beside the handler above: the function is noexcept, so an exception of another
        // type leaving it would end the process.
        logLine(log, LogLevel::Warn, channel, "failed to save llm request: unknown failure");
    }
    return std::nullopt;
}

} // namespace lumetra::ai
