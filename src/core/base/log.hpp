#pragma once
// The one logging entry point of the core and the shell. A sink (the log facility) is installed at start-up;
// before that, and in tests without one, records go to standard error.
#include <functional>
#include <string>
#include <string_view>

namespace lumetra {

enum class LogLevel { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

std::string_view logLevelName(LogLevel level); // TRACE, DEBUG, INFO, WARN, ERROR

// target: the module that logs (shown in the file line); message: the text, already prefixed by the channel.
using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view message)>;
void setLogSink(LogSink sink);
void logRecord(LogLevel level, std::string_view target, std::string_view message);

// A channel logger: every line is "[channel] message", at minimum level info unless lowered.
class Logger {
public:
    explicit Logger(std::string channel, std::string target = "lumetra")
        : channel_(std::move(channel)), target_(std::move(target)) {}
    void trace(std::string_view message) const { write(LogLevel::Trace, message); }
    void debug(std::string_view message) const { write(LogLevel::Debug, message); }
    void info(std::string_view message) const { write(LogLevel::Info, message); }
    void warn(std::string_view message) const { write(LogLevel::Warn, message); }
    void error(std::string_view message) const { write(LogLevel::Error, message); }
    void write(LogLevel level, std::string_view message) const;

private:
    std::string channel_;
    std::string target_;
};

} // namespace lumetra
