/*
 * Formats log records, appends them to a size-limited file and reads the result back as one text.
 * write() opens the file on first use, rotates it when the next line would pass the limit, then
 * appends and flushes; openLocked() and rotateLocked() rely on write() holding mutex_. Rotation
 * renames the current file to a UTC-stamped archive name, and readLogs() finds the newest archive
 * by sorting those names. readLogs() works from the directory alone and needs no LogFile object.
 */
#include "core/app/log_file.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace lumetra::app {

namespace fs = std::filesystem;

namespace {

const Logger logsLog("logs");

std::tm utc(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

std::string formatUtc(std::chrono::system_clock::time_point time, const char* format) {
    std::tm parts = utc(time);
    char buffer[64];
    // strftime returns 0 when the result does not fit, which would give an empty string; the
    // longest format used here yields 22 characters.
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, n);
}

bool isArchiveName(std::string_view name) {
    const std::string_view prefix(kLogArchivePrefix);
    const std::string_view suffix(kLogSuffix);
    // The current file never matches: Lumetra.log has no underscore, and its 11 characters are
    // fewer than the 12 of prefix plus suffix.
    return name.size() >= 7 && name.size() >= prefix.size() + suffix.size() &&
           name.substr(0, prefix.size()) == prefix && name.substr(name.size() - suffix.size()) == suffix;
}

// Archive file names in the directory, oldest first. An unreadable directory has none.
std::vector<std::string> archiveNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isArchiveName(name))
            names.push_back(std::move(name));
    }
    // Directory order is unspecified; the zero-padded stamps make name order the same as time
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::string> readUtf8File(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Error{std::strerror(errno)};
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may overwrite it.
    const int error = errno;
    std::fclose(file);
    if (failed)
        return Error{std::strerror(error)};
    if (!isValidUtf8(text))
        return Error{"stream did not contain valid UTF-8"};
    return text;
}

} // namespace

std::string formatLogLine(std::chrono::system_clock::time_point time, std::string_view target, LogLevel level,
                          std::string_view message) {
    std::string line = formatUtc(time, "[%Y-%m-%d][%H:%M:%S]");
    line.reserve(line.size() + target.size() + message.size() + 12);
    line.append("[").append(target).append("][").append(logLevelName(level)).append("] ");
    line.append(message).append("\n");
    return line;
}

std::string logArchiveName(std::chrono::system_clock::time_point time) {
    return std::string(kLogArchivePrefix) + formatUtc(time, "%Y-%m-%d_%H-%M-%S") + kLogSuffix;
}

LogFile::LogFile(std::string directory, std::size_t limit, LogClock clock)
    : directory_(std::move(directory)), limit_(limit), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] { return std::chrono::system_clock::now(); };
}

LogFile::~LogFile() {
    if (file_)
        std::fclose(file_);
}

std::string LogFile::currentPath() const {
    return directory_ + "/" + kLogFileName;
}

Result<void> LogFile::openLocked() {
    std::error_code ec;
    fs::create_directories(directory_, ec);
    file_ = std::fopen(currentPath().c_str(), "ab");
    if (!file_)
        return Error{std::strerror(errno)};
    // Append mode keeps what earlier runs wrote, so the size on disk is the starting count for the
    // limit.
    auto size = fs::file_size(currentPath(), ec);
    size_ = ec ? 0 : std::size_t(size);
    return {};
}

Result<void> LogFile::rotateLocked(std::chrono::system_clock::time_point now) {
    // file_ stays null until openLocked() succeeds, so after a failed reopen the next write()
    // tries to open again instead of using a closed handle.
    std::fclose(file_);
    file_ = nullptr;
    // Keep one old archive; the current file becomes the second.
    auto archives = archiveNames(directory_);
    std::error_code ec;
    // With archives A, B and C this removes A and B. With one or none the loop does not run; i + 1
    // avoids the unsigned wrap that size() - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < archives.size(); ++i)
        fs::remove(directory_ + "/" + archives[i], ec);
    fs::rename(currentPath(), directory_ + "/" + logArchiveName(now), ec);
    if (ec) {
        // Start over rather than grow without bound.
        fs::resize_file(currentPath(), 0, ec);
    }
    return openLocked();
}

Result<void> LogFile::write(LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    // One reading of the clock serves both the line and the name of an archive made by this call.
    const auto now = clock_();
    const std::string line = formatLogLine(now, target, level, message);
    if (!file_) {
        if (auto opened = openLocked(); !opened)
            return opened;
    }
    // A record larger than the limit still goes whole into an empty file.
    if (size_ > 0 && size_ + line.size() > limit_) {
        // With a limit of 524288 and 524200 bytes in the file, an 88-byte line still fits exactly
        // and an 89-byte one rotates first.
        if (auto rotated = rotateLocked(now); !rotated)
            return rotated;
    }
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += written;
    if (written != line.size())
        return Error{std::strerror(errno)};
    return {};
}

Result<std::string> readLogs(const std::string& directory) {
    logsLog.debug("reading log file");
    auto archives = archiveNames(directory);
    std::string text;
    if (!archives.empty()) {
        auto archive = readUtf8File(directory + "/" + archives.back());
        if (archive)
            text = std::move(archive.value());
        else
            logsLog.warn("failed to read archived log file: " + archive.error());
    }
    auto current = readUtf8File(directory + "/" + kLogFileName);
    if (!current) {
        logsLog.error("failed to read log file: " + current.error());
        if (text.empty())
            return Error{current.error()};
        return text;
    }
    text += current.value();
    return text;
}

} // namespace lumetra::app
