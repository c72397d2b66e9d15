#pragma once
// The rows an export writes, read a page at a time (by id) so that a large history never sits in memory.
// They take a handle of their own: an export reads on its own thread.
#include "core/store/database.hpp"

#include <cstdint>
#include <vector>

namespace lumetra::store {

// Rows { id, front, back, profile (language code), source ("look-up", "ask" or "added"), created_at } of
// saved words with ids above afterId, in id order.
std::vector<Row> savedWordsPage(Database& db, std::int64_t afterId, int limit);
// Rows { id, front (the mistake), back (its fix), profile, created_at } of the mistakes practice drills.
std::vector<Row> mistakeMaterialsPage(Database& db, std::int64_t afterId, int limit);
// Rows { id, created_at, profile, original, corrected, category, mistake, fix } of `limit` corrections
// with ids above afterId: one row per mistake, or one with null mistake fields for a correction without.
std::vector<Row> correctionsPage(Database& db, std::int64_t afterId, int limit);

std::int64_t savedWordCount(Database& db);
std::int64_t mistakeMaterialCount(Database& db);
std::int64_t correctionCount(Database& db);

} // namespace lumetra::store
