/*
 * Turns millisecond UTC time points into text and back. Both writers go through one formatter,
 * which differs by form in the separator, the fraction and the "Z". The parser checks the shape
 * with a pattern first and the ranges by hand after, and gives nullopt when either fails.
 */
#include "core/base/time.hpp"

#include <cstdio>
#include <regex>

namespace lumetra {

using namespace std::chrono;

TimePoint now() {
    return time_point_cast<milliseconds>(system_clock::now());
}

namespace {
std::string format(TimePoint t, bool iso) {
    // Rounding down, not towards zero, keeps a time before 1970 on its own day with a time of day
    // that is not negative.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char buf[40];
    if (iso)
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                      long(hms.minutes().count()), (long long)hms.seconds().count());
    else
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02lld", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                      long(hms.minutes().count()), (long long)hms.seconds().count());
    std::string out = buf;
    if (iso) {
        // The fraction goes in before the closing "Z": "09:05:07Z" with 123 ms becomes
        // "09:05:07.123Z".
        char ms[8];
        std::snprintf(ms, sizeof ms, ".%03lld", (long long)hms.subseconds().count());
        out.insert(out.size() - 1, ms);
    }
    return out;
}
} // namespace

std::string toIso(TimePoint t) {
    return format(t, true);
}
std::string toSqlite(TimePoint t) {
    return format(t, false);
}

std::optional<TimePoint> parseTime(std::string_view text) {
    static const std::regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]00:?00)?$)");
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, pattern))
        return std::nullopt;
    const year_month_day ymd{year{std::stoi(m[1])}, month{unsigned(std::stoi(m[2]))},
                             day{unsigned(std::stoi(m[3]))}};
    // The pattern lets 2025-02-30 through; the calendar check turns it away.
    if (!ymd.ok())
        return std::nullopt;
    const int h = std::stoi(m[4]), mi = std::stoi(m[5]), s = std::stoi(m[6]);
    // Second 60 is accepted and carries over: 23:59:60 becomes 00:00:00 of the next day.
    if (h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    long long ms = 0;
    if (m[7].matched) {
        std::string frac = m[7].str();
        // Pads or cuts to three digits: "5" gives 500 ms, "123456" gives 123.
        frac.resize(3, '0');
        ms = std::stoll(frac);
    }
    return TimePoint{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

} // namespace lumetra
