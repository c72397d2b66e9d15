#pragma once
// Progress over time for one profile: mistakes per 100 words the learner wrote, per week, overall and per
// category, so that writing more does not read as getting worse.
#include "core/ipc/registry.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::history {

inline constexpr int kRecentWeeks = 12;

enum class ProgressRange { RecentWeeks, AllTime };

// Monday of the UTC week the day falls in.
std::chrono::sys_days weekStart(std::chrono::sys_days day);

// { range: "weeks"|"all", categories: [the five mistake categories],
//   weeks: [{ start: Monday "YYYY-MM-DD", corrections, words, mistakes, rate,
//             byCategory: { <category>: { mistakes, rate } } }] oldest first, every week of the range
//             (the last twelve up to `today`'s, or from the first written one), rate null without words,
//   change: null with fewer than two weeks of writing, else { category (the one that moved most, or null
//            when none moved by 0.1 or more), from, to (rates rounded to one decimal, of that category or
//            overall), since (the first written week's Monday) } }
// Without a profile the weeks are empty.
nlohmann::json loadProgress(store::Store& store, std::optional<std::int64_t> profileId, ProgressRange range,
                            std::chrono::sys_days today);

// history.progress { range: "weeks" | "all" } for the active profile as of the clock's UTC day; main window
// only.
void registerProgressCommands(ipc::CommandRegistry& registry, store::Store& store,
                              store::ProfilesStore& profiles);

} // namespace lumetra::history
