#include "core/ai/log.hpp"

namespace lumetra::ai {

void logLine(const LogSink& sink, LogLevel level, const std::string& channel,
             const std::string& message) noexcept {
    if (!sink)
        return;
    try {
        sink(level, channel, message);
    } catch (...) {
        // A log failure must never change the outcome of the operation that logged.
    }
}

} // namespace lumetra::ai
