#pragma once
// Times are UTC text: SQLite's "YYYY-MM-DD HH:MM:SS" or ISO 8601 with milliseconds and "Z".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

TimePoint now();
std::string toIso(TimePoint t);    // 2025-03-01T09:05:07.123Z
std::string toSqlite(TimePoint t); // 2025-03-01 09:05:07
// Accepts both forms (with or without fraction, "T" or space, optional "Z").
std::optional<TimePoint> parseTime(std::string_view text);

} // namespace lumetra
