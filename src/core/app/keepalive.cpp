/*
 * Repeats a ping callback on a timer between start and stop.
 */
#include "core/app/keepalive.hpp"

#include "core/base/log.hpp"

namespace lumetra::app {

namespace {
const Logger kKeepaliveLog("keepalive");
}

KeepAlive::KeepAlive(std::function<void()> ping) : ping_(std::move(ping)) {
    timer_.setInterval(kKeepAliveIntervalMs);
    // Qt's default coarse timer may be off by about 5 percent, 25 ms here.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { ping_(); });
}

void KeepAlive::start() {
    if (timer_.isActive())
        return;
    kKeepaliveLog.debug("started");
    timer_.start();
    // The timer's own first tick comes only after a full interval.
    ping_();
}

void KeepAlive::stop() {
    if (!timer_.isActive())
        return;
    timer_.stop();
    kKeepaliveLog.debug("stopped");
}

} // namespace lumetra::app
