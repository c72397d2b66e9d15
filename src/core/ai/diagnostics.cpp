/*
 * Reduces diagnostic records to a fixed vocabulary before they are logged. A record must have five
 * valid required fields or it is replaced by a constant fallback; optional fields are checked one
 * by one and dropped when they do not fit. Strings pass only if they appear in one of the lists
 * below or have the form of a UUID, and numbers only within set ranges, so free text from a record
 * does not reach the log line. The list of field paths is also used when failed model output is
 * classified.
 */
#include "core/ai/diagnostics.hpp"

#include <array>
#include <cmath>

namespace lumetra::ai {

namespace {

// A value that is not a string is simply no match; the type test must come first because get_ref
// throws on a mismatched type.
template <std::size_t N> bool inSet(const nlohmann::json& value, const std::array<std::string_view, N>& set) {
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    for (auto item : set)
        if (item == text)
            return true;
    return false;
}

// When editing these lists, keep the array size equal to the number of entries: too small does not
// compile, but too large fills the rest with empty views, and an empty string would then be
// accepted.
constexpr std::array<std::string_view, 4> kKinds = {"start", "attempt", "phase", "terminal"};
constexpr std::array<std::string_view, 9> kPaths = {
    "hotkey_correction", "practice_answer_check", "correction_explanation", "llm_check", "llm_ask",
    "llm_exercise",      "llm_explain",           "llm_vocab_batch",        "other"};
constexpr std::array<std::string_view, 5> kPhases = {"prepare", "model_call", "validate", "persist",
                                                     "complete"};
constexpr std::array<std::string_view, 7> kStatuses = {
    "started", "succeeded", "input_rejected", "schema_failed", "transport_failed", "timed_out", "cancelled"};
constexpr std::array<std::string_view, 10> kCategories = {"input",     "schema", "transport",  "timeout",
                                                          "cancelled", "auth",   "rate_limit", "server",
                                                          "network",   "unknown"};
constexpr std::array<std::string_view, 1> kCodes = {"invalid_model_output"};
constexpr std::array<std::string_view, 5> kFinishReasons = {"stop", "length", "content_filtered",
                                                            "tool_calls", "error"};
// A path added here may appear both in log lines and in the corrective instruction sent to the
// model.
constexpr std::array<std::string_view, 15> kFieldPaths = {"verdict",
                                                          "errors",
                                                          "errors.original",
                                                          "errors.fixed",
                                                          "errors.category",
                                                          "errors.explanation",
                                                          "advice",
                                                          "advice.original",
                                                          "advice.fixed",
                                                          "advice.explanation",
                                                          "deviation",
                                                          "deviation.original",
                                                          "deviation.fixed",
                                                          "deviation.category",
                                                          "deviation.isNewPattern"};

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts integers and floating-point numbers alike, but not booleans or numeric strings. The
// range checks that follow rely on the value being finite.
std::optional<double> finiteNumber(const nlohmann::json& value) {
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// An integral value in [low, high]; fractional input is rejected, not rounded.
std::optional<std::int64_t> integerIn(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    auto number = finiteNumber(value);
    // The limits are compared as doubles before the cast, since converting a double outside the
    // int64 range is undefined. With limits 0 and 5, 3.0 gives 3 while 3.5 and 6 give nothing.
    if (!number || std::floor(*number) != *number || *number < double(low) || *number > double(high))
        return std::nullopt;
    return std::int64_t(*number);
}

std::optional<std::int64_t> roundedIn(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    auto number = finiteNumber(value);
    if (!number)
        return std::nullopt;
    // The range applies to the rounded value: with a low limit of 0, -0.4 becomes 0 and is kept,
    // but -0.5 rounds to -1 and is rejected.
    const double rounded = std::round(*number);
    if (rounded < double(low) || rounded > double(high))
        return std::nullopt;
    return std::int64_t(rounded);
}

nlohmann::ordered_json sanitizeUsage(const nlohmann::json& usage) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Each count is judged alone, so one bad value does not cost the others. The contains test is
    // needed because reading a missing key from a const json object is undefined.
    for (const char* name : {"inputTokens", "outputTokens", "totalTokens"})
        if (usage.contains(name))
            if (auto value = roundedIn(usage[name], 0, 1000000000))
                out[name] = *value;
    if (usage.contains("costUsd")) {
        auto cost = finiteNumber(usage["costUsd"]);
        if (cost && *cost >= 0 && *cost <= 1e9) {
            // Cost is kept to six decimals: 0.0123456 is scaled to 12345.6, rounded to 12346 and
            // written as 0.012346.
            const double rounded = std::round(*cost * 1e6) / 1e6;
            // A whole number is written as an integer, so 0.0000004 appears as 0.
            if (std::floor(rounded) == rounded)
                out["costUsd"] = std::int64_t(rounded);
            else
                out["costUsd"] = rounded;
        }
    }
    return out;
}

} // namespace

bool isReportableFieldPath(std::string_view path) {
    for (auto item : kFieldPaths)
        if (item == path)
            return true;
    return false;
}

bool isDiagnosticUuid(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes must stand at exactly these positions, which splits the text into groups of 8, 4,
        // 4, 4 and 12 hex digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    // Position 14 opens the third group and holds the version, position 19 opens the fourth and
    // holds the variant. In 00000000-0000-4000-8000-000000000000 they are 4 and 8, so that id
    // passes, whereas an id made only of zeros fails on the version.
    const char version = text[14];
    const char variant = char(std::tolower(static_cast<unsigned char>(text[19])));
    return version >= '1' && version <= '8' &&
           (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// Builds a new object from known fields instead of deleting from the input, so keys it does not
// know are left behind. It returns nothing only when the input is not an object or a required
// field is missing or invalid. The ordered type keeps the keys in the order they are added here,
// whatever their order in the record.
std::optional<nlohmann::ordered_json> sanitizeDiagnosticEvent(const nlohmann::json& record) {
    if (!record.is_object())
        return std::nullopt;
    // The pointers refer into the record itself and are null for an absent field, so each is
    // tested before it is dereferenced.
    auto field = [&](const char* name) -> const nlohmann::json* {
        auto it = record.find(name);
        return it == record.end() ? nullptr : &*it;
    };
    const auto* version = field("version");
    const auto* kind = field("kind");
    const auto* operationId = field("operationId");
    const auto* path = field("path");
    const auto* phase = field("phase");
    // An empty result from integerIn also compares unequal to 1, so a version of 2 or "1" is
    // refused, while 1.0 is accepted and written as 1.
    if (!version || integerIn(*version, 1, 1) != 1 || !kind || !inSet(*kind, kKinds) || !operationId ||
        !operationId->is_string() || !isDiagnosticUuid(operationId->get_ref<const std::string&>()) || !path ||
        !inSet(*path, kPaths) || !phase || !inSet(*phase, kPhases))
        return std::nullopt;

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = 1;
    out["kind"] = *kind;
    out["operationId"] = *operationId;
    out["path"] = *path;
    out["phase"] = *phase;
    if (const auto* v = field("requestId");
        v && v->is_string() && isDiagnosticUuid(v->get_ref<const std::string&>()))
        out["requestId"] = *v;
    if (const auto* v = field("durationMs")) {
        auto number = finiteNumber(*v);
        // The inner limit keeps the value within what llround can represent; the outer one then
        // applies the real maximum. A duration of 1234.5 rounds to 1235 before that cap, and a
        // negative one is dropped.
        if (number && *number >= 0)
            out["durationMs"] =
                std::min<std::int64_t>(std::llround(std::min(*number, 1e15)), kDiagnosticMaxDurationMs);
    }
    if (const auto* v = field("retryOrdinal"))
        if (auto ordinal = integerIn(*v, 0, 5))
            out["retryOrdinal"] = *ordinal;
    if (const auto* v = field("status"); v && inSet(*v, kStatuses))
        out["status"] = *v;
    if (const auto* v = field("errorCategory"); v && inSet(*v, kCategories))
        out["errorCategory"] = *v;
    if (const auto* v = field("code"); v && inSet(*v, kCodes))
        out["code"] = *v;
    if (const auto* v = field("fieldPath"); v && inSet(*v, kFieldPaths))
        out["fieldPath"] = *v;
    if (const auto* v = field("statusCode"))
        if (auto status = integerIn(*v, 100, 599))
            out["statusCode"] = *status;
    if (const auto* v = field("finishReason"); v && inSet(*v, kFinishReasons))
        out["finishReason"] = *v;
    if (const auto* v = field("usage"); v && v->is_object()) {
        auto usage = sanitizeUsage(*v);
        // If no usage value survived, the key is omitted altogether, so readers do not meet an
        // empty object.
        if (!usage.empty())
            out["usage"] = std::move(usage);
    }
    return out;
}

// This record would itself pass the sanitiser, so readers of the log need no special case for it.
// Keep it so when the lists or the required fields change.
nlohmann::ordered_json fallbackDiagnosticRecord() {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = 1;
    out["kind"] = "terminal";
    out["operationId"] = "00000000-0000-4000-8000-000000000000";
    out["path"] = "other";
    out["phase"] = "complete";
    out["status"] = "transport_failed";
    out["errorCategory"] = "unknown";
    return out;
}

// Falls back in steps: the sanitised record, then the constant record if the input is refused or
// handling it throws, and finally the bare marker if even that cannot be written. The marker
// therefore opens the line in each case.
std::string formatDiagnosticLine(const nlohmann::json& record) noexcept {
    const std::string magic(kDiagnosticMagic);
    try {
        auto sanitized = sanitizeDiagnosticEvent(record);
        const auto& chosen = sanitized ? *sanitized : fallbackDiagnosticRecord();
        // The output is compact, on a single line, and bytes that are not valid UTF-8 are replaced
        // where dump would by default throw.
        return magic + " " + chosen.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        try {
            return magic + " " + fallbackDiagnosticRecord().dump();
        } catch (...) {
            return magic;
        }
    }
}

void logDiagnosticEvent(const LogSink& sink, const nlohmann::json& record) noexcept {
    // An exception leaving a noexcept function ends the program, so one thrown by the sink has to
    // be stopped here.
    try {
        logLine(sink, LogLevel::Info, "llm", formatDiagnosticLine(record));
    } catch (...) {
        // Diagnostics are best effort.
    }
}

} // namespace lumetra::ai
