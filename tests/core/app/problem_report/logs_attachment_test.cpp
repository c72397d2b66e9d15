// The logs a problem report may carry: only diagnostic records, sanitized and written anew, newest first
// within the budget, with the omitted flag telling when anything was left out.
#include "core/app/problem_report/logs_attachment.hpp"

#include "core/ai/diagnostics.hpp"

#include <gtest/gtest.h>

using namespace lumetra::report;
using json = nlohmann::json;

namespace {

const char* kOp = "3f1c2b8e-4d5a-4f6b-9c7d-0e1f2a3b4c5d";
const std::int64_t kLumetraMaxDuration = lumetra::ai::kDiagnosticMaxDurationMs;

json record(const char* phase = "model_call") {
    return {{"version", 1},
            {"kind", "phase"},
            {"operationId", kOp},
            {"path", "hotkey_correction"},
            {"phase", phase}};
}

// A record as the log file holds it: the line prefix, the channel, the magic, the JSON.
std::string fileLine(const json& r) {
    return "[2026-12-01][10:00:00][lumetra][INFO] [llm] LUMETRA_DIAG_V1 " + r.dump() + "\n";
}

std::string formatted(const json& r) {
    return lumetra::ai::formatDiagnosticLine(r);
}

TEST(LogsAttachmentTest, KeepsOnlyDiagnosticRecordsWithoutTheLinePrefix) {
    const std::string log = "[2026-12-01][10:00:00][lumetra][INFO] [app] app starting\n" +
                            fileLine(record("prepare")) + "\n" + fileLine(record("complete"));
    const auto out = buildLogsAttachment(log);
    ASSERT_TRUE(out.logs);
    EXPECT_EQ(*out.logs, formatted(record("prepare")) + "\n" + formatted(record("complete")));
    // The plain line was dropped, so the report says something is missing; the blank line does not count.
    EXPECT_TRUE(out.omitted);
    const auto clean =
        buildLogsAttachment(fileLine(record("prepare")) + "\r\n" + fileLine(record("complete")));
    EXPECT_FALSE(clean.omitted);
    EXPECT_EQ(*clean.logs, formatted(record("prepare")) + "\n" + formatted(record("complete")));
}

TEST(LogsAttachmentTest, LearnerTextInARecordNeverLeaves) {
    json leaky = record();
    leaky["text"] = "Eu gosta muito de morar em Lisboa";
    leaky["message"] = "raw error with Eu gosta";
    const auto out = buildLogsAttachment(fileLine(leaky));
    ASSERT_TRUE(out.logs);
    EXPECT_EQ(out.logs->find("gosta"), std::string::npos) << *out.logs;
    EXPECT_EQ(*out.logs, formatted(record()));
}

TEST(LogsAttachmentTest, WhatCannotBeReadOrSanitizedIsLeftOutAndFlagged) {
    struct Case {
        const char* name;
        std::optional<std::string> log;
        std::optional<std::string> logs;
        bool omitted;
    };
    json noPhase = record();
    noPhase.erase("phase");
    const std::vector<Case> cases = {
        {"read failure", std::nullopt, std::nullopt, true},
        {"empty log", std::string(), std::nullopt, true},
        {"record that does not sanitize", fileLine(noPhase) + fileLine(record()), formatted(record()), true},
        {"record that is not JSON", "LUMETRA_DIAG_V1 {\"version\":1,\n" + fileLine(record()),
         formatted(record()), true},
        {"magic without its space", "LUMETRA_DIAG_V1" + record().dump() + "\n", std::nullopt, true},
        {"one good record", fileLine(record()), formatted(record()), false},
    };
    for (const auto& c : cases) {
        const auto out = buildLogsAttachment(c.log);
        EXPECT_EQ(out.logs, c.logs) << c.name;
        EXPECT_EQ(out.omitted, c.omitted) << c.name;
    }
}

TEST(LogsAttachmentTest, LargeLogWithoutDiagnosticsAttachesNothing) {
    std::string log;
    while (log.size() < 200000)
        log += "[2026-12-01][10:00:00][lumetra][INFO] [app] something ordinary happened here\n";
    const auto out = buildLogsAttachment(log);
    EXPECT_FALSE(out.logs);
    EXPECT_TRUE(out.omitted);
}

TEST(LogsAttachmentTest, NewestRecordsAreKeptWithinTheBudget) {
    // Records of known size: the joined text of n of them is n * size + (n - 1) bytes.
    const std::size_t size = formatted(record()).size();
    const std::size_t fitting = (kLogsBudgetBytes + 1) / (size + 1);
    std::string exact;
    for (std::size_t i = 0; i < fitting; ++i)
        exact += formatted(record()) + "\n";
    const auto all = buildLogsAttachment(exact);
    ASSERT_TRUE(all.logs);
    EXPECT_FALSE(all.omitted);
    EXPECT_LE(all.logs->size(), kLogsBudgetBytes);

    // Written anew, a record can grow (9e7 becomes the capped 86400000): a log within the budget can give
    // lines over it. The oldest go, the newest stays last, and the cut is flagged.
    json grown = record("validate");
    grown["durationMs"] = kLumetraMaxDuration;
    const std::string raw = R"(LUMETRA_DIAG_V1 {"version":1,"kind":"phase","operationId":")" +
                            std::string(kOp) +
                            R"(","path":"hotkey_correction","phase":"validate","durationMs":9e7})";
    const std::string newest = fileLine(record("complete"));
    std::string big;
    while (big.size() + raw.size() + 1 + newest.size() <= kLogsBudgetBytes)
        big += raw + "\n";
    big += newest;
    ASSERT_LE(big.size(), kLogsBudgetBytes);
    const auto cut = buildLogsAttachment(big);
    ASSERT_TRUE(cut.logs);
    EXPECT_TRUE(cut.omitted);
    EXPECT_LE(cut.logs->size(), kLogsBudgetBytes);
    EXPECT_GT(cut.logs->size(), kLogsBudgetBytes - formatted(grown).size() - 1);
    EXPECT_TRUE(cut.logs->ends_with("\n" + formatted(record("complete"))));
    EXPECT_TRUE(cut.logs->starts_with(formatted(grown) + "\n"));

    // A log over the budget is read from its tail: the oldest lines are simply not read, and nothing
    // that was read had to go.
    std::string tall;
    while (tall.size() < 3 * kLogsBudgetBytes)
        tall += fileLine(record("prepare"));
    tall += fileLine(record("complete"));
    const auto tail = buildLogsAttachment(tall);
    ASSERT_TRUE(tail.logs);
    EXPECT_FALSE(tail.omitted);
    EXPECT_TRUE(tail.logs->ends_with(formatted(record("complete"))));
}

TEST(LogsAttachmentTest, AnOversizedLogIsReadFromTheFirstLineBreakOfItsTail) {
    // The tail starts inside a long plain line of two-byte characters, on either byte of one.
    for (const std::string lead : {"", "a"}) {
        std::string plain = "[app] " + lead;
        for (int i = 0; i < 70000; ++i)
            plain += "\xC3\xA9";
        const auto out = buildLogsAttachment(fileLine(record("prepare")) + plain + "\n" + fileLine(record()));
        ASSERT_TRUE(out.logs) << lead.size();
        // Only the whole lines after the cut remain; the record before the long line is gone with it.
        EXPECT_EQ(*out.logs, formatted(record())) << lead.size();
        EXPECT_FALSE(out.omitted) << lead.size();
    }
}

} // namespace
