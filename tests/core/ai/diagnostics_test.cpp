/*
 * Checks how a diagnostic event given as JSON becomes one log line: a fixed prefix followed by
 * compact JSON in a fixed key order. Tests take a minimal valid record, change it, and look either
 * at the sanitized object or at the finished line. Broken required members cause the whole record
 * to be replaced by a constant fallback, while a bad optional member just disappears from the
 * result. Finally, events go to a sink that throws, to a null sink and to one that records what it
 * gets, and the caller must see no exception.
 */
#include "core/ai/diagnostics.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace lumetra::ai;
using nlohmann::json;

namespace {

const char* kOp = "3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d";
// Compared as text, so a change in key order or spacing counts as a difference too. The operation
// id is a constant and not that of the rejected record, since that id may be the very member that
// was malformed.
const char* kFallback =
    R"({"version":1,"kind":"terminal","operationId":"00000000-0000-4000-8000-000000000000",)"
    R"("path":"other","phase":"complete","status":"transport_failed","errorCategory":"unknown"})";
const std::string kFallbackLine = std::string("LUMETRA_DIAG_V1 ") + kFallback;

// Returned by value, so a test can damage its copy freely. The five members are the required ones:
// the fallback test breaks each of them in turn.
json base() {
    return {{"version", 1},
            {"kind", "phase"},
            {"operationId", kOp},
            {"path", "llm_check"},
            {"phase", "validate"}};
}

std::string line(const json& record) {
    return formatDiagnosticLine(record);
}

} // namespace

TEST(Diagnostics, FixedKeyOrderAndCompactJson) {
    json record = base();
    // json sorts object keys by name, so neither the order of these assignments nor that sorting
    // yields the expected text. There version comes before kind, and inputTokens before
    // totalTokens, because the formatter imposes an order of its own.
    record["usage"] = {{"totalTokens", 3}, {"inputTokens", 1}, {"outputTokens", 2}};
    record["status"] = "schema_failed";
    record["fieldPath"] = "errors.category";
    record["requestId"] = "9B2E7C1A-0D3F-4A5B-8C6D-7E8F9A0B1C2D"; // any letter case
    record["retryOrdinal"] = 1;
    record["code"] = "invalid_model_output";
    record["errorCategory"] = "schema";
    // Durations are rounded to whole milliseconds: 12.6 is written as 13, where truncation would
    // give 12.
    record["durationMs"] = 12.6;
    record["statusCode"] = 200;
    record["finishReason"] = "stop";
    EXPECT_EQ(
        line(record),
        std::string("LUMETRA_DIAG_V1 ") + R"({"version":1,"kind":"phase","operationId":")" + kOp +
            R"(","path":"llm_check","phase":"validate","requestId":"9B2E7C1A-0D3F-4A5B-8C6D-7E8F9A0B1C2D",)"
            R"("durationMs":13,"retryOrdinal":1,"status":"schema_failed","errorCategory":"schema",)"
            R"("code":"invalid_model_output","fieldPath":"errors.category","statusCode":200,)"
            R"("finishReason":"stop","usage":{"inputTokens":1,"outputTokens":2,"totalTokens":3}})");
}

TEST(Diagnostics, InvalidRequiredFieldsGiveTheFallbackRecord) {
    // The two well-shaped ids differ from kOp in one digit each. 0f6b has 0 where a UUID carries
    // its version, and cc7d has c where the variant digit must be 8, 9, a or b.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases = {
        {"malformed operation id", [](json& r) { r["operationId"] = "not-a-uuid"; }},
        {"version 0 uuid", [](json& r) { r["operationId"] = "3f1c2b8e-4d5a-0f6b-9c7d-0e1f2a3b4c5d"; }},
        {"wrong variant", [](json& r) { r["operationId"] = "3f1c2b8e-4d5a-4f6b-cc7d-0e1f2a3b4c5d"; }},
        {"version 2", [](json& r) { r["version"] = 2; }},
        {"version as text", [](json& r) { r["version"] = "1"; }},
        {"unknown kind", [](json& r) { r["kind"] = "progress"; }},
        {"unknown path", [](json& r) { r["path"] = "my_flow"; }},
        {"missing phase", [](json& r) { r.erase("phase"); }},
        {"not an object", [](json& r) { r = json::array({1}); }},
    };
    for (const auto& [name, change] : cases) {
        json record = base();
        change(record);
        // Both entry points are checked: the sanitizer reports the rejection as an empty optional,
        // and the formatter turns the same record into the fallback line.
        EXPECT_FALSE(sanitizeDiagnosticEvent(record).has_value()) << name;
        EXPECT_EQ(line(record), kFallbackLine) << name;
    }
}

