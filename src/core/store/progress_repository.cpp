/*
 * Sums one profile's writing and practice by day and converts between day texts and calendar days.
 * The queries compare and group days as text, which works because year, month and day are
 * zero-padded and come in that order. A day without data yields no row, so a caller that needs a
 * continuous series has to fill the gaps.
 */
#include "core/store/progress_repository.hpp"

#include <cstdio>

namespace lumetra::store {

namespace chr = std::chrono;

std::string dayText(chr::sys_days day) {
    const chr::year_month_day ymd{day};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return out;
}

// Text after the tenth character is ignored, which lets a full stored time through. The numbers
// may scan and still be no day, such as 30 February; ok() catches that before the conversion.
std::optional<chr::sys_days> parseDay(const std::string& text) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3)
        return std::nullopt;
    const chr::year_month_day ymd{chr::year{y}, chr::month{m}, chr::day{d}};
    if (!ymd.ok())
        return std::nullopt;
    return chr::sys_days{ymd};
}

// Stored times come as "YYYY-MM-DD HH:MM:SS" or ISO 8601: their first ten characters are the UTC day in
// both, and a day text compares in time order with either, so a range test reads a (profile, time) index.

std::vector<Row> writingPerDay(Store& store, std::int64_t profileId, const std::string& fromDay) {
    // TOTAL gives a floating-point sum and 0.0 where SUM would give null, so these figures arrive
    // as real numbers.
    return store.db().select(
        "SELECT day, COUNT(*) AS corrections, TOTAL(words) AS words, TOTAL(grammar) AS grammar, "
        "TOTAL(word_choice) AS \"word-choice\", TOTAL(style) AS style, TOTAL(meaning) AS meaning, "
        "TOTAL(punctuation) AS punctuation FROM correction_figures "
        "WHERE profile_id = $1 AND day >= $2 GROUP BY day ORDER BY day",
        {profileId, fromDay});
}

std::vector<Row> reviewsPerDay(Store& store, std::int64_t profileId, const std::string& fromDay) {
    // A bare day is a prefix of that day's times and sorts before them, so the whole of `fromDay`
    // is included. The comparison with 0 makes each review count as 0 or 1.
    return store.db().select(
        "SELECT substr(created_at, 1, 10) AS day, COUNT(*) AS reviews, TOTAL(is_correct != 0) AS correct "
        "FROM exercise_reviews WHERE profile_id = $1 AND created_at >= $2 GROUP BY day ORDER BY day",
        {profileId, fromDay});
}

// A state without items has no row.
std::vector<Row> itemsByState(Store& store, std::int64_t profileId) {
    return store.db().select(
        "SELECT state, COUNT(*) AS items FROM exercise_progress WHERE profile_id = $1 GROUP BY state",
        {profileId});
}

std::vector<Row> dueItemsPerDay(Store& store, std::int64_t profileId, const std::string& untilDay) {
    // The same prefix order makes the upper bound exclusive: a time on `untilDay` itself is
    // already greater than the bare day text.
    return store.db().select(
        "SELECT substr(next_review, 1, 10) AS day, COUNT(*) AS items FROM exercise_progress "
        "WHERE profile_id = $1 AND state IN ('new', 'learning', 'reviewing', 'mature') "
        "AND next_review IS NOT NULL AND next_review < $2 GROUP BY day ORDER BY day",
        {profileId, untilDay});
}

} // namespace lumetra::store
