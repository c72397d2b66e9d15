#pragma once
// The log file: one line per record in a fixed format, size-limited with two archives, and the reader that
// hands the newest archive plus the current file to the pages.
#include "core/base/log.hpp"
#include "core/base/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace lumetra::app {

inline constexpr std::size_t kLogFileLimit = 524288;
inline constexpr const char* kLogFileName = "Lumetra.log";
// Archives are "Lumetra_YYYY-MM-DD_HH-MM-SS.log"; their names sort by time.
inline constexpr const char* kLogArchivePrefix = "Lumetra_";
inline constexpr const char* kLogSuffix = ".log";

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// "[2025-03-01][09:05:07][target][INFO] message\n", in UTC.
std::string formatLogLine(std::chrono::system_clock::time_point time, std::string_view target, LogLevel level,
                          std::string_view message);
// "Lumetra_2025-03-01_09-05-07.log", in UTC.
std::string logArchiveName(std::chrono::system_clock::time_point time);

// Appends records to <dir>/Lumetra.log. Safe to call from any thread; every record reaches the file before
// write returns.
class LogFile {
public:
    explicit LogFile(std::string directory, std::size_t limit = kLogFileLimit, LogClock clock = {});
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    Result<void> write(LogLevel level, std::string_view target, std::string_view message);
    const std::string& directory() const { return directory_; }
    std::string currentPath() const;

private:
    Result<void> openLocked();
    Result<void> rotateLocked(std::chrono::system_clock::time_point now);

    std::string directory_;
    std::size_t limit_;
    LogClock clock_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

// The newest archive followed by the current file, joined without a separator. Fails only when nothing could
// be read, with the current file's error text. A file that is not valid UTF-8 counts as unreadable.
Result<std::string> readLogs(const std::string& directory);

} // namespace lumetra::app
