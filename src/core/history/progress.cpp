/*
 * Turns daily writing totals into a weekly series of mistakes per 100 words and picks the category
 * whose rate changed most. Rows from the store are summed into buckets keyed by their Monday, then
 * the range is walked week by week so that weeks without writing appear as well. The comparison
 * runs last, over the finished JSON weeks, and relies on a null rate to recognise a week without
 * words. The command checks its range argument and supplies the active profile and the current
 * day.
 */
#include "core/history/progress.hpp"

#include "core/store/progress_repository.hpp"
#include "core/text/correction_types.hpp"

#include <cmath>
#include <map>

namespace lumetra::history {

using nlohmann::json;
namespace chr = std::chrono;
using store::dayText;
using store::parseDay;

namespace {

// Null or non-numeric values count as zero, so a missing sum does not stop the totals.
double number(const json& value) {
    return value.is_number() ? value.get<double>() : 0.0;
}

// Null rather than 0 without words, because 0 would read as a week of flawless writing. 3 mistakes
// in 150 words give 2.0.
json ratePer100(double mistakes, double words) {
    if (words <= 0)
        return nullptr;
    return mistakes * 100.0 / words;
}

// 2.34 becomes 23.4, rounds to 23 and comes back as 2.3.
double oneDecimal(double value) {
    return std::round(value * 10.0) / 10.0;
}

// A default Week, all zeros with an empty map, also stands for a week that has no rows.
struct Week {
    double corrections = 0, words = 0;
    std::map<std::string, double> mistakes;
};

// The category whose rate moved most between the first and the last week with writing.
json changeBetween(const json& weeks) {
    const json* first = nullptr;
    const json* last = nullptr;
    for (const auto& week : weeks) {
        if (week["rate"].is_null())
            continue;
        if (!first)
            first = &week;
        last = &week;
    }
    // With no written week both pointers are null, and with a single one they are equal; neither
    // case has anything to compare.
    if (!first || first == last)
        return nullptr;
    // Starts with the overall rates and a null category, which is the result when no category
    // moves by at least a tenth.
    json change{{"category", nullptr},
                {"from", oneDecimal(number((*first)["rate"]))},
                {"to", oneDecimal(number((*last)["rate"]))},
                {"since", (*first)["start"]}};
    double largest = 0.0;
    for (const std::string& category : text::mistakeCategories()) {
        const double from = oneDecimal(number((*first)["byCategory"][category]["rate"]));
        const double to = oneDecimal(number((*last)["byCategory"][category]["rate"]));
        // Compared in tenths so that 0.1 of a rounded rate counts as a move and float noise does not.
        if (std::lround(std::abs(to - from) * 10.0) > std::lround(largest * 10.0)) {
            // The comparison is strict, so of two categories that moved equally far the one listed
            // first stays. Moves from 2.0 to 2.5 and from 3.0 to 2.5 are both 5 tenths: a fall
            // counts as much as a rise.
            largest = std::abs(to - from);
            change["category"] = category;
            change["from"] = from;
            change["to"] = to;
        }
    }
    return change;
}

} // namespace

// Subtracting weekdays wraps around to 0 to 6 days, so a Monday stays where it is and a Sunday
// goes back six days, not forward one.
chr::sys_days weekStart(chr::sys_days day) {
    return day - (chr::weekday{day} - chr::Monday);
}

json loadProgress(store::Store& store, std::optional<std::int64_t> profileId, ProgressRange range,
                  chr::sys_days today) {
    json out{{"range", range == ProgressRange::AllTime ? "all" : "weeks"},
             {"categories", text::mistakeCategories()},
             {"weeks", json::array()},
             {"change", nullptr}};
    if (!profileId)
        return out;
    const auto thisWeek = weekStart(today);
    // The current week is one of the twelve, so the start lies eleven weeks before it.
    const auto rangeStart = thisWeek - chr::weeks{kRecentWeeks - 1};
    const std::string fromDay = range == ProgressRange::AllTime ? "" : dayText(rangeStart);

    std::map<chr::sys_days, Week> weeks;
    for (const auto& row : store::writingPerDay(store, *profileId, fromDay)) {
        // A row whose day cannot be parsed is left out of the totals instead of failing the whole
        // chart.
        const auto day = parseDay(row["day"].get<std::string>());
        if (!day)
            continue;
        // Creates the bucket on the first day seen in that week; later days add to it. The rows
        // must carry a column named after each mistake category.
        auto& week = weeks[weekStart(*day)];
        week.corrections += number(row["corrections"]);
        week.words += number(row["words"]);
        for (const std::string& category : text::mistakeCategories())
            week.mistakes[category] += number(row[category]);
    }

    auto first =
        range == ProgressRange::AllTime ? (weeks.empty() ? thisWeek : weeks.begin()->first) : rangeStart;
    // A clock set back leaves stored weeks after today's: the chart still ends with the newest one.
    const auto lastStored = weeks.empty() ? thisWeek : weeks.rbegin()->first;
    // If the newest stored week is two weeks ahead of today's, a recent range runs to fourteen
    // weeks instead of twelve.
    const auto lastWeek = std::max(thisWeek, lastStored);
    first = std::min(first, lastWeek);
    for (auto start = first; start <= lastWeek; start += chr::weeks{1}) {
        // Looked up with find, since operator[] would insert empty weeks into the map while it is
        // being walked by date.
        const auto it = weeks.find(start);
        const Week week = it == weeks.end() ? Week{} : it->second;
        double total = 0;
        json byCategory = json::object();
        for (const std::string& category : text::mistakeCategories()) {
            const auto m = week.mistakes.find(category);
            const double count = m == week.mistakes.end() ? 0.0 : m->second;
            // The overall rate comes from this sum over the week's words, not from averaging
            // category rates. Counts of 2 and 1 in 150 words give 2.0 overall.
            total += count;
            byCategory[category] = {{"mistakes", std::llround(count)},
                                    {"rate", ratePer100(count, week.words)}};
        }
        out["weeks"].push_back({{"start", dayText(start)},
                                {"corrections", std::llround(week.corrections)},
                                {"words", std::llround(week.words)},
                                {"mistakes", std::llround(total)},
                                {"rate", ratePer100(total, week.words)},
                                {"byCategory", byCategory}});
    }
    out["change"] = changeBetween(out["weeks"]);
    return out;
}

void registerProgressCommands(ipc::CommandRegistry& registry, store::Store& store,
                              store::ProfilesStore& profiles) {
    registry.addSync("history.progress", ipc::kMainOnly, [&store, &profiles](const ipc::Args& a) -> json {
        const auto range = a.get<std::string>("range");
        // Rejected here because the mapping below would treat anything other than "all" as the
        // recent weeks.
        if (range != "weeks" && range != "all")
            throw ipc::CommandError(
                ipc::argumentErrorText("history.progress", "range", "\"weeks\" or \"all\""));
        // Flooring the system clock to days gives the UTC day, matching the UTC weeks of the
        // chart; near midnight it can differ from the user's local date.
        const auto today = chr::floor<chr::days>(chr::system_clock::now());
        return loadProgress(store, profiles.id(),
                            range == "all" ? ProgressRange::AllTime : ProgressRange::RecentWeeks, today);
    });
}

} // namespace lumetra::history
