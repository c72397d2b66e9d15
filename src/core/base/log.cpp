/*
 * Sends each log record to one process-wide sink, or to standard error while none is set. The
 * destination is looked up on every call, so a sink installed later also serves loggers created
 * earlier.
 */
#include "core/base/log.hpp"

#include <iostream>
#include <mutex>

namespace lumetra {

namespace {
std::mutex sinkMutex;
LogSink& currentSink() {
    // Built on first use, so a record logged during another file's static initialisation finds a
    // constructed sink.
    static LogSink sink;
    return sink;
}
} // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Trace:
        return "TRACE";
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Info:
        return "INFO";
    case LogLevel::Warn:
        return "WARN";
    case LogLevel::Error:
        return "ERROR";
    }
    return "LOG";
}

void setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex);
    currentSink() = std::move(sink);
}

void logRecord(LogLevel level, std::string_view target, std::string_view message) {
    LogSink sink;
    {
        // Copied under the lock but called outside it, so a sink may log or replace itself without
        // deadlocking.
        std::lock_guard lock(sinkMutex);
        sink = currentSink();
    }
    if (sink) {
        sink(level, target, message);
    } else if (level >= LogLevel::Info) {
        std::cerr << '[' << logLevelName(level) << "] " << message << '\n';
    }
}

void Logger::write(LogLevel level, std::string_view message) const {
    std::string line;
    line.reserve(channel_.size() + message.size() + 3);
    line.append("[").append(channel_).append("] ").append(message);
    logRecord(level, target_, line);
}

} // namespace lumetra
