#pragma once
// What of the log a problem report carries: only diagnostic records, sanitized again and written anew, the
// newest that fit the budget. Everything else stays on the machine.
#include <cstddef>
#include <optional>
#include <string>

namespace lumetra::report {

inline constexpr std::size_t kLogsBudgetBytes = 131072;

struct LogsAttachment {
    std::optional<std::string> logs; // none: nothing to attach
    bool omitted = false;            // some lines (or all) were left out
};

// logText: what read_logs gave, or none when it failed.
LogsAttachment buildLogsAttachment(const std::optional<std::string>& logText);

} // namespace lumetra::report
