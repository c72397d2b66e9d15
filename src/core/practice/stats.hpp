#pragma once
// Practice figures for one profile: answers per day and how many were right, the items by state and what
// falls due over the next two weeks.
#include "core/ipc/registry.hpp"
#include "core/store/profiles_store.hpp"
#include "core/store/store.hpp"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace lumetra::practice {

inline constexpr int kReviewDays = 30;
inline constexpr int kDueDays = 14;

// { reviews: [{ day, reviews, correct }] for the last 30 UTC days up to `today`, every day present;
//   states: { new, learning, reviewing, known } where known counts mature items and the ones set aside as
//   known ("I know this"); due: [{ day, items }] for today and the next 13 days, today's count including
//   every review already overdue }. An exercise is answered once per session, so `correct` counts the
//   answers right at the first try. Without a profile every count is zero.
nlohmann::json loadPracticeStats(store::Store& store, std::optional<std::int64_t> profileId,
                                 std::chrono::sys_days today);

// practice.stats for the active profile as of the clock's UTC day; main window only.
void registerPracticeStatsCommands(ipc::CommandRegistry& registry, store::Store& store,
                                   store::ProfilesStore& profiles);

} // namespace lumetra::practice
