#pragma once
// The log facility: every record at level info or above goes to standard output, to the rotating log file and
// to the pages (event log-record with level and message).
#include "core/base/log.hpp"
#include "core/ipc/event_bus.hpp"

#include <memory>
#include <string>

namespace lumetra::app {
class LogFile;
}

namespace lumetra::shell {

class LogFacility {
public:
    LogFacility(const std::string& logDir, ipc::EventBus& bus);
    ~LogFacility();
    // Installs this facility as the sink of every logger.
    void install();

private:
    void record(LogLevel level, std::string_view target, std::string_view message);

    std::unique_ptr<app::LogFile> file_;
    ipc::EventBus& bus_;
};

} // namespace lumetra::shell
