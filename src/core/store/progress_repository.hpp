#pragma once
// The reads behind the progress figures: one profile's writing and practice, summed per UTC day.
#include "core/store/store.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

// The UTC day as "YYYY-MM-DD", as the reads below take and give it.
std::string dayText(std::chrono::sys_days day);
// The day of such a text (or of a stored time that starts with one); nullopt when it is none.
std::optional<std::chrono::sys_days> parseDay(const std::string& text);

// Rows { day, corrections, words, grammar, word-choice, style, meaning, punctuation } of the profile's
// corrections stored on or after `fromDay` ("YYYY-MM-DD"; "" for all time), oldest day first; `words` is
// what the learner wrote, the five categories count its mistakes.
std::vector<Row> writingPerDay(Store& store, std::int64_t profileId, const std::string& fromDay);

// Rows { day, reviews, correct } of the profile's answered exercises from `fromDay` on.
std::vector<Row> reviewsPerDay(Store& store, std::int64_t profileId, const std::string& fromDay);
// Rows { state, items }: the profile's practice items by SM-2 state.
std::vector<Row> itemsByState(Store& store, std::int64_t profileId);
// Rows { day, items }: the scheduled, not suspended items whose next review falls before `untilDay`
// (exclusive), by the day it falls on; days already past come as they are.
std::vector<Row> dueItemsPerDay(Store& store, std::int64_t profileId, const std::string& untilDay);

} // namespace lumetra::store
