/*
 * Turns the sparse day and state rows the store returns into a JSON result of fixed shape. Rows
 * are collected in maps keyed by day text, then a walk over the calendar looks up each day and
 * writes zero where the map has nothing. Without a profile the queries are skipped and the same
 * walk still yields the full shape.
 */
#include "core/practice/stats.hpp"

#include "core/store/progress_repository.hpp"

#include <map>
#include <string>

namespace lumetra::practice {

using nlohmann::json;
namespace chr = std::chrono;

namespace {

// A value that is not a number, such as null, counts as 0; a fractional one is rounded to the
// nearest integer.
std::int64_t count(const json& value) {
    return value.is_number() ? std::llround(value.get<double>()) : 0;
}

} // namespace

json loadPracticeStats(store::Store& store, std::optional<std::int64_t> profileId, chr::sys_days today) {
    // Both ends count, hence the minus one: for 30 January the window starts on 1 January.
    const auto firstReviewDay = today - chr::days{kReviewDays - 1};
    const auto dueEnd = today + chr::days{kDueDays};
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> reviews;
    json states{{"new", 0}, {"learning", 0}, {"reviewing", 0}, {"known", 0}};
    std::map<std::string, std::int64_t> due;
    if (profileId) {
        for (const auto& row : store::reviewsPerDay(store, *profileId, store::dayText(firstReviewDay)))
            reviews[row["day"].get<std::string>()] = {count(row["reviews"]), count(row["correct"])};
        for (const auto& row : store::itemsByState(store, *profileId)) {
            const auto state = row["state"].get<std::string>();
            const auto key = state == "mature" || state == "suspended" ? "known" : state;
            // A state outside the four keys is dropped, so the result never gains an extra key.
            if (states.contains(key))
                states[key] = states[key].get<std::int64_t>() + count(row["items"]);
        }
        const auto todayText = store::dayText(today);
        for (const auto& row : store::dueItemsPerDay(store, *profileId, store::dayText(dueEnd))) {
            const auto day = row["day"].get<std::string>();
            // Overdue days fold into today: 2 items from yesterday and 3 due today give 5.
            // Comparing texts needs day texts that sort in date order.
            due[day < todayText ? todayText : day] += count(row["items"]);
        }
    }
    json out{{"reviews", json::array()}, {"states", states}, {"due", json::array()}};
    for (auto day = firstReviewDay; day <= today; day += chr::days{1}) {
        const auto it = reviews.find(store::dayText(day));
        const auto [n, correct] =
            it == reviews.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
        out["reviews"].push_back({{"day", store::dayText(day)}, {"reviews", n}, {"correct", correct}});
    }
    for (auto day = today; day < dueEnd; day += chr::days{1}) {
        const auto it = due.find(store::dayText(day));
        out["due"].push_back({{"day", store::dayText(day)}, {"items", it == due.end() ? 0 : it->second}});
    }
    return out;
}

void registerPracticeStatsCommands(ipc::CommandRegistry& registry, store::Store& store,
                                   store::ProfilesStore& profiles) {
    // The handler keeps references, so both stores must outlive the registry's use of it.
    registry.addSync("practice.stats", ipc::kMainOnly, [&store, &profiles](const ipc::Args&) -> json {
        return loadPracticeStats(store, profiles.id(), chr::floor<chr::days>(chr::system_clock::now()));
    });
}

} // namespace lumetra::practice
