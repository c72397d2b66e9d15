#pragma once
// Structured diagnostic records: one log line per flow event, the magic, a space and a sanitized JSON object.
// The sanitizer is the only way a record reaches the log, so no learner text, prompt, reply or raw error
// message can leak into it: every field is checked against a closed set or a numeric rule.
#include "core/ai/log.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::ai {

inline constexpr std::string_view kDiagnosticMagic = "LUMETRA_DIAG_V1";
inline constexpr std::int64_t kDiagnosticMaxDurationMs = 86400000;

// True for the field paths a structured-output failure may report (errors.category, advice, …).
bool isReportableFieldPath(std::string_view path);
// A UUID of version 1–8 with the RFC 4122 variant, any letter case.
bool isDiagnosticUuid(std::string_view text);

// Keeps only the known fields with valid values, in their fixed order; nothing when a required field
// (version, kind, operationId, path, phase) is missing or invalid.
std::optional<nlohmann::ordered_json> sanitizeDiagnosticEvent(const nlohmann::json& record);
// The record used in place of one that does not sanitize.
nlohmann::ordered_json fallbackDiagnosticRecord();
// Magic, one space, compact JSON of the sanitized record (or of the fallback). Never throws.
std::string formatDiagnosticLine(const nlohmann::json& record) noexcept;
// Writes the line at info level on the llm channel; every failure is swallowed.
void logDiagnosticEvent(const LogSink& sink, const nlohmann::json& record) noexcept;

} // namespace lumetra::ai
