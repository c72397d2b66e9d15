#pragma once
// Where this module's log lines go; the application wires it to its log facility.
#include "core/base/log.hpp"

#include <functional>
#include <string>

namespace lumetra::ai {

using LogLevel = lumetra::LogLevel;

// channel is the logger's name ("llm", "credits", "proxy"); message never carries learner text or secrets.
using LogSink = std::function<void(LogLevel level, const std::string& channel, const std::string& message)>;

// Calls the sink when there is one; a throwing sink is ignored, logging never fails the caller.
void logLine(const LogSink& sink, LogLevel level, const std::string& channel,
             const std::string& message) noexcept;

} // namespace lumetra::ai
