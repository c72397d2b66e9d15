/*
 * Passes each accepted log record to standard output, the log file and the event bus, in that
 * order. install() registers record() as the sink, and the destructor takes it out again. The bus
 * emits on the application object's thread, so a record from another thread is queued to it.
 */
#include "shell/log_facility.hpp"

#include "core/app/log_file.hpp"
#include "core/base/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <cstdio>

namespace lumetra::shell {

LogFacility::LogFacility(const std::string& logDir, ipc::EventBus& bus)
    : file_(std::make_unique<app::LogFile>(logDir)), bus_(bus) {}

LogFacility::~LogFacility() {
    // The installed sink captures this, so it is removed before the members it uses are destroyed.
    setLogSink(nullptr);
}

void LogFacility::install() {
    setLogSink([this](LogLevel level, std::string_view target, std::string_view message) {
        record(level, target, message);
    });
}

void LogFacility::record(LogLevel level, std::string_view target, std::string_view message) {
    if (level < LogLevel::Info)
        return;
    const std::string line = app::formatLogLine(std::chrono::system_clock::now(), target, level, message);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // A failing log file must not take the app down; the line still reached standard output.
    (void)file_->write(level, target, message);
    nlohmann::json payload{{"level", int(level)}, {"message", std::string(message)}};
    // Without an application object there is no thread to emit on, and the record ends with the
    // two outputs above.
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        bus_.emit("log-record", payload);
    else
        QMetaObject::invokeMethod(
            app, [this, payload] { bus_.emit("log-record", payload); }, Qt::QueuedConnection);
}

} // namespace lumetra::shell
