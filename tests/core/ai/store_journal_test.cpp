/*
 * Saves one request record through the journal and reads it back by the returned id to check that
 * its fields reach the right columns.
 */
#include "core/ai/store_journal.hpp"
#include "core/store/store.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;

TEST(StoreRequestJournal, WritesTheRecordAsOneRow) {
    // Declared first so that it is destroyed last, after the store whose file it holds.
    test::ScratchDir dir;
    store::Store db(dir.file("lumetra.db"));
    ai::StoreRequestJournal journal(db);
    ai::LlmRequestRecord record;
    record.model = "google/gemini-3-flash-preview";
    // Three different counts, 12 + 30 = 42, so swapped columns would show.
    record.promptTokens = 12;
    record.completionTokens = 30;
    record.totalTokens = 42;
    record.costUsd = 0.0004;
    record.durationMs = 850;
    record.status = "success";
    const auto id = journal.saveLlmRequest(record);
    const auto row = db.db().selectOne("SELECT * FROM llm_requests WHERE id = $1", {id});
    EXPECT_EQ(row["model"], "google/gemini-3-flash-preview");
    EXPECT_EQ(row["total_tokens"], 42);
    EXPECT_DOUBLE_EQ(row["cost_usd"].get<double>(), 0.0004);
    EXPECT_EQ(row["status"], "success");

    EXPECT_EQ(row["prompt_tokens"], 12);
    EXPECT_EQ(row["completion_tokens"], 30);
    EXPECT_EQ(row["duration_ms"], 850);
}