TEST(Diagnostics, OptionalFieldsFailingTheirRuleAreDropped) {
    struct Case {
        const char* field;
        json value;
        json expected; // null: dropped
    };
    // An excessive duration is capped, not dropped: 90000000 becomes 86400000, the milliseconds of
    // 24 hours. The other numbers get no such treatment, so a retryOrdinal of 6 or a statusCode of
    // 99 or 600 vanishes. A retryOrdinal of 0 must survive, which guards against treating zero as
    // absent.
    const std::vector<Case> cases = {
        {"durationMs", 90000000, 86400000},
        {"durationMs", -1, nullptr},
        {"durationMs", "5", nullptr},
        {"retryOrdinal", 6, nullptr},
        {"retryOrdinal", 1.5, nullptr},
        {"retryOrdinal", 0, 0},
        {"statusCode", 99, nullptr},
        {"statusCode", 600, nullptr},
        {"statusCode", 402, 402},
        {"status", "exploded", nullptr},
        {"errorCategory", "rate_limit", "rate_limit"},
        {"code", "bad_output", nullptr},
        {"fieldPath", "perceived", nullptr},
        {"fieldPath", "deviation.isNewPattern", "deviation.isNewPattern"},
        {"finishReason", "content_filter", nullptr},
        {"finishReason", "content_filtered", "content_filtered"},
        {"requestId", "12345", nullptr},
        {"message", "the learner wrote: eu sou", nullptr}, // unknown fields never pass
        {"prompt", "Correct the following text", nullptr},
    };
    for (const auto& c : cases) {
        json record = base();
        record[c.field] = c.value;
        auto sanitized = sanitizeDiagnosticEvent(record);
        ASSERT_TRUE(sanitized.has_value()) << c.field;
        // Written out and parsed again so that the lookups below work on a plain json, independent
        // of the type the sanitizer returns.
        const json out = json::parse(sanitized->dump());
        if (c.expected.is_null())
            EXPECT_FALSE(out.contains(c.field)) << c.field << " " << c.value.dump();
        else
            EXPECT_EQ(out[c.field], c.expected) << c.field << " " << c.value.dump();
    }
}

TEST(Diagnostics, UsageMembersAreCheckedOneByOne) {
    json record = base();
    // Members stand or fall alone: 10.4 is rounded to 10, the negative count and the two billion
    // are dropped, and the tiny cost rounds to 0 at six decimals. It is kept as 0, so a reported
    // cost stays distinct from none.
    record["usage"] = {
        {"inputTokens", 10.4}, {"outputTokens", -3}, {"totalTokens", 2e9}, {"costUsd", 0.0000004}};
    const std::string formatted = line(record);
    EXPECT_NE(formatted.find(R"("usage":{"inputTokens":10,"costUsd":0})"), std::string::npos) << formatted;

    // Six decimals again: 0.12345678 is rounded up to 0.123457.
    record["usage"] = {{"costUsd", 0.12345678}};
    EXPECT_NE(line(record).find(R"("usage":{"costUsd":0.123457})"), std::string::npos) << line(record);

    record["usage"] = {{"costUsd", "free"}, {"note", "x"}};
    EXPECT_EQ(line(record).find("usage"), std::string::npos); // emptied object is dropped
}

TEST(Diagnostics, LoggingNeverThrows) {
    int calls = 0;
    LogSink throwing = [&calls](LogLevel, const std::string&, const std::string&) {
        ++calls;
        throw std::runtime_error("disk full");
    };
    EXPECT_NO_THROW(logDiagnosticEvent(throwing, base()));
    // One call proves that the sink was reached and its exception swallowed; without this, an
    // implementation that skipped the sink would pass as well.
    EXPECT_EQ(calls, 1);
    EXPECT_NO_THROW(logDiagnosticEvent(nullptr, base()));

    std::string seen;
    // Starts at a level other than the expected one, so Info can come from nowhere but the sink
    // call.
    LogLevel level = LogLevel::Debug;
    logDiagnosticEvent(
        [&](LogLevel l, const std::string& channel, const std::string& message) {
            level = l;
            seen = channel + " " + message;
        },
        json("garbage"));
    EXPECT_EQ(level, LogLevel::Info);
    EXPECT_EQ(seen, "llm " + kFallbackLine);
}
